// Laying out a file as pages for mfp print.
#include "tools/mfp/print_document.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "outside/driver98/font.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "tools/mfp/raster.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;
namespace page = outside::page;
using outside::driver98::DriverSettings;

// ---- Images ----

// The image scaled to fit the printable area, centred across it at its
// top. An image larger than its place is brought down to it here (each
// pixel the mean of those it covers), so that the driver draws it one to
// one; a smaller one is drawn stretched.
page::Document ImageDocument(const road::RgbImage& image, const page::Box& area) {
  const double scale = std::min(static_cast<double>(area.width()) / image.width,
                                static_cast<double>(area.height()) / image.height);
  const auto w = std::max(1, static_cast<int>(image.width * scale));
  const auto h = std::max(1, static_cast<int>(image.height * scale));
  page::ColourImage shape;
  shape.box = {area.left + (area.width() - w) / 2, area.top, area.left + (area.width() - w) / 2 + w, area.top + h};
  if (w >= image.width) {
    shape.width = image.width, shape.height = image.height;
    shape.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* row = image.Row(y);
      for (int x = 0; x < image.width; ++x) shape.pixels[static_cast<std::size_t>(y) * image.width + x] = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
  } else {
    shape.width = w, shape.height = h;
    shape.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      const int y0 = static_cast<int>(static_cast<long>(y) * image.height / h);
      const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long>(y + 1) * image.height / h));
      for (int x = 0; x < w; ++x) {
        const int x0 = static_cast<int>(static_cast<long>(x) * image.width / w);
        const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long>(x + 1) * image.width / w));
        unsigned long sum[3] = {};
        for (int yy = y0; yy < y1; ++yy) {
          for (int xx = x0; xx < x1; ++xx) {
            for (int c = 0; c < 3; ++c) sum[c] += image.Row(yy)[3 * xx + c];
          }
        }
        const unsigned long n = static_cast<unsigned long>(y1 - y0) * static_cast<unsigned long>(x1 - x0);
        shape.pixels[static_cast<std::size_t>(y) * w + x] = {static_cast<std::uint8_t>(sum[0] / n),
                                                             static_cast<std::uint8_t>(sum[1] / n),
                                                             static_cast<std::uint8_t>(sum[2] / n)};
      }
    }
  }
  page::Document doc;
  doc.pages.push_back({{std::move(shape)}});
  return doc;
}

// ---- Text ----

// The characters of a text file: UTF-8, each byte that is not (a
// Windows-1252 "ä", say) read in the machine's ANSI code page, a leading
// byte order mark dropped. Nullopt, with the reason, for bytes that are not
// text: on a machine whose code page is UTF-8 a byte that is not UTF-8,
// and in `plain` text a NUL or another control character than tab, line
// feed, form feed and carriage return (a page script's quoted names may
// hold any).
std::optional<std::u32string> DecodeText(std::string_view bytes, bool plain, std::string* why) {
  const bool utf8Machine = GetACP() == CP_UTF8;
  std::u32string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    auto c = page::NextUtf8(bytes, &at);
    if (!c) {
      WCHAR wide = 0;
      if (utf8Machine || MultiByteToWideChar(CP_ACP, 0, bytes.data() + start, 1, &wide, 1) != 1) {
        char line[64];
        std::snprintf(line, sizeof line, "byte 0x%02X at offset %zu is not UTF-8", static_cast<unsigned char>(bytes[start]),
                      start);
        *why = line;
        return std::nullopt;
      }
      c = wide;
    }
    const bool control = *c < 0x20 || (*c >= 0x7F && *c < 0xA0);
    if (plain && control && *c != '\t' && *c != '\n' && *c != '\f' && *c != '\r') {
      char line[64];
      if (*c == 0) {
        std::snprintf(line, sizeof line, "a NUL byte at offset %zu", start);
      } else {
        std::snprintf(line, sizeof line, "the control character 0x%02X at offset %zu", static_cast<unsigned>(*c), start);
      }
      *why = line;
      return std::nullopt;
    }
    if (!(start == 0 && *c == 0xFEFF)) text += *c;
  }
  return text;
}

// The text in the driver's device font (a cell of 40 lines at 300 dpi),
// line by line inside the printable area: long lines wrap, a form feed or
// a full page starts the next page. The driver prints characters its font
// lacks as its default character.
page::Document TextDocument(std::u32string_view text, const page::Box& area, std::uint16_t resolution) {
  const outside::driver98::BuiltInFont font(40 * resolution / 300);
  const std::int32_t columns = std::max(1, area.width() / font.cellWidth());
  const std::int32_t rows = std::max(1, area.height() / font.cellHeight());
  page::Document doc;
  doc.pages.emplace_back();
  std::u32string line;
  std::int32_t row = 0;
  auto newPage = [&] {
    doc.pages.emplace_back();
    row = 0;
  };
  auto endLine = [&] {
    if (row == rows) newPage();
    if (!line.empty()) {
      page::Text t;
      t.at = {area.left, area.top + row * font.cellHeight()};
      t.height = font.cellHeight();
      for (const char32_t c : line) page::AppendUtf8(&t.text, c);
      doc.pages.back().shapes.push_back(std::move(t));
    }
    line.clear();
    ++row;
  };
  for (const char32_t c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      endLine();
    } else if (c == '\f') {
      if (!line.empty()) endLine();
      newPage();
    } else {
      if (c == '\t') {
        line.append(8 - line.size() % 8, U' ');
      } else {
        line.push_back(c);
      }
      while (static_cast<std::int32_t>(line.size()) > columns) {
        const std::u32string rest = line.substr(static_cast<std::size_t>(columns));
        line.resize(static_cast<std::size_t>(columns));
        endLine();
        line = rest;
      }
    }
  }
  if (!line.empty()) endLine();
  return doc;
}

// ---- What a file is ----

bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Whether the bytes start as an image file does: PNG, JPEG, and the kinds
// mfp print does not read (BMP, GIF, TIFF, WebP), which are refused rather
// than printed as text. Each signature holds a byte no text has, or (BMP,
// GIF) is checked far enough that no text starts with it.
bool LooksLikeImage(std::string_view bytes) {
  using namespace std::string_view_literals;
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return v;
  };
  if (StartsWith(bytes, "BM"sv) && bytes.size() >= 18) {
    const std::uint32_t header = le32(14);  // the sizes of the BMP information headers
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
           header == 124;
  }
  return StartsWith(bytes, "\x89PNG\r\n\x1A\n"sv) || StartsWith(bytes, "\xFF\xD8\xFF"sv) ||
         StartsWith(bytes, "GIF87a"sv) || StartsWith(bytes, "GIF89a"sv) || StartsWith(bytes, "II*\0"sv) ||
         StartsWith(bytes, "MM\0*"sv) || (StartsWith(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv);
}

// Whether the file's name says it is an image.
bool NamedAsImage(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* image : {".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".bmp", ".dib", ".gif", ".tif", ".tiff", ".webp"}) {
    if (extension == image) return true;
  }
  return false;
}

// Whether the text's first command (after blank lines and comments) is a
// page script's `document` line: the file is then a page script, printed
// as one or refused, never printed as its own source.
bool StartsAsPageScript(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line[0] == '#') continue;
    const std::size_t word = line.find_first_of(" \t\r\f\v");
    return line.substr(0, word) == "document";
  }
  return false;
}

constexpr std::size_t kMaxImageBytes = std::size_t{1} << 30;  // far above the largest accepted image
constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

}  // namespace

std::optional<page::Document> ReadPrintDocument(const std::string& file, const DriverSettings& settings,
                                                std::string* error) {
  const std::string shown = platform::ShownName(file);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    *error = shown + ": " + (fs::exists(file, ec) ? "not a file" : "no such file");
    return std::nullopt;
  }
  const page::Box area = settings.PrintableArea();
  if (area.empty()) {
    *error = "the margins leave no room on the page";
    return std::nullopt;
  }
  // A file too large for text is read whole only when it starts as an
  // image.
  const auto size = fs::file_size(file, ec);
  if (!ec && size > kMaxTextBytes) {
    char head[32] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(head, sizeof head);
    if (!LooksLikeImage(std::string_view(head, static_cast<std::size_t>(in.gcount())))) {
      *error = shown + ": neither an image nor a text file of at most 16 MiB";
      return std::nullopt;
    }
  }
  std::string bytes, why;
  switch (platform::ReadWholeHostFile(file, kMaxImageBytes, &bytes, &why)) {
    case platform::FileRead::kRead: break;
    case platform::FileRead::kTooLarge: *error = shown + ": larger than 1 GiB"; return std::nullopt;
    default:
      // The reason without the file's name, which is shown escaped.
      if (const std::string named = platform::ShownName(file) + ": "; why.rfind(named, 0) == 0) {
        why.erase(0, named.size());
      }
      *error = shown + ": " + why;
      return std::nullopt;
  }
  if (bytes.empty()) {
    *error = shown + ": the file is empty" + (NamedAsImage(file) ? ", not an image" : "");
    return std::nullopt;
  }
  const std::string name = fs::path(file).filename().string();
  page::Document document;
  if (LooksLikeImage(bytes)) {
    auto image = road::DecodeImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &why);
    if (!image) {
      *error = shown + ": " + why;
      return std::nullopt;
    }
    document = ImageDocument(*image, area);
    document.name = name;
    return document;
  }
  if (NamedAsImage(file)) {
    *error = shown + ": a damaged image (its bytes are not those of a PNG or JPEG file)";
    return std::nullopt;
  }
  if (bytes.size() > kMaxTextBytes) {
    *error = shown + ": neither an image nor a text file of at most 16 MiB";
    return std::nullopt;
  }
  // A page script keeps its own document name; any other text prints as it
  // stands.
  if (const auto script = DecodeText(bytes, false, &why)) {
    std::string utf8;
    for (const char32_t c : *script) page::AppendUtf8(&utf8, c);
    std::string scriptError;
    const bool parsed = page::ParseScript(utf8, &document, &scriptError);
    if (parsed && !document.pages.empty()) return document;
    if (StartsAsPageScript(utf8)) {
      // The reason as mfp journal98 gives it: the line and what is wrong.
      *error = shown + ", " + (parsed ? "the page script draws no page" : scriptError);
      return std::nullopt;
    }
  }
  const auto text = DecodeText(bytes, true, &why);
  if (!text) {
    *error = shown + ": not a PNG, JPEG or plain-text file (" + why + ")";
    return std::nullopt;
  }
  document = TextDocument(*text, area, settings.resolution);
  document.name = name;
  return document;
}

}  // namespace mfp::cli
