// Small text helpers shared by the commands: printf-style formatting of message texts and
// case folding for the name tests.
#pragma once
#include <string>

namespace quillon {

// The message text of a printf format, of any length. The compiler checks the arguments
// against the format.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string Upper(std::string s);
std::string Lower(std::string s);

}  // namespace quillon
