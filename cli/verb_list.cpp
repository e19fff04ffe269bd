// quillon-cli list FILE: the objects of an archive, the rows and materials of a CAT, or
// (through ListXprObject) the resources of an XPR; --object I lists one archive object.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cat/cat_file.h"
#include "cli/list_xpr.h"
#include "cli/verbs.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"

namespace quillon::cli {
namespace {

using nlohmann::json;

struct tListOptions {
    std::string path;
    int object = -1;
    bool json = false;
    bool doa3 = false;
};

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - long(suffix.size()), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string Printf(const char* fmt, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string DateText(const AfsDirEntry& e) {
    return Printf("%04u/%02u/%02u %02u:%02u:%02u", unsigned(e.year), unsigned(e.month), unsigned(e.day),
                  unsigned(e.hour), unsigned(e.minute), unsigned(e.second));
}

// Names are the archive's narrow bytes; JSON output replaces bytes that are not UTF-8.
std::string Dump(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

int ListArchive(const cAfsFile& afs, bool asJson) {
    json out = json::array();
    for (uint32_t i = 0; i < afs.Count(); ++i) {
        const AfsTableEntry& t = afs.Table()[i];
        const AfsDirEntry& d = afs.Directory()[i];
        if (asJson) {
            out.push_back({{"index", i},
                           {"name", d.Name()},
                           {"offset", t.offset},
                           {"size", t.size},
                           {"length", d.length},
                           {"max_size", afs.MaxSizes()[i]},
                           {"date", afs.HasDirectory() ? json(DateText(d)) : json(nullptr)}});
        } else {
            std::cout << i << '\t' << d.Name() << '\t' << Printf("0x%08x", t.offset) << '\t' << t.size << '\t'
                      << d.length << '\t' << afs.MaxSizes()[i] << '\t' << (afs.HasDirectory() ? DateText(d) : "-")
                      << '\n';
        }
    }
    if (asJson) std::cout << Dump(out) << '\n';
    return kExitOk;
}

const char* const kSetNames[4] = {"Diffuse", "Ambient", "Specular", "Emissive"};

int ListCat(cBinaryFile& stream, uint32_t base, uint32_t size, bool asJson) {
    cCatFile cat;
    cat.Load(stream, base, size);
    if (asJson) {
        json rows = json::array(), mats = json::array();
        for (size_t r = 0; r < cat.OptionRows().size(); ++r)
            rows.push_back({{"index", r}, {"id", cat.OptionRows()[r].id}, {"data", cat.OptionRows()[r].data}});
        for (uint32_t k = 0; k < cat.Materials().size(); ++k) {
            const CatMaterial& m = cat.Materials()[k];
            json j = {{"index", k}, {"offset", cat.MaterialOffset(k)}, {"id", m.Tag()}, {"color", m.Colour()},
                      {"a", m.A()}, {"power", m.Power()}};
            for (int s = 0; s < 4; ++s) {
                json set = json::array();
                for (int c = 0; c < 4; ++c) set.push_back(m.Channel(4 * s + c));
                std::string key = kSetNames[s];
                std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                j[key] = set;
            }
            mats.push_back(j);
        }
        json h = json::array();
        for (uint32_t w : cat.Header()) h.push_back(w);
        std::cout << Dump({{"header", h}, {"options", rows}, {"materials", mats}}) << '\n';
        return kExitOk;
    }
    for (size_t r = 0; r < cat.OptionRows().size(); ++r)
        std::cout << "option\t" << r << '\t' << cat.OptionRows()[r].id << '\t' << cat.OptionRows()[r].data << '\n';
    for (uint32_t k = 0; k < cat.Materials().size(); ++k) {
        const CatMaterial& m = cat.Materials()[k];
        std::cout << "material\t" << k << "\tID " << m.Tag() << "\tcolor " << Printf("0x%08x", m.Colour()) << "\ta "
                  << m.A();
        for (int s = 0; s < 4; ++s) {
            std::cout << '\t' << kSetNames[s];
            for (int c = 0; c < 4; ++c) std::cout << ' ' << Printf("%g", double(m.Channel(4 * s + c)));
        }
        std::cout << "\tPower " << Printf("%g", double(m.Power())) << '\n';
    }
    if (cat.Materials().empty()) std::cerr << "Suit contains no cat materials\n";
    return kExitOk;
}

// Reads size bytes at offset, refusing what the file does not hold.
bool ReadRange(cBinaryFile& f, uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
    int64_t len = f.Length();
    if (len < 0 || size > uint64_t(len) || offset > uint64_t(len) - size) return false;
    out.resize(size_t(size));
    return f.Seek(int64_t(offset)) && f.Read(out.data(), out.size()) == out.size();
}

int Run(const tListOptions& o) {
    cBinaryFile f(o.path, cBinaryFile::eMode::Read);
    if (!f.IsOpen()) {
        std::cerr << "Error opening file\n";
        return kExitFailed;
    }
    cAfsFile afs;
    const tReadResult rc = afs.Load(f);  // a positioning failure is reported by main
    if (rc.status == eReadStatus::Damaged) {
        std::cerr << o.path << ": " << rc.reason << '\n';
        return kExitFailed;
    }
    if (rc.status == eReadStatus::Ok) {
        if (o.object < 0) return ListArchive(afs, o.json);
        if (uint32_t(o.object) >= afs.Count()) {
            std::cerr << "The archive has no object " << o.object << " (it holds " << afs.Count() << ")\n";
            return kExitFailed;
        }
        const AfsTableEntry& t = afs.Table()[size_t(o.object)];
        const std::string name = afs.Directory()[size_t(o.object)].Name();
        if (name.find(".xpr") != std::string::npos) {
            std::vector<uint8_t> bytes;
            if (!ReadRange(f, t.offset, t.size, bytes)) {
                std::cerr << "Object " << o.object << " lies beyond the end of the archive\n";
                return kExitFailed;
            }
            return ListXprObject(bytes, o.json, o.doa3);
        }
        if (name.find(".cat") != std::string::npos) return ListCat(f, t.offset, t.size, o.json);
        std::cerr << "Object " << o.object << " (" << name << ") is neither an xpr nor a cat object\n";
        return kExitFailed;
    }
    if (o.object >= 0) {
        std::cerr << o.path << " is not an afs archive\n";
        return kExitFailed;
    }
    if (EndsWithNoCase(o.path, ".xpr")) {
        std::vector<uint8_t> bytes;
        int64_t len = f.Length();
        if (len < 0 || !ReadRange(f, 0, uint64_t(len), bytes)) {
            std::cerr << "Error opening file\n";
            return kExitFailed;
        }
        return ListXprObject(bytes, o.json, o.doa3);
    }
    if (EndsWithNoCase(o.path, ".cat")) {
        int64_t len = f.Length();
        return ListCat(f, 0, uint32_t(std::min<int64_t>(std::max<int64_t>(len, 0), UINT32_MAX)), o.json);
    }
    std::cerr << o.path << " is not a valid xpr, cat or afs file\n";
    return kExitFailed;
}

tRunner Setup(CLI::App& sub) {
    auto o = std::make_shared<tListOptions>();
    sub.add_option("FILE", o->path, "an .afs archive, an .xpr or a .cat file")->required();
    sub.add_option("--object", o->object, "list archive object I (an XPR or CAT object)")->check(CLI::NonNegativeNumber);
    sub.add_flag("--json", o->json, "print JSON");
    sub.add_flag("--doa3", o->doa3, "read XPR materials in the DOA3 layout");
    sub.footer("Example: quillon-cli list demo.afs --object 3 --json");
    return [o] { return Run(*o); };
}
cVerbRegistrar reg("list", "List the objects of an archive, or the contents of an XPR or CAT file", Setup);

}  // namespace
}  // namespace quillon::cli
