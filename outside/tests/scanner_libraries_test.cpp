// The outside libraries of the scanner's data source, loaded as the data
// source loads them: the scanner-control DLL over the simulated scanner,
// the tone tables, the scanner-only image operations and the 16-bit image
// library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device/scanner_model.h"
#include "device/scanner_store.h"
#include "imaging/rastil.h"
#include "outside/lutora/lutora.h"
#include "outside/rastils/rastil_specific.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/kernel/win32.h"
#include "platform/testing/machine_fixture.h"
#include "scanner/brenna.h"

namespace {

using mfp::platform::TokenForPointer;
using mfp::scanner::ScannerCommandBlock;

class ScannerLibrariesTest : public mfp::testing::MachineTest {
 protected:
  // LoadLibraryA counts its references and Bind records one entry a call, so a library bound ten
  // times is freed ten times. Pointers from Bind are dead after this.
  void TearDown() override {
    for (HMODULE m : modules_) FreeLibrary(m);
  }
  // Installs the library from the build directory into the test machine if it is not there yet,
  // loads it and looks up one export. The cast to F is unchecked, so the caller's type must match
  // the export exactly. A failure is recorded and gives null, which is why the tests assert their
  // pointers before using them.
  template <class F>
  F Bind(const char* library, const char* name) {
    std::string path = std::string("C:\\WINNT\\Twain_32\\") + library;
    // Later calls for the same library find the installed copy and skip the copying.
    if (!std::filesystem::exists(machine_.Host(path))) {
      std::filesystem::create_directories(machine_.Host("C:\\WINNT\\Twain_32"));
      machine_.Install(mfp::testing::BinDir() / library, path);
    }
    HMODULE m = LoadLibraryA(path.c_str());
    EXPECT_TRUE(m) << library;
    if (!m) return nullptr;
    // Recorded before the lookup, so the module is released even when the name is not found.
    modules_.push_back(m);
    auto f = reinterpret_cast<F>(GetProcAddress(m, name));
    EXPECT_TRUE(f) << name;
    return f;
  }
  std::vector<HMODULE> modules_;
};

// ---- Lutora ----

TEST_F(ScannerLibrariesTest, ToneTablesStartAsTheIdentityAndComposeTheirGroups) {
  // decltype takes only the type from the header; the code that runs is the DLL's export.
  auto newTables = Bind<decltype(&NewLutora)>("Lutora.dll", "NewLutora");
  auto freeTables = Bind<decltype(&FreeLutora)>("Lutora.dll", "FreeLutora");
  auto init = Bind<decltype(&InitTable)>("Lutora.dll", "InitTable");
  auto level = Bind<decltype(&MakeLevelTable)>("Lutora.dll", "MakeLevelTable");
  auto curve = Bind<decltype(&MakeCurveTable)>("Lutora.dll", "MakeCurveTable");
  auto brightContrast = Bind<decltype(&MakeBrightContrastTable)>("Lutora.dll", "MakeBrightContrastTable");
  auto combine = Bind<decltype(&CombineOneTable)>("Lutora.dll", "CombineOneTable");
  auto negative = Bind<decltype(&SetTPONegativeFlag)>("Lutora.dll", "SetTPONegativeFlag");
  auto get = Bind<decltype(&GetTable)>("Lutora.dll", "GetTable");
  auto getW = Bind<decltype(&GetTableW)>("Lutora.dll", "GetTableW");
  ASSERT_TRUE(newTables && freeTables && init && level && curve && brightContrast && combine && negative && get &&
              getW);

  DWORD tables = 0;
  EXPECT_EQ(newTables(&tables, 7), 0) << "8 to 16 bits only";
  ASSERT_EQ(newTables(&tables, 8), 1);
  // Four channels of 256 entries one after another: channel c starts at c * 256, with red at 0,
  // green at 1 and the master at 3.
  std::vector<BYTE> t(4 * 256);
  ASSERT_EQ(get(tables, t.data(), 8, 0), 1);
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[c * 256 + i], i) << "channel " << c;
  }
  // 9 bits would mean 512 entries a channel where the object holds 256.
  EXPECT_EQ(get(tables, t.data(), 9, 0), 0) << "more entries than the object has";

  // Red levels 50..200, a master curve through (128, 64), a brightness
  // lift of 10. A table reaches the hand-out only once combined, and each
  // combination builds on the ones before: as the data source calls it,
  // 0x10 (brightness), then 2 (curves over the levels), then 0x100.
  ASSERT_EQ(level(tables, 50, 200, 0, 255, 1.0, 0), 1);
  // The middle point pulls 128 down to 64 while both ends stay fixed.
  const LutoraPoint points[] = {{0, 0}, {128, 64}, {255, 255}};
  ASSERT_EQ(curve(tables, 3, points, 3), 1);
  ASSERT_EQ(brightContrast(tables, 10.0, 0.0), 1);
  ASSERT_EQ(get(tables, t.data(), 8, 0), 1);
  EXPECT_EQ(t[3 * 256 + 128], 128) << "nothing combined yet";
  ASSERT_EQ(combine(tables, kLutoraBrightContrast), 1);
  ASSERT_EQ(get(tables, t.data(), 8, 0), 1);
  // The identity gives 128 and the brightness adds 10. The curve has been made but not combined,
  // so it has no effect yet.
  EXPECT_EQ(t[3 * 256 + 128], 138);
  EXPECT_EQ(t[0 * 256 + 125], 135) << "the colour channels take the master";
  ASSERT_EQ(combine(tables, kLutoraCurves), 1);
  ASSERT_EQ(combine(tables, kLutoraColourGroups), 1);
  ASSERT_EQ(get(tables, t.data(), 8, 0), 1);
  struct Entry {
    int channel, input, output;
  };
  // Red 125 is stretched to 128, bent to 64, lifted to 74; below 50 it is
  // clipped dark, above 200 light. Green sees the master's curve alone.
  for (const Entry& e : {Entry{0, 125, 74}, Entry{0, 40, 10}, Entry{0, 220, 255}, Entry{1, 128, 74},
                         Entry{3, 128, 74}, Entry{3, 0, 10}}) {
    // Red 125 becomes (125 - 50) * 255 / 150 = 127.5, rounded to 128, then 64 by the curve and 74
    // by the brightness. Red 220 is already 255 after the levels, and the lift of 10 cannot take
    // it beyond.
    EXPECT_EQ(t[e.channel * 256 + e.input], e.output) << e.channel << " " << e.input;
  }
  // Initialising a group takes it out of the combination.
  ASSERT_EQ(init(tables, kLutoraCurves), 1);
  ASSERT_EQ(get(tables, t.data(), 8, 0), 1);
  // Without the curve, 128 only gets the brightness again: 138 in place of 74.
  EXPECT_EQ(t[3 * 256 + 128], 138);
  // Negative film turns every table over.
  ASSERT_EQ(negative(tables, 1), 1);
  ASSERT_EQ(get(tables, t.data(), 8, 0), 1);
  // Entry 0 stood at 10 after the brightness, and 255 - 10 is 245.
  EXPECT_EQ(t[3 * 256 + 0], 245);
  ASSERT_EQ(freeTables(tables), 1);
  // The handle is a plain number that outlives its object, so the library has to recognise that it
  // is no longer valid.
  EXPECT_EQ(get(tables, t.data(), 8, 0), 0) << "a freed object is gone";

  // Twelve bits: 16-bit entries of 12-bit values, and a gamma that
  // brightens the middle.
  ASSERT_EQ(newTables(&tables, 12), 1);
  // 4096 entries for each of the four channels, one for each 12-bit input.
  std::vector<WORD> w(4 * 4096);
  ASSERT_EQ(getW(tables, w.data(), 12, 0), 1);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[4095], 4095);
  EXPECT_EQ(w[3 * 4096 + 2048], 2048);
  ASSERT_EQ(level(tables, 0, 255, 0, 255, 2.0, 3), 1);
  ASSERT_EQ(combine(tables, kLutoraLevels), 1);
  ASSERT_EQ(getW(tables, w.data(), 12, 0), 1);
  // 1024 is about a quarter of 4095; the square root of a quarter is a half, about 2048. The
  // tolerance of 1 leaves room for rounding.
  EXPECT_NEAR(w[3 * 4096 + 1024], 2048, 1);  // (1/4)^(1/2)
  EXPECT_EQ(freeTables(tables), 1);
}

// ---- RastilS ----

TEST_F(ScannerLibrariesTest, ScannerOnlyImageOperations) {
  auto specific = Bind<decltype(&DoIPSpecific)>("RastilS.dll", "DoIPSpecific");
  ASSERT_TRUE(specific);
  // 241: saturation -1 turns colour gray, in place (B, G, R pixels).
  std::vector<BYTE> band = {10, 200, 90, 250, 30, 60, 0, 0};  // one row of two pixels
  // Two pixels of 3 bytes make 6, and the row is padded to 8 bytes.
  ImageOpParams block{};
  block.bytesPerLine = 8;
  block.width = 2;
  block.bandLines = 1;
  // The saturation is a float at offset 4 and byte 12 receives the result, so 13 is the smallest
  // size accepted; 12 is refused at the end of the test.
  BYTE hs[13] = {};
  float saturation = -1.0f;
  std::memcpy(hs + 4, &saturation, 4);
  // A null destination makes the operation work in place on the band.
  EXPECT_EQ(specific(band.data(), nullptr, &block, kIpspHueSaturation, sizeof hs, hs), 0);
  EXPECT_EQ(hs[12], 0);
  // Gray means equal blue, green and red; which gray each pixel becomes is left open.
  EXPECT_EQ(band[0], band[1]);
  EXPECT_EQ(band[1], band[2]);
  EXPECT_EQ(band[3], band[4]);
  EXPECT_EQ(band[4], band[5]);

  // 321: the size of a turned image; at no angle the source size.
  ImageOpParams size{};
  size.width = 300;
  size.bandLines = 200;
  size.outWidth = 300;
  size.outLines = 200;
  BYTE turn[12] = {};
  // Only sizes are computed, so both image pointers may be null. The answer comes back in outWidth
  // and outLines.
  EXPECT_EQ(specific(nullptr, nullptr, &size, kIpspRotateSize, sizeof turn, turn), 0);
  EXPECT_EQ(+size.outWidth, 300u);
  EXPECT_EQ(+size.outLines, 200u);
  float angle = 5.0f;
  // The angle sits at offset 8 for this operation, while the rotation itself expects it at offset
  // 0.
  std::memcpy(turn + 8, &angle, 4);
  EXPECT_EQ(specific(nullptr, nullptr, &size, kIpspRotateSize, sizeof turn, turn), 0);
  EXPECT_GT(+size.outWidth, 0u);
  // Just the bounds are checked: a small turn must leave something and must not grow wider than
  // the source.
  EXPECT_LE(+size.outWidth, 300u);

  // Automatic levels: the band's samples stretched between the clips of
  // the block's extension, after the chain (here a mirror).
  auto process = Bind<decltype(&DoImageProcess)>("RastilS.dll", "DoImageProcess");
  ASSERT_TRUE(process);
  // Packed, because the library gets a pointer to p and finds the extension directly behind it;
  // padding before the floats would shift them.
  struct {
    ImageOpParams p;
    BYTE low, high;
    float a, b;
  } __attribute__((packed)) levels{};
  levels.p.bytesPerLine = 4;
  levels.p.width = 4;
  levels.p.bandLines = 1;
  levels.p.totalLines = 1;
  levels.p.kind = 1;
  levels.p.operation = ImageOpMirror | ImageOpAutoLevels;
  // The one row is the whole image, so a single band is first and last at once.
  levels.p.bandState = 3;
  levels.low = 50;
  levels.high = 200;
  levels.a = 1.0f;
  levels.b = 0.0f;
  BYTE gray[4] = {40, 125, 200, 250};
  BYTE stretched[4] = {};
  EXPECT_EQ(process(gray, stretched, &levels.p), 1);
  // Mirroring gives 250, 200, 125, 40. Stretching 50..200 then clips the first two to 255 and the
  // last to 0, and 125 becomes (125 - 50) * 255 / 150 = 127.5, rounded to 128.
  EXPECT_EQ(std::vector<BYTE>(stretched, stretched + 4), (std::vector<BYTE>{255, 255, 128, 0}));

  // Short parameters and unknown operations.
  EXPECT_EQ(specific(band.data(), nullptr, &block, kIpspHueSaturation, 12, hs), 11);
  // An unknown operation answers 13 and a short parameter block 11, so the two can be told apart.
  EXPECT_EQ(specific(band.data(), nullptr, &block, 999, sizeof hs, hs), 13);
}

// ---- Rastil16S ----

TEST_F(ScannerLibrariesTest, SixteenBitSamplesAreMirroredScaledTurnedAndThresholded) {
  // These signatures are written out by hand, so the compiler will not notice when an export
  // changes; they have to be kept in step with the library.
  auto mirror = Bind<ImageOpResult(WINAPI*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD)>("Rastil16S.dll",
                                                                                          "MirrorColor16");
  auto scale = Bind<ImageOpResult(WINAPI*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                           DWORD, DWORD, const BYTE*)>("Rastil16S.dll", "ScalingGray16");
  auto turn = Bind<ImageOpResult(WINAPI*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD, DWORD, float, DWORD,
                                          DWORD)>("Rastil16S.dll", "Rotation90Gray16");
  auto toBW = Bind<ImageOpResult(WINAPI*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD)>(
      "Rastil16S.dll", "GrayToBW16");
  auto invert = Bind<ImageOpResult(WINAPI*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD)>("Rastil16S.dll", "InvertImg16");
  ASSERT_TRUE(mirror && scale && turn && toBW && invert);
  // The libraries take byte pointers, so samples are copied in and out with memcpy, in the
  // machine's own byte order.
  auto words = [](std::vector<std::uint16_t> v) {
    std::vector<BYTE> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto read = [](const std::vector<BYTE>& b) {
    std::vector<std::uint16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), b.size());
    return v;
  };

  auto colour = words({1, 2, 3, 4, 5, 6});
  std::vector<BYTE> out(colour.size());
  // A row is 2 pixels of 3 samples of 2 bytes, 12 in all. The pixels swap places while the samples
  // within each keep their order.
  ASSERT_EQ(mirror(colour.data(), out.data(), 12, 2, 1, 0), ImageOpResult::NoError);
  EXPECT_EQ(read(out), (std::vector<std::uint16_t>{4, 5, 6, 1, 2, 3}));

  // A 2 x 2 gray image doubled: each sample becomes a 2 x 2 block.
  auto gray = words({100, 200, 300, 400});
  std::vector<BYTE> big(4 * 4 * 2);
  // The source rows are 4 bytes for 2 samples and the target rows 8 bytes for 4.
  ASSERT_EQ(scale(gray.data(), big.data(), 4, 2, 2, 2, 8, 4, 4, 0, 0, nullptr), ImageOpResult::NoError);
  EXPECT_EQ(read(big), (std::vector<std::uint16_t>{100, 100, 200, 200, 100, 100, 200, 200, 300, 300, 400, 400,
                                                   300, 300, 400, 400}));

  // 3 x 2 turned a quarter: 2 x 3.
  auto wide = words({1, 2, 3, 4, 5, 6});
  std::vector<BYTE> tall(2 * 3 * 2);
  ASSERT_EQ(turn(wide.data(), tall.data(), 6, 3, 2, 2, 4, 90.0f, 0, 0), ImageOpResult::NoError);
  // The turn is clockwise: the left column, read from the bottom up (4, 1), becomes the first row.
  EXPECT_EQ(read(tall), (std::vector<std::uint16_t>{4, 1, 5, 2, 6, 3}));

  // Thresholds compare the high byte in 8-bit units; inverting flips every bit.
  auto levels = words({0x1000, 0xF000, 0x7F00, 0x8000});
  BYTE bits[4] = {};
  ASSERT_EQ(toBW(levels.data(), bits, 8, 4, 1, 4, 0x80, 0), ImageOpResult::NoError);
  // The 8-bit library's convention is the reference.
  BYTE expected[4] = {};
  // These are the high bytes of the 16-bit samples. 0x7F and 0x80 lie on either side of the
  // threshold, so an error of one would show.
  const BYTE eight[4] = {0x10, 0xF0, 0x7F, 0x80};
  ASSERT_EQ(GrayToBW(eight, expected, 4, 4, 1, 4, 0x80, 0), ImageOpResult::NoError);
  // Four pixels of one bit each fit in the first byte.
  EXPECT_EQ(bits[0], expected[0]);
  std::vector<BYTE> inverted(levels.size());
  ASSERT_EQ(invert(levels.data(), inverted.data(), 8, 1, 0), ImageOpResult::NoError);
  // 0x1000 with its bits flipped is 0xEFFF.
  EXPECT_EQ(read(inverted)[0], 0xEFFF);
}

// A small-angle turn of 16-bit samples, band by band, puts every band where
// the 8-bit library puts it: the same turned size, and samples within a
// level of the 8-bit turn of the same image.
TEST_F(ScannerLibrariesTest, SixteenBitSmallTurnsKeepTheEightBitGeometry) {
  auto specific = Bind<decltype(&DoIPSpecific)>("RastilS.dll", "DoIPSpecific");
  // The 16-bit export shares the signature of the 8-bit one, so the lambdas below can drive
  // either.
  auto specific16 = Bind<decltype(&DoIPSpecific)>("Rastil16S.dll", "DoIPSpecific16");
  ASSERT_TRUE(specific && specific16);
  constexpr DWORD kW = 40, kH = 30, kBand = 10;
  constexpr float kAngle = 5.0f;
  std::vector<BYTE> eight(kW * kH), sixteen(kW * kH * 2);
  for (DWORD y = 0; y < kH; ++y) {
    for (DWORD x = 0; x < kW; ++x) {
      // The largest value is 39 * 4 + 29 * 3 = 243, so the ramp never wraps around in a byte.
      const auto v = static_cast<BYTE>(x * 4 + y * 3);
      eight[y * kW + x] = v;
      // With both bytes equal, the high byte of a 16-bit sample is the 8-bit sample itself, which
      // makes the two pages comparable.
      sixteen[(y * kW + x) * 2] = sixteen[(y * kW + x) * 2 + 1] = v;  // v x 257
    }
  }
  struct Size {
    DWORD width, height;
  };
  // Asks for the turned size with the whole image described as one band; the pages below are
  // allocated from the answer.
  auto turnedSize = [&](decltype(specific) f) {
    ImageOpParams block{};
    block.width = kW;
    block.bandLines = kH;
    block.outWidth = kW;
    block.outLines = kH;
    BYTE params[12] = {};
    std::memcpy(params + 8, &kAngle, 4);
    EXPECT_EQ(f(nullptr, nullptr, &block, kIpspRotateSize, sizeof params, params), 0);
    return Size{block.outWidth, block.outLines};
  };
  const Size size = turnedSize(specific);
  const Size size16 = turnedSize(specific16);
  ASSERT_EQ(size16.width, size.width);
  ASSERT_EQ(size16.height, size.height);
  auto turn = [&](decltype(specific) f, const std::vector<BYTE>& image, DWORD pixel) {
    // Rows are rounded up to a multiple of 4 bytes: 41 would become 44.
    const DWORD pageRow = (size.width * pixel + 3) & ~3u;
    // The 0x11 filling makes pixels that neither library writes compare equal. carry holds one
    // source row and lives outside the loop because the library keeps its state there from one
    // band to the next.
    std::vector<BYTE> page(std::size_t{pageRow} * size.height, 0x11), carry(kW * pixel);
    for (DWORD first = 0; first < kH; first += kBand) {
      ImageOpParams block{};
      block.bytesPerLine = kW * pixel;
      block.width = kW;
      block.bandLines = kBand;
      block.totalLines = kH;
      block.outBytesPerLine = pageRow;
      block.outWidth = size.width;
      block.outLines = size.height;
      // The three bands starting at 0, 10 and 20 get the states 0 (first), 1 (middle) and 2
      // (last).
      block.bandState = first == 0 ? 0 : first + kBand < kH ? 1 : 2;
      BYTE params[9] = {};
      std::memcpy(params, &kAngle, 4);
      // The parameter field has 4 bytes, so the buffer goes in as a 32-bit token instead of a
      // pointer.
      const DWORD token = TokenForPointer(carry.data());
      std::memcpy(params + 4, &token, 4);
      EXPECT_EQ(f(const_cast<BYTE*>(image.data()) + first * kW * pixel, page.data(), &block, kIpspRotationGray,
                  sizeof params, params),
                0);
      EXPECT_EQ(params[8], 0);
    }
    return page;
  };
  const std::vector<BYTE> page = turn(specific, eight, 1);
  const std::vector<BYTE> page16 = turn(specific16, sixteen, 2);
  // Must round exactly as pageRow does in the lambda, or the comparison would read the wrong
  // pixels.
  const DWORD row = (size.width + 3) & ~3u, row16 = (size.width * 2 + 3) & ~3u;
  int off = 0;
  for (DWORD y = 0; y < size.height; ++y) {
    for (DWORD x = 0; x < size.width; ++x) {
      // The high byte comes second in a little-endian sample.
      const int high = page16[y * row16 + x * 2 + 1];
      off += std::abs(high - int{page[y * row + x]}) > 1;
    }
  }
  // Only pixels on the turned image's edge may fall to either side of it.
  EXPECT_LE(off, static_cast<int>(size.width + size.height));
}

// ---- Brennas ----

int WINAPI CancelWhileReading(std::uint16_t kind, std::uint16_t) { return kind == mfp::device::kProgressReading ? 0 : 1; }

TEST_F(ScannerLibrariesTest, TheScannerDllServesTheSimulatedScanner) {
  // One export serves all commands. The block's command field selects the action, and its operands
  // carry numbers or tokens of the caller's buffers.
  auto brenna = Bind<mfp::scanner::BrennaProc>("Brennas.dll", "Brenna");
  ASSERT_TRUE(brenna);
  mfp::device::ScannerSetup setup;
  setup.config.model = "Test Model";
  setup.config.opticalDpi = 300;
  setup.config.texts[0] = "Maker";
  // Stored before the first command, as the DLL takes the scanner's description from the machine
  // and not from an argument.
  ASSERT_TRUE(mfp::device::WriteScannerSetup(setup, nullptr));

  mfp::scanner::DeviceInfoBlock info{};
  std::uint32_t zero = 0;
  // Left at command 0, which finds the scanner; the first line of the log shows it.
  ScannerCommandBlock find{};
  find.operand5 = TokenForPointer(&info);
  find.operand21 = TokenForPointer(&zero);
  ASSERT_EQ(brenna(&find), 1);
  EXPECT_STREQ(info.model, "Test Model");
  EXPECT_EQ(+info.opticalDpi, 300);
  EXPECT_STREQ(info.text38, "Maker");
  // The test sets no sample depth, so 12 comes from the defaults of the setup.
  EXPECT_EQ(+info.bitsPerSample, 12);

  // A scan of a 30 x 20 pixel area at 150 dpi: 15 x 10 rows of 48 bytes.
  mfp::scanner::ScanSetupBlock scan{};
  scan.xDpi = scan.yDpi = 150;
  scan.width = 30;
  scan.height = 20;
  scan.mode = 2;
  scan.processingBits = 8;
  scan.outputBits = 8;
  mfp::scanner::ScanLayoutBlock layout{};
  std::uint32_t visible = 1;
  ScannerCommandBlock start{};
  start.command = mfp::scanner::kStartScan;
  start.operand5 = TokenForPointer(&layout);
  start.operand13 = TokenForPointer(&scan);
  start.operand21 = TokenForPointer(&visible);
  ASSERT_EQ(brenna(&start), 1);
  EXPECT_EQ(+layout.pixelsPerLine, 15);
  // 15 pixels of 3 bytes make 45, rounded up to a multiple of 4.
  EXPECT_EQ(+layout.bytesPerRawLine, 48);
  EXPECT_EQ(+layout.value, 10);

  std::vector<std::uint8_t> spool(1000);
  mfp::scanner::ReadRequest request{200, 0, 1};
  ScannerCommandBlock read{};
  read.command = mfp::scanner::kRead;
  read.operand5 = TokenForPointer(spool.data());
  // The size of the buffer is given apart from the amount wanted, which is the 200 in the request.
  read.operand9 = static_cast<std::uint32_t>(spool.size());
  read.operand21 = TokenForPointer(&request);
  ASSERT_EQ(brenna(&read), 1);
  // 200 bytes hold 4 whole rows of 48, which is 192; the remaining 8 stay undelivered.
  EXPECT_EQ(+request.delivered, 192u) << "whole rows within what was asked";
  // The same rows as the model gives.
  mfp::device::SimulatedScanner model(setup.config);
  // A second scanner with the same configuration and area must give the same rows, so the DLL is
  // shown to pass the data through unchanged.
  mfp::device::ScanRequest r;
  r.xDpi = r.yDpi = 150;
  r.width = 30;
  r.height = 20;
  ASSERT_EQ(model.Start(r, {}, nullptr), 0u);
  std::vector<std::uint8_t> expected(1000);
  std::uint32_t delivered = 0;
  ASSERT_EQ(model.Read(expected.data(), 1000, 200, {}, &delivered), 0u);
  EXPECT_TRUE(std::equal(spool.begin(), spool.begin() + 192, expected.begin()));

  // The progress callback named in the driver parameters stops the read.
  std::uint8_t params[77] = {};
  ScannerCommandBlock get{};
  // The current parameters are fetched first, so sending them back changes the callback alone.
  get.command = mfp::scanner::kGetParameters;
  get.operand5 = TokenForPointer(params);
  ASSERT_EQ(brenna(&get), 1);
  // The function travels as a 32-bit token as well. It returns 0 for the reading stage, which asks
  // the DLL to stop, and 1 for other stages.
  DWORD callback = TokenForPointer(reinterpret_cast<const void*>(&CancelWhileReading));
  std::memcpy(params + mfp::scanner::kDebugParamCallback, &callback, 4);
  ScannerCommandBlock set{};
  set.command = mfp::scanner::kSetParameters;
  set.operand13 = TokenForPointer(params);
  ASSERT_EQ(brenna(&set), 1);
  // The block is used again, so the old status is cleared and what is found afterwards comes from
  // this read.
  read.status = 0;
  EXPECT_EQ(brenna(&read), 0);
  EXPECT_EQ(+read.status, +mfp::scanner::kStatusReadCancelled);

  // A status queued in the machine fails its command once.
  ASSERT_TRUE(mfp::device::ReadScannerSetup(&setup, nullptr));
  // The queue is indexed by command number, 6 being the end of a scan. The setup was read back
  // first so that rewriting it keeps what is stored by now.
  setup.next[6] = 0xFFFF0029u;
  ASSERT_TRUE(mfp::device::WriteScannerSetup(setup, nullptr));
  ScannerCommandBlock end{};
  end.command = mfp::scanner::kEndScan;
  EXPECT_EQ(brenna(&end), 0);
  EXPECT_EQ(+end.status, 0xFFFF0029u);
  end.status = 0;
  // The same command now succeeds, so the queued status was used up by the first attempt.
  EXPECT_EQ(brenna(&end), 1);

  std::ifstream log(mfp::device::ScannerLogFile());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // Each line starts with the command number, and the list covers the whole test in order, so
  // adding a command anywhere above means adding its line here.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0 ok", "1 ok dpi=150x150 area=0,0,30x20 light=0 mode=2 bits=8/8", "2 ok wanted=200 delivered=192",
                       "3 ok", "4 ok transfer=8388608", "2 failed 0xFFFF8001 wanted=200 delivered=192",
                       "6 failed 0xFFFF0029", "6 ok"}));
}

}  // namespace
