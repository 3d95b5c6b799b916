// Laying out a file as pages for mfp print.
#include "tools/mfp/print_document.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "outside/driver98/font.h"
#include "platform/shown_name.h"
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

constexpr std::uintmax_t kMaxTextBytes = 16u << 20;

// Plain text: printable characters, tabs, line ends and form feeds; no NUL
// byte, which no text file holds.
std::optional<std::string> ReadText(const std::string& file, std::string* error) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxTextBytes) {
    *error = platform::ShownName(file) + ": " + (ec ? ec.message() : "a text file larger than 16 MiB");
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    *error = platform::ShownName(file) + ": cannot read it";
    return std::nullopt;
  }
  if (text.find('\0') != std::string::npos) {
    *error = platform::ShownName(file) + ": not a PNG, JPEG or plain-text file";
    return std::nullopt;
  }
  return text;
}

// The text in the driver's device font (a cell of 40 lines at 300 dpi),
// line by line inside the printable area: long lines wrap, a form feed or
// a full page starts the next page. Characters the font lacks print as '?'.
page::Document TextDocument(const std::string& text, const page::Box& area, std::uint16_t resolution) {
  const outside::driver98::BuiltInFont font(40 * resolution / 300);
  const std::int32_t columns = std::max(1, area.width() / font.cellWidth());
  const std::int32_t rows = std::max(1, area.height() / font.cellHeight());
  page::Document doc;
  doc.pages.emplace_back();
  std::string line;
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
      t.text = line;
      doc.pages.back().shapes.push_back(std::move(t));
    }
    line.clear();
    ++row;
  };
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      endLine();
    } else if (c == '\f') {
      if (!line.empty()) endLine();
      newPage();
    } else {
      if (c == '\t') {
        line.append(8 - line.size() % 8, ' ');
      } else {
        const auto u = static_cast<unsigned char>(c);
        line.push_back(u >= outside::driver98::BuiltInFont::kFirstChar && u <= outside::driver98::BuiltInFont::kLastChar
                           ? c
                           : '?');
      }
      while (static_cast<std::int32_t>(line.size()) > columns) {
        const std::string rest = line.substr(static_cast<std::size_t>(columns));
        line.resize(static_cast<std::size_t>(columns));
        endLine();
        line = rest;
      }
    }
  }
  if (!line.empty()) endLine();
  return doc;
}

}  // namespace

std::optional<page::Document> ReadPrintDocument(const std::string& file, const DriverSettings& settings,
                                                std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    *error = platform::ShownName(file) + ": " + (fs::exists(file, ec) ? "not a file" : "no such file");
    return std::nullopt;
  }
  const page::Box area = settings.PrintableArea();
  if (area.empty()) {
    *error = "the margins leave no room on the page";
    return std::nullopt;
  }
  const std::string name = fs::path(file).filename().string();
  page::Document document;
  if (auto image = road::ReadImageFile(file, error)) {
    document = ImageDocument(*image, area);
    document.name = name;
  } else if (error->find("not a PNG or JPEG image") == std::string::npos) {
    return std::nullopt;  // a damaged or unreadable image
  } else if (auto text = ReadText(file, error)) {
    // A page script keeps its own document name; any other text prints as
    // it stands.
    std::string scriptError;
    if (!page::ParseScript(*text, &document, &scriptError) || document.pages.empty()) {
      document = TextDocument(*text, area, settings.resolution);
      document.name = name;
    }
  } else {
    return std::nullopt;
  }
  return document;
}

}  // namespace mfp::cli
