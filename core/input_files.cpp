#include "core/input_files.h"

#include <system_error>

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

#if defined(_WIN32)

namespace {

std::string SystemReason(DWORD code) { return std::system_category().message(int(code)); }

// The path in the form that lifts the 260-character limit ("\\?\C:\...", "\\?\UNC\server\...")
// when it is that long; shorter paths are left as they are.
std::wstring LongPathForm(const std::wstring& path) {
    constexpr size_t kShort = MAX_PATH - 12;  // a folder leaves room for an 8.3 name
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return path;
    full.resize(got);
    if (full.size() < kShort) return path;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

tReadResult ListFolderEntries(const std::string& folder, std::vector<tListedEntry>& out, bool missingIsEmpty,
                              bool) {
    std::wstring pattern = LongPathForm(WideFromUtf8(folder.empty() ? std::string(".") : folder));
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return tReadResult::Ok();  // a drive's empty root has not even "."
        if (missingIsEmpty && code == ERROR_PATH_NOT_FOUND) return tReadResult::Ok();
        return tReadResult::Failed(eCause::CannotOpen, folder + ": " + SystemReason(code));
    }
    DWORD last = ERROR_NO_MORE_FILES;
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        tListedEntry e;
        e.name = Utf8FromWide(data.cFileName, name.size());
        // Only symbolic links and junctions are links, as FolderEntryKind tells them.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
            e.kind = eFolderEntry::Link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            e.kind = eFolderEntry::Folder;
        else
            e.kind = eFolderEntry::File;
        e.length = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out.push_back(std::move(e));
    } while (FindNextFileW(h, &data) || (last = GetLastError(), false));
    FindClose(h);
    if (last != ERROR_NO_MORE_FILES) return tReadResult::Failed(eCause::CannotRead, folder + ": " + SystemReason(last));
    return tReadResult::Ok();
}

#else

tReadResult ListFolderEntries(const std::string& folder, std::vector<tListedEntry>& out, bool missingIsEmpty,
                              bool lengths) {
    const size_t before = out.size();
    std::error_code ec;
    fs::directory_iterator it(PathFromUtf8(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        tListedEntry e;
        e.name = Utf8FromPath(it->path().filename());
        e.kind = FolderEntryKind(*it);
        if (e.kind == eFolderEntry::File && lengths) {
            std::error_code fec;
            e.length = it->file_size(fec);
            if (fec) e.kind = eFolderEntry::Unknown;  // gone meanwhile
        }
        out.push_back(std::move(e));
    }
    if (ec && !(missingIsEmpty && ec == std::errc::no_such_file_or_directory && out.size() == before))
        // Nothing listed: the folder itself could not be opened.
        return tReadResult::Failed(out.size() == before ? eCause::CannotOpen : eCause::CannotRead,
                                   folder + ": " + ec.message());
    return tReadResult::Ok();
}

#endif

const char* FolderEntryReason(eFolderEntry kind) {
    switch (kind) {
        case eFolderEntry::Link: return kReasonLink;
        case eFolderEntry::Special: return kReasonSpecial;
        default: return nullptr;
    }
}

}  // namespace quillon
