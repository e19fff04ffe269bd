// cDocument: the one open file of the window (or of a quillon-cli run): its path, its
// stream (open for reading and writing), its cAfsFile and the archive flag.
// The document owns the stream; format classes borrow it.
#pragma once
#include <string>

#include "core/afs_file.h"
#include "core/binary_file.h"

namespace quillon {

class cDocument {
public:
    enum class eKind { None, Archive, Xpr, Cat };
    enum class eOpen { Ok, CannotOpen, NotValid, Damaged };

    // Opens path for reading and writing and decides its kind: an archive by content,
    // otherwise XPR or CAT by the end of its name (any case). On NotValid the stream is
    // closed and the path emptied, as the window does. detail receives the reason of Damaged.
    // readOnly opens the stream for reading only (commands that write nothing into the file).
    eOpen Open(const std::string& path, std::string* detail = nullptr, bool readOnly = false);
    void Close();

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
};

}  // namespace quillon
