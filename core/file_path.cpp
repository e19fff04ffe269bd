/*
 * Converts file names between UTF-8 and the system's form, and answers questions about names and
 * files that depend on the platform. On Windows the conversions all rest on WideFromUtf8 and
 * Utf8FromWide, so text that is not UTF-8 is read the same way wherever a path is opened, named or
 * compared. On POSIX names pass through unchanged, and only FileIdOf asks the system anything.
 */
#include "core/file_path.h"

#include <cctype>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace quillon {

#if defined(_WIN32)

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int n = int(text.size());
    UINT codePage = CP_UTF8;
    // The strict flag makes invalid UTF-8 fail instead of turning into replacement characters, and
    // that failure selects the system code page. The bytes 0x83 0x5C, for instance, are not UTF-8
    // and are read in that page.
    int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (wide <= 0) {
        codePage = CP_ACP;
        wide = MultiByteToWideChar(codePage, 0, text.data(), n, nullptr, 0);
        if (wide <= 0) return {};
    }
    std::wstring out(size_t(wide), L'\0');
    // Page and flags must be those of the measuring call, or the size of out may not fit. The
    // length is passed explicitly, so no terminating null is counted or written.
    MultiByteToWideChar(codePage, codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(), n, out.data(), wide);
    return out;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    const int n = int(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, n, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(WideFromUtf8(text)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

std::string FileSystemText(const std::string& name) {
    // Only measures, to learn whether the bytes are valid UTF-8; valid names come back untouched.
    if (name.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), int(name.size()), nullptr, 0) > 0)
        return name;
    return Utf8FromWide(WideFromUtf8(name));
}

bool NameFitsFileSystem(const std::string& name) {
    if (name.empty()) return true;
    // The unsigned type matters: as signed chars, the bytes of non-ASCII letters would be negative
    // and fail the test against 32.
    for (unsigned char c : name)
        if (c < 32 || std::string_view("<>:\"|?*").find(char(c)) != std::string_view::npos) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    // The device names, whatever follows the first dot and in any letter case.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // The stem now ends before the first dot and has no trailing spaces, so "nul.tar.gz" becomes
    // "NUL" and "con .txt" becomes "CON", and both are refused.
    for (auto& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
    // The console's input and output: opening CONIN$ or CONOUT$ anywhere opens the console.
    if (stem == "CONIN$" || stem == "CONOUT$") return false;
    // Exactly four characters with a digit from 1 to 9: "COM1" is refused, "COM0" and "COM10"
    // pass.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        return false;
    return true;
}

std::string HeldOpenReason(const std::string& path, bool write) {
    // Asks again for the access the failed open wanted, sharing everything: only a program
    // that holds the file without sharing it refuses that.
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // The file opens now, so no reason can be given; the answer is empty, as it is for a missing
    // file or denied rights.
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return {};
    return path + ": another program has the file open and does not let it be " + (write ? "changed" : "read") +
           "; close it there and try again";
}

tFileId FileIdOf(const std::string& path) {
    tFileId id;
    if (path.empty()) return id;
    // Attributes only, sharing everything: an open archive may be asked about. Folders need
    // the backup flag to be opened at all.
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        // Joins the two 32-bit halves; high 1 and low 5 give 0x100000005. Without the cast the
        // shift would be done in 32 bits.
        id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
    return id;
}

#else

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::string FileSystemText(const std::string& name) { return name; }

bool NameFitsFileSystem(const std::string&) { return true; }

std::string HeldOpenReason(const std::string&, bool) { return {}; }

// stat follows symbolic links, so a link has the identity of its target. On failure known stays
// false, and such a result equals nothing, not even another unknown one.
tFileId FileIdOf(const std::string& path) {
    tFileId id;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return id;
    id.known = true;
    id.device = uint64_t(st.st_dev);
    id.index = uint64_t(st.st_ino);
    return id;
}

#endif

}  // namespace quillon
