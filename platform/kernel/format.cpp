/*
 * Expands a printf-style format into a string of char or char16_t. Run copies plain text and, at
 * each '%', has ReadSpec parse the flags and sizes and Convert pick the method that prints the
 * value. All of them draw on one argument list, args_, and append to one output, out_. The list
 * only moves forward, so each conversion has to read an argument of the right type in the right
 * order, even where it prints nothing. Integers, characters, strings and pointers are padded by
 * Put; floating-point values are laid out by the host's snprintf.
 */
#include "platform/kernel/format.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/kernel/text.h"

namespace mfp::platform {
namespace {

// The argument size a prefix names. k32 has no case in SignedArg or UnsignedArg: it falls to their
// default and is read as an int.
enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrDiff, kLongDouble, k32, k64 };

struct Spec {
  bool left = false, zero = false, plus = false, space = false, alternate = false;
  int width = 0;
  // -1 means that no precision was given, which differs from 0: "%d" prints 0 as "0", "%.0d"
  // prints it as nothing.
  int precision = -1;
  Size size = Size::kDefault;
};

template <class C>
class Formatter {
 public:
  // Works on its own copy of the list, so the caller's stays where it was. The copy needs its
  // va_end in the destructor, and the class cannot be copied because a second owner would end the
  // same list again.
  Formatter(FormatDialect dialect, std::va_list args) : dialect_(dialect) { va_copy(args_, args); }
  ~Formatter() { va_end(args_); }
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // Moves the result out at the end, so a Formatter serves for a single Run.
  std::basic_string<C> Run(const C* p) {
    while (*p) {
      if (*p != C('%')) {
        out_ += *p++;
        continue;
      }
      ++p;
      Spec spec;
      p = ReadSpec(p, &spec);
      // The format ended inside a conversion: "50%" gives "50", and the unfinished part prints
      // nothing.
      if (*p == 0) break;
      Convert(*p++, spec);
    }
    return std::move(out_);
  }

 private:
  static bool IsDigit(C c) { return c >= C('0') && c <= C('9'); }

  // Reads flags, width, precision and size in that order, and returns the place of the type
  // letter, or of the terminating NUL. Arguments given as '*' are taken here, ahead of the value
  // they apply to.
  const C* ReadSpec(const C* p, Spec* spec) {
    // The flags come first, so the 0 in "%05d" is the zero flag and 5 the width, while in "%10d"
    // the 0 belongs to the width.
    for (;; ++p) {
      if (*p == C('-')) spec->left = true;
      else if (*p == C('0')) spec->zero = true;
      else if (*p == C('+')) spec->plus = true;
      else if (*p == C(' ')) spec->space = true;
      else if (*p == C('#')) spec->alternate = true;
      else break;
    }
    if (*p == C('*')) {
      spec->width = va_arg(args_, int);
      // A negative '*' width means left-justified at its absolute value: -8 acts like "%-8d".
      // INT32_MIN has no positive counterpart in an int, so it counts as no width.
      if (spec->width < 0) {
        spec->left = true;
        spec->width = spec->width == INT32_MIN ? 0 : -spec->width;
      }
      ++p;
    } else {
      while (IsDigit(*p)) spec->width = Grow(spec->width, *p++);
    }
    if (*p == C('.')) {
      ++p;
      // A lone '.' means precision 0. A negative '*' precision, below, counts as none given.
      spec->precision = 0;
      if (*p == C('*')) {
        const int precision = va_arg(args_, int);
        spec->precision = precision < 0 ? -1 : precision;
        ++p;
      } else {
        while (IsDigit(*p)) spec->precision = Grow(spec->precision, *p++);
      }
    }
    // Compares ahead without running past the end of the format: the terminating NUL differs from
    // every letter of `s`, so the loop stops there.
    auto at = [&](const char* s) {
      for (std::size_t i = 0; s[i]; ++i) {
        if (p[i] != C(s[i])) return false;
      }
      return true;
    };
    // Longer prefixes are tried first; otherwise "%hhd" would take one 'h' as the size and the
    // other as the type letter. An 'I' without 64 or 32 after it is left as the type letter.
    if (at("hh")) spec->size = Size::kChar, p += 2;
    else if (at("ll")) spec->size = Size::kLongLong, p += 2;
    else if (at("I64")) spec->size = Size::k64, p += 3;
    else if (at("I32")) spec->size = Size::k32, p += 3;
    else if (*p == C('h')) spec->size = Size::kShort, ++p;
    else if (*p == C('l')) spec->size = Size::kLong, ++p;
    else if (*p == C('z')) spec->size = Size::kSize, ++p;
    else if (*p == C('j')) spec->size = Size::kMax, ++p;
    else if (*p == C('t')) spec->size = Size::kPtrDiff, ++p;
    else if (*p == C('L')) spec->size = Size::kLongDouble, ++p;
    return p;
  }

  // Widths and precisions beyond any output this formatter makes count as
  // the largest it keeps.
  static int Grow(int value, C digit) {
    constexpr int kMaxField = 1 << 20;
    // `value` is at most 1,048,576 here, so the next step reaches at most 10,485,769 and cannot
    // overflow an int, however many digits follow.
    const int next = value * 10 + static_cast<int>(digit - C('0'));
    return next > kMaxField ? kMaxField : next;
  }

  bool Supported(char type) const {
    if (dialect_ == FormatDialect::kPrintf) return true;
    return std::string_view("diuxXcCsS").find(type) != std::string_view::npos;
  }

  void Convert(C typeChar, const Spec& spec) {
    // Keeps a wide character from being cut down to a letter it is not: U+0164 would otherwise
    // become 'd' (0x64). The '?' is in neither list, so such a character is printed as itself.
    const char type = typeChar < 0x80 ? static_cast<char>(typeChar) : '?';
    if (type == '%') {
      out_ += C('%');
      return;
    }
    const bool known = std::string_view("diuxXocCsSpeEfFgGaAn").find(type) != std::string_view::npos;
    if (!known) {
      out_ += typeChar;
      return;
    }
    if (!Supported(type)) {
      // The argument is taken although only the letter is printed: under kWsprintf, "%f %d" with
      // 1.5 and 7 gives "f 7". Without this the %d would read from the wrong place.
      Skip(type, spec);
      out_ += typeChar;
      return;
    }
    switch (type) {
      case 'd':
      case 'i': Signed(spec, SignedArg(spec)); break;
      case 'u': Integer(spec, false, UnsignedArg(spec), 10, false); break;
      case 'x': Integer(spec, false, UnsignedArg(spec), 16, false); break;
      case 'X': Integer(spec, false, UnsignedArg(spec), 16, true); break;
      case 'o': Integer(spec, false, UnsignedArg(spec), 8, false); break;
      case 'c':
      case 'C': Character(spec, OtherWidth(type, spec)); break;
      case 's':
      case 'S': String(spec, OtherWidth(type, spec)); break;
      case 'p': Pointer(spec); break;
      case 'n': (void)va_arg(args_, void*); break;
      default: Floating(type, spec); break;
    }
  }

  // Takes the argument a conversion this dialect does not print would have
  // read.
  void Skip(char type, const Spec& spec) {
    switch (type) {
      case 'o': (void)UnsignedArg(spec); break;
      case 'p':
      case 'n': (void)va_arg(args_, void*); break;
      // What is left here are the floating-point letters. A float arrives as a double in a
      // variable argument list, so long double is the one other type to tell apart.
      default:
        if (spec.size == Size::kLongDouble) {
          (void)va_arg(args_, long double);
        } else {
          (void)va_arg(args_, double);
        }
        break;
    }
  }

  // A char or short is passed as an int, so it is read as one and then cut to its size: "%hhd"
  // with 300 prints 44, "%hd" with 70000 prints 4464.
  long long SignedArg(const Spec& spec) {
    switch (spec.size) {
      case Size::kChar: return static_cast<signed char>(va_arg(args_, int));
      case Size::kShort: return static_cast<short>(va_arg(args_, int));
      case Size::kLong: return va_arg(args_, long);
      case Size::kLongLong:
      case Size::k64: return va_arg(args_, long long);
      case Size::kSize:
      case Size::kPtrDiff: return va_arg(args_, std::ptrdiff_t);
      case Size::kMax: return va_arg(args_, std::intmax_t);
      default: return va_arg(args_, int);
    }
  }
  unsigned long long UnsignedArg(const Spec& spec) {
    switch (spec.size) {
      case Size::kChar: return static_cast<unsigned char>(va_arg(args_, unsigned));
      case Size::kShort: return static_cast<unsigned short>(va_arg(args_, unsigned));
      case Size::kLong: return va_arg(args_, unsigned long);
      case Size::kLongLong:
      case Size::k64: return va_arg(args_, unsigned long long);
      case Size::kSize:
      case Size::kPtrDiff: return va_arg(args_, std::size_t);
      case Size::kMax: return va_arg(args_, std::uintmax_t);
      default: return va_arg(args_, unsigned);
    }
  }

  // Whether a c/s conversion takes the other width than the function's.
  static bool OtherWidth(char type, const Spec& spec) {
    // A size prefix outweighs the letter's case: "%hS" is narrow and "%ls" wide in both functions.
    // Only without h or l does an upper-case letter mean the other width.
    const bool upper = type == 'C' || type == 'S';
    if (spec.size == Size::kShort) return sizeof(C) == 2;  // hc, hs: narrow
    if (spec.size == Size::kLong) return sizeof(C) == 1;   // lc, ls: wide
    return upper;
  }

  // Pads `text` (already in the output's width) to the field width.
  void Put(std::basic_string_view<C> text, const Spec& spec, bool zeroAfterSign = false) {
    const std::size_t width = static_cast<std::size_t>(spec.width);
    const std::size_t pad = width > text.size() ? width - text.size() : 0;
    if (spec.left) {
      out_ += text;
      out_.append(pad, C(' '));
    } else if (zeroAfterSign) {
      // Zeros go between the sign or 0x and the digits: "-42" in width 6 becomes "-00042", "0x1f"
      // in width 8 becomes "0x00001f".
      std::size_t sign = 0;
      if (!text.empty() && (text[0] == C('-') || text[0] == C('+') || text[0] == C(' '))) sign = 1;
      if (text.size() >= sign + 2 && text[sign] == C('0') && (text[sign + 1] == C('x') || text[sign + 1] == C('X')))
        sign += 2;
      out_ += text.substr(0, sign);
      out_.append(pad, C('0'));
      out_ += text.substr(sign);
    } else {
      out_.append(pad, C(' '));
      out_ += text;
    }
  }
  // Widens character by character without the code page, which is enough for the ASCII digits and
  // signs made here.
  void PutAscii(std::string_view text, const Spec& spec, bool zeroAfterSign = false) {
    std::basic_string<C> wide(text.begin(), text.end());
    Put(wide, spec, zeroAfterSign);
  }

  void Signed(const Spec& spec, long long value) {
    const bool negative = value < 0;
    // Negating after the cast to unsigned keeps the smallest value in range: -9223372036854775808
    // gives the magnitude 9223372036854775808, which no long long can hold.
    Integer(spec, negative, negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value),
            10, false);
  }

  // A magnitude in a base, with its sign (decimal conversions) or prefix.
  void Integer(const Spec& spec, bool negative, unsigned long long magnitude, unsigned base, bool upper) {
    std::string digits;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first and are each put in front: 26 in base 16 gives "a", then "1a".
    // The value 0 leaves the string empty for the next step to settle.
    for (unsigned long long v = magnitude; v != 0; v /= base) digits.insert(digits.begin(), set[v % base]);
    // Precision 0 prints nothing for the value 0; otherwise at least one digit.
    if (digits.empty() && spec.precision != 0) digits = "0";
    // Precision is a least number of digits, and the sign is added afterwards: "%.5d" of -42 gives
    // "-00042".
    if (spec.precision > 0 && digits.size() < static_cast<std::size_t>(spec.precision))
      digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
    std::string prefix;
    if (negative) prefix = "-";
    else if (base == 10 && spec.plus) prefix = "+";
    else if (base == 10 && spec.space) prefix = " ";
    // The value 0 gets no 0x. Octal needs just one leading zero, so none is added when the
    // precision already made one: "%#o" of 8 gives "010".
    if (spec.alternate && magnitude != 0) {
      if (base == 16) prefix += upper ? "0X" : "0x";
      if (base == 8 && digits[0] != '0') digits.insert(digits.begin(), '0');
    }
    // A precision or the '-' flag switches zero padding off: "%08.3d" of 5 gives five spaces and
    // "005".
    PutAscii(prefix + digits, spec, spec.zero && !spec.left && spec.precision < 0);
  }

  void Character(const Spec& spec, bool other) {
    // A character of either width is promoted to int when passed, so one read serves both.
    const int value = va_arg(args_, int);
    std::basic_string<C> text;
    if (other) {
      if constexpr (sizeof(C) == 1) {
        text = Utf16ToAnsi(std::u16string(1, static_cast<char16_t>(value)));
      } else {
        const char narrow = static_cast<char>(value);
        text = AnsiToUtf16(std::string_view(&narrow, 1));
      }
    } else {
      // The length is given explicitly, so character 0 is put out as a real NUL and not dropped as
      // an empty string.
      text.assign(1, static_cast<C>(value));
    }
    Put(text, spec);
  }

  void String(const Spec& spec, bool other) {
    std::basic_string<C> text;
    // `other` is relative to the output type, so it is turned here into what the pointer really
    // points at; reading it as the wrong type would misread the text.
    const bool narrowArgument = sizeof(C) == 1 ? !other : other;
    if (narrowArgument) {
      const char* s = va_arg(args_, const char*);
      std::string_view view = s ? std::string_view(s) : std::string_view("(null)");
      if constexpr (sizeof(C) == 1) {
        text.assign(view.begin(), view.end());
      } else {
        text = AnsiToUtf16(view);
      }
    } else {
      const char16_t* s = va_arg(args_, const char16_t*);
      std::u16string_view view = s ? std::u16string_view(s) : std::u16string_view(u"(null)");
      if constexpr (sizeof(C) == 1) {
        text = Utf16ToAnsi(view);
      } else {
        text.assign(view.begin(), view.end());
      }
    }
    // The cut comes after the conversion, so precision counts characters of the output: "%.3s" of
    // "abcdef" gives "abc".
    if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision))
      text.resize(static_cast<std::size_t>(spec.precision));
    Put(text, spec);
  }

  // Always 16 digits, so 0x1F prints as 000000000000001F. Only the width and the '-' flag change
  // the result.
  void Pointer(const Spec& spec) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(args_, void*))));
    PutAscii(buf, spec);
  }

  // Rebuilds the conversion for snprintf, with width and precision passed as arguments: "%-8.2f"
  // becomes "%-*.*f" with 8 and 2.
  void Floating(char type, const Spec& spec) {
    std::string conversion = "%";
    if (spec.left) conversion += '-';
    if (spec.zero) conversion += '0';
    if (spec.plus) conversion += '+';
    if (spec.space) conversion += ' ';
    if (spec.alternate) conversion += '#';
    conversion += "*.*";
    const bool longDouble = spec.size == Size::kLongDouble;
    if (longDouble) conversion += 'L';
    conversion += type;
    const int precision = spec.precision < 0 ? 6 : spec.precision;
    std::string text;
    // The first snprintf only measures and the second writes. The extra byte holds the NUL that
    // snprintf adds and is trimmed off again. If measuring fails, the text stays empty.
    auto print = [&](auto value) {
      const int n = std::snprintf(nullptr, 0, conversion.c_str(), spec.width, precision, value);
      if (n <= 0) return;
      text.resize(static_cast<std::size_t>(n) + 1);
      std::snprintf(text.data(), text.size(), conversion.c_str(), spec.width, precision, value);
      text.resize(static_cast<std::size_t>(n));
    };
    if (longDouble) {
      print(va_arg(args_, long double));
    } else {
      print(va_arg(args_, double));
    }
    // Appended directly and not through Put, because snprintf has already padded to the width.
    out_.append(text.begin(), text.end());
  }

  FormatDialect dialect_;
  std::va_list args_;
  std::basic_string<C> out_;
};

}  // namespace

std::string FormatText(FormatDialect dialect, const char* format, std::va_list args) {
  return Formatter<char>(dialect, args).Run(format);
}

std::u16string FormatText(FormatDialect dialect, const char16_t* format, std::va_list args) {
  return Formatter<char16_t>(dialect, args).Run(format);
}

}  // namespace mfp::platform
