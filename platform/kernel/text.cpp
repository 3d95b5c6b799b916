/*
 * Converts text between UTF-16, UTF-8 and single-byte code pages, and compares names by folding
 * them to upper case. The conversions substitute instead of failing: bad UTF-8 and lone surrogates
 * become U+FFFD, and a character without a byte in the code page becomes '?'. The code page
 * functions resolve the page number first, then hand 65001 to the UTF-8 pair and map the rest one
 * unit to one byte. The comparisons rest on the one-character FoldCase, so a change there reaches
 * all of them.
 */
#include "platform/kernel/text.h"

#include <algorithm>

#include "platform/machine/machine.h"

namespace mfp::platform {
namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes, which map to
// the C1 control of the same value as the original does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// 0 and 1 are CP_ACP and CP_OEMCP. The page is looked up on each call, not kept.
UINT Resolve(UINT codePage) {
  if (codePage == 0 || codePage == 1) return CurrentAnsiCodePage();
  return codePage;
}

// Expects a code point of at most 0x10FFFF that is no surrogate, as nothing is checked here.
// U+20AC takes three bytes: 0xE0|2, 0x80|2 and 0x80|0x2C, which is E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Taking 0x10000 off leaves 20 bits for the two halves: U+1F600 leaves 0xF600, giving 0xD83D and
// 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c;
    std::size_t extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // Least value for each count of extra bytes; a smaller one is an overlong form. C0 80 decodes
    // to 0, below 0x80, and is refused.
    constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      out += u'\xFFFD';
      // Skips the lead byte alone, so that the bytes behind it are decoded afresh: E2 41 gives
      // U+FFFD and then 'A'.
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += extra + 1;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsKnownCodePage(UINT codePage) {
  UINT cp = Resolve(codePage);
  return cp == 1252 || cp == 28591 || cp == 65001;
}

std::u16string AnsiToUtf16(std::string_view text, UINT codePage) {
  UINT cp = Resolve(codePage);
  if (cp == 65001) return Utf8ToUtf16(text);
  std::u16string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (cp == 1252 && b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0) {
      out += kCp1252High[b - 0x80];
    } else {
      out += static_cast<char16_t>(b);
    }
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text, UINT codePage, bool* usedDefault) {
  UINT cp = Resolve(codePage);
  if (usedDefault) *usedDefault = false;
  if (cp == 65001) return Utf16ToUtf8(text);
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Below 0x100 the unit is its own byte, except where 1252 gives that byte to another
    // character: U+0080 cannot go out as 0x80, which means U+20AC there, while U+0081 can stay
    // 0x81.
    if (c < 0x100 && !(cp == 1252 && c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] != 0)) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = 0;
    if (cp == 1252) {
      for (int k = 0; k < 32; ++k) {
        if (kCp1252High[k] == c && c != 0) {
          mapped = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    // Zero can stand for "not found" because the table's bytes lie in 0x80..0x9F. Units are
    // handled singly, so a surrogate pair comes out as two '?'.
    if (mapped == 0) {
      mapped = '?';
      if (usedDefault) *usedDefault = true;
    }
    out += mapped;
  }
  return out;
}

// Gives one unit for one unit, so folding keeps the length and EqualsNoCase may compare sizes
// first. 0xF7 is the division sign and 0x3C2 the final sigma, whose value less 0x20 is no capital.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  // The excluded letters have no partner next to them: by the parity rule 0x131 would turn into
  // 0x130 and 0x17F into 0x17E.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs upper/lower at even/odd code points, with the
    // runs 0x139..0x148 and 0x179..0x17E shifted by one.
    bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    bool lower = shifted ? (c % 2 == 0) : (c % 2 == 1);
    return lower ? static_cast<char16_t>(c - 1) : c;
  }
  return c;
}

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// Orders by the upper-case values, so '_' (0x5F) sorts after the letters A to Z in either case.
// When one text is the start of the other, the shorter comes first.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(a[i]);
    char16_t y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCaseUtf8(std::string_view a, std::string_view b) {
  // Names are nearly always ASCII: compared byte by byte, without turning
  // either into UTF-16.
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(a) && ascii(b)) {
    // The sizes must match before std::equal runs, as it reads b for the whole length of a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return FoldCase(static_cast<char16_t>(x)) == FoldCase(static_cast<char16_t>(y));
           });
  }
  return EqualsNoCase(Utf8ToUtf16(a), Utf8ToUtf16(b));
}

}  // namespace mfp::platform
