// The platform's one printf-style formatter, behind wsprintfA/W and the
// class library's CString::Format.
//
// Conversions: %[flags][width][.precision][size]type with the flags - 0 + space
// #, a width and precision given in digits or as * (an int argument), the
// sizes hh h l ll I32 I64 z j t L, and the types
//   d i u x X o   integers of the size named (int without one)
//   c C           a character: c of the function's width, C of the other
//                 (hc narrow, lc wide)
//   s S           a string: s of the function's width, S of the other
//                 (hs narrow, ls wide); a null pointer is "(null)"
//   p             a pointer, as 16 upper-case hexadecimal digits
//   e E f F g G a A  a double
//   n             takes its pointer and writes nothing
//   %             a percent sign
// Text of the other width converts through the machine's ANSI code page
// (narrow output is ANSI bytes; a narrow string argument is copied as it
// stands). wsprintf knows only d i u x X c C s S and %: every other type
// stands for itself (%f gives "f"), as on the original, but still takes
// its argument, so that the conversions after it read their own.
// A type letter outside the lists stands for itself and takes nothing.
#pragma once

#include <cstdarg>
#include <string>

namespace mfp::platform {

enum class FormatDialect { kPrintf, kWsprintf };

// `args` is read once, from its current position.
std::string FormatText(FormatDialect dialect, const char* format, std::va_list args);
std::u16string FormatText(FormatDialect dialect, const char16_t* format, std::va_list args);

}  // namespace mfp::platform
