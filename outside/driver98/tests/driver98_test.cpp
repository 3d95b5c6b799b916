// The stand-in 16-bit driver on its own: the settings it starts a document
// with, the order of its calls, its bands, and the structures it builds,
// read back through the journal's own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "journal/source_bitmaps.h"
#include "outside/driver98/driver98.h"
#include "outside/driver98/font.h"
#include "outside/driver98/tests/recording_port.h"

namespace mfp::outside::driver98 {
namespace {

using testing::RecordedCall;
using testing::RecordingPort;

page::Document OnePage(std::vector<page::Shape> shapes) {
  page::Document doc;
  doc.name = "Test";
  doc.pages.push_back({std::move(shapes)});
  return doc;
}

std::vector<Export> Sequence(const RecordingPort& port) {
  std::vector<Export> out;
  for (const auto& c : port.calls) out.push_back(c.which);
  return out;
}

page::Box BoxOf(const journal::Rect16& r) { return {r.left, r.top, r.right, r.bottom}; }
page::Box BoxOf(const journal::BandWindow& b) { return {b.left, b.top, b.right, b.bottom}; }

TEST(Driver98Test, StartsTheDocumentWithTheSettingsOfItsSheet) {
  struct Case {
    const char* what;
    std::uint16_t paper, resolution;
    std::uint16_t shortSide, longSide, bandHeight;
  } cases[] = {
      {"A4 at 300 dpi", 9, 300, 2480, 3508, 800},
      {"A4 at 600 dpi", 9, 600, 4961, 7016, 400},
      {"Letter at 600 dpi", 1, 600, 5100, 6600, 400},
      {"Legal at 600 dpi", 5, 600, 5100, 8400, 400},
      {"A6 at 300 dpi", 70, 300, 1240, 1748, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverSettings s;
    s.paperSize = c.paper;
    s.resolution = c.resolution;
    s.marginsMm = {1, 2, 3, 4};
    s.reverseOrder = true;
    s.copies = 3;
    RecordingPort port;
    PrintReport report;
    EXPECT_TRUE(Driver98(port, s).Print(page::Document{}, &report));
    ASSERT_TRUE(port.calls.front().settings);
    const journal::JobSettings& js = *port.calls.front().settings;
    EXPECT_EQ(js.bandWidth, c.shortSide);
    EXPECT_EQ(js.pageWidth, c.shortSide);
    EXPECT_EQ(js.pageHeight, c.longSide);
    EXPECT_EQ(js.bandHeight, c.bandHeight);
    EXPECT_EQ(js.resolution, c.resolution);
    EXPECT_EQ(js.paperSize, c.paper);
    EXPECT_EQ(js.orientation, 1);
    EXPECT_EQ(journal::PrinterNameOf(js), "MFP Printer");
    EXPECT_EQ((std::array<int, 4>{js.leftMargin, js.topMargin, js.rightMargin, js.bottomMargin}),
              (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_EQ((std::array<int, 5>{js.pagesPerSheet, js.posterTiles, js.reverseOrder, js.copies, js.sheetFeeder}),
              (std::array<int, 5>{1, 1, 1, 3, 1}));
  }
}

// The driver's page coordinates count from the printable area's corner; an
// N-up sheet's page is the whole paper with its margins inside it (the
// layout places it, the sheet keeps no margins); a poster's page is the
// printable area, which its tiles share out whole on sheets without
// margins of their own.
TEST(Driver98Test, EachLayoutHasItsPageAndMargins) {
  struct Case {
    const char* what;
    std::uint16_t pagesPerSheet, posterTiles;
    bool landscape;
    page::Box printable;
    std::uint16_t pageWidth, pageHeight;  // the portrait page the journal gets
    std::array<int, 4> marginsMm;         // the settings block's
  } cases[] = {
      {"1-up", 1, 1, false, {0, 0, 2480 - 11 - 35, 3508 - 23 - 47}, 2480, 3508, {1, 2, 3, 4}},
      {"1-up landscape", 1, 1, true, {0, 0, 3508 - 23 - 47, 2480 - 35 - 11}, 2480, 3508, {1, 2, 3, 4}},
      {"4-up", 4, 1, false, {11, 23, 2480 - 35, 3508 - 47}, 2480, 3508, {0, 0, 0, 0}},
      {"2-up landscape", 2, 1, true, {23, 35, 3508 - 47, 2480 - 11}, 2480, 3508, {0, 0, 0, 0}},
      {"poster", 1, 4, false, {0, 0, 2480 - 11 - 35, 3508 - 23 - 47}, 2480 - 11 - 35, 3508 - 23 - 47, {0, 0, 0, 0}},
      {"poster landscape", 1, 9, true, {0, 0, 3508 - 23 - 47, 2480 - 35 - 11}, 2480 - 11 - 35, 3508 - 23 - 47,
       {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverSettings s;
    s.marginsMm = {1, 2, 3, 4};  // 11, 23, 35 and 47 dots at 300 dpi
    s.pagesPerSheet = c.pagesPerSheet;
    s.posterTiles = c.posterTiles;
    s.landscape = c.landscape;
    EXPECT_EQ(s.PrintableArea(), c.printable);
    const journal::JobSettings js = s.ToJobSettings();
    EXPECT_EQ((std::array<int, 3>{js.bandWidth, js.pageWidth, js.pageHeight}),
              (std::array<int, 3>{c.pageWidth, c.pageWidth, c.pageHeight}));
    EXPECT_EQ((std::array<int, 4>{js.leftMargin, js.topMargin, js.rightMargin, js.bottomMargin}), c.marginsMm);
  }
}

TEST(Driver98Test, CallsComeInTheOrderOfTheDocument) {
  DriverSettings s;
  s.landscape = true;
  s.copiesAtEnd = 4;
  page::Document doc = OnePage({page::Rectangle{{10, 10, 20, 20}, std::nullopt, page::kBlack}});
  doc.pages.emplace_back();
  RecordingPort port;
  PrintReport report;
  ASSERT_TRUE(Driver98(port, s).Print(doc, &report));
  EXPECT_EQ(Sequence(port), (std::vector<Export>{Export::kStartDoc32, Export::kSetToLandscape, Export::kBitBlt32,
                                                 Export::kOnePageDump32, Export::kOnePageDump32, Export::kEndDoc32}));
  EXPECT_EQ(port.calls[0].name, "Test");
  ASSERT_TRUE(port.calls.back().settings);
  EXPECT_EQ(port.calls.back().settings->copies, 4);
  EXPECT_EQ(report.calls[static_cast<unsigned>(Export::kOnePageDump32)], 2u);
  EXPECT_EQ(report.refused, 0u);
  // Without copies at the end EndDoc32 gets no block.
  s.copiesAtEnd.reset();
  RecordingPort plain;
  Driver98(plain, s).Print(page::Document{}, &report);
  EXPECT_FALSE(plain.calls.back().settings);
}

TEST(Driver98Test, EveryCallLiesInItsBandAndNoneIsMadeTwice) {
  // Shapes across the line between the first two bands, in a portrait page
  // and in a landscape one (where bands are strips of page columns).
  for (bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    DriverSettings s;
    s.landscape = landscape;
    const std::vector<page::Shape> shapes = {
        page::Text{{700, 780}, 40, "Hello", page::kBlack, std::nullopt},
        page::Rectangle{{760, 760, 840, 840}, page::kBlack, page::Colour{255, 0, 0}},
        page::Line{{{100, 100}, {900, 900}}, page::kBlack},
        page::Ellipse{{790, 790, 810, 810}, page::kBlack},
        page::Polygon{{{780, 780}, {830, 780}, {830, 830}}, page::kBlack},
        page::Checkerboard({795, 795, 805, 805}, 10, 10, 2),
        page::Gradient({795, 795, 805, 805}, 10, 10),
    };
    RecordingPort port;
    PrintReport report;
    Driver98 driver(port, s);
    ASSERT_TRUE(driver.Print(OnePage(shapes), &report));
    std::set<std::pair<int, int>> bands;
    for (const RecordedCall& c : port.calls) {
      // The band that a call belongs to, and where it may draw.
      std::optional<page::Box> window, clip;
      if (c.band) window = BoxOf(*c.band);
      if (c.clip) clip = BoxOf(*c.clip);
      if (window) {
        EXPECT_EQ(landscape ? window->width() : window->height(), 800);
        EXPECT_EQ(landscape ? window->height() : window->width(), 2480);
        bands.insert({window->left, window->top});
        if (clip) {
          EXPECT_EQ(clip->Intersect(*window), *clip);
        }
      }
      if (c.which == Export::kBitBlt32) {
        // Destinations cut to the band.
        const page::Box part{c.Int(0), c.Int(1), c.Int(0) + c.Int(5), c.Int(1) + c.Int(6)};
        EXPECT_EQ(part.Intersect(*window), part);
      }
    }
    // Every shape meets both bands: each call once per band.
    EXPECT_EQ(bands.size(), 2u);
    const auto& calls = report.calls;
    EXPECT_EQ(calls[static_cast<unsigned>(Export::kExtTextOut32)], 2u);
    EXPECT_EQ(calls[static_cast<unsigned>(Export::kBitBlt32)], 4u);  // the fill and the 1-bit image
    EXPECT_EQ(calls[static_cast<unsigned>(Export::kDIBitsToDevice32)], 2u);
    // The outline, the line and the polygon in each band; the ellipse a call
    // a line, twice where its lines cross the band line.
    EXPECT_EQ(calls[static_cast<unsigned>(Export::kOutput32)], 2u + 2u + 2u + (landscape ? 40u : 20u));
  }
}

TEST(Driver98Test, ImagesCarryTheirBitsAndTheirCutSources) {
  const page::MonoImage mono = page::Checkerboard({100, 790, 119, 800 + 7}, 19, 17, 3);
  const page::ColourImage colour = page::Gradient({300, 795, 311, 810}, 11, 15);
  RecordingPort port;
  PrintReport report;
  ASSERT_TRUE(Driver98(port, DriverSettings{}).Print(OnePage({mono, colour}), &report));

  // The 1-bit image in two BitBlts: rows 0 to 9 above the band line, 10 to
  // 16 below it, from the one device bitmap.
  auto blts = port.Of(Export::kBitBlt32);
  ASSERT_EQ(blts.size(), 2u);
  EXPECT_EQ((std::array<int, 6>{blts[0]->Int(1), blts[0]->Int(4), blts[0]->Int(6), blts[1]->Int(1), blts[1]->Int(4),
                                blts[1]->Int(6)}),
            (std::array<int, 6>{790, 0, 10, 800, 10, 7}));
  EXPECT_EQ(blts[0]->slots[7], 0x00CC0020u);
  ASSERT_TRUE(blts[0]->bitmap);
  const journal::DeviceBitmapHeader& bmp = *blts[0]->bitmap;
  EXPECT_EQ(bmp.bytesPerRow, 4);  // 19 pixels in 2-byte units
  EXPECT_EQ(bmp.bitsPerPixel, 1);
  std::vector<std::uint8_t> grey(20 * 17);
  ASSERT_EQ(journal::DeviceBitmapRect(bmp, blts[0]->data.data(), 0, 0, 19, 17, 20, grey.data()), journal::kConverted);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 19; ++x) ASSERT_EQ(grey[(16 - y) * 20 + x] != 0, mono.Ink(x, y)) << x << "," << y;
  }

  // The 24-bit image: the whole DIB in both bands, each clipped to its own.
  auto dibs = port.Of(Export::kDIBitsToDevice32);
  ASSERT_EQ(dibs.size(), 2u);
  EXPECT_EQ(BoxOf(*dibs[0]->clip), (page::Box{300, 795, 311, 800}));
  EXPECT_EQ(BoxOf(*dibs[1]->clip), (page::Box{300, 800, 311, 810}));
  EXPECT_EQ((std::array<int, 4>{dibs[0]->Int(0), dibs[0]->Int(1), dibs[0]->Int(2), dibs[0]->Int(3)}),
            (std::array<int, 4>{300, 795, 0, 15}));
  const journal::DibSource dib(dibs[0]->info.data(), dibs[0]->data.data());
  std::vector<std::uint8_t> rgb(journal::RowBytes(11, 3) * 15);
  ASSERT_EQ(journal::DibRectToRgbInOrder(dib, 0, 0, 11, 15, journal::RowBytes(11, 3), rgb.data(), journal::DrawMode{}, 0),
            journal::kConverted);
  for (int row = 0; row < 15; ++row) {  // bottom row first
    for (int x = 0; x < 11; ++x) {
      const page::Colour& c = colour.At(x, 14 - row);
      const std::uint8_t* p = rgb.data() + row * journal::RowBytes(11, 3) + 3 * x;
      ASSERT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{c.blue, c.green, c.red}));
    }
  }

  // Scaled, the same images go through the stretching calls.
  page::MonoImage bigMono = mono;
  bigMono.box = {100, 100, 138, 134};
  page::ColourImage bigColour = colour;
  bigColour.box = {300, 100, 322, 130};
  RecordingPort scaled;
  ASSERT_TRUE(Driver98(scaled, DriverSettings{}).Print(OnePage({bigMono, bigColour}), &report));
  ASSERT_EQ(scaled.Of(Export::kDevStretchBlt32).size(), 1u);
  ASSERT_EQ(scaled.Of(Export::kStretchDIB32).size(), 1u);
  const RecordedCall& stretch = *scaled.Of(Export::kDevStretchBlt32)[0];
  EXPECT_EQ((std::array<int, 8>{stretch.destination->x, stretch.destination->y, stretch.destination->width,
                                stretch.destination->height, stretch.source->x, stretch.source->y,
                                stretch.source->width, stretch.source->height}),
            (std::array<int, 8>{100, 100, 38, 34, 0, 0, 19, 17}));
  EXPECT_EQ(BoxOf(*stretch.clip), (page::Box{100, 100, 138, 134}));
  EXPECT_EQ(scaled.Of(Export::kStretchDIB32)[0]->source->height, 15);
}

TEST(Driver98Test, FilledShapesBecomeScansCutAtTheBand) {
  // A square as a polygon: one scan per band it lies in.
  RecordingPort port;
  PrintReport report;
  const page::Polygon square{{{100, 780}, {200, 780}, {200, 830}, {100, 830}}, page::Colour{0, 0, 255}};
  ASSERT_TRUE(Driver98(port, DriverSettings{}).Print(OnePage({square}), &report));
  auto outputs = port.Of(Export::kOutput32);
  ASSERT_EQ(outputs.size(), 2u);
  auto words = [](const RecordedCall& c) {
    std::vector<int> w;
    for (std::size_t i = 0; i + 1 < c.data.size(); i += 2) w.push_back(c.data[i] | c.data[i + 1] << 8);
    return w;
  };
  EXPECT_EQ(outputs[0]->slots[0], 5u);
  EXPECT_EQ(outputs[0]->Int(1), 1);  // one scan
  EXPECT_EQ(words(*outputs[0]), (std::vector<int>{2, 780, 800, 100, 200, 2}));
  EXPECT_EQ(words(*outputs[1]), (std::vector<int>{2, 800, 830, 100, 200, 2}));
  ASSERT_TRUE(outputs[0]->brush && outputs[0]->pen);
  EXPECT_EQ(outputs[0]->brush->copy.colour, 0x00FF0000u);
  EXPECT_EQ(outputs[0]->brush->copy.style, 0);

  // A diamond: a scan a line but for the two widest, which make one.
  RecordingPort diamond;
  const page::Polygon d{{{50, 0}, {100, 50}, {50, 100}, {0, 50}}, page::kBlack};
  ASSERT_TRUE(Driver98(diamond, DriverSettings{}).Print(OnePage({d}), &report));
  ASSERT_EQ(diamond.Of(Export::kOutput32).size(), 1u);
  const std::vector<int> scans = words(*diamond.Of(Export::kOutput32)[0]);
  EXPECT_EQ(diamond.Of(Export::kOutput32)[0]->Int(1), 99);
  EXPECT_EQ((std::vector<int>(scans.begin(), scans.begin() + 6)), (std::vector<int>{2, 0, 1, 49, 50, 2}));
  EXPECT_EQ((std::vector<int>(scans.begin() + 6 * 49, scans.begin() + 6 * 50)), (std::vector<int>{2, 49, 51, 0, 99, 2}));

  // An ellipse: one scan-line call a line, the line in the first point.
  RecordingPort ellipse;
  ASSERT_TRUE(Driver98(ellipse, DriverSettings{}).Print(OnePage({page::Ellipse{{10, 20, 30, 30}, page::kBlack}}), &report));
  auto lines = ellipse.Of(Export::kOutput32);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0]->slots[0], 4u);
  EXPECT_EQ(lines[0]->Int(1), 2);
  EXPECT_EQ(words(*lines[0])[1], 20);  // first point: y
  EXPECT_EQ(words(*lines[5]), (std::vector<int>{0, 25, 10, 30}));
}

TEST(Driver98Test, TheDeviceFontReadsAsTheJournalReadsIt) {
  RecordingPort port;
  PrintReport report;
  const page::Text text{{100, 100}, 45, "Ag~", page::Colour{1, 2, 3}, page::kWhite};
  ASSERT_TRUE(Driver98(port, DriverSettings{}).Print(OnePage({text}), &report));
  auto calls = port.Of(Export::kExtTextOut32);
  ASSERT_EQ(calls.size(), 1u);
  const RecordedCall& c = *calls[0];
  const BuiltInFont font(45);  // the cell of 40 that fits
  ASSERT_EQ(font.cellHeight(), 40);
  EXPECT_EQ(c.xform->height, 40);
  EXPECT_EQ(c.widths, (std::vector<std::int16_t>{24, 24, 24}));
  EXPECT_EQ(c.Int(4), 3);
  EXPECT_EQ(c.slots[10], 2u);  // opaque, with its rectangle
  EXPECT_EQ(BoxOf(*c.opaque), (page::Box{100, 100, 172, 140}));
  EXPECT_EQ(c.drawMode->backgroundMode, 2);
  EXPECT_EQ(c.drawMode->textColour, 0x00030201u);

  // Every character's glyph found through the journal's reader, expanded by
  // it, and equal to the drawing scaled four times.
  auto view = journal::FontView::Of(c.info.data() + sizeof(journal::FontFilePrefix));
  ASSERT_TRUE(view);
  const std::size_t stride = journal::RowBytes(24, 1);
  for (int code = BuiltInFont::kFirstChar; code <= BuiltInFont::kLastChar; ++code) {
    auto glyph = view->Lookup(static_cast<std::uint32_t>(code), 40);
    ASSERT_TRUE(glyph) << code;
    ASSERT_EQ(glyph->width, 24);
    std::vector<std::uint8_t> cell(stride * 40);
    journal::ExpandGlyphBits(glyph->bits, cell.data(), 24, 40);
    for (int row = 0; row < 40; ++row) {
      for (int col = 0; col < 24; ++col) {
        // A code the font lacks has the default character's glyph.
        const auto drawn = static_cast<unsigned char>(BuiltInFont::Has(static_cast<unsigned char>(code))
                                                          ? code
                                                          : BuiltInFont::kDefaultChar);
        ASSERT_EQ(cell[(39 - row) * stride + col] != 0, BuiltInFont::Ink(drawn, col / 4, row / 4))
            << "character " << code << " at " << col << "," << row;
      }
    }
  }
  EXPECT_FALSE(view->Lookup(31, 40));
  EXPECT_EQ(view->Lookup(127, 40)->bits, view->Lookup('?', 40)->bits);
  EXPECT_TRUE(BuiltInFont::Ink('A', 2, 1));  // the top of the A
  EXPECT_FALSE(BuiltInFont::Ink('A', 5, 4));  // the column between characters
}

// The device font has all of Latin-1, each character a drawing of its own,
// and codes only for what it has: one default character for each
// character it lacks and for each byte that is not UTF-8.
TEST(Driver98Test, TheDeviceFontCoversLatin1) {
  auto drawing = [](int code) {
    std::string rows;
    for (int row = 0; row < BuiltInFont::kBaseHeight; ++row) {
      for (int col = 0; col < BuiltInFont::kBaseWidth; ++col) {
        rows += BuiltInFont::Ink(static_cast<unsigned char>(code), col, row) ? '#' : '.';
      }
    }
    return rows;
  };
  std::map<std::string, int> drawings;
  for (int code = 0; code < 256; ++code) {
    const bool latin1 = (code >= 0x20 && code < 0x7F) || code >= 0xA0;
    ASSERT_EQ(BuiltInFont::Has(static_cast<unsigned char>(code)), latin1) << code;
    if (!latin1 || code == 0xA0) continue;  // the no-break space looks like the space
    const auto [other, fresh] = drawings.emplace(drawing(code), code);
    EXPECT_TRUE(fresh) << "characters " << other->second << " and " << code << " look the same";
  }
  // An accent above a small letter leaves its letter whole; one above a
  // capital sits in the row over the letter.
  for (int row = 3; row < BuiltInFont::kBaseHeight; ++row) {
    for (int col = 0; col < BuiltInFont::kBaseWidth; ++col) {
      EXPECT_EQ(BuiltInFont::Ink(0xE4, col, row), BuiltInFont::Ink('a', col, row)) << col << "," << row;
    }
  }
  EXPECT_TRUE(BuiltInFont::Ink(0xC4, 1, 0) && BuiltInFont::Ink(0xC4, 3, 0));  // the dots of the A umlaut

  const struct {
    std::string utf8, codes;
  } cases[] = {
      {"plain ASCII ~", "plain ASCII ~"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC", "\xE4\xF6\xFC ?"},     // the euro sign is not Latin-1
      {"\xC3\x9F\xC2\xA0\xC3\xBF", "\xDF\xA0\xFF"},                  // sharp s, no-break space, y umlaut
      {"\xF0\x9F\x99\x82!", "?!"},                                       // one character outside the BMP
      {"\xE4\xF6 \xC3", "?? ?"},                                          // bytes that are not UTF-8
      {"\xE0\x80\x80\xED\xA0\x80", "??????"},                            // overlong, surrogate: byte by byte
      {"tab\tbell\x07\xC2\x85", "tab?bell??"},                           // controls, C1 too
  };
  for (const auto& c : cases) EXPECT_EQ(BuiltInFont::Codes(c.utf8), c.codes) << c.utf8;
}

}  // namespace
}  // namespace mfp::outside::driver98
