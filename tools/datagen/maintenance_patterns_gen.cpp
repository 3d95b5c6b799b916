// The maintenance pages of the model folder, printed by the command
// processor into complete command streams that the monitor sends to the
// device unchanged:
// - "vemocln.out", the head cleaning page: a solid bar of every ink, so that
//   each nozzle fires;
// - the alignment pages for each cartridge set ("vemoalgn.out" colour and
//   black, "vemoaln6.out" colour and photo, "vemoaln3.out" colour alone,
//   "vemoalnk.out" black alone): for each value the dialog asks for, its
//   letter and its numbered candidate marks (AlignmentPage below).
// All are 300 dpi plain paper pages, compressed, kept small because the
// monitor sends them in pieces of 24 bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outside/driver98/font.h"
#include "printcmd/page_engine.h"
#include "printcmd/vemodpp.h"
#include "tools/datagen/registry.h"

namespace {

using mfp::vemodpp::FCJobContext;

constexpr std::uint16_t kRowWidth = 1600;      // pixels at 300 dpi, a multiple of 16
constexpr std::uint32_t kRowBytes = kRowWidth / 8;

// One page of `planes` planes; `dot(plane, row, column)` says where ink goes.
template <class Dot>
std::vector<std::uint8_t> PrintPage(std::uint8_t planes, int rows, Dot dot) {
  FCJobContext c{};
  c.planeCount = planes;
  c.planeVariant = 1;
  c.resolutionCode = 0;
  c.passHint = 1;
  c.keepMono = 1;
  c.compression = 1;
  c.alignA = c.alignC = c.alignD = 15;
  c.alignB = 8;
  c.leftMargin = 48;
  c.topMargin = 48;
  c.rowWidth = kRowWidth;
  c.ioMode = 16;
  c.writeHandle = c.readHandle = c.debugHandle = INVALID_HANDLE_VALUE;
  std::vector<std::uint8_t> stream;
  if (mfp::vemodpp::FCStartDoc(&c) != 1) return stream;
  mfp::vemodpp::FCSetOutputSink(c, [&](std::span<const std::uint8_t> bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    return true;
  });
  bool ok = mfp::vemodpp::FCStartPage(&c) == 1;
  std::vector<std::uint8_t> row(kRowBytes * planes);
  for (int r = 0; ok && r < rows; ++r) {
    std::fill(row.begin(), row.end(), 0);
    for (std::uint8_t p = 0; p < planes; ++p)
      for (std::uint32_t x = 0; x < kRowWidth; ++x)
        if (dot(p, r, x)) row[p * kRowBytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    ok = mfp::vemodpp::FCOutputStrip(&c, row.data(), r, 0, static_cast<INT>(kRowBytes)) == mfp::vemodpp::kStripStored;
  }
  ok = ok && mfp::vemodpp::FCEndPage(&c) == 1;
  mfp::vemodpp::FCEndDoc(&c);
  if (!ok) stream.clear();
  return stream;
}

// Planes in the command processor's order: C, M, Y, then K for four planes,
// C, M, Y, light cyan, light magenta, K for six; one plane is K.
std::vector<std::uint8_t> CleaningPage() {
  constexpr int kBar = 48;
  return PrintPage(4, 4 * kBar, [](int plane, int row, std::uint32_t) { return row / kBar == plane; });
}

// The ink of a page, plane by plane, as the alignment page draws it.
class Canvas {
 public:
  Canvas(int planes, int rows) : rows_(rows), ink_(static_cast<std::size_t>(planes) * rows * kRowWidth, 0) {}
  void Set(int plane, int row, int x) {
    if (row < 0 || row >= rows_ || x < 0 || x >= static_cast<int>(kRowWidth)) return;
    ink_[(static_cast<std::size_t>(plane) * rows_ + row) * kRowWidth + x] = 1;
  }
  void Fill(int plane, int left, int top, int width, int height) {
    for (int r = top; r < top + height; ++r)
      for (int x = left; x < left + width; ++x) Set(plane, r, x);
  }
  // Text in the driver's device font, each dot of its design `scale` pixels.
  void Text(int plane, int left, int top, std::string_view text, int scale) {
    using Font = mfp::outside::driver98::BuiltInFont;
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (int row = 0; row < Font::kBaseHeight; ++row)
        for (int column = 0; column < Font::kBaseWidth; ++column)
          if (Font::Ink(static_cast<unsigned char>(text[i]), column, row))
            Fill(plane, left + (static_cast<int>(i) * Font::kBaseWidth + column) * scale, top + row * scale, scale,
                 scale);
    }
  }
  bool Ink(int plane, int row, std::uint32_t x) const {
    return ink_[(static_cast<std::size_t>(plane) * rows_ + row) * kRowWidth + x] != 0;
  }
  int rows() const { return rows_; }

 private:
  int rows_;
  std::vector<std::uint8_t> ink_;
};

// One value of the alignment dialog: its letter, its candidates (the
// dialog's range) and the head planes its marks compare.
struct AlignmentValue {
  char letter;
  int candidates;       // 31 (0 to 30), or 16 for the vertical B (0 to 15)
  int reference, mark;  // planes of the reference ticks and of the candidate marks
};

// Each value a block of 120 rows: its letter, then its candidates, each
// numbered below, a reference tick above and the candidate's mark below it,
// the mark shifted by the candidate less the centre (15, or 8 for B):
// across for the horizontal and bidirectional values, down for B. The
// candidate whose mark continues its tick is the one to choose.
std::vector<std::uint8_t> AlignmentPage(std::uint8_t planes, int textPlane, std::vector<AlignmentValue> values) {
  constexpr int kBlock = 120, kPitch = 46, kFirst = 80;
  Canvas canvas(planes, static_cast<int>(values.size()) * kBlock);
  for (std::size_t v = 0; v < values.size(); ++v) {
    const AlignmentValue& value = values[v];
    const int top = static_cast<int>(v) * kBlock;
    canvas.Text(textPlane, 8, top + 8, std::string(1, value.letter), 4);
    const bool vertical = value.letter == 'B';
    const int centre = vertical ? 8 : 15;
    for (int i = 0; i < value.candidates; ++i) {
      const int x = kFirst + i * kPitch;
      const int shift = i - centre;
      if (vertical) {
        canvas.Fill(value.reference, x, top + 30, 16, 2);
        canvas.Fill(value.mark, x + 16, top + 30 + shift, 16, 2);
      } else {
        canvas.Fill(value.reference, x + 15, top + 4, 2, 32);
        canvas.Fill(value.mark, x + 15 + shift, top + 36, 2, 32);
      }
      const std::string number = std::to_string(i);
      canvas.Text(textPlane, x + 16 - static_cast<int>(number.size()) * 6, top + 78, number, 2);
    }
  }
  return PrintPage(planes, canvas.rows(),
                   [&](int plane, int row, std::uint32_t x) { return canvas.Ink(plane, row, x); });
}

// The values of each cartridge set's page (the dialog that follows shows
// them): colour and black A, B, C, D, H; colour and photo the same with
// the photo head's K; the colour cartridge alone D, the black alone C.
std::vector<std::uint8_t> ColourAndBlackPage(std::uint8_t planes, int black) {
  return AlignmentPage(planes, black,
                       {{'A', 31, black, 0}, {'B', 16, black, 0}, {'C', 31, black, black}, {'D', 31, 0, 0},
                        {'H', 31, black, 0}});
}

[[maybe_unused]] const bool registeredMaintenancePatterns = mfp::datagen::Register([] {
  return std::vector<mfp::datagen::GeneratedFile>{
      {"model", "vemocln.out", CleaningPage()},
      {"model", "vemoalgn.out", ColourAndBlackPage(4, 3)},                    // K is plane 3
      {"model", "vemoaln6.out", ColourAndBlackPage(6, 5)},                    // the photo head's K is plane 5
      {"model", "vemoaln3.out", AlignmentPage(3, 0, {{'D', 31, 0, 1}})},      // cyan against magenta
      {"model", "vemoalnk.out", AlignmentPage(1, 0, {{'C', 31, 0, 0}})},      // black alone
  };
});

}  // namespace
