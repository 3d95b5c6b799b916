// The simulated scanner: the area and hardware resolution of a scan, raw
// rows in each mode, the tone table, whole rows per read, progress and its
// cancel answers, injected statuses and the film holders.
#include "device/scanner_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace mfp::device;

ScannerImage Gradient(std::uint32_t w, std::uint32_t h) {
  ScannerImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgb[(std::size_t{y} * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x);  // red
      p[1] = static_cast<std::uint8_t>(y);  // green
      p[2] = 200;                           // blue
    }
  }
  return image;
}

ScanRequest Area(std::uint16_t dpi, std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h,
                 std::uint32_t mode = 2) {
  ScanRequest r;
  r.xDpi = r.yDpi = dpi;
  r.left = left;
  r.top = top;
  r.width = w;
  r.height = h;
  r.mode = mode;
  return r;
}

// The tone table the data source makes of its default job for the 12-bit
// sensor: every channel the master gamma of 1.5.
std::vector<std::uint8_t> DefaultTones() {
  std::vector<std::uint8_t> t(4 * 4096);
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i] = static_cast<std::uint8_t>(std::lround(255 * std::pow((i % 4096) / 4095.0, 1 / 1.5)));
  }
  return t;
}

TEST(SimulatedScanner, AreaAndResolutionGiveTheRawRows) {
  SimulatedScanner scanner;
  scanner.SetImage(Gradient(256, 256));
  ScanLayout layout;
  // 10 x 4 optical pixels from (20, 30) at half the optical resolution;
  // through the default tones the original comes back within a level.
  ScanRequest r = Area(300, 20, 30, 10, 4);
  r.toneTable = DefaultTones();
  ASSERT_EQ(scanner.Start(r, {}, &layout), 0u);
  EXPECT_EQ(layout.pixelsPerLine, 5);
  EXPECT_EQ(layout.lines, 2);
  EXPECT_EQ(layout.bytesPerRawLine, 16);  // 15 bytes padded to 4
  std::vector<std::uint8_t> rows(64, 0xEE);
  std::uint32_t delivered = 0;
  ASSERT_EQ(scanner.Read(rows.data(), 64, 64, {}, &delivered), 0u);
  EXPECT_EQ(delivered, 32u);  // no more rows than remain
  // Pixels B, G, R; every second optical pixel and row.
  EXPECT_NEAR(rows[0], 200, 1);
  EXPECT_NEAR(rows[1], 30, 1);
  EXPECT_NEAR(rows[2], 20, 1);
  EXPECT_NEAR(rows[5], 22, 1);
  EXPECT_EQ(rows[15], 0);  // padding
  EXPECT_NEAR(rows[16 + 1], 32, 1);
  EXPECT_EQ(rows[32], 0xEE);
  EXPECT_EQ(scanner.Read(rows.data(), 64, 64, {}, &delivered), 0u);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(scanner.End(), 0u);
  EXPECT_EQ(scanner.Read(rows.data(), 64, 64, {}, &delivered), kScanStatusNotStarted);
}

TEST(SimulatedScanner, ReadsDeliverWholeRowsWithinWhatWasAsked) {
  SimulatedScanner scanner;
  ScanLayout layout;
  ASSERT_EQ(scanner.Start(Area(600, 0, 0, 100, 10, 1), {}, &layout), 0u);
  ASSERT_EQ(layout.bytesPerRawLine, 100);
  std::vector<std::uint8_t> buffer(1000);
  struct Case {
    std::uint32_t room, wanted, delivered;
  } cases[] = {{1000, 250, 200}, {150, 1000, 100}, {1000, 99, 0}, {1000, 1000, 700}};
  for (const auto& c : cases) {
    std::uint32_t delivered = 1;
    EXPECT_EQ(scanner.Read(buffer.data(), c.room, c.wanted, {}, &delivered), 0u);
    EXPECT_EQ(delivered, c.delivered) << c.room << " " << c.wanted;
  }
}

TEST(SimulatedScanner, GrayLineArtSixteenBitsAndTheToneTable) {
  SimulatedScanner scanner;
  ScannerImage white{8, 1, std::vector<std::uint8_t>(24, 255)};
  std::memset(&white.rgb[0], 0, 6);  // two black pixels
  scanner.SetImage(white);
  ScanLayout layout;
  ScanRequest art = Area(600, 0, 0, 8, 1, 0);
  ASSERT_EQ(scanner.Start(art, {}, &layout), 0u);
  EXPECT_EQ(layout.bytesPerRawLine, 4);
  std::uint8_t row[8] = {};
  std::uint32_t delivered = 0;
  ASSERT_EQ(scanner.Read(row, 8, 8, {}, &delivered), 0u);
  EXPECT_EQ(row[0], 0x3F);  // the first pixel in the high bit; 0 black, 1 white

  ScanRequest gray = Area(600, 0, 0, 8, 1, 1);
  gray.toneTable.resize(4 * 4096);
  for (int i = 0; i < 4096; ++i) gray.toneTable[3 * 4096 + i] = static_cast<std::uint8_t>(255 - i / 16);  // master inverts
  ASSERT_EQ(scanner.Start(gray, {}, &layout), 0u);
  ASSERT_EQ(scanner.Read(row, 8, 8, {}, &delivered), 0u);
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[2], 0);

  ScanRequest deep = Area(600, 0, 0, 2, 1, 1);
  deep.outputBits = 16;
  ASSERT_EQ(scanner.Start(deep, {}, &layout), 0u);
  EXPECT_EQ(layout.bytesPerRawLine, 4);
  ScanRequest shortTable = gray;
  shortTable.toneTable.resize(100);
  EXPECT_EQ(scanner.Start(shortTable, {}, &layout), kScanStatusBadRequest);
}

TEST(SimulatedScanner, RequestsOutsideTheBedAreRefused) {
  SimulatedScanner scanner;  // 8.5 x 11.7 inches at 600 dpi
  ScanLayout layout;
  ScanRequest tooFine = Area(600, 0, 0, 10, 10);
  tooFine.yDpi = 1201;
  for (const ScanRequest& r : {Area(0, 0, 0, 10, 10), Area(1200, 0, 0, 10, 10), tooFine, Area(600, 5000, 0, 200, 10),
                               Area(600, 0, 0, 0, 10), Area(600, 0, 7000, 10, 100), Area(600, 0, 0, 10, 10, 3)}) {
    EXPECT_EQ(scanner.Start(r, {}, &layout), kScanStatusBadRequest);
  }
  EXPECT_FALSE(scanner.scanning());
}

// The motor steps at half lines: up to twice the optical resolution down
// the bed, each optical row then read twice.
TEST(SimulatedScanner, RowsAtTwiceTheOpticalResolution) {
  SimulatedScanner scanner;
  ScannerImage steps{2, 8, std::vector<std::uint8_t>(2 * 8 * 3)};
  for (std::size_t i = 0; i < steps.rgb.size(); ++i) steps.rgb[i] = static_cast<std::uint8_t>(i / 6 * 30);
  scanner.SetImage(steps);
  ScanRequest r = Area(600, 0, 3, 2, 2, 1);
  r.yDpi = 1200;
  ScanLayout layout;
  ASSERT_EQ(scanner.Start(r, {}, &layout), 0u);
  ASSERT_EQ(layout.lines, 4);
  std::vector<std::uint8_t> rows(4 * layout.bytesPerRawLine);
  std::uint32_t delivered = 0;
  ASSERT_EQ(scanner.Read(rows.data(), static_cast<std::uint32_t>(rows.size()), static_cast<std::uint32_t>(rows.size()),
                         {}, &delivered),
            0u);
  const std::uint32_t row = layout.bytesPerRawLine;
  EXPECT_EQ(rows[0], rows[row]);
  EXPECT_EQ(rows[2 * row], rows[3 * row]);
  EXPECT_LT(rows[0], rows[2 * row]);  // the original brightens down the bed
}

// The rows the host's filters hold back come below the area: the rows
// under it on the bed, the bed's last row again past its end.
TEST(SimulatedScanner, RowsHeldBackComeBelowTheArea) {
  SimulatedScanner scanner(ScannerConfig{.bedHeight = 0.01f});  // 6 optical rows
  ScannerImage steps{1, 6, std::vector<std::uint8_t>(6 * 3)};
  for (std::size_t i = 0; i < steps.rgb.size(); ++i) steps.rgb[i] = static_cast<std::uint8_t>(i / 3 * 40);
  scanner.SetImage(steps);
  // The raw rows of a request, one byte of each.
  auto scan = [&](std::uint32_t top, std::uint32_t height, std::uint16_t extra) {
    ScanRequest r = Area(600, 0, top, 1, height, 1);
    r.extraRows = extra;
    ScanLayout layout;
    std::vector<std::uint8_t> firsts;
    if (scanner.Start(r, {}, &layout) != 0) return firsts;
    std::vector<std::uint8_t> raw(std::size_t{layout.lines} * layout.bytesPerRawLine);
    std::uint32_t delivered = 0;
    scanner.Read(raw.data(), static_cast<std::uint32_t>(raw.size()), static_cast<std::uint32_t>(raw.size()), {},
                 &delivered);
    for (std::size_t at = 0; at < delivered; at += layout.bytesPerRawLine) firsts.push_back(raw[at]);
    scanner.End();
    return firsts;
  };
  std::vector<std::uint8_t> bed;  // each optical row alone
  for (std::uint32_t y = 0; y < 6; ++y) bed.push_back(scan(y, 1, 0).at(0));
  struct Case {
    std::uint32_t top, height;
    std::uint16_t extra;
    std::vector<int> rows;  // the optical row of each raw row
  };
  for (const Case& c : {Case{0, 3, 2, {0, 1, 2, 3, 4}}, Case{3, 3, 2, {3, 4, 5, 5, 5}}, Case{5, 1, 1, {5, 5}}}) {
    std::vector<std::uint8_t> want;
    for (int y : c.rows) want.push_back(bed[static_cast<std::size_t>(y)]);
    EXPECT_EQ(scan(c.top, c.height, c.extra), want) << "from row " << c.top;
  }
}

TEST(SimulatedScanner, ProgressAndCancelAnswers) {
  ScannerConfig config;
  config.warmUpSeconds = 3;
  SimulatedScanner scanner(config);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> calls;
  auto record = [&](std::uint16_t kind, std::uint16_t value) {
    calls.emplace_back(kind, value);
    return 1;
  };
  ScanLayout layout;
  ASSERT_EQ(scanner.Start(Area(600, 0, 0, 10, 4), record, &layout), 0u);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> start{{kProgressWarmUp, 3}, {kProgressCalibrating, 0}, {kProgressCalibrating, 100}};
  EXPECT_EQ(calls, start);
  std::uint8_t rows[128];
  std::uint32_t delivered = 0;
  calls.clear();
  ASSERT_EQ(scanner.Read(rows, 128, 64, record, &delivered), 0u);
  EXPECT_EQ(calls.back(), std::make_pair(kProgressReading, std::uint16_t{50}));

  auto cancel = [](std::uint16_t, std::uint16_t) { return 0; };
  EXPECT_EQ(scanner.Read(rows, 128, 32, cancel, &delivered), kScanStatusReadCancelled);
  scanner.End();
  EXPECT_EQ(scanner.Start(Area(600, 0, 0, 10, 4), cancel, &layout), kScanStatusStartCancelled);
}

TEST(SimulatedScanner, InjectedStatusesFailTheirCommandOnce) {
  SimulatedScanner scanner;
  scanner.InjectStatus(0, 0xFFFF002Au);
  EXPECT_EQ(scanner.Find(), 0xFFFF002Au);
  EXPECT_EQ(scanner.Find(), 0u);
  std::uint8_t params[77] = {};
  ASSERT_EQ(scanner.GetParameters(params), 0u);
  std::uint32_t transfer = 0;
  std::memcpy(&transfer, params + 25, 4);
  EXPECT_EQ(transfer, 8u << 20);
  transfer = 4u << 20;
  std::memcpy(params + 25, &transfer, 4);
  scanner.InjectStatus(4, 0xFFFF0099u);
  EXPECT_EQ(scanner.SetParameters(params), 0xFFFF0099u);
  ASSERT_EQ(scanner.SetParameters(params), 0u);
  std::uint8_t back[77] = {};
  ASSERT_EQ(scanner.GetParameters(back), 0u);
  EXPECT_EQ(std::memcmp(back, params, 77), 0);
}

TEST(SimulatedScanner, FilmHoldersShowFramesOnAnOpaqueHolder) {
  SimulatedScanner scanner;
  EXPECT_TRUE(scanner.FilmFrames().empty());
  scanner.SetHolder(SimulatedScanner::Holder::Slide);
  auto frames = scanner.FilmFrames();
  ASSERT_EQ(frames.size(), 4u);
  ScanLayout layout;
  // One row across the first frame's top edge, from outside it.
  const auto& f = frames[0];
  ASSERT_EQ(scanner.Start(Area(600, f[0] - 4, f[1], 8, 1, 1), {}, &layout), 0u);
  std::uint8_t row[8];
  std::uint32_t delivered = 0;
  ASSERT_EQ(scanner.Read(row, 8, 8, {}, &delivered), 0u);
  EXPECT_LT(row[0], 16);   // the holder
  EXPECT_GT(row[5], 32);   // the frame
}

}  // namespace
