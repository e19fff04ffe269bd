// cDocument: the one open file of the window (or of a quillon-cli run): its path, its
// stream (open for reading and writing), its cAfsFile and the archive flag.
// The document owns the stream; format classes borrow it.
//
// It also keeps the stamp of its file (cFileStamp: identity, size, time, and for an archive
// a hash of header and table), taken when the file is opened and again after each change
// this program makes in place. Every in-place write checks it first (cUndoChange does, at
// the first range it saves), so that nothing is written with stale offsets into a file that
// another program changed since.
#pragma once
#include <string>

#include "app/file_stamp.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/read_result.h"

namespace quillon {

class cDocument {
public:
    enum class eKind { None, Archive, Xpr, Cat };

    // Opens path for reading and writing and decides its kind: an archive by content,
    // otherwise XPR or CAT by the end of its name (any case). Ok, or the cause: CannotOpen
    // with the system's reason in words (a file the user may not write, a folder, a missing
    // file), NotThisFormat when the file is none of the three (the stream is closed and the
    // path emptied then, as the window does), Damaged with the reason for an archive whose
    // records do not fit the file.
    // readOnly opens the stream for reading only (commands that write nothing into the file).
    tReadResult Open(const std::string& path, bool readOnly = false);
    // Closes the stream. The path and the stamp stay until the next Open: a command that
    // closes the stream to write through a handle of its own is checked the same way.
    void Close();

    // The file on the disk compared with the stamp.
    cFileStamp::eCheck CheckOnDisk() const { return m_stamp.Check(); }
    // After this program's own writes: the stream's buffered bytes put out, the stamp taken
    // again from the file as it is now.
    void Restamp();
    const cFileStamp& Stamp() const { return m_stamp; }

    const std::string& Path() const { return m_path; }
    cBinaryFile& Stream() { return m_stream; }
    cAfsFile& Archive() { return m_archive; }
    bool IsArchive() const { return m_kind == eKind::Archive; }
    eKind Kind() const { return m_kind; }

private:
    std::string m_path;
    cBinaryFile m_stream;
    cAfsFile m_archive;
    eKind m_kind = eKind::None;
    cFileStamp m_stamp;
};

}  // namespace quillon
