// The OCR program's two output forms: text in the ANSI code page and RTF.
#include "outside/sprint/ocr.h"

#include "platform/kernel/kernel.h"

namespace mfp::outside::sprint {
namespace {

// UTF-16 of UTF-8 text, through the platform's conversion (an invalid or cut
// sequence gives U+FFFD).
std::u16string Widened(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(needed > 0 ? needed : 0), u'\0');
  if (needed > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
  return wide;
}

}  // namespace

bool WantsRtf(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view ext = path.substr(path.size() - 4);
  static constexpr char kRtf[] = ".rtf";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRtf[i]) return false;
  }
  return true;
}

std::string PlainTextFile(std::string_view utf8) {
  std::u16string wide;
  wide.reserve(utf8.size() + utf8.size() / 16);
  for (char16_t c : Widened(utf8)) {
    if (c == u'\r') continue;  // every line end becomes CRLF below
    if (c == u'\n') wide += u'\r';
    wide += c;
  }
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const auto* text = wide.data();
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, "?", nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), needed, "?", nullptr);
  return out;
}

std::string RtfDocument(std::string_view utf8) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}}\r\n\\f0\\fs24 ";
  out.reserve(out.size() + utf8.size() + utf8.size() / 8 + 8);
  for (char16_t c : Widened(utf8)) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == u'\n') {
      out += "\\par\r\n";
    } else if (c == u'\t') {
      out += "\\tab ";
    } else if (c < 0x20 || c == 0x7F) {
      // other control characters carry no text
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // \uN takes a signed 16-bit number, a character beyond the BMP as its
      // two surrogates; '?' is what readers without it show.
      out += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
    }
  }
  out += "}\r\n";
  return out;
}

}  // namespace mfp::outside::sprint
