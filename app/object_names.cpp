#include "app/object_names.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/item_names.h"
#include "core/afs_file.h"
#include "core/file_path.h"

namespace quillon {

namespace {

// The folders a path lies in, outermost first ("a/b/c" gives "a" and "a/b").
template <class tVisit>
void ForEachFolder(const std::string& path, tVisit visit) {
    for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
        visit(path.substr(0, cut));
}

// "%s.%d.%s": the name less its last four characters, the index, its last three characters.
std::string Numbered(const std::string& name, uint32_t index) {
    const size_t n = name.size();
    return name.substr(0, n > 4 ? n - 4 : 0) + "." + std::to_string(index) + "." + name.substr(n > 3 ? n - 3 : 0);
}

// Each round makes the name longer, so the chain of one object never meets a name twice and
// ends after at most as many rounds as there are names in the way; this bound is only a
// guard against a fault in that argument.
constexpr int kMaxRounds = 4096;

// Whether the last part of path is named as a new file's temporary file is named while it
// is written ("NAME.quillon.part", "NAME.quillon3.part", ".NAME~HASH.quillon.part"). Such
// a file in the chosen folder is taken for one a killed run left and removed, and another
// object's file written beside its name would be renamed over it: an object of such a name
// gets a numbered name instead.
bool LooksTemporary(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (auto& c : name)  // letter case counts for nothing where the file system ignores it
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    static constexpr std::string_view kEnd = ".part", kMark = ".quillon";
    if (!name.ends_with(kEnd)) return false;
    size_t end = name.size() - kEnd.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
    return std::string_view(name).substr(0, end).ends_with(kMark);
}

}  // namespace

std::optional<std::string> ObjectPath(const std::string& raw) {
    // Split as the file system will read the name, so that the export's files and the
    // import's listing spell a name in the code page alike.
    const std::string name = FileSystemText(raw);
    std::string path;
    size_t start = 0;
    while (true) {
        const size_t cut = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (!IsPlainName(part)) return std::nullopt;
        path += part;
        if (cut == std::string::npos) return path;
        path += '/';
        start = cut + 1;
    }
}

// For each object in index order: its own path (ObjectPath of its name) when that path is
// still free; otherwise "%s.%d.%s" of the path with the object's index, and while that is
// not free either, "%s.%d.%s" of that name again with the same index (a.2.bin taken by an
// earlier object gives a.2.2.bin, then a.2.2.2.bin). A path is free when no earlier object
// was given it, no object's path lies in a folder of that name, and none of its folders is
// a file given earlier, and it is not named like a temporary file (LooksTemporary). Names that
// are unique keep the name itself, as exported before;
// "a\\b" and "a/b" are one path, and the first of them keeps it.
std::vector<std::string> ObjectFileNames(const cAfsFile& archive) {
    const auto& dir = archive.Directory();
    const size_t count = std::min<size_t>(archive.Count(), dir.size());
    std::vector<std::optional<std::string>> paths(count);
    // Folders of every object's path, taken before any file is given: a file named like a
    // folder another object needs would make that object's file impossible to create.
    std::unordered_set<std::string> folders, files;
    files.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        paths[i] = ObjectPath(dir[i].Name());
        if (paths[i]) ForEachFolder(FileNameKey(*paths[i]), [&](std::string f) { folders.insert(std::move(f)); });
    }
    // The sets hold names as the file system compares them (FileNameKey: letter case is one
    // on Windows), so two names that would land in one file there get files of their own.
    auto free = [&](const std::string& path) {
        const std::string p = FileNameKey(path);
        if (files.count(p) || folders.count(p) || LooksTemporary(path)) return false;
        bool clear = true;
        ForEachFolder(p, [&](const std::string& f) { clear = clear && !files.count(f); });
        return clear;
    };

    std::vector<std::string> out(count);
    for (size_t i = 0; i < count; ++i) {
        if (!paths[i]) continue;
        std::optional<std::string> candidate = paths[i];
        for (int round = 0; candidate && !free(*candidate); ++round)
            candidate = round < kMaxRounds ? ObjectPath(Numbered(*candidate, uint32_t(i))) : std::nullopt;
        if (!candidate) continue;
        const std::string key = FileNameKey(*candidate);
        files.insert(key);
        ForEachFolder(key, [&](std::string f) { folders.insert(std::move(f)); });
        out[i] = std::move(*candidate);
    }
    return out;
}

cTextureNamer::cTextureNamer(std::function<std::string(const std::string&, size_t)> leaf,
                             const std::vector<std::string>& names)
    : m_leaf(std::move(leaf)) {
    for (const auto& n : names) {
        const auto path = ObjectPath(n);
        if (!path) continue;
        ForEachFolder(Key(*path), [&](std::string f) { m_folders.insert(std::move(f)); });
        // Each folder is spelled as the first name that holds it spells it, part by part.
        std::string key, spelled;
        for (size_t start = 0, cut; (cut = path->find('/', start)) != std::string::npos; start = cut + 1) {
            const std::string part = path->substr(start, cut - start);
            key = Key(path->substr(0, cut));
            spelled = m_spelling.try_emplace(key, (spelled.empty() ? "" : spelled + "/") + part).first->second;
        }
    }
}

std::string cTextureNamer::Key(const std::string& name) {
    std::string lower = name;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return FileNameKey(lower);
}

namespace {
// "stage1/tex.xpr" gives "stage1/" and "tex".
bool SplitStem(const std::string& name, std::string& folder, std::string& base) {
    const auto path = ObjectPath(name);
    if (!path) return false;
    const size_t cut = path->rfind('/');
    folder = cut == std::string::npos ? std::string() : path->substr(0, cut + 1);
    base = WithoutLastExtension(path->substr(folder.size()));
    return IsPlainName(base);
}
}  // namespace

bool cTextureNamer::Usable(const std::string& name) {
    std::string folder, base;
    return SplitStem(name, folder, base);
}

tTextureFiles cTextureNamer::Next(const std::string& name, uint32_t index, size_t textureCount) {
    tTextureFiles out;
    out.name = name;
    std::string folder, base;
    if (!SplitStem(name, folder, base)) return out;
    if (!folder.empty()) {
        const auto spelled = m_spelling.find(Key(folder.substr(0, folder.size() - 1)));
        if (spelled != m_spelling.end()) folder = spelled->second + "/";
    }
    std::vector<std::string> files(textureCount), keys(textureCount);
    auto freeUnder = [&](const std::string& b) {
        for (size_t p = 0; p < textureCount; ++p) {
            const std::string leaf = m_leaf(b, p);
            if (!IsPlainName(leaf)) return false;
            files[p] = folder + leaf;
            keys[p] = Key(files[p]);
            if (m_files.count(keys[p]) || m_folders.count(keys[p])) return false;
        }
        return true;
    };
    // Each round makes the stem longer, so the chain never meets a stem twice; the bound
    // only guards that argument.
    for (int round = 0; !freeUnder(base); ++round) {
        if (round == 4096) return out;
        base += "." + std::to_string(index);
    }
    for (auto& k : keys) m_files.insert(std::move(k));
    out.usable = true;
    out.stem = folder + base;
    out.files = std::move(files);
    return out;
}

tNameParts SplitName(const std::string& name) {
    std::string base = FileNameOf(name);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) return {base, {}};
    return {base.substr(0, dot), base.substr(dot)};
}

std::string ObjectPatchName(const std::string& objectName, long long index) {
    tNameParts parts = SplitName(objectName);
    return parts.stem + parts.ext + "." + std::to_string(index) + ".tol";
}

}  // namespace quillon
