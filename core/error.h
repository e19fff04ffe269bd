// The one exception type of the format and patch code: it carries the integer
// code that commands turn into the user's message.
#pragma once
#include <stdexcept>
#include <string>

namespace quillon {

// Codes raised by the format code.
inline constexpr int kErrSeek = 1;         // positioning failed while reading an archive or an XPR
inline constexpr int kErrXprWrite = 5;     // writing an XPR in place failed, or a patch target cannot be opened
inline constexpr int kErrPatchWrite = 6;   // writing a patch failed
inline constexpr int kErrVertexKind = 10;  // a vertex buffer whose vertex kind is above 3

class cQuillonError : public std::runtime_error {
public:
    explicit cQuillonError(int code, const std::string& detail = {})
        : std::runtime_error(detail.empty() ? "error " + std::to_string(code) : detail), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

}  // namespace quillon
