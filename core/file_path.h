// File names are UTF-8 text everywhere in the program. These turn such a name into the file
// system's path type and back: on Linux a path is the same bytes; on Windows it is UTF-16, and
// the narrow conversions of std::filesystem (which use the system code page and throw on
// characters it lacks) are never used.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillon {

// The path of a UTF-8 name. On Windows, text that is not valid UTF-8 (a name from an archive
// written in the system code page) is read in the system code page.
std::filesystem::path PathFromUtf8(const std::string& text);

// The UTF-8 text of a path.
std::string Utf8FromPath(const std::filesystem::path& path);

// A name as the file system will spell it, in UTF-8: the name itself on Linux and for UTF-8
// text; on Windows, text that is not UTF-8 read in the system code page, as PathFromUtf8 reads
// it. Its bytes are those that a folder listing gives back for the file of that name, and a
// backslash byte inside a character of the code page (Shift-JIS 0x83 0x5C) is no longer a separator.
std::string FileSystemText(const std::string& name);

// Whether the file system can hold name as the name of a file of its own in a folder. Always
// on Linux. On Windows not for a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
// extension, and CONIN$ and CONOUT$: opening one opens the device, not a file in the folder), a name with a
// character Windows forbids (< > : " | ? * and control characters; ':' would open a stream of
// another file), or a name ending in a dot or a space (Windows drops them: another file's name).
bool NameFitsFileSystem(const std::string& name);

// Why a file that could not be opened is refused, when another program holds it open
// without sharing it (Windows only: "PATH: another program has the file open ..."); empty
// otherwise. write: whether the open wanted to change the file.
std::string HeldOpenReason(const std::string& path, bool write);

// The identity of an existing file: the same for every name of one file (links included),
// different for different files. `known` is false when the file cannot be found.
struct tFileId {
    bool known = false;
    uint64_t device = 0;
    uint64_t index = 0;
    bool operator==(const tFileId& o) const { return known && o.known && device == o.device && index == o.index; }
};
tFileId FileIdOf(const std::string& path);

#if defined(_WIN32)
// UTF-16 for the Windows API, with the same reading of text that is not UTF-8.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
inline std::string Utf8FromWide(const std::wstring& text) { return Utf8FromWide(text.data(), text.size()); }
#endif

}  // namespace quillon
