// Text with the built-in font: metrics, sizes, placement and colours.
#include <gtest/gtest.h>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

TEST(GdiText, FontSizesComeFromTheRequestedHeight) {
  Canvas c(4, 4);
  struct Case {
    LONG height;
    LONG weight;
    LONG cell;
  } cases[] = {
      {0, FW_NORMAL, 13},    // the default size
      {-11, FW_NORMAL, 13},  // 8 points: character height 11
      {-12, FW_NORMAL, 13},  // 9 points rounds down to the one size that fits
      {-22, FW_BOLD, 26},   {-32, FW_NORMAL, 26}, {39, FW_NORMAL, 39}, {5, FW_NORMAL, 13},
  };
  SIZE plain{};
  GetTextExtentPoint32A(c.dc(), "Page", 4, &plain);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.height);
    HFONT f = CreateFontA(k.height, 0, 0, 0, k.weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "\xB7s\xE9 Face");
    HFONT old = SelectObject(c.dc(), f);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(c.dc(), &tm));
    EXPECT_EQ(tm.tmHeight, k.cell);
    int scale = k.cell / 13;
    EXPECT_EQ(tm.tmAscent, 10 * scale);
    EXPECT_EQ(tm.tmDescent, 3 * scale);
    EXPECT_EQ(tm.tmInternalLeading, 2 * scale);
    SIZE s{};
    GetTextExtentPoint32A(c.dc(), "Page", 4, &s);
    // Bold widens every character by one step of the scale.
    EXPECT_EQ(s.cx, plain.cx * scale + (k.weight == FW_BOLD ? 4 * scale : 0));
    EXPECT_EQ(s.cy, k.cell);
    // The face asked for is the face reported.
    char face[LF_FACESIZE];
    EXPECT_EQ(GetTextFaceA(c.dc(), sizeof face, face), 9);  // with the NUL
    EXPECT_STREQ(face, "\xB7s\xE9 Face");
    WCHAR wide[LF_FACESIZE];
    GetTextFaceW(c.dc(), LF_FACESIZE, wide);
    EXPECT_EQ(std::u16string(wide), u"\u00B7s\u00E9 Face");
    SelectObject(c.dc(), old);
    DeleteObject(f);
  }
}

TEST(GdiText, ExtentsAddUpAndAnsiMatchesWide) {
  Canvas a(60, 15), w(60, 15);
  SIZE whole{}, part{};
  GetTextExtentPoint32A(a.dc(), "50%", 3, &whole);
  GetTextExtentPoint32A(a.dc(), "50", 2, &part);
  SIZE percent{};
  GetTextExtentPoint32W(a.dc(), u"%", 1, &percent);
  EXPECT_EQ(whole.cx, part.cx + percent.cx);
  EXPECT_GT(percent.cx, 0);
  int fit = 0;
  int dx[3];
  SIZE ex{};
  ASSERT_TRUE(GetTextExtentExPointA(a.dc(), "50%", 3, part.cx, &fit, dx, &ex));
  EXPECT_EQ(fit, 2);
  EXPECT_EQ(dx[2], whole.cx);
  // Latin-1 text through the ANSI code page draws the same pixels as wide text.
  a.Fill(kWhite);
  w.Fill(kWhite);
  TextOutA(a.dc(), 1, 1, "Caf\xE9 \xC5", 6);
  TextOutW(w.dc(), 1, 1, u"Caf\u00E9 \u00C5", 6);
  EXPECT_EQ(a.Picture(kWhite), w.Picture(kWhite));
  // A character the font lacks draws a box of its own width.
  SIZE unknown{};
  GetTextExtentPoint32W(a.dc(), u"\u65B0", 1, &unknown);
  EXPECT_GT(unknown.cx, 1);
}

TEST(GdiText, BackgroundModeAndTextAlignment) {
  Canvas c(40, 20);
  c.Fill(RGB(0, 255, 0));
  SetBkColor(c.dc(), kWhite);
  SetTextColor(c.dc(), kBlack);
  SIZE s{};
  GetTextExtentPoint32A(c.dc(), "Ab", 2, &s);
  // Opaque (the default): the whole cell takes the background colour.
  TextOutA(c.dc(), 2, 3, "Ab", 2);
  EXPECT_EQ(c.Ink(RGB(0, 255, 0)), (RECT{2, 3, 2 + s.cx, 3 + s.cy}));
  // Transparent, right-aligned at the baseline: only ink, ending at x.
  c.Fill(RGB(0, 255, 0));
  SetBkMode(c.dc(), TRANSPARENT);
  SetTextAlign(c.dc(), TA_RIGHT | TA_BASELINE);
  TextOutA(c.dc(), 30, 15, "Ab", 2);
  RECT ink = c.Ink(RGB(0, 255, 0));
  EXPECT_EQ(ink.bottom, 15);     // nothing below the baseline for these letters
  EXPECT_EQ(ink.right, 30 - 1);  // each glyph is followed by one blank column
  EXPECT_EQ(ink.left, 30 - s.cx);
  EXPECT_EQ(c.At(30 - s.cx, 15 - 1), kBlack);  // 'A' stands on the baseline
}

TEST(GdiText, DrawTextCentresASingleLine) {
  Canvas c(100, 30), expected(100, 30);
  c.Fill(kWhite);
  expected.Fill(kWhite);
  SetBkMode(c.dc(), TRANSPARENT);
  SetBkMode(expected.dc(), TRANSPARENT);
  RECT r{10, 5, 91, 26};
  SIZE s{};
  GetTextExtentPoint32A(c.dc(), "62%", 3, &s);
  int h = DrawTextA(c.dc(), "62%", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  int top = (5 + 26 - s.cy) / 2;
  EXPECT_EQ(h, top - 5 + s.cy);
  TextOutA(expected.dc(), (10 + 91 - s.cx) / 2, top, "62%", 3);
  EXPECT_EQ(c.Picture(kWhite), expected.Picture(kWhite));
  // DT_CALCRECT measures without drawing.
  RECT calc{3, 4, 3, 4};
  EXPECT_EQ(DrawTextA(c.dc(), "62%", -1, &calc, DT_CALCRECT | DT_SINGLELINE), s.cy);
  EXPECT_EQ(calc, (RECT{3, 4, 3 + s.cx, 4 + s.cy}));
  EXPECT_EQ(c.Picture(kWhite), expected.Picture(kWhite));
}

TEST(GdiText, DrawTextClipsToItsRectangleUnlessTold) {
  Canvas c(60, 20);
  SetBkMode(c.dc(), TRANSPARENT);
  for (UINT extra : {0u, UINT(DT_NOCLIP)}) {
    c.Fill(kWhite);
    RECT r{5, 2, 12, 18};
    DrawTextA(c.dc(), "Wide text", -1, &r, DT_LEFT | DT_SINGLELINE | extra);
    RECT ink = c.Ink(kWhite);
    if (extra)
      EXPECT_GT(ink.right, 12);
    else
      EXPECT_LE(ink.right, 12);
  }
}

TEST(GdiText, WordBreakPrefixesAndLines) {
  Canvas c(80, 60);
  SIZE one{};
  GetTextExtentPoint32A(c.dc(), "Cancel", 6, &one);
  // Two words that do not fit one line of their width break in two.
  RECT r{0, 0, one.cx + 2, 0};
  int h = DrawTextA(c.dc(), "Cancel Print", -1, &r, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(h, 26);
  EXPECT_EQ(r.right, one.cx);
  // Explicit line breaks count as lines too.
  RECT lines{0, 0, 80, 0};
  EXPECT_EQ(DrawTextA(c.dc(), "a\r\nb\nc", -1, &lines, DT_CALCRECT), 39);
  // '&' marks an underlined letter and takes no room; "&&" is one '&'.
  RECT p{0, 0, 80, 0}, q{0, 0, 80, 0}, n{0, 0, 80, 0};
  DrawTextA(c.dc(), "&Cancel", -1, &p, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(p.right, one.cx);
  DrawTextA(c.dc(), "A&&B", -1, &q, DT_CALCRECT | DT_SINGLELINE);
  DrawTextA(c.dc(), "A&&B", -1, &n, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SIZE amp{};
  GetTextExtentPoint32A(c.dc(), "&", 1, &amp);
  EXPECT_EQ(n.right - q.right, amp.cx);
  // The underline sits in the descent, under the marked letter only.
  c.Fill(kWhite);
  SetBkMode(c.dc(), TRANSPARENT);
  RECT d{0, 0, 80, 20};
  DrawTextA(c.dc(), "&Cancel", -1, &d, DT_SINGLELINE);
  EXPECT_EQ(c.Ink(kWhite).bottom, 12);
  SIZE first{};
  GetTextExtentPoint32A(c.dc(), "C", 1, &first);
  EXPECT_EQ(c.Picture(kWhite, RECT{0, 11, 80, 12}),
            std::string(size_t(first.cx - 1), '#') + std::string(size_t(80 - first.cx + 1), '.') + "\n");
}

// The text progress bar's paint: the bar's edge splits the text into two
// complementary colours.
TEST(GdiText, ClippedHalvesOfOneTextTakeTwoColours) {
  constexpr COLORREF bar = RGB(0, 0, 255), back = kWhite, onBar = kWhite, onBack = RGB(0, 0, 255);
  Canvas c(185, 22);
  HDC dc = c.dc();
  RECT client{0, 0, 185, 22};
  int split = 185 / 2;
  RECT left{0, 0, split, 22}, right{split, 0, 185, 22};
  HBRUSH b1 = CreateSolidBrush(bar), b2 = CreateSolidBrush(back);
  FillRect(dc, &left, b1);
  FillRect(dc, &right, b2);
  SetBkMode(dc, TRANSPARENT);
  HRGN r = CreateRectRgnIndirect(&left);
  SelectClipRgn(dc, r);
  SetTextColor(dc, onBar);
  DrawTextA(dc, "50%", -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SetRectRgn(r, right.left, right.top, right.right, right.bottom);
  SelectClipRgn(dc, r);
  SetTextColor(dc, onBack);
  DrawTextA(dc, "50%", -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectClipRgn(dc, HRGN{});
  int onBarInk = 0, onBackInk = 0;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 185; ++x) {
      COLORREF p = c.At(x, y);
      if (x < split) {
        ASSERT_TRUE(p == bar || p == onBar) << x << "," << y;
        onBarInk += p == onBar;
      } else {
        ASSERT_TRUE(p == back || p == onBack) << x << "," << y;
        onBackInk += p == onBack;
      }
    }
  // Text on both sides of the edge, and the same text as one drawing.
  EXPECT_GT(onBarInk, 10);
  EXPECT_GT(onBackInk, 10);
  Canvas whole(185, 22);
  whole.Fill(kWhite);
  SetBkMode(whole.dc(), TRANSPARENT);
  DrawTextA(whole.dc(), "50%", -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  int total = 0;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 185; ++x) total += whole.At(x, y) != kWhite;
  EXPECT_EQ(onBarInk + onBackInk, total);
  DeleteObject(r);
  DeleteObject(b1);
  DeleteObject(b2);
}

}  // namespace
