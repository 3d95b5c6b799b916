// Sensor-seam correction: where the joints fall, how a joint is classified
// and corrected, and what stays untouched.
#include "imaging/seams.h"

#include <algorithm>

#include "imaging/common.h"
#include "imaging/tests/support.h"

namespace rastil {
namespace {

using testing::Fenced;
using Bytes = std::vector<std::uint8_t>;

std::vector<std::int32_t> Seams(std::int64_t start, std::int64_t width, DWORD dpi) {
  std::int32_t offsets[kMaxSensorSeams];
  std::uint8_t count = 0xEE;
  int found = FindSensorSeams(start, start + width - 1, dpi, offsets, &count);
  EXPECT_EQ(found, count > 0 ? 1 : 0);
  return {offsets, offsets + count};
}

TEST(FindSensorSeams, JointsInsideTheScanWindow) {
  std::vector<std::int32_t> at300, at600;
  for (int k = 0; k < 10; ++k) {
    at300.push_back(220 + 234 * k);
    at600.push_back((223 + 234 * k) * 2 - 3);
  }
  EXPECT_EQ(Seams(0, 2550, 300), at300);
  EXPECT_EQ(Seams(0, 2550, 600), at600);
  EXPECT_EQ(Seams(300, 300, 300), std::vector<std::int32_t>{154});
  EXPECT_EQ(Seams(161, 300, 300), (std::vector<std::int32_t>{59, 293}));
  EXPECT_EQ(Seams(0, 300, 150), std::vector<std::int32_t>{108});
  EXPECT_TRUE(Seams(0, 200, 300).empty());
  EXPECT_TRUE(Seams(0, 2550, 0).empty());
  EXPECT_TRUE(Seams(2400, 2000, 300).empty());  // past the last joint
  EXPECT_TRUE(Seams(0, 6, 300).empty());        // too narrow to shrink
}

// Gray neighbourhoods (rows -3 to +2, columns 0 to 7 from the joint's offset)
// built from a function of the column i and the row r.
template <class F>
std::uint8_t ClassOf(F value) {
  BYTE px[6][8];
  const BYTE* rows[6];
  for (int r = -3; r <= 2; ++r) {
    for (int i = 0; i < 8; ++i) px[r + 3][i] = ClampByte(value(i, r));
    rows[r + 3] = px[r + 3];
  }
  return ClassifySeamGray(rows);
}

// A rising (lower left to upper right) and a falling diagonal edge with a
// step of 8 at the joint.
int Rising(int i, int r) { return 10 * (i + r) + (i + r >= 4 ? 100 : 0) + (i >= 4 ? 8 : 0); }
int Falling(int i, int r) { return 10 * (i - r) + (i - r >= 4 ? 100 : 0) + (i >= 4 ? 8 : 0); }

TEST(ClassifySeam, ChoosesTheDirectionOfTheLocalStructure) {
  EXPECT_EQ(ClassOf([](int i, int) { return i < 4 ? 100 : 130; }), SeamAlongRow);
  EXPECT_EQ(ClassOf([](int i, int) { return i < 4 ? 20 : 220; }), SeamLeave);  // a step of 200
  EXPECT_EQ(ClassOf(Rising), SeamRising);
  EXPECT_EQ(ClassOf(Falling), SeamFalling);
  // Rough left side, flat below the joint: left alone.
  EXPECT_EQ(ClassOf([](int i, int r) { return r == 0 && i < 4 ? 40 * i : 100; }), SeamLeave);
  // Rough along both diagonals: left alone.
  EXPECT_EQ(ClassOf([](int i, int r) { return (i & 1) * 100 + (r & 1) * 40; }), SeamLeave);
}

// An image of `lines` rows, 150 pixels wide, pixel x of row y = value(x -
// offset, y - 3) for the joint at offset 108 (scan start 0, width 300 at 150
// dpi; at 300 dpi the same window is taken as start 0, width 150).
constexpr std::int32_t kOffset = 108;
template <class F>
Bytes Image(DWORD lines, DWORD bpl, F value) {
  Bytes img(static_cast<std::size_t>(lines) * bpl, 0);
  for (DWORD y = 0; y < lines; ++y)
    for (DWORD x = 0; x < 150; ++x)
      img[y * bpl + x] = ClampByte(value(static_cast<int>(x) - kOffset, static_cast<int>(y) - 3));
  return img;
}

TEST(EraseImageShift, FlatRowsSpreadTheStepAlongTheRow) {
  // Scan windows that put the joint at offset 108 at each resolution.
  struct Case {
    int left, right;
    DWORD dpi;
    LONG start, width;
    int want[8];
  };
  const Case cases[] = {
      {100, 130, 150, 0, 300, {100, 106, 107, 110, 120, 123, 124, 130}},  // d = 30; outer pair from 200 dpi
      {100, 130, 300, 112, 150, {105, 106, 107, 110, 120, 123, 124, 125}},
      {100, 130, 90, -150, 500, {100, 100, 107, 110, 120, 123, 130, 130}},
      {107, 100, 150, 0, 300, {107, 106, 106, 105, 102, 101, 101, 100}},  // d = -7: d/3 = -2, d/4 = d/5 = -1
      {20, 220, 150, 0, 300, {20, 20, 20, 20, 220, 220, 220, 220}},       // too large a step: left alone
  };
  for (const Case& c : cases) {
    const DWORD bpl = 152;
    Bytes img = Image(9, bpl, [&](int i, int) { return i < 4 ? c.left : c.right; });
    Fenced out(img.size(), 0xEE);
    ASSERT_EQ(EraseImageShiftGray(img.data(), out.data(), bpl, 150, 9, c.start, c.width, c.dpi),
              ImageOpResult::NoError);
    for (DWORD y = 0; y < 9; ++y)
      for (int i = 0; i < 8; ++i) {
        const int want = (y >= 3 && y <= 5) ? c.want[i] : (i < 4 ? c.left : c.right);
        EXPECT_EQ(out[y * bpl + kOffset + i], want) << c.dpi << " row " << y << " pixel " << i;
      }
    // Everything else is the copy of the source, padding included.
    for (std::size_t k = 0; k < img.size(); ++k) {
      if (k % bpl < kOffset || k % bpl >= kOffset + 8) {
        ASSERT_EQ(out[k], img[k]) << k;
      }
    }
  }
}

TEST(EraseImageShift, DiagonalEdgesSpreadTheStepAlongTheDiagonal) {
  // Seven rows: only row 3 is corrected. At 300 dpi every pair moves.
  struct Case {
    int (*value)(int, int);
    std::vector<std::pair<int, int>> changed;  // (r, i) in update order
    std::vector<int> want;
  };
  const Case cases[] = {
      {Rising, {{0, 3}, {-1, 4}, {1, 2}, {-2, 5}, {2, 1}, {-3, 6}}, {32, 36, 32, 36, 31, 37}},
      {Falling, {{-1, 3}, {0, 4}, {-2, 2}, {1, 5}, {-3, 1}, {2, 6}}, {142, 146, 142, 146, 141, 147}},
  };
  for (const Case& c : cases) {
    Bytes img = Image(7, 150, c.value);
    Bytes out = img;
    ASSERT_EQ(EraseImageShiftGray(out.data(), out.data(), 150, 150, 7, 112, 150, 300), ImageOpResult::NoError);
    Bytes want = img;
    for (std::size_t k = 0; k < c.changed.size(); ++k)
      want[(3 + c.changed[k].first) * 150 + kOffset + c.changed[k].second] = static_cast<std::uint8_t>(c.want[k]);
    EXPECT_EQ(out, want);
  }
}

TEST(EraseImageShift, ColourClassifiesOnTheFirstByteAndCorrectsEachByte) {
  const DWORD bpl = 3 * 150;
  Bytes img(9 * bpl);
  for (DWORD y = 0; y < 9; ++y)
    for (DWORD x = 0; x < 150; ++x) {
      const bool right = x >= kOffset + 4;
      img[y * bpl + 3 * x] = right ? 130 : 100;
      img[y * bpl + 3 * x + 1] = right ? 100 : 107;
      img[y * bpl + 3 * x + 2] = 90;
    }
  Fenced out(img.size());
  ASSERT_EQ(EraseImageShiftColor(img.data(), out.data(), bpl, 150, 9, 0, 300, 150), ImageOpResult::NoError);
  const int want[3][8] = {{100, 106, 107, 110, 120, 123, 124, 130},
                          {107, 106, 106, 105, 102, 101, 101, 100},
                          {90, 90, 90, 90, 90, 90, 90, 90}};
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[4 * bpl + 3 * (kOffset + i) + ch], want[ch][i]) << ch << " " << i;
}

TEST(EraseImageShift, RowsAndLimits) {
  auto step = [](int i, int) { return i < 4 ? 100 : 130; };
  // Seven rows correct row 3 only; six rows, bytes per line 24 or width 8
  // correct nothing (the copy is still made); so does a window without
  // joints or a zero resolution (of which only the low 16 bits count).
  struct Case {
    DWORD lines, bpl, width;
    LONG scanWidth;
    DWORD dpi;
    int correctedRows;
  };
  const Case cases[] = {{7, 150, 150, 300, 150, 1},     {6, 150, 150, 300, 150, 0}, {9, 150, 8, 300, 150, 0},
                        {9, 150, 150, 200, 150, 0},     {9, 150, 150, 300, 0, 0},   {9, 150, 150, 300, 0x10000, 0},
                        {9, 150, 150, 300, 0x10096, 3}};
  for (const Case& c : cases) {
    Bytes img = Image(c.lines, c.bpl, step);
    Fenced out(img.size(), 0xEE);
    ASSERT_EQ(EraseImageShiftGray(img.data(), out.data(), c.bpl, c.width, c.lines, 0, c.scanWidth, c.dpi),
              ImageOpResult::NoError);
    int rows = 0;
    for (DWORD y = 0; y < c.lines; ++y) rows += out[y * c.bpl + kOffset + 3] != 100;
    EXPECT_EQ(rows, c.correctedRows) << c.lines << " " << c.width << " " << c.dpi;
    EXPECT_TRUE(out.GuardsIntact());
  }
  Bytes tiny(24 * 9, 3);
  Fenced out(tiny.size());
  EXPECT_EQ(EraseImageShiftGray(tiny.data(), out.data(), 24, 20, 9, 0, 300, 150), ImageOpResult::NoError);
  EXPECT_EQ(out.Contents(), tiny);
  EXPECT_EQ(EraseImageShiftGray(nullptr, out.data(), 24, 20, 9, 0, 300, 150), ImageOpResult::NullPointer);
  EXPECT_EQ(EraseImageShiftColor(tiny.data(), nullptr, 24, 20, 9, 0, 300, 150), ImageOpResult::NullPointer);
}

TEST(EraseImageShift, JointsWhoseCorrectionLeavesTheRowAreLeftAlone) {
  // Start 161, width 300 at 300 dpi: joints at offsets 59 and 293 of an
  // image 300 pixels wide. The second one's outermost pair would reach
  // column 300 (the next row's first pixel), so that joint stays as it is.
  const DWORD w = 300, lines = 8;
  Bytes img(w * lines);
  for (DWORD y = 0; y < lines; ++y)
    for (DWORD x = 0; x < w; ++x) img[y * w + x] = (x >= 63 && x < 297) ? 130 : 100;
  for (DWORD y = 0; y < lines; ++y) img[y * w] = 77;  // column 0 marks each row
  Fenced out(img.size());
  ASSERT_EQ(EraseImageShiftGray(img.data(), out.data(), w, w, lines, 161, 300, 300), ImageOpResult::NoError);
  EXPECT_EQ(out[4 * w + 62], 110);  // the first joint is corrected
  for (DWORD y = 0; y < lines; ++y) {
    EXPECT_EQ(out[y * w], 77) << y;
    for (DWORD x = 293; x < w; ++x) EXPECT_EQ(out[y * w + x], img[y * w + x]) << y << " " << x;
  }
  // An image much narrower than its scan window: only joints inside it count.
  Bytes narrow(40 * 9, 120);
  Fenced out2(narrow.size());
  EXPECT_EQ(EraseImageShiftGray(narrow.data(), out2.data(), 40, 40, 9, 0, 2550, 300), ImageOpResult::NoError);
  EXPECT_EQ(out2.Contents(), narrow);
  EXPECT_TRUE(out.GuardsIntact() && out2.GuardsIntact());
}

}  // namespace
}  // namespace rastil
