// Text conversions between the ANSI code page, UTF-8 (host file names) and
// UTF-16 (the wide API), and the case folding of Windows names.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Code pages 1252 (Windows Latin 1), 28591 (ISO Latin 1) and 65001 (UTF-8);
// CP_ACP and CP_OEMCP mean the machine's ANSI code page. Returns false for
// an unknown code page.
bool IsKnownCodePage(UINT codePage);
std::u16string AnsiToUtf16(std::string_view text, UINT codePage = 0);
std::string Utf16ToAnsi(std::u16string_view text, UINT codePage = 0, bool* usedDefault = nullptr);

// Names of files, registry keys, INI sections and modules compare without
// regard to case: ASCII, Latin-1, Greek and Cyrillic letters fold to upper
// case, as the original's upper-case table does for the names this system
// uses.
char16_t FoldCase(char16_t c);
std::u16string FoldCase(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
// UTF-8 strings, folded through UTF-16.
bool EqualsNoCaseUtf8(std::string_view a, std::string_view b);

// Length of a NUL-terminated string.
template <class C>
std::size_t CStrLen(const C* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Copies text into a caller's buffer of `size` characters with a NUL,
// truncating; returns the characters copied without the NUL.
template <class C>
std::size_t CopyTruncated(std::basic_string_view<C> text, C* buffer, std::size_t size) {
  if (size == 0 || buffer == nullptr) return 0;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  for (std::size_t i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
  return n;
}

// Text passed in from an A or a W function, as UTF-16.
inline std::u16string Wide(LPCSTR s) { return s ? AnsiToUtf16(s) : std::u16string(); }
inline std::u16string Wide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Text handed out by an A (char: the ANSI code page) or a W (char16_t)
// function.
template <class C>
std::basic_string<C> TextAs(std::u16string_view text) {
  if constexpr (sizeof(C) == 1) {
    return Utf16ToAnsi(text);
  } else {
    return std::u16string(text);
  }
}

// Copies a result string out the Win32 way: the length without the NUL when
// it fits, else (writing nothing) the size needed with the NUL.
template <class C>
DWORD PutText(std::u16string_view text, C* buffer, DWORD size) {
  std::basic_string<C> out = TextAs<C>(text);
  if (!buffer || size < out.size() + 1) return static_cast<DWORD>(out.size() + 1);
  CopyTruncated<C>(out, buffer, size);
  return static_cast<DWORD>(out.size());
}

}  // namespace mfp::platform
