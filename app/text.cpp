/*
 * Formats message texts in two passes, the first only measuring, and folds case and line breaks
 * byte by byte.
 */
#include "app/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace quillon {

std::string Format(const char* fmt, ...) {
    va_list ap, copy;
    va_start(ap, fmt);
    // Each vsnprintf call uses up its argument list, so the measuring pass gets a copy.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // The extra byte is the string's own terminating zero.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

std::string Upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace quillon
