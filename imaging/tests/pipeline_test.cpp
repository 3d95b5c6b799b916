// The band pipeline: the record, the worked examples, bands against one
// band in both directions with GetExtraLineNum-consistent sizes, placement
// of bottom-up bands, and the faults it guards against.
#include "imaging/tests/band_support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::Bytes;
using testing::Fenced;
using testing::RandomImage;

ImageOpParams Params(BYTE kind, WORD op, DWORD bpl, DWORD width, DWORD total) {
  ImageOpParams p{};
  p.bytesPerLine = bpl;
  p.width = width;
  p.totalLines = total;
  p.targetWidth = width;
  p.targetHeight = total - static_cast<DWORD>(GetExtraLineNum(op));
  p.kind = kind;
  p.operation = op;
  p.blurKind = 2;
  p.sharpenLevel = 1;
  p.unsharpLevel = 40;
  p.makeClearLevel = 7;
  p.lpi = 150;
  p.resolution1 = 600;
  p.resolution2 = 400;
  p.threshold = 128;
  return p;
}

// The data source's road: bands of the given sizes, each processed in its
// own buffer (src = dst, as the data source does), outputs gathered in
// processing order; every band's output fields recorded.
struct Outputs {
  Bytes rows;  // the pixel bytes of the output rows in processing order
  std::vector<DWORD> outLines;
  std::vector<BYTE> states;
  DWORD outBpl = 0;
};

Outputs Process(ImageOpParams p, const Bytes& image, const std::vector<DWORD>& bands, DWORD capacityRows) {
  Outputs run;
  const DWORD total = p.totalLines;
  const bool up = p.direction == 1;
  DWORD done = 0;
  p.bandState = 0;
  for (DWORD lines : bands) {
    p.bandLines = lines;
    // The band as scanned, in processing order, laid out in memory by the
    // direction; the buffer holds the largest output too.
    const std::size_t bytes = static_cast<std::size_t>(capacityRows) * std::max(p.bytesPerLine, 4 * p.targetWidth);
    Fenced buffer(bytes, 0);
    for (DWORD r = 0; r < lines; ++r) {
      const DWORD mem = up ? lines - 1 - r : r;
      std::memcpy(buffer.data() + static_cast<std::size_t>(mem) * p.bytesPerLine,
                  image.data() + static_cast<std::size_t>(done + r) * p.bytesPerLine, p.bytesPerLine);
    }
    // Top-down bands are processed in place; bottom-up ones go into an
    // area of their own given by its last byte, as a bitmap is filled
    // from its end.
    Fenced area(bytes, 0);
    BYTE* src = up ? buffer.data() + static_cast<std::size_t>(lines) * p.bytesPerLine - 1 : buffer.data();
    EXPECT_EQ(DoImageProcess(src, up ? area.data() + bytes - 1 : buffer.data(), &p), 1);
    EXPECT_TRUE(buffer.GuardsIntact() && area.GuardsIntact());
    const BYTE* first = up ? area.data() + bytes - static_cast<std::size_t>(p.outLines) * p.outBytesPerLine
                           : buffer.data();
    // Padding is the filters' to leave, so only pixel bytes are compared.
    const bool oneBit = p.kind == 0 || (p.kind == 1 && (p.operation & (ImageOpToBW | ImageOpHalftone)));
    const DWORD span = oneBit ? (p.outWidth + 7) / 8 : p.outWidth * (p.kind == 2 ? 3 : 1);
    for (DWORD r = 0; r < p.outLines; ++r) {
      const DWORD mem = up ? p.outLines - 1 - r : r;
      const BYTE* row = first + static_cast<std::size_t>(mem) * p.outBytesPerLine;
      run.rows.insert(run.rows.end(), row, row + span);
    }
    run.outLines.push_back(p.outLines);
    run.states.push_back(p.bandState);
    run.outBpl = p.outBytesPerLine;
    done += lines;
    if (p.bandState == 0) p.bandState = 1;
  }
  EXPECT_EQ(done, total);
  return run;
}

TEST(ImageOpParams, KeepsItsLayout) {
  EXPECT_EQ(sizeof(ImageOpParams), 52u);
  EXPECT_EQ(offsetof(ImageOpParams, totalLines), 0x0Cu);
  EXPECT_EQ(offsetof(ImageOpParams, targetHeight), 0x20u);
  EXPECT_EQ(offsetof(ImageOpParams, direction), 0x25u);
  EXPECT_EQ(offsetof(ImageOpParams, threshold), 0x29u);
  EXPECT_EQ(offsetof(ImageOpParams, makeClearLevel), 0x2Eu);
}

TEST(DoImageProcess, NothingSelectedUnknownBitsAndKinds) {
  Bytes band = RandomImage(12, 4, 1), out(48, 0xEE);
  ImageOpParams p = Params(1, 0, 12, 12, 40);
  p.bandLines = 4;
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 0);
  EXPECT_EQ(p.outBytesPerLine, 12u);
  EXPECT_EQ(p.outLines, 4u);
  EXPECT_EQ(out, Bytes(48, 0xEE));
  for (auto [kind, op] : {std::pair<BYTE, WORD>{1, 0x0800}, {2, 0x0040}, {0, 0x0004}, {1, ImageOpAutoLevels}}) {
    p = Params(kind, op, 12, kind == 2 ? 4 : 12, 4);
    p.bandLines = 4;
    out.assign(48, 0xEE);
    EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 1) << +kind << " " << op;
    EXPECT_EQ(out, band);
    EXPECT_EQ(p.totalLines, 4u);  // nothing held back
    EXPECT_EQ(p.bandState, 3);
  }
  p = Params(3, 0x1, 12, 12, 4);
  p.bandLines = 4;
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 13);
  EXPECT_EQ(p.bandState, 0);
  EXPECT_EQ(p.totalLines, 4u);
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), nullptr), 11);
}

TEST(DoImageProcess, BlurAndDescreenInThreeBands) {
  const DWORD w = 20;
  Bytes image = RandomImage(w, 300, 2);
  ImageOpParams p = Params(1, ImageOpBlur | ImageOpDescreen, w, w, 300);
  Outputs run = Process(p, image, {100, 100, 100}, 100);
  EXPECT_EQ(run.outLines, (std::vector<DWORD>{97, 100, 100}));
  EXPECT_EQ(run.states, (std::vector<BYTE>{0, 1, 2}));
  // One band of the whole image: marked only, 297 rows, the same rows.
  Outputs whole = Process(p, image, {300}, 300);
  EXPECT_EQ(whole.outLines, (std::vector<DWORD>{297}));
  EXPECT_EQ(whole.states, (std::vector<BYTE>{3}));
  EXPECT_EQ(whole.rows, run.rows);
  // The history went with the last band: a following band has no image.
  Bytes band(w * 10);
  p.bandState = 1;
  p.bandLines = 10;
  EXPECT_EQ(DoImageProcess(band.data(), band.data(), &p), 10);
}

TEST(DoImageProcess, BandsMatchOneBandInBothDirections) {
  struct Chain {
    BYTE kind;
    WORD op;
    DWORD width, targetWidth;
  };
  const Chain chains[] = {
      {1, ImageOpMedian | ImageOpDescreen | ImageOpUnsharpMask | ImageOpScaling, 37, 53},
      {2, ImageOpInvert | ImageOpDescreen | ImageOpSharpen | ImageOpScaling, 21, 15},
      {2, 0x7FF & ~ImageOpScaling, 17, 17},
      {1, ImageOpMirror | ImageOpBlur | ImageOpMakeClear | ImageOpScaling | ImageOpToBW, 30, 45},
      {0, ImageOpInvert | ImageOpMirror, 40, 40},
  };
  for (const Chain& c : chains) {
    const int b = c.kind == 2 ? 3 : 1;
    const DWORD bpl = c.kind == 0 ? 8 : c.width * b + 1, total = 61;
    Bytes image = RandomImage(bpl, total, c.op);
    for (BYTE dir : {0, 1}) {
      ImageOpParams p = Params(c.kind, c.op, bpl, c.width, total);
      p.direction = dir;
      p.targetWidth = c.targetWidth;
      Outputs whole = Process(p, image, {total}, total);
      Outputs banded = Process(p, image, {7, 13, 1, 20, 20}, 20);
      EXPECT_EQ(banded.rows, whole.rows) << "op " << c.op << " dir " << +dir;
      DWORD sum = 0;
      for (DWORD n : banded.outLines) sum += n;
      EXPECT_EQ(sum, total - static_cast<DWORD>(c.kind == 0 ? 0 : GetExtraLineNum(c.op)));
      EXPECT_EQ(banded.states.back(), 2);
    }
  }
}

TEST(DoImageProcess, UnscaledScalingAndOneBitRows) {
  // Scaling to the same size copies the rows into aligned ones.
  const DWORD w = 10, total = 12;
  Bytes image = RandomImage(w, total, 3);
  ImageOpParams p = Params(1, ImageOpSharpen | ImageOpScaling, w, w, total);
  Outputs run = Process(p, image, {12}, 12);
  EXPECT_EQ(run.outBpl, 12u);
  EXPECT_EQ(run.outLines.front(), 11u);
  // Scaled, then to black-and-white: 1-bit rows of ((TW + 31) / 8) & ~3.
  p = Params(1, ImageOpScaling | ImageOpToBW, w, w, total);
  p.targetWidth = 70;
  p.targetHeight = 24;
  run = Process(p, image, {5, 7}, 24);
  EXPECT_EQ(run.outBpl, 12u);
  EXPECT_EQ(run.outLines, (std::vector<DWORD>{10, 14}));
  // Both 1-bit conversions: only the threshold runs.
  p = Params(1, ImageOpToBW | ImageOpHalftone, w, w, total);
  Outputs both = Process(p, image, {12}, 12);
  p.operation = ImageOpToBW;
  EXPECT_EQ(both.rows, Process(p, image, {12}, 12).rows);
}

TEST(DoImageProcess, BottomUpBandsArePlacedFromTheirLastBytes) {
  // L = 10, B = 100; an output of 12 rows of 104 bytes ends at the caller's
  // last byte: nothing is written below first + 1248 - 1248 or above it.
  Bytes image = RandomImage(100, 10, 4);
  Fenced area(1248, 0xEE), band(1000);
  std::memcpy(band.data(), image.data(), 1000);
  ImageOpParams p = Params(1, ImageOpScaling, 100, 100, 10);
  p.targetWidth = 104;
  p.targetHeight = 12;
  p.direction = 1;
  p.bandLines = 10;
  ASSERT_EQ(DoImageProcess(band.data() + 999, area.data() + 1247, &p), 1);
  EXPECT_EQ(p.outLines, 12u);
  EXPECT_EQ(p.outBytesPerLine, 104u);
  EXPECT_TRUE(area.GuardsIntact() && band.GuardsIntact());
  EXPECT_NE(area[0], 0xEE);
  EXPECT_NE(area[1247 - 3], 0xEE);
  // Black-and-white images with filter bits: nothing is held back, and
  // the L rows fill exactly the area.
  Fenced bw(80, 0xEE), bwBand(80, 0x0F);
  p = Params(0, ImageOpInvert | ImageOpBlur, 8, 64, 10);
  p.direction = 1;
  p.bandLines = 10;
  ASSERT_EQ(DoImageProcess(bwBand.data() + 79, bw.data() + 79, &p), 1);
  EXPECT_EQ(p.totalLines, 10u);
  EXPECT_EQ(p.outLines, 10u);
  EXPECT_EQ(bw.Contents(), Bytes(80, 0xF0));
  EXPECT_TRUE(bw.GuardsIntact());
}

TEST(DoImageProcess, FirstBandsShorterThanTheRowsHeldBack) {
  // Median + descreen + blur hold back 4 rows; a first band of 3 rows
  // delivers none, and the image still comes out whole and right.
  const DWORD w = 9, total = 30;
  Bytes image = RandomImage(w, total, 5);
  for (BYTE dir : {0, 1}) {
    ImageOpParams p = Params(1, ImageOpMedian | ImageOpDescreen | ImageOpBlur, w, w, total);
    p.direction = dir;
    Outputs banded = Process(p, image, {3, 1, 10, 16}, 16);
    Outputs whole = Process(p, image, {total}, total);
    EXPECT_EQ(banded.outLines.front(), 0u);
    EXPECT_EQ(banded.rows, whole.rows);
    EXPECT_EQ(banded.states.back(), 2);
  }
}

TEST(DoImageProcess, RefusesWhatItCannotProcess) {
  Bytes band = RandomImage(8, 4, 6), out(32, 0xEE);
  // No more rows than the filters hold back.
  ImageOpParams p = Params(1, ImageOpDescreen | ImageOpBlur, 8, 8, 3);
  p.bandLines = 4;
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 9);
  EXPECT_EQ(p.totalLines, 3u);
  // Scaling to nothing.
  p = Params(1, ImageOpScaling, 8, 8, 4);
  p.targetHeight = 0;
  p.bandLines = 4;
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 9);
  // A following band with no image started, or of another row length.
  p = Params(1, ImageOpBlur, 8, 8, 40);
  p.bandLines = 4;
  p.bandState = 1;
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 10);
  p.bandState = 0;
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 1);
  p.bytesPerLine = 4;
  p.bandState = 1;
  out.assign(32, 0xEE);
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 10);
  EXPECT_EQ(out, Bytes(32, 0xEE));
  // No memory for the history block: nothing changes.
  p = Params(2, ImageOpMedian, 12, 4, 40);
  p.bandLines = 2;
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 10);
  EXPECT_EQ(p.totalLines, 40u);
  // A step that fails is reported; the band is not called done.
  mfp::platform::FailAllocationsAfter(1);
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), &p), 10);
  mfp::platform::FailAllocationsAfter(-1);
  EXPECT_EQ(DoImageProcess(band.data(), out.data(), nullptr), 11);
  p.bandState = 0;
  EXPECT_EQ(DoImageProcess(nullptr, out.data(), &p), 11);
}

}  // namespace
}  // namespace rastil
