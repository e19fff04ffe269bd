// The two rules at the edge between a command and the files around it: nothing a command
// creates or writes is one of the files it reads, and a batch that reads the files of a
// folder takes only the folder's own regular files, never what a link points at.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/file_path.h"
#include "core/read_result.h"

namespace quillon {

// The inputs of a command by file identity, each taken with one status call when it is
// added. A target is then tested with one status call of its own, so that a batch that
// creates thousands of files pays one call per file. Every name of an input is found: the
// same path, another spelling of it, a hard link, a symbolic link, a path through a linked
// folder. A target that does not exist yet is none of them; a path that does not exist when
// it is added is left out.
class cInputFiles {
public:
    cInputFiles() = default;
    cInputFiles(std::initializer_list<std::string> paths);

    void Add(const std::string& path);
    bool Empty() const { return m_inputs.empty(); }

    // The input, as it was added, that target is; nullptr when it is none of them.
    const std::string* Find(const std::string& target) const;
    bool Holds(const std::string& target) const { return Find(target) != nullptr; }

    // The refusal of target when it is one of the inputs (OutputIsInputText), else "".
    std::string Refusal(const std::string& target) const;

private:
    struct tInput {
        tFileId id;
        std::string path;
    };
    std::vector<tInput> m_inputs;
};

// The one text of an output refused for being an input. It names both paths: they may be
// spelled differently (a link, another folder name) and still be the same file.
std::string OutputIsInputText(const std::string& target, const std::string& input);

// What an entry of a folder listing is, the entry itself, never what it points at: a
// symbolic link is a Link whatever it points at (a file, a folder, nothing). Files other
// than regular files and folders (FIFOs, sockets, devices) are Special: opening one may
// block or read without end. Unknown: the entry could not be asked (it went away). Costs
// no status call where the listing tells the kind of its entries (on Windows one look-up of
// the entry's attributes, which tell a symbolic link or a junction).
enum class eFolderEntry { File, Folder, Link, Special, Unknown };
eFolderEntry FolderEntryKind(const std::filesystem::directory_entry& entry);

// An entry of a folder: its name (UTF-8), kind and length (of a File).
struct tListedEntry {
    std::string name;
    eFolderEntry kind = eFolderEntry::Unknown;
    uint64_t length = 0;
};

// The entries of folder, "." and ".." left out, in no particular order, added to out. Refused
// when the folder cannot be listed (cause CannotOpen), or not to its end (CannotRead), the
// reason the folder and the system's reason: a listing cut short is never taken for the whole
// folder. On Windows a folder whose path is longer than the system's 260 characters is listed
// too. With missingIsEmpty, a folder that does not exist is listed as empty. Without lengths,
// a file's length is left 0 where finding it takes a call of its own (POSIX: a status call
// for every file).
tReadResult ListFolderEntries(const std::string& folder, std::vector<tListedEntry>& out,
                              bool missingIsEmpty = false, bool lengths = true);

// The reasons a batch gives for the folder entries it leaves alone.
inline constexpr const char* kReasonLink = "it is a link, and links in the folder are not followed";
inline constexpr const char* kReasonSpecial = "it is not a regular file (a FIFO, a socket or a device)";

// The reason for an entry of kind Link or Special; nullptr for the others.
const char* FolderEntryReason(eFolderEntry kind);

}  // namespace quillon
