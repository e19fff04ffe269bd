/*
 * Turns names and indices from the open archive, a tree item or a path into something a command
 * can use, and answers with false or an empty string where that is not possible. File name
 * comparison runs through one key function, so a set of keys and a direct comparison agree on
 * which names collide. The lookups by object index test it against both the object count and the
 * length of the list they read, because they then index that list directly.
 */
#include "app/item_names.h"

#include <cctype>
#include <filesystem>

#include "app/document.h"
#include "core/file_path.h"
#include "core/input_files.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillon {

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.find('\0') != std::string::npos) return false;
    // "C:x.bin" holds no separator, yet Windows would resolve it on another drive instead of in
    // the chosen folder.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    return NameFitsFileSystem(name);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(name));
}

bool SameFile(const std::string& a, const std::string& b) { return cInputFiles{a}.Holds(b); }

std::string FileNameKey(const std::string& name) {
#if defined(_WIN32)
    // The system's own upper-case table, as the file system uses it, not the user's language.
    // Trailing dots and spaces are dropped as Windows drops them from a file name.
    std::string trimmed = name;
    while (trimmed.size() > 1 && (trimmed.back() == '.' || trimmed.back() == ' ') && trimmed != "..") trimmed.pop_back();
    const std::wstring wide = WideFromUtf8(trimmed);
    if (wide.empty()) return name;
    // With a destination length of 0 the call returns the number of characters needed. The source
    // length is passed explicitly, so no terminator is counted or written.
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), nullptr, 0,
                                nullptr, nullptr, 0);
    if (n <= 0) return Utf8FromWide(wide);
    std::wstring upper(size_t(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), upper.data(), n, nullptr,
                  nullptr, 0);
    return Utf8FromWide(upper);
#else
    return name;
#endif
}

bool SameFileName(const std::string& a, const std::string& b) { return FileNameKey(a) == FileNameKey(b); }

std::string FileNameOf(const std::string& raw) {
    const std::string text = FileSystemText(raw);
    const size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

std::string WithoutLastExtension(const std::string& name) {
    // A leading dot counts as the last one too: ".xpr" gives an empty name.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ObjectName(cDocument& doc, int index) {
    if (!doc.IsArchive() || index < 0) return {};
    const cAfsFile& afs = doc.Archive();
    if (uint32_t(index) >= afs.Count() || size_t(index) >= afs.Directory().size()) return {};
    return afs.Directory()[size_t(index)].Name();
}

bool ObjectExtent(cDocument& doc, int index, uint32_t& offset, uint32_t& size) {
    if (!doc.IsArchive() || index < 0) return false;
    const cAfsFile& afs = doc.Archive();
    if (uint32_t(index) >= afs.Count() || size_t(index) >= afs.Table().size()) return false;
    const AfsTableEntry& e = afs.Table()[size_t(index)];
    const uint64_t total = afs.FileLength();
    if (e.offset == 0 || e.size == 0 || e.offset >= total) return false;
    offset = e.offset;
    // The offset is already known to lie below the total, so the subtraction cannot wrap, while
    // offset plus size could. In a file of 1000 bytes an object at 900 with size 300 is cut to
    // 100.
    size = e.size <= total - e.offset ? e.size : uint32_t(total - e.offset);
    return true;
}

std::string NameList(const std::vector<std::string>& names, size_t limit) {
    std::string out;
    // With 23 names and a limit of 20, twenty lines are followed by "... and 3 more".
    for (size_t i = 0; i < names.size() && i < limit; ++i) out += "\r" + names[i];
    if (names.size() > limit) out += "\r... and " + std::to_string(names.size() - limit) + " more";
    return out;
}

}  // namespace quillon
