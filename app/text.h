// Small text helpers shared by the commands: printf-style formatting of message texts and
// case folding for the name tests.
#pragma once
#include <string>

namespace quillon {

// GCC and clang check the arguments of Format against the format. MinGW's formatting is the
// C99 one (%zu, %lld), not the old runtime's that its plain "printf" would check against.
#if defined(__MINGW32__)
#define QUILLON_PRINTF_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
#define QUILLON_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define QUILLON_PRINTF_FORMAT
#endif

// The message text of a printf format, of any length.
std::string Format(const char* fmt, ...) QUILLON_PRINTF_FORMAT;

std::string Upper(std::string s);
std::string Lower(std::string s);

// A message text as one line: each line break (a carriage return) becomes a blank.
std::string OneLine(std::string s);

}  // namespace quillon
