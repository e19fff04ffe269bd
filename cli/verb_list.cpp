// quillon-cli list FILE: the objects of an archive, the rows and materials of a CAT, or
// (through ListXpr) the resources of an XPR; --object I lists one archive object.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "cat/cat_file.h"
#include "cli/listing.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"

namespace quillon::cli {
namespace {

using nlohmann::json;

// Lists the contents of an archive, an XPR or a CAT, as tab-separated text or as fields of the
// JSON report. Run first tries to load the file as an archive, so an archive is known by its
// content, whatever its name; a file that is not one is told apart by its extension. An archive
// object goes by its name in the directory. Both ways end in the same two listers: XPR data is
// read into memory first, while a CAT is read from the open stream at a base offset.
struct tListOptions {
    std::string path;
    // Empty lists the whole archive. An optional is needed because 0 is a valid object index.
    std::optional<uint32_t> object;
    bool doa3 = false;
    tCommonOptions common;
};

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    // Guards the iterator arithmetic below, which would start before the beginning of a shorter
    // string.
    if (s.size() < suffix.size()) return false;
    // Compares just the tail, so "DEMO.XPR" matches ".xpr". The casts to unsigned char matter:
    // std::tolower is undefined for a negative char, which a byte above 127 can be.
    return std::equal(suffix.begin(), suffix.end(), s.end() - long(suffix.size()), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string Printf(const char* fmt, auto... args) {
    // Output is cut at 127 characters. The arguments go through C varargs, so pass plain numbers
    // or C strings that match the format, not a std::string.
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string DateText(const AfsDirEntry& e) {
    return Printf("%04u/%02u/%02u %02u:%02u:%02u", unsigned(e.year), unsigned(e.month), unsigned(e.day),
                  unsigned(e.hour), unsigned(e.minute), unsigned(e.second));
}

void ListArchive(cVerbRun& run, const cAfsFile& afs, bool asJson) {
    json out = json::array();
    for (uint32_t i = 0; i < afs.Count(); ++i) {
        // Table, Directory and MaxSizes run in parallel: index i means the same object in the
        // three of them. Directory is indexed here even when HasDirectory is false, and then just
        // the date is left out, as null or "-".
        const AfsTableEntry& t = afs.Table()[i];
        const AfsDirEntry& d = afs.Directory()[i];
        if (asJson) {
            out.push_back({{"index", i},
                           {"name", d.Name()},
                           {"offset", t.offset},
                           {"size", t.size},
                           {"length", d.length},
                           {"maxSize", afs.MaxSizes()[i]},
                           {"date", afs.HasDirectory() ? json(DateText(d)) : json(nullptr)}});
        } else {
            // The offset is shown in hexadecimal here but as a plain number in JSON: 2048 prints
            // as 0x00000800.
            std::cout << i << '\t' << d.Name() << '\t' << Printf("0x%08x", t.offset) << '\t' << t.size << '\t'
                      << d.length << '\t' << afs.MaxSizes()[i] << '\t' << (afs.HasDirectory() ? DateText(d) : "-")
                      << '\n';
        }
    }
    if (asJson) {
        run.Extra()["kind"] = "afs";
        run.Extra()["hasDirectory"] = afs.HasDirectory();
        run.Extra()["objects"] = out;
    }
}

// base is where the CAT starts in the stream: 0 for a file of its own, the object's offset inside
// an archive. The header words appear in the JSON report but not in the text.
void ListCat(cVerbRun& run, cBinaryFile& stream, uint32_t base, uint32_t size, bool asJson) {
    cCatFile cat;
    cat.Load(stream, base, size);
    if (asJson) {
        json rows = json::array(), mats = json::array();
        for (size_t r = 0; r < cat.OptionRows().size(); ++r)
            rows.push_back({{"index", r}, {"id", cat.OptionRows()[r].id}, {"data", cat.OptionRows()[r].data}});
        for (uint32_t k = 0; k < cat.Materials().size(); ++k) mats.push_back(MaterialJson(cat, k));
        json h = json::array();
        for (uint32_t w : cat.Header()) h.push_back(w);
        run.Extra()["kind"] = "cat";
        run.Extra()["header"] = h;
        run.Extra()["options"] = rows;
        run.Extra()["materials"] = mats;
    } else {
        for (size_t r = 0; r < cat.OptionRows().size(); ++r)
            std::cout << "option\t" << r << '\t' << cat.OptionRows()[r].id << '\t' << cat.OptionRows()[r].data << '\n';
        for (uint32_t k = 0; k < cat.Materials().size(); ++k) PrintMaterial(cat, k);
    }
    // Comes after the listing in both output forms, so a CAT without materials still shows its
    // option rows.
    if (cat.Materials().empty()) run.Desktop().Remark("Suit contains no cat materials", "Woops");
}

void ListXprBytes(cVerbRun& run, const std::vector<uint8_t>& bytes, bool asJson, bool doa3) {
    json listing = ListXpr(bytes, doa3, run.Desktop());
    if (!asJson) {
        PrintXprListing(listing);
        return;
    }
    run.Extra()["kind"] = "xpr";
    // The listing's keys are copied to the top level of the report, beside "kind", so a key of
    // that name in the listing would replace the value set above.
    for (auto& [key, value] : listing.items()) run.Extra()[key] = value;
}

// Reads size bytes at offset, refusing what the file does not hold.
bool ReadRange(cBinaryFile& f, uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
    // Testing size first keeps the subtraction from wrapping, and no sum of offset and size is
    // formed that could overflow. With a length of 100 and a size of 40, offset 60 passes and 61
    // fails. The resize follows the test, so a false size in a table cannot demand more memory
    // than the file is long.
    int64_t len = f.Length();
    if (len < 0 || size > uint64_t(len) || offset > uint64_t(len) - size) return false;
    out.resize(size_t(size));
    return f.Seek(int64_t(offset)) && f.Read(out.data(), out.size()) == out.size();
}

int Run(const tListOptions& o) {
    cConsoleDesktop desktop;
    cVerbRun run("list", o.common, desktop);
    if (!run.Input(o.path)) return run.Finish(kExitFailed);
    cBinaryFile f(o.path, cBinaryFile::eMode::Read);
    if (!f.IsOpen()) return run.Refuse(OpenFailedText(o.path, false));
    cAfsFile afs;
    const tReadResult rc = afs.Load(f);  // a positioning failure is reported by main
    if (rc.status == eReadStatus::Damaged) return run.Refuse(o.path + ": " + rc.reason);
    const bool asJson = o.common.json;
    if (rc.status == eReadStatus::Ok) {
        if (!o.object) {
            ListArchive(run, afs, asJson);
            return run.Finish(kExitOk);
        }
        const uint32_t i = *o.object;
        if (i >= afs.Count())
            return run.Refuse(NoObjectText(i, afs.Count()));
        const AfsTableEntry& t = afs.Table()[i];
        const std::string name = afs.Directory()[i].Name();
        // The match is case-sensitive and may fall anywhere in the name, unlike the extension test
        // for a file of its own further down. A name holding both ".xpr" and ".cat" is listed as
        // an XPR, since that test comes first.
        if (name.find(".xpr") != std::string::npos) {
            std::vector<uint8_t> bytes;
            if (!ReadRange(f, t.offset, t.size, bytes))
                return run.Refuse("Object " + std::to_string(i) + " lies beyond the end of the archive");
            ListXprBytes(run, bytes, asJson, o.doa3);
            return run.Finish(kExitOk);
        }
        if (name.find(".cat") != std::string::npos) {
            ListCat(run, f, t.offset, t.size, asJson);
            return run.Finish(kExitOk);
        }
        return run.Refuse("Object " + std::to_string(i) + " (" + name + ") is neither an xpr nor a cat object");
    }
    // From here on the file is no archive, so an object index has nothing to refer to.
    if (o.object) return run.Refuse(o.path + " is not an afs archive");
    if (EndsWithNoCase(o.path, ".xpr")) {
        std::vector<uint8_t> bytes;
        int64_t len = f.Length();
        if (len < 0 || !ReadRange(f, 0, uint64_t(len), bytes)) return run.Refuse("Error opening file " + o.path);
        ListXprBytes(run, bytes, asJson, o.doa3);
        return run.Finish(kExitOk);
    }
    if (EndsWithNoCase(o.path, ".cat")) {
        int64_t len = f.Length();
        // A length that could not be read counts as 0, and one above 4294967295 is held at that
        // value, so the conversion to 32 bits never wraps.
        ListCat(run, f, 0, uint32_t(std::min<int64_t>(std::max<int64_t>(len, 0), UINT32_MAX)), asJson);
        return run.Finish(kExitOk);
    }
    return run.Refuse(o.path + " is not a valid xpr, cat or afs file");
}

tRunner Setup(CLI::App& sub) {
    // The runner holds its own reference to the options, which keeps them alive from parsing until
    // Run reads them.
    auto o = std::make_shared<tListOptions>();
    sub.add_option("FILE", o->path, "an .afs archive, an .xpr or a .cat file")->required();
    AddObject(sub, o->object, "the object to list (an XPR or CAT object)");
    AddJson(sub, o->common);
    AddQuiet(sub, o->common);
    sub.add_flag("--doa3", o->doa3, "read XPR materials in the DOA3 layout");
    sub.footer("Example: quillon-cli list demo.afs --object 3 --json");
    return [o] { return Run(*o); };
}
cVerbRegistrar reg("list", "List the objects of an archive, or the contents of an XPR or CAT file", Setup);

}  // namespace
}  // namespace quillon::cli
