// The one exception type of the format and patch code: it carries the integer
// code that commands turn into the user's message.
#pragma once
#include <stdexcept>
#include <string>

namespace quillon {

// Every code the format and patch code raises. The numbers are what the user sees in the
// "Error N" messages, so they are kept as they are; two names share a number only where
// the number the user was shown stayed the same when the cause got a name of its own.
enum eErrorCode : int {
    kErrSeek = 1,          // positioning or reading failed while reading an archive or an XPR
    kErrArchiveWrite = 1,  // writing a directory entry into an archive failed (shown as 1, as before)
    kErrWriteInPlace = 5,  // a file changed in place (an XPR where it lies, a patch target) cannot be
                           // opened, read or written, or the change names what is not there
    kErrPatchFile = 6,     // the patch file cannot be created, written or read
    kErrVertexKind = 10,   // a vertex buffer whose vertex kind is above 3
    kErrPatchPpfHeader = -15,   // a write of the PPF header failed
    kErrPatchBuffer = -16,      // a patch work buffer cannot be allocated
    kErrPatchBlockCheck = -17,  // the block check data of a patch does not match the target
};

class cQuillonError : public std::runtime_error {
public:
    explicit cQuillonError(int code, const std::string& detail = {})
        : std::runtime_error(detail.empty() ? "error " + std::to_string(code) : detail), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

}  // namespace quillon
