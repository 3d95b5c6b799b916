/*
 * Turns text from outside into printable ASCII, one byte or UTF-16 unit at a time. Both ShownName
 * forms pass characters below U+0080 to Show, and ShownLine first joins its lines and then goes
 * through ShownName.
 */
#include "platform/kernel/shown_name.h"

#include <cstdio>

namespace mfp::platform {
namespace {

// One character below U+0080 as shown.
void Show(std::string& out, unsigned c, Shown form) {
  const char* named = nullptr;
  switch (c) {
    case '\n': named = "\\n"; break;
    case '\r': named = "\\r"; break;
    case '\t': named = "\\t"; break;
    case '\\': named = form == Shown::Quoted ? "\\\\" : "\\"; break;
    case '"': named = form == Shown::Quoted ? "\\\"" : "\""; break;
    default: break;
  }
  if (named) {
    out += named;
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", c);
    out += code;
  }
}

}  // namespace

std::string ShownName(std::string_view bytes, Shown form) {
  std::string out;
  out.reserve(bytes.size());
  // Without the cast a byte such as 0xE9 could be negative and widen to FFFFFFE9 instead of E9.
  for (char c : bytes) Show(out, static_cast<unsigned char>(c), form);
  return out;
}

std::string ShownName(std::u16string_view text, Shown form) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80) {
      Show(out, c, form);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

std::string ShownLine(std::u16string_view text) {
  std::u16string line;
  line.reserve(text.size());
  bool broken = false;
  for (char16_t c : text) {
    if (c == u'\n' || c == u'\r') {
      broken = true;
      continue;
    }
    // The separator waits for the next ordinary character, so "\nA\r\n\nB\n" gives "A / B".
    if (broken && !line.empty()) line += u" / ";
    broken = false;
    line += c;
  }
  return ShownName(line);
}

}  // namespace mfp::platform
