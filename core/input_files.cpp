#include "core/input_files.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillon {

namespace fs = std::filesystem;

cInputFiles::cInputFiles(std::initializer_list<std::string> paths) {
    for (const auto& p : paths) Add(p);
}

void cInputFiles::Add(const std::string& path) {
    const tFileId id = FileIdOf(path);
    if (!id.known) return;
    for (const auto& in : m_inputs)
        if (in.id == id) return;
    m_inputs.push_back({id, path});
}

const std::string* cInputFiles::Find(const std::string& target) const {
    if (m_inputs.empty()) return nullptr;
    const tFileId id = FileIdOf(target);
    if (!id.known) return nullptr;
    for (const auto& in : m_inputs)
        if (in.id == id) return &in.path;
    return nullptr;
}

std::string cInputFiles::Refusal(const std::string& target) const {
    const std::string* input = Find(target);
    return input ? OutputIsInputText(target, *input) : std::string();
}

std::string OutputIsInputText(const std::string& target, const std::string& input) {
    const std::string what = target == input ? "The output " + target + " is also an input of this command."
                                             : "The output " + target + " is the same file as the input " + input + ".";
    return what + "\rChoose another file for the output; nothing was written.";
}

eFolderEntry FolderEntryKind(const fs::directory_entry& entry) {
#if defined(_WIN32)
    // The library's link test does not see Windows links: the entry's own attributes and
    // reparse tag tell. Only symbolic links and junctions are links; other reparse points
    // (files of a cloud folder, deduplicated files) are the folder's own files.
    WIN32_FIND_DATAW data{};
    const HANDLE h = FindFirstFileW(entry.path().c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return eFolderEntry::Unknown;
    FindClose(h);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
        return eFolderEntry::Link;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? eFolderEntry::Folder : eFolderEntry::File;
#else
    std::error_code ec;
    // The link test first: the other tests follow a link. Each uses the kind the listing
    // gave, where it gave one.
    if (entry.is_symlink(ec)) return eFolderEntry::Link;
    if (ec) return eFolderEntry::Unknown;
    const bool folder = entry.is_directory(ec);
    if (ec) return eFolderEntry::Unknown;
    if (folder) return eFolderEntry::Folder;
    const bool file = entry.is_regular_file(ec);
    if (ec) return eFolderEntry::Unknown;
    return file ? eFolderEntry::File : eFolderEntry::Special;
#endif
}

const char* FolderEntryReason(eFolderEntry kind) {
    switch (kind) {
        case eFolderEntry::Link: return kReasonLink;
        case eFolderEntry::Special: return kReasonSpecial;
        default: return nullptr;
    }
}

}  // namespace quillon
