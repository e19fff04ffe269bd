/*
 * Builds a zip package from the objects in which two archives differ, and applies such a package
 * to the open archive as one undoable change. Making stores a patch where an object keeps its
 * length and the whole object otherwise, with hashes of the old and new bytes in a manifest.
 * Applying validates the manifest first, since later loops index by its numbers, then checks
 * counts, earlier mods, old hashes and new bytes before it writes in place or through a complete
 * new file. The touched objects are finally read back, unless a dry run left no new file to read.
 */
#include "app/mod_package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/desktop.h"
#include "app/document.h"
#include "app/command_context.h"
#include "app/file_stamp.h"
#include "app/object_commands.h"
#include "app/object_bounds.h"
#include "app/text.h"
#include "app/undo_command.h"
#include "core/afs_writer.h"
#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "core/file_lock.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "core/le.h"
#include "core/sha256.h"
#include "core/write_journal.h"
#include "patch/patch_format.h"
#include "patch/patch_region.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr size_t kReadPiece = size_t(1) << 20;
constexpr const char* kChangePatch = "patch";
constexpr const char* kChangeObject = "object";
// The history's name of an applied mod ends in the objects it changed, so that a later mod
// over the same objects is told which mod changed them.
constexpr const char* kUndoPrefix = "Apply mod ";
constexpr const char* kUndoObjects = " (objects ";

// Hashes are compared as plain text further down, so one spelling is accepted: 64 digits with
// lower-case letters.
bool IsSha256(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A name that cannot reach outside a folder: no absolute path, drive or ".." part.
bool SafeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    // The name is cut at both kinds of slash, whatever the platform, and each part is compared as
    // a whole. "a/../b" is refused for its middle part, while "a..b" passes. After the last part,
    // start becomes size + 1, which ends the loop.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The hash of length bytes at offset of src; false when they cannot be read.
bool HashOf(cByteSource& src, uint64_t offset, uint64_t length, std::string& hex) {
    cSha256 h;
    // The buffer holds at most one piece of 1 MiB, so hashing a large object does not load it
    // whole. With length 0 nothing is read and the result is the hash of no bytes, which is how
    // empty objects are compared.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(length, kReadPiece)));
    while (length > 0) {
        const size_t n = size_t(std::min<uint64_t>(length, buf.size()));
        if (src.ReadAt(offset, buf.data(), n) != n) return false;
        h.Add(buf.data(), n);
        offset += n;
        length -= n;
    }
    hex = h.Hex();
    return true;
}

bool ReadBytes(cByteSource& src, uint64_t offset, uint32_t length, std::vector<uint8_t>& out) {
    out.assign(length, 0);
    // An empty object succeeds without touching the source, so its table offset does not matter. A
    // short read fails, and out then has the full length but not the full content.
    return length == 0 || src.ReadAt(offset, out.data(), length) == length;
}

// The patch of one object that keeps its size, built in memory with the patch file's own
// headers: a record for every run of changed bytes, at most 255 bytes each.
std::vector<uint8_t> EncodePatch(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Both vectors must have the same length: the loop runs over a and indexes b with the same
    // position. The callers' choice between patch and whole object guarantees this.
    PatchHeader header;
    header.originalLength = uint32_t(a.size());
    header.modifiedLength = uint32_t(b.size());
    const auto h = header.Build();
    const auto ppf = PpfHeader{}.Build();
    std::vector<uint8_t> out(h.begin(), h.end());
    out.insert(out.end(), ppf.begin(), ppf.end());
    size_t i = 0;
    while (i < a.size()) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        // The record's offset counts from the start of the object, not of the archive. A changed
        // run of 300 bytes at offset 10 becomes two records, one at 10 with 255 bytes and one at
        // 265 with 45; the outer loop picks up the rest because i stays on a differing byte.
        const size_t start = i;
        while (i < a.size() && a[i] != b[i] && i - start < kPpfMaxRun) ++i;
        uint8_t rec[PpfRecordHead::kBytes];
        PpfRecordHead{start, uint32_t(i - start)}.Build(rec);
        out.insert(out.end(), rec, rec + sizeof rec);
        out.insert(out.end(), b.begin() + std::ptrdiff_t(start), b.begin() + std::ptrdiff_t(i));
    }
    return out;
}

std::string ObjectText(uint32_t index, const std::string& name) { return Format("object %u %s", index, name.c_str()); }

// An object's name as a manifest holds it: a name that could leave a folder is stored as the
// object's index instead.
std::string StoredName(const std::string& name, uint32_t index) {
    // An object 7 named "..\x" is stored as "00007". ApplyMod passes the game's own name through
    // this function before comparing, so both sides are replaced in the same way and still match.
    return SafeName(name) ? name : Format("%05u", index);
}

}  // namespace

std::string tModObject::EntryName() const {
    // The entry's name follows from the index and the kind of change, so the manifest does not
    // carry it and cannot point at another entry. Object 7 is "patches/00007.tol" as a patch and
    // "objects/00007.bin" as a whole.
    return Format(change == eModChange::Patch ? "patches/%05u.tol" : "objects/%05u.bin", index);
}

// The upper limit for a patch entry: the fixed start, the block check and ten bytes for each byte
// of the object, so an object of 100 bytes allows 1000 on top of the fixed part. The size is
// widened first, since ten times a 32-bit size can exceed 32 bits.
uint64_t ModPatchCap(uint32_t size) { return kPatchRecordStart + kPpfBlockCheckBytes + uint64_t(size) * 10; }

std::string ModManifestJson(const tModManifest& m) {
    nlohmann::ordered_json j;
    j["format"] = tModManifest::kFormat;
    j["title"] = m.title;
    j["readme"] = m.readme;
    j["originalObjects"] = m.originalCount;
    j["modifiedObjects"] = m.modifiedCount;
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    for (const tModObject& o : m.objects) {
        nlohmann::ordered_json e;
        e["index"] = o.index;
        e["name"] = o.name;
        e["change"] = o.change == eModChange::Patch ? kChangePatch : kChangeObject;
        // The key is left out for an added object instead of being written with zeros;
        // ParseModManifest uses its presence as a check against the object counts.
        if (!o.added) e["original"] = {{"size", o.originalSize}, {"sha256", o.originalSha256}};
        e["new"] = {{"size", o.newSize}, {"sha256", o.newSha256}};
        objects.push_back(std::move(e));
    }
    j["objects"] = std::move(objects);
    // By default dump throws on text that is not valid UTF-8. The replace handler writes the
    // replacement character for such bytes instead, so a name or title cannot abort the making of
    // a package.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::string> ParseModManifest(std::string_view text, tModManifest& out) {
    out = {};
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    // The last argument of parse turns exceptions off, so broken text gives a discarded value
    // here. The returned reasons are worded to continue a sentence such as "The mod ... is
    // refused: ", and out may be partly filled when one is returned.
    if (j.is_discarded() || !j.is_object()) return "its manifest is not JSON";
    // Negative numbers and fractions are not unsigned in the parser's terms and are refused. The
    // value is compared at 64 bits before it is narrowed, so 4294967296 fails instead of turning
    // into 0.
    auto u32 = [](const json& o, const char* key, uint32_t& v) {
        auto it = o.find(key);
        if (it == o.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) return false;
        v = uint32_t(it->get<uint64_t>());
        return true;
    };
    // Optional excuses a missing key but not one of the wrong type: a title given as a number is
    // still an error.
    auto str = [](const json& o, const char* key, std::string& v, bool optional) {
        auto it = o.find(key);
        if (it == o.end()) return optional;
        if (!it->is_string()) return false;
        v = it->get<std::string>();
        return true;
    };
    uint32_t format = 0;
    if (!u32(j, "format", format) || format != tModManifest::kFormat)
        return "its manifest is of a format this program does not know";
    if (!str(j, "title", out.title, true) || !str(j, "readme", out.readme, true))
        return "its manifest's title or text is not a text";
    if (!u32(j, "originalObjects", out.originalCount) || !u32(j, "modifiedObjects", out.modifiedCount))
        return "its manifest gives no object counts";
    if (out.modifiedCount < out.originalCount) return "its manifest gives fewer objects after the mod than before";
    // This bound comes before the object list is read, and later code sizes vectors and the
    // writer's table from this count.
    if (!tAfsWriteLayout{}.Holds(out.modifiedCount)) return "its manifest gives more objects than an archive holds";
    auto objects = j.find("objects");
    if (objects == j.end() || !objects->is_array()) return "its manifest lists no objects";
    uint64_t added = 0;
    for (const json& e : *objects) {
        if (!e.is_object()) return "its manifest lists an object that is not described";
        tModObject o;
        std::string change;
        if (!u32(e, "index", o.index) || !str(e, "name", o.name, false) || !str(e, "change", change, false))
            return "its manifest lists an object without index, name or kind of change";
        const std::string at = Format("its manifest's object %u", o.index);
        // Strictly rising indices make one comparison with the previous object enough to find
        // duplicates. MakeModPackage writes them in this order because it walks the archive from 0
        // upwards.
        if (!out.objects.empty() && o.index <= out.objects.back().index)
            return at + " is out of order, or listed twice";
        if (o.index >= out.modifiedCount) return at + " lies past the archive's objects";
        if (o.name.size() > AfsDirEntry::kNameBytes || !SafeName(o.name)) return at + " has a name that is not safe";
        if (change == kChangePatch) o.change = eModChange::Patch;
        else if (change != kChangeObject) return at + " has an unknown kind of change";
        // Whether an object is new follows from the counts, not from a statement in the manifest.
        // With 10 original objects, index 9 exists already and index 10 is added.
        o.added = o.index >= out.originalCount;
        auto original = e.find("original"), now = e.find("new");
        if (now == e.end() || !now->is_object() || !u32(*now, "size", o.newSize) ||
            !str(*now, "sha256", o.newSha256, false) || !IsSha256(o.newSha256))
            return at + " has no new size and hash";
        // The presence of "original" must agree with the counts in both directions. This test has
        // to come before the next one, which dereferences the iterator for an object that is not
        // added.
        if (o.added != (original == e.end())) return at + (o.added ? " is new but has an original" : " has no original");
        if (!o.added && (!original->is_object() || !u32(*original, "size", o.originalSize) ||
                         !str(*original, "sha256", o.originalSha256, false) || !IsSha256(o.originalSha256)))
            return at + " has no original size and hash";
        // A patch replaces bytes and cannot change the length. It also needs old bytes to work on,
        // so new and empty objects have to come as whole objects.
        if (o.change == eModChange::Patch && (o.added || o.originalSize != o.newSize || o.newSize == 0))
            return at + " is a patch for another length";
        added += o.added;
        out.objects.push_back(std::move(o));
    }
    // As the indices are in range and without duplicates, a matching count proves that no new
    // index is missing: going from 10 to 12 objects requires both 10 and 11. Rebuild depends on
    // this, because it looks up an unlisted index in the game's table, which has no entry for a
    // new one.
    if (added != uint64_t(out.modifiedCount) - out.originalCount) return "its manifest does not list every new object";
    return std::nullopt;
}

// ---- the package reader ---------------------------------------------------------------

struct cModPackage::tZip {
    zip_t* za = nullptr;
    // Discarding closes the archive without writing anything. The pointer is null when opening
    // failed, which the test covers.
    ~tZip() {
        if (za) zip_discard(za);
    }
};

// Both are defined here, where tZip is complete, because the unique pointer needs the full type to
// destroy it.
cModPackage::cModPackage() = default;
cModPackage::~cModPackage() = default;

bool cModPackage::Open(const std::string& path) {
    m_zip = std::make_unique<tZip>();
    int code = 0;
    m_zip->za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!m_zip->za) {
        // zip_open gives a bare code. The error object turns it into text, and the text is copied
        // into m_error before the object is released.
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        m_error = std::string("it is not a mod package: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    return Load();
}

bool cModPackage::OpenMemory(const uint8_t* data, size_t size) {
    m_zip = std::make_unique<tZip>();
    zip_error_t e;
    zip_error_init(&e);
    // The 0 tells libzip not to take over the buffer. The bytes are not copied either, so data
    // must stay valid for as long as this package is read.
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &e);
    if (src) {
        m_zip->za = zip_open_from_source(src, ZIP_RDONLY, &e);
        // A successful open takes over the source, and zip_discard then releases it. After a
        // failed open it still belongs to this function.
        if (!m_zip->za) zip_source_free(src);
    }
    if (!m_zip->za) {
        m_error = std::string("it is not a mod package: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    zip_error_fini(&e);
    return Load();
}

bool cModPackage::Load() {
    const zip_int64_t n = zip_get_num_entries(m_zip->za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        // The names of all entries are tested, including those that are not read later, and one
        // bad name refuses the package. The raw form is requested so that the stored bytes are
        // tested, without a conversion of their encoding.
        const char* name = zip_get_name(m_zip->za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!name || !SafeName(name)) {
            m_error = std::string("it holds a file whose name could leave a folder: ") + (name ? name : "(none)");
            return false;
        }
    }
    tModObject manifestEntry;
    std::vector<uint8_t> text;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(m_zip->za, kModManifestName, 0, &st) != 0) {
        m_error = "it holds no manifest.json";
        return false;
    }
    // The stated size is limited before the buffer is allocated from it, and an entry without a
    // stated size is refused.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > kModManifestMaxBytes) {
        m_error = "its manifest is larger than a manifest can be";
        return false;
    }
    zip_file_t* f = zip_fopen(m_zip->za, kModManifestName, 0);
    if (!f) {
        m_error = "its manifest cannot be read";
        return false;
    }
    // The extra byte exposes an entry that unpacks to more than it states: the read then returns
    // size + 1 instead of size, and the comparison below fails.
    text.resize(size_t(st.size) + 1);
    const zip_int64_t got = zip_fread(f, text.data(), text.size());
    zip_fclose(f);
    if (got != zip_int64_t(st.size)) {
        m_error = "its manifest cannot be read, or is not as long as the package says";
        return false;
    }
    text.resize(size_t(got));
    if (auto why = ParseModManifest(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                    m_manifest)) {
        m_error = *why;
        return false;
    }
    for (const tModObject& o : m_manifest.objects) {
        const std::string entry = o.EntryName();
        zip_stat_init(&st);
        if (zip_stat(m_zip->za, entry.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            m_error = "it holds no " + entry + " for " + ObjectText(o.index, o.name);
            return false;
        }
        // A patch may have any length up to its cap, as its size depends on how scattered the
        // changes are. A whole object must match the manifest exactly. This looks at the stated
        // sizes alone; ReadEntry applies the same limits to what really unpacks.
        const uint64_t cap = o.change == eModChange::Patch ? ModPatchCap(o.newSize) : o.newSize;
        if (o.change == eModChange::Patch ? st.size > cap : st.size != cap) {
            m_error = Format("its %s holds %llu bytes, which the manifest's size of %s does not allow", entry.c_str(),
                             static_cast<unsigned long long>(st.size), ObjectText(o.index, o.name).c_str());
            return false;
        }
    }
    return true;
}

bool cModPackage::ReadEntry(const tModObject& o, std::vector<uint8_t>& out, std::string& error) {
    const std::string entry = o.EntryName();
    const uint64_t cap = o.change == eModChange::Patch ? ModPatchCap(o.newSize) : o.newSize;
    zip_file_t* f = zip_fopen(m_zip->za, entry.c_str(), 0);
    if (!f) {
        error = "the package's " + entry + " cannot be read";
        return false;
    }
    // One byte past the cap tells an entry that unpacks to more than it may.
    out.resize(size_t(std::min<uint64_t>(cap, kReadPiece)) + 1);
    uint64_t have = 0;
    for (;;) {
        // The buffer grows with the bytes that arrive, so a large size in the manifest does not
        // reserve memory by itself. For a cap of 3 MiB it goes from 1 MiB + 1 to 2 MiB + 2 and
        // then to the ceiling of 3 MiB + 1. The loop ends once have passes the cap, so there is
        // room left whenever zip_fread is called.
        if (have == out.size()) out.resize(size_t(std::min<uint64_t>(cap + 1, uint64_t(out.size()) * 2)));
        const zip_int64_t got = zip_fread(f, out.data() + have, out.size() - have);
        if (got < 0) {
            error = "the package's " + entry + " is damaged: " + zip_file_strerror(f);
            zip_fclose(f);
            return false;
        }
        if (got == 0) break;
        have += uint64_t(got);
        if (have > cap) break;
    }
    zip_fclose(f);
    // A whole object that ends early is as wrong as one that runs over. A short patch is left to
    // the header and hash checks in NewBytes.
    if (have > cap || (o.change == eModChange::Object && have != cap)) {
        error = "the package's " + entry + " does not hold the bytes its manifest gives " + ObjectText(o.index, o.name);
        return false;
    }
    out.resize(size_t(have));
    return true;
}

bool cModPackage::NewBytes(const tModObject& o, const std::vector<uint8_t>* original, std::vector<uint8_t>& out,
                           std::string& error) {
    std::vector<uint8_t> entry;
    if (!ReadEntry(o, entry, error)) return false;
    if (o.change == eModChange::Object) {
        out = std::move(entry);
    } else {
        // original may be null for a whole object, which does not use it, but a patch needs the
        // old bytes at exactly the manifest's length. The contents of out count only when the
        // function returns true, since they are stored before the final hash check.
        if (!original || original->size() != o.originalSize) {
            error = "the patch of " + ObjectText(o.index, o.name) + " is for another length";
            return false;
        }
        // The header is parsed only if enough bytes are there for it; otherwise a default one
        // stands in, and the length test that follows refuses the entry. The sizes in the patch
        // must repeat those in the manifest, so a patch stored under the wrong index is usually
        // caught before it is applied.
        PatchHeader header = entry.size() >= kPatchHeaderBytes ? PatchHeader::Parse(entry.data()) : PatchHeader{};
        if (entry.size() < kPatchHeaderBytes || !header.IsPatch() || header.originalLength != o.originalSize ||
            header.modifiedLength != o.newSize || header.sizeMismatch != 0) {
            error = "the patch of " + ObjectText(o.index, o.name) + " is for another length";
            return false;
        }
        cMemorySource target(*original);
        cByteView patch(entry);
        cPatchRegion region(target, 0, o.originalSize, o.name);
        bool applied = false;
        // An exception from the patch code is turned into an ordinary refusal, so callers have one
        // way of failing to handle.
        try {
            applied = region.Apply(patch, o.EntryName());
        } catch (const cQuillonError&) {
            applied = false;
        }
        if (!applied || target.Failed() || target.Bytes().size() != o.newSize) {
            error = "the patch of " + ObjectText(o.index, o.name) + " cannot be applied to it";
            return false;
        }
        out = target.Bytes();
    }
    // Both kinds of change end here, and the hash decides. A patch that applies without an error
    // to other old bytes still fails if the result differs from what the manifest names.
    if (out.size() != o.newSize || cSha256::HexOf(out.data(), out.size()) != o.newSha256) {
        error = "the package's new bytes of " + ObjectText(o.index, o.name) + " are not the ones its manifest names";
        return false;
    }
    return true;
}

// ---- making a package -----------------------------------------------------------------

tModMade MakeModPackage(cAfsFile& original, cAfsFile& modified, const std::string& modifiedPath,
                        const std::string& title, const std::string& readme) {
    tModMade made;
    tModManifest& m = made.manifest;
    m.title = title;
    m.readme = readme;
    m.originalCount = original.Count();
    m.modifiedCount = modified.Count();
    // The format has no way to express a removed object, and ParseModManifest refuses such counts
    // as well.
    if (m.modifiedCount < m.originalCount) {
        made.error = "The modified archive holds fewer objects than the original: a mod adds or changes objects only.";
        return made;
    }
    zip_error_t err;
    zip_error_init(&err);
    // The package is built in memory: a buffer source without data grows as libzip writes to it.
    // Nothing reaches the disk until MakeMod has tested the result.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &err) : nullptr;
    if (!za) {
        if (buffer) zip_source_free(buffer);
        made.error = std::string("The package cannot be made: ") + zip_error_strerror(&err);
        zip_error_fini(&err);
        return made;
    }
    zip_error_fini(&err);
    // Closing or discarding the archive drops its reference to the source. This second reference
    // keeps the buffer alive so that it can be read back after zip_close, and each way out from
    // here on has to free it.
    zip_source_keep(buffer);
    // libzip reads the entries' bytes at zip_close: the patches and the manifest stay here
    // until then. One object's bytes at a time are read for the comparison.
    std::deque<std::vector<uint8_t>> kept;
    // kept is a deque because appending to it does not move the vectors already in it, and libzip
    // holds pointers to their bytes. Once zip_file_add succeeds the source belongs to the archive;
    // after a failure it must be freed here.
    auto add = [&](const std::string& name, std::vector<uint8_t> bytes, bool compress) {
        kept.push_back(std::move(bytes));
        zip_source_t* s = zip_source_buffer(za, kept.back().data(), kept.back().size(), 0);
        if (!s) return false;
        const zip_int64_t at = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (at < 0) {
            zip_source_free(s);
            return false;
        }
        if (!compress) zip_set_file_compression(za, zip_uint64_t(at), ZIP_CM_STORE, 0);
        return true;
    };
    // A whole new object is read by libzip from the modified archive itself, at the close.
    auto addFromArchive = [&](const std::string& name, const AfsTableEntry& t) {
        // An empty object goes through a memory buffer, since libzip can take a file length of 0
        // to mean the rest of the file.
        if (t.size == 0) return add(name, {}, false);
        zip_source_t* s = zip_source_file(za, modifiedPath.c_str(), t.offset, zip_int64_t(t.size));
        if (!s) return false;
        if (zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(s);
            return false;
        }
        return true;
    };
    // Callers build the text from zip_strerror(za) before the call, so it is already a copy when
    // the archive is discarded. Discarding and freeing both are needed because of the extra
    // reference to the buffer.
    auto fail = [&](const std::string& why) {
        made.error = why;
        zip_discard(za);
        zip_source_free(buffer);
        return made;
    };
    std::vector<uint8_t> a, b;
    for (uint32_t i = 0; i < m.modifiedCount; ++i) {
        const AfsTableEntry nt = modified.Table()[i];
        if (!ReadBytes(*modified.Stream(), nt.offset, nt.size, b))
            return fail(Format("Object %u of the modified archive cannot be read.", i));
        tModObject o;
        o.index = i;
        o.name = modified.Directory()[i].Name();
        o.added = i >= m.originalCount;
        o.newSize = nt.size;
        o.newSha256 = cSha256::HexOf(b.data(), b.size());
        if (!o.added) {
            const AfsTableEntry ot = original.Table()[i];
            if (!ReadBytes(*original.Stream(), ot.offset, ot.size, a))
                return fail(Format("Object %u of the original archive cannot be read.", i));
            // Equal objects leave no trace in the manifest. When nothing differs the list stays
            // empty, which MakeMod reports as no mod to make.
            if (a == b) continue;
            o.originalSize = ot.size;
            o.originalSha256 = cSha256::HexOf(a.data(), a.size());
            // A changed object is recorded under its name in the original archive, because that is
            // what ApplyMod compares with the game's directory. An added one keeps the name from
            // the modified archive.
            o.name = original.Directory()[i].Name();
        }
        // The test for added comes first because a still holds the bytes of an earlier object in
        // that case. An object that was empty before is stored whole, in line with the parser's
        // rule for patches.
        o.change = !o.added && a.size() == b.size() && !a.empty() ? eModChange::Patch : eModChange::Object;
        o.name = StoredName(o.name, i);
        const bool ok = o.change == eModChange::Patch ? add(o.EntryName(), EncodePatch(a, b), true)
                                                      : addFromArchive(o.EntryName(), nt);
        if (!ok) return fail(std::string("The package cannot be made: ") + zip_strerror(za));
        b.clear();
        m.objects.push_back(std::move(o));
    }
    // The manifest goes in last, when the hashes and sizes of the changed objects are known. The
    // reader finds it by name, so its position in the zip does not matter.
    const std::string manifest = ModManifestJson(m);
    if (!add(kModManifestName, std::vector<uint8_t>(manifest.begin(), manifest.end()), true))
        return fail(std::string("The package cannot be made: ") + zip_strerror(za));
    // This is where whole objects are read from the modified archive's file, a second time after
    // they were hashed above. A failed close leaves the archive open, so it still has to be
    // discarded.
    if (zip_close(za) != 0) {
        made.error = std::string("The package cannot be made: ") + zip_strerror(za);
        zip_discard(za);
        zip_source_free(buffer);
        return made;
    }
    kept.clear();
    bool read = zip_source_open(buffer) == 0;
    // The length is found by seeking to the end and asking for the position, then the whole
    // package is copied out in one read. A short read counts as a failure, so a truncated zip is
    // not returned without an error.
    if (read) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t length = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        read = length >= 0;
        if (read) {
            made.zip.resize(size_t(length));
            read = zip_source_read(buffer, made.zip.data(), made.zip.size()) == length;
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (!read) made.error = "The package cannot be made: its bytes cannot be read back.";
    return made;
}

// ---- commands -------------------------------------------------------------------------

namespace {

void Error(cDesktop& desktop, const std::string& text) { desktop.Message(text, "Error", eButtons::Ok, eIcon::Error); }

bool LoadArchive(cDesktop& desktop, cBinaryFile& file, cAfsFile& archive, const std::string& path) {
    bool ok = file.Open(path, cBinaryFile::eMode::Read);
    // A failed open, a failed load and an exception while loading lead to the same message, so
    // callers only test the result.
    try {
        ok = ok && archive.Load(file).IsOk();
    } catch (const cQuillonError&) {
        ok = false;
    }
    if (!ok) Error(desktop, path + " cannot be read as an AFS archive.");
    return ok;
}

// The objects of earlier mods applied to path that are still in its history: index -> title.
std::map<uint32_t, std::string> AppliedObjects(cDesktop& desktop, const std::string& path) {
    std::map<uint32_t, std::string> applied;
    const std::vector<tUndoEntry> entries = HistoryOf(desktop).List(path);
    // A history that the file on the disk no longer continues (it was written or replaced by
    // another program since its newest change) tells nothing of what the file holds now.
    const tFileIdentity now = IdentityOf(path);
    if (entries.empty() || !now.known) return applied;
    const tFileIdentity& last = entries.front().after;
    if (!last.known || last.device != now.device || last.inode != now.inode || last.size != now.size ||
        last.mtimeNs != now.mtimeNs)
        return applied;
    for (const tUndoEntry& e : entries) {
        // "Apply mod Stage (objects 3 17)" gives 3 and 17, both with the title "Stage". The last "
        // (objects " is searched for, so a title may contain that text itself. An entry that does
        // not have this form is skipped.
        if (e.name.rfind(kUndoPrefix, 0) != 0) continue;
        const size_t at = e.name.rfind(kUndoObjects);
        if (at == std::string::npos || e.name.back() != ')') continue;
        const std::string title = e.name.substr(std::strlen(kUndoPrefix), at - std::strlen(kUndoPrefix));
        std::string list = e.name.substr(at + std::strlen(kUndoObjects));
        list.pop_back();
        size_t p = 0;
        while (p < list.size()) {
            size_t q = list.find(' ', p);
            if (q == std::string::npos) q = list.size();
            try {
                // emplace keeps the title already stored for an index. The list starts with the
                // newest change, so an object touched by two mods is reported with the later one.
                // A number that cannot be parsed is ignored.
                applied.emplace(uint32_t(std::stoul(list.substr(p, q - p))), title);
            } catch (const std::exception&) {
            }
            p = q + 1;
        }
    }
    return applied;
}

std::string UndoName(const std::string& title, const tModManifest& m) {
    // AppliedObjects reads this text back, so the prefix, the single spaces between the indices
    // and the closing bracket must change in both places together.
    std::string name = kUndoPrefix + title + kUndoObjects;
    for (size_t k = 0; k < m.objects.size(); ++k) name += (k ? " " : "") + std::to_string(m.objects[k].index);
    return name + ")";
}

// The length of the archive with the mod, in the rebuild's layout.
uint64_t RebuiltLength(const cAfsFile& game, const tModManifest& m) {
    const tAfsWriteLayout layout;
    // Existing objects start with their sizes in the game and the mod's sizes are laid over them.
    // Writing to sizes[o.index] relies on the parser having bounded the index by modifiedCount.
    // The sum is kept in 64 bits so that a result past 4 GiB shows as such and can be refused.
    std::vector<uint64_t> sizes(m.modifiedCount, 0);
    for (uint32_t i = 0; i < game.Count() && i < m.modifiedCount; ++i) sizes[i] = game.Table()[i].size;
    for (const tModObject& o : m.objects) sizes[o.index] = o.newSize;
    uint64_t at = layout.firstOffset;
    for (uint64_t size : sizes) at = tAfsWriteLayout::Align(at + size, layout.alignment);
    if (game.HasDirectory()) at += uint64_t(m.modifiedCount) * AfsDirEntry::kBytes;
    return tAfsWriteLayout::Align(at, layout.endAlignment);
}

// The free bytes of the file system that holds path's folder; UINT64_MAX when not known.
uint64_t FreeBytes(const std::string& path) {
    std::error_code ec;
    // A bare file name has no parent path, so the current folder is asked instead. An unknown
    // amount is returned as the largest value, which lets the room check pass instead of blocking
    // the mod.
    fs::path folder = PathFromUtf8(path).parent_path();
    if (folder.empty()) folder = ".";
    const fs::space_info s = fs::space(folder, ec);
    return ec ? UINT64_MAX : uint64_t(s.available);
}

bool Rebuild(cDesktop& desktop, cDocument& doc, cModPackage& pkg, const std::string& target,
             cUndoReplacement* replacing);

// The game's archive rebuilt with the mod and renamed over it, under its writer lock; the
// old file kept in the history for undo, or the room for both found missing up front.
bool RebuildInPlace(cDesktop& desktop, cDocument& doc, cModPackage& pkg, const std::string& name) {
    const std::string& path = doc.Path();
    cFileLock lock;
    if (lock.Lock(path) == cFileLock::eResult::Busy) {
        Error(desktop, Format(undomsg::kBusyNothingWritten, undomsg::kBusy, path.c_str()));
        return false;
    }
    // The comparison comes after the lock: made earlier, it would leave time for another program
    // that honours the lock to write in between. The rebuild copies objects by the offsets the
    // document read when it opened, so a changed file would be copied wrongly.
    if (doc.CheckOnDisk() != cFileStamp::eCheck::Same) {
        Error(desktop, Format(undomsg::kChangedNothingWritten, undomsg::kChangedOnDisk, path.c_str()));
        return false;
    }
    const cUndoHistory history = HistoryOf(desktop);
    const uint64_t newBytes = RebuiltLength(doc.Archive(), pkg.Manifest());
    const uint64_t oldBytes = doc.Archive().FileLength();
    if (!cWriteJournal::DryRun()) {
        // The new archive goes beside the old one; the old one stays for undo, as a link in
        // the history where it lies on the same file system, else as a copy there.
        const bool copies = history.Limits().enabled && cUndoReplacement::KeepingCopies(history, path);
        const uint64_t here = FreeBytes(path);
        // FreeBytes looks at the folder of the path it is given, so "x" is a placeholder file name
        // that makes it look at the history folder. Without a copy there the second limit does not
        // apply.
        const uint64_t there = copies ? FreeBytes((fs::path(history.Folder()) / "x").string()) : UINT64_MAX;
        if (here < newBytes || there < oldBytes) {
            Error(desktop,
                  Format("There is no room for the archive with the mod (%llu bytes) beside the old one%s.\r"
                         "Nothing was written. --output NEW.afs writes it to another disk.",
                         static_cast<unsigned long long>(newBytes),
                         copies ? Format(", which is kept for undo (%llu bytes, in %s)",
                                         static_cast<unsigned long long>(oldBytes), history.Folder().c_str())
                                      .c_str()
                                : ""));
            return false;
        }
    }
    // The lock and this record both live until Rebuild returns, so they cover the exchange of the
    // files.
    cUndoReplacement replacement(history, path, name);
    return Rebuild(desktop, doc, pkg, path, &replacement);
}

}  // namespace

std::string ModInPlaceRefusal(const cAfsFile& game, const tModManifest& m) {
    // An empty result means the mod fits in place. An added object needs a longer table, which
    // calls for a rebuild. The lookups below expect the game to have originalCount objects, which
    // ApplyMod has checked.
    if (m.modifiedCount != m.originalCount)
        return Format("it adds %u objects", m.modifiedCount - m.originalCount);
    for (const tModObject& o : m.objects) {
        const AfsTableEntry t = game.Table()[o.index];
        // The range tested is the larger of the old and new sizes, because WriteInPlace fills a
        // shrunken object up to its old end. With a room of 4096, an object may grow from 3000 to
        // 4000 bytes, but 5000 sends the mod to a rebuild.
        if (o.newSize > game.MaxSizes()[o.index] || !InPlaceRangeFits(game, t.offset, std::max(o.newSize, t.size)))
            return Format("%s takes %u bytes, its room is %u", ObjectText(o.index, o.name).c_str(), o.newSize,
                          game.MaxSizes()[o.index]);
    }
    return {};
}

namespace {

bool WriteInPlace(cDesktop& desktop, cDocument& doc, cModPackage& pkg, const std::string& name) {
    cAfsFile& game = doc.Archive();
    cBinaryFile& stream = doc.Stream();
    const tModManifest& m = pkg.Manifest();
    cUndoChange change(HistoryOf(desktop), doc, name);
    // Every range the mod writes is saved first, in one record made durable once.
    for (const tModObject& o : m.objects) {
        const AfsTableEntry t = game.Table()[o.index];
        // An object going from 100 to 60 bytes saves 100, as the last 40 are zeroed; one going
        // from 100 to 150 saves 150, including what lay behind its old end.
        bool ok = change.Add(t.offset, std::max(o.newSize, t.size));
        if (ok && o.newSize != t.size) {
            // The size is stored twice, in the table and in the directory if there is one. These
            // ranges mirror the writes in the second loop, so a write added there needs its range
            // added here, or undo would not restore it.
            ok = change.Add(AfsHeader::kBytes + uint64_t(o.index) * AfsTableEntry::kBytes + AfsTableEntry::kSizeAt, 4);
            if (ok && game.HasDirectory())
                ok = change.Add(game.DirectoryOffset() + uint64_t(o.index) * AfsDirEntry::kBytes + AfsDirEntry::kLengthAt,
                                4);
        }
        if (!ok) {
            TellNotSaved(desktop, change, false);
            return false;
        }
    }
    if (!change.Save()) {
        TellNotSaved(desktop, change, false);
        return false;
    }
    bool ok = true;
    std::string why;
    std::vector<uint8_t> original, bytes;
    for (const tModObject& o : m.objects) {
        const AfsTableEntry t = game.Table()[o.index];
        // The new bytes are built again from the file instead of being kept from ApplyMod's check,
        // so one object at a time is in memory.
        if (!ReadBytes(stream, t.offset, t.size, original) || !pkg.NewBytes(o, &original, bytes, why)) {
            ok = false;
            break;
        }
        // A smaller object leaves zeros where its old bytes were.
        bytes.resize(std::max<size_t>(bytes.size(), t.size), 0);
        ok = stream.WriteAt(t.offset, bytes.data(), bytes.size()) == bytes.size();
        if (ok && o.newSize != t.size) {
            uint8_t word[4];
            le::Put32(word, o.newSize);
            ok = stream.WriteAt(AfsHeader::kBytes + uint64_t(o.index) * AfsTableEntry::kBytes + AfsTableEntry::kSizeAt,
                                word, 4) == 4;
            if (ok && game.HasDirectory())
                ok = stream.WriteAt(game.DirectoryOffset() + uint64_t(o.index) * AfsDirEntry::kBytes +
                                        AfsDirEntry::kLengthAt,
                                    word, 4) == 4;
        }
        if (!ok) break;
    }
    // Flush stands first so that it also runs after a failed write; the other way round, the short
    // circuit would skip it.
    ok = stream.Flush() && ok;
    // The record is committed after a failure too, because some objects may already be written and
    // undo needs it to bring their old bytes back.
    change.Commit();
    if (!ok) {
        Error(desktop, Format("%s could not be written: the mod is partly applied, and undo takes it back.",
                              doc.Path().c_str()) +
                           (why.empty() ? "" : "\r" + why));
        return false;
    }
    return true;
}

// The archive with the mod written into a new file at target. replacing: target is the game's
// own file, whose writer lock the caller holds; its old file is kept for undo before the new
// one takes its place.
bool Rebuild(cDesktop& desktop, cDocument& doc, cModPackage& pkg, const std::string& target,
             cUndoReplacement* replacing) {
    cAfsFile& game = doc.Archive();
    cBinaryFile& stream = doc.Stream();
    const tModManifest& m = pkg.Manifest();
    cAtomicFile out;
    if (!out.Open(target, true)) {
        Error(desktop, Format(modmsg::kNoOutput, target.c_str()) + "\r" + out.Error());
        return false;
    }
    std::vector<AfsDirEntry> dir;
    if (game.HasDirectory()) {
        dir = game.Directory();
        // Entries for added objects start out empty and get their name and length in the loop
        // below. Entries of untouched objects are carried over as they are.
        dir.resize(m.modifiedCount);
    }
    std::map<uint32_t, const tModObject*> touched;
    for (const tModObject& o : m.objects) touched.emplace(o.index, &o);
    cAfsWriter writer(out.File(), m.modifiedCount);
    // Failures outside the writer pass Ok as the result and give their reason as text, so the line
    // about an archive that is too large is left out.
    auto failed = [&](cAfsWriter::eResult r, const std::string& why = {}) {
        Error(desktop, Format(modmsg::kNoOutput, target.c_str()) +
                           (r == cAfsWriter::eResult::TooLarge ? "\rIt would be larger than an archive can be." : "") +
                           (why.empty() ? "" : "\r" + why));
        return false;
    };
    cAfsWriter::eResult r = writer.Begin(game.Magic());
    if (r != cAfsWriter::eResult::Ok) return failed(r);
    std::vector<uint8_t> original, bytes;
    std::string why;
    // Objects are appended in index order, since the writer gives them their place in the table as
    // they come. Untouched ones are copied straight from the open file, touched ones are built in
    // memory.
    for (uint32_t i = 0; i < m.modifiedCount; ++i) {
        auto it = touched.find(i);
        if (it == touched.end()) {
            const AfsTableEntry t = game.Table()[i];
            r = writer.CopyObject(stream, t.offset, t.size);
        } else {
            const tModObject& o = *it->second;
            const bool had = !o.added;
            if (had && !ReadBytes(stream, game.Table()[i].offset, game.Table()[i].size, original))
                return failed(cAfsWriter::eResult::ReadShort, doc.Path() + " cannot be read");
            // The hash check inside NewBytes runs again here, on the bytes that are about to be
            // written. A failure leaves the target as it was, because the new file has not been
            // committed.
            if (!pkg.NewBytes(o, had ? &original : nullptr, bytes, why)) return failed(cAfsWriter::eResult::Ok, why);
            r = writer.AddObject(bytes.data(), uint32_t(bytes.size()));
            if (!dir.empty()) {
                if (o.added) dir[i].SetName(o.name);
                dir[i].length = o.newSize;
            }
        }
        if (r != cAfsWriter::eResult::Ok) return failed(r);
    }
    r = writer.Finish(game.HasDirectory() ? &dir : nullptr,
                      game.HasDirectory() ? uint32_t(uint64_t(m.modifiedCount) * AfsDirEntry::kBytes) : 0);
    if (r != cAfsWriter::eResult::Ok) return failed(r);
    // The new objects read back from the new file before it takes the target's place (a
    // dry run keeps no bytes of a new file to read back).
    for (const tModObject& o : cWriteJournal::DryRun() ? std::vector<tModObject>{} : m.objects) {
        const AfsTableEntry t = writer.Table()[o.index];
        std::string hex;
        // The flush has to come before the hash, so that bytes still held in a buffer are part of
        // what is read back.
        if (!out.File().Flush() || !HashOf(out.File(), t.offset, t.size, hex) || hex != o.newSha256)
            return failed(cAfsWriter::eResult::Ok, "its " + ObjectText(o.index, o.name) + " did not read back as written");
    }
    cFileLock targetLock;
    // With a replacement record the caller already holds the writer lock of this path, so it is
    // taken here just for a separate output file. It stays held until the function returns, past
    // the commit.
    if (!replacing && cFileLock::kReplaceableWhileOpen && targetLock.Lock(target) == cFileLock::eResult::Busy) {
        Error(desktop, Format("%s\r%s\rThe new archive was not written.", undomsg::kBusy, target.c_str()));
        return false;
    }
    // The order matters: the old file is kept first, then the new one takes its name, then the
    // record is completed. If keeping fails, the target has not been touched. If the exchange
    // fails, the kept file is discarded because there is no change to undo.
    if (replacing && !replacing->KeepOld()) {
        Error(desktop, Format(undomsg::kNotSaved, replacing->Error().c_str()));
        return false;
    }
    if (!out.Commit()) {
        if (replacing) replacing->Discard();
        return failed(cAfsWriter::eResult::Ok, out.Error());
    }
    // At this point the new archive is in place, so a failure is a warning and the function still
    // succeeds.
    if (replacing && !replacing->Commit())
        desktop.Message(replacing->Error() + "\rThe mod is applied; undo takes it back without a check.", "Warning",
                        eButtons::Ok, eIcon::Warning);
    return true;
}

// The touched objects of the game read afresh and checked against their new hashes.
std::vector<std::string> CheckWritten(cDesktop& desktop, const std::string& path, const tModManifest& m) {
    std::vector<std::string> wrong;
    cBinaryFile file;
    cAfsFile archive;
    // The file is opened again by its path, so the table and offsets come from the disk and not
    // from the open document. If it cannot be loaded or has another object count, the path itself
    // is returned as the one thing wrong.
    if (!LoadArchive(desktop, file, archive, path) || archive.Count() != m.modifiedCount) {
        wrong.push_back(path);
        return wrong;
    }
    for (const tModObject& o : m.objects) {
        const AfsTableEntry t = archive.Table()[o.index];
        std::string hex;
        if (t.size != o.newSize || !HashOf(file, t.offset, t.size, hex) || hex != o.newSha256)
            wrong.push_back(ObjectText(o.index, o.name));
    }
    return wrong;
}

}  // namespace

std::vector<std::string> ModInfoLines(const tModManifest& m) {
    std::vector<std::string> lines;
    lines.push_back("Title: " + m.title);
    if (!m.readme.empty()) lines.push_back(m.readme);
    lines.push_back(Format("For an archive of %u objects; after the mod it holds %u.", m.originalCount,
                           m.modifiedCount));
    for (const tModObject& o : m.objects) {
        if (o.added)
            lines.push_back(Format("  %5u %s: new, %u bytes", o.index, o.name.c_str(), o.newSize));
        else if (o.change == eModChange::Patch)
            lines.push_back(Format("  %5u %s: patched, %u bytes", o.index, o.name.c_str(), o.newSize));
        else
            lines.push_back(Format("  %5u %s: replaced, %u bytes (was %u)", o.index, o.name.c_str(), o.newSize,
                                   o.originalSize));
    }
    return lines;
}

bool MakeMod(cDesktop& desktop, const std::string& originalPath, const std::string& modifiedPath,
             const std::string& outPath, const std::string& title, const std::string& readme) {
    cBinaryFile of, mf;
    cAfsFile original, modified;
    if (!LoadArchive(desktop, of, original, originalPath) || !LoadArchive(desktop, mf, modified, modifiedPath))
        return false;
    tModMade made = MakeModPackage(original, modified, modifiedPath, title, readme);
    if (!made.error.empty()) {
        Error(desktop, made.error);
        return false;
    }
    if (made.manifest.objects.empty()) {
        Error(desktop, "The two archives hold the same objects: there is no mod to make.");
        return false;
    }
    // The whole objects were read again at the package's close: a modified archive that
    // changed meanwhile would give a package its own manifest refuses.
    {
        cModPackage check;
        // Opening the finished package runs the reader's own checks on the manifest, names and
        // sizes. Patches are not tried again, since they were made from the same bytes in memory
        // that were hashed.
        bool same = check.OpenMemory(made.zip.data(), made.zip.size());
        std::vector<uint8_t> bytes;
        std::string why;
        for (const tModObject& o : made.manifest.objects)
            if (same && o.change == eModChange::Object) same = check.NewBytes(o, nullptr, bytes, why);
        if (!same) {
            Error(desktop, modifiedPath + " changed while the package was made; nothing was written." +
                               (why.empty() ? "" : "\r" + why));
            return false;
        }
    }
    cAtomicFile out;
    if (!out.Open(outPath)) {
        Error(desktop, Format("The package %s cannot be written.", outPath.c_str()) + "\r" + out.Error());
        return false;
    }
    // The new file takes the name outPath only at Commit, so a short write ends before an existing
    // file is replaced.
    if (out.File().Write(made.zip.data(), made.zip.size()) != made.zip.size() || !out.Commit()) {
        Error(desktop, Format("The package %s cannot be written.", outPath.c_str()) + "\r" + out.Error());
        return false;
    }
    desktop.Message(Format(made.manifest.objects.size() == 1 ? "Mod package %s written: %zu object"
                                                              : "Mod package %s written: %zu objects",
                           outPath.c_str(), made.manifest.objects.size()),
                    modmsg::kCaption);
    return true;
}

bool ApplyMod(cDesktop& desktop, cDocument& doc, const std::string& package, const tModApplyOptions& options) {
    cModPackage pkg;
    if (!pkg.Open(package)) {
        Error(desktop, "The mod " + package + " is refused: " + pkg.Error() + ".\rNothing was written.");
        return false;
    }
    const tModManifest& m = pkg.Manifest();
    cAfsFile& game = doc.Archive();
    // This is more than a version check: later steps use the manifest's indices directly in the
    // game's table, and those of existing objects are known to be below originalCount.
    if (game.Count() != m.originalCount) {
        Error(desktop, Format(modmsg::kOtherVersion, Format(modmsg::kCountDiffers, game.Count(), m.originalCount).c_str()) +
                           "\rNothing was written.");
        return false;
    }
    // Every new size is capped by what an archive can hold, before any entry is read: the
    // archive with the mod must stay below 4 GiB.
    if (RebuiltLength(game, m) >= kAfsMaxFileLength) {
        Error(desktop, "The mod " + package + " is refused: with its objects the archive would be 4 GiB or larger, " +
                           "which an archive cannot be.\rNothing was written.");
        return false;
    }
    // Objects that an earlier mod changed: named with that mod, unless forced over it.
    std::set<uint32_t> overridden;
    // The history is asked before the hashes are compared. An object changed by another mod would
    // fail the hash check as well, but the user would then be told of a different version instead
    // of the mod that is in the way.
    const auto applied = AppliedObjects(desktop, doc.Path());
    for (const tModObject& o : m.objects) {
        auto it = applied.find(o.index);
        if (it == applied.end()) continue;
        if (!options.force) {
            Error(desktop, Format(modmsg::kConflict, o.index, o.name.c_str(), it->second.c_str(), doc.Path().c_str()) +
                               "\rNothing was written.");
            return false;
        }
        overridden.insert(o.index);
    }
    // Every touched object of the game as the mod expects it, before anything is written.
    std::vector<std::string> differ;
    for (const tModObject& o : m.objects) {
        // Forcing waives the comparison with the old bytes for these objects, not the check of the
        // result. A whole object goes through, while a patch over bytes of another mod is refused
        // in the next step unless it still gives the expected hash.
        if (o.added || overridden.count(o.index)) continue;
        const AfsTableEntry t = game.Table()[o.index];
        const std::string gameName = game.Directory()[o.index].Name();
        std::string hex;
        // The size is compared first, so an object of another length is rejected without reading
        // it. The comparisons go on after a mismatch, so that one message can name up to 20
        // objects and count the rest.
        const bool same = t.size == o.originalSize && StoredName(gameName, o.index) == o.name &&
                          HashOf(doc.Stream(), t.offset, t.size, hex) && hex == o.originalSha256;
        if (same) continue;
        differ.push_back(Format(modmsg::kDiffers, o.index, gameName.c_str()));
        desktop.NoteItem(eItemOutcome::Failed, eReason::NoMatch, ObjectText(o.index, gameName), "it differs from the object this mod is for");
    }
    if (!differ.empty()) {
        std::string list;
        for (size_t k = 0; k < differ.size() && k < 20; ++k) list += (k ? ", " : "") + differ[k];
        if (differ.size() > 20) list += Format(" and %zu more", differ.size() - 20);
        Error(desktop, Format(modmsg::kOtherVersion, list.c_str()) + "\rNothing was written.");
        return false;
    }
    // Every new object built and checked against its hash before the first write.
    {
        std::vector<uint8_t> original, bytes;
        std::string why;
        for (const tModObject& o : m.objects) {
            const AfsTableEntry t = o.added ? AfsTableEntry{} : game.Table()[o.index];
            if ((!o.added && !ReadBytes(doc.Stream(), t.offset, t.size, original)) ||
                !pkg.NewBytes(o, o.added ? nullptr : &original, bytes, why)) {
                Error(desktop, "The mod " + package + " is refused: " + (why.empty() ? doc.Path() + " cannot be read" : why) +
                                   ".\rNothing was written.");
                return false;
            }
        }
    }
    // A mod without a title goes by its package's file name.
    const std::string title = !m.title.empty() ? m.title : Utf8FromPath(PathFromUtf8(package).stem());
    const std::string name = UndoName(title, m);
    std::string target = doc.Path();
    bool rebuiltInPlace = false;
    if (!options.output.empty()) {
        target = options.output;
        if (!Rebuild(desktop, doc, pkg, target, nullptr)) return false;
    } else {
        // The same test that ModInPlaceRefusal offers to callers picks the way of writing here.
        // Both ways end in one undo entry under the same name, which a later mod finds through
        // AppliedObjects.
        rebuiltInPlace = !ModInPlaceRefusal(game, m).empty();
        if (rebuiltInPlace ? !RebuildInPlace(desktop, doc, pkg, name) : !WriteInPlace(desktop, doc, pkg, name))
            return false;
    }
    // A dry run makes no new file, so after either kind of rebuild there is nothing to check.
    // Writing in place is checked in both modes.
    const auto wrong = cWriteJournal::DryRun() && (!options.output.empty() || rebuiltInPlace)
                           ? std::vector<std::string>{}
                           : CheckWritten(desktop, target, m);
    if (!wrong.empty()) {
        std::string list;
        for (size_t k = 0; k < wrong.size(); ++k) list += (k ? ", " : "") + wrong[k];
        Error(desktop, target + " does not hold what the mod wrote: " + list +
                           (options.output.empty() ? ".\rUndo takes the change back." : "."));
        return false;
    }
    const size_t n = m.objects.size();
    desktop.Message(Format(n == 1 ? "Mod \"%s\" applied to %s: %zu object %s, checked"
                                  : "Mod \"%s\" applied to %s: %zu objects %s, checked",
                           title.c_str(), target.c_str(), n,
                           !options.output.empty() ? "in the rebuilt archive"
                           : rebuiltInPlace        ? "in the archive rebuilt in its place (one undo)"
                                                   : "written in place (one undo)"),
                    modmsg::kCaption);
    return true;
}

namespace {
constexpr const char* kModFilter = "Mod packages (*.zip)|*.zip||";

bool ArchiveOpen(tCommandContext& ctx) {
    if (ctx.doc.IsArchive()) return true;
    ctx.desktop.Message("Open the game's AFS archive first.", modmsg::kCaption, eButtons::Ok, eIcon::Warning);
    return false;
}

std::string Beside(const std::string& path, const char* suffix) {
    // The result is a bare file name without the folder: "games/data.afs" with "_mod.zip" gives
    // "data_mod.zip".
    return Utf8FromPath(PathFromUtf8(path).stem()) + suffix;
}
}  // namespace

void MakeModCommand(tCommandContext& ctx) {
    if (!ArchiveOpen(ctx)) return;
    cDesktop& desktop = ctx.desktop;
    tFileRequest modified;
    modified.title = "Modified archive";
    modified.filter = objmsg::kAfsFilter;
    modified.defaultExt = "afs";
    modified.flags = kFileMustExist | kHideReadOnly;
    const auto modifiedPath = desktop.ChooseFile(modified);
    if (!modifiedPath) return;
    tFileRequest package;
    package.save = true;
    package.title = "Mod package";
    package.filter = kModFilter;
    package.defaultExt = "zip";
    package.proposedName = Beside(*modifiedPath, "_mod.zip");
    package.flags = kOverwritePrompt | kHideReadOnly;
    const auto packagePath = desktop.ChooseFile(package);
    if (!packagePath) return;
    // Holds recognises the archives under another path too, such as a link, where comparing the
    // text of the paths would not. The open archive is the original here and the chosen file the
    // modified one.
    if (cInputFiles{ctx.doc.Path(), *modifiedPath}.Holds(*packagePath)) {
        Error(desktop, "The package " + *packagePath + " would replace one of the archives it is made from.");
        return;
    }
    MakeMod(desktop, ctx.doc.Path(), *modifiedPath, *packagePath, Utf8FromPath(PathFromUtf8(*packagePath).stem()), "");
}

void ApplyModCommand(tCommandContext& ctx) {
    if (!ArchiveOpen(ctx)) return;
    cDesktop& desktop = ctx.desktop;
    tFileRequest request;
    request.title = "Apply Mod";
    request.filter = kModFilter;
    request.defaultExt = "zip";
    request.flags = kFileMustExist | kHideReadOnly;
    const auto packagePath = desktop.ChooseFile(request);
    if (!packagePath) return;
    // A mod that does not fit in place rebuilds the archive in its place, as one change too.
    const tModApplyOptions options;
    // The document is opened again after a success so that it shows the sizes, offsets and names
    // now in the file. After a failure it is left as it is.
    if (ApplyMod(desktop, ctx.doc, *packagePath, options) && ctx.openFile) ctx.openFile(ctx.doc.Path());
}

}  // namespace quillon
