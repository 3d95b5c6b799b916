// The maintenance pages of the model folder, printed by the command
// processor into complete command streams that the monitor sends to the
// device unchanged:
// - "vemocln.out", the head cleaning page: a solid bar of every ink, so that
//   each nozzle fires;
// - the alignment pages for each cartridge set ("vemoalgn.out" colour and
//   black, "vemoaln6.out" colour and photo, "vemoaln3.out" colour alone,
//   "vemoalnk.out" black alone): for each head a row of 31 numbered
//   candidate marks (the values 0 to 30 of the alignment dialog), each a
//   short vertical line over a reference line.
// All are 300 dpi plain paper pages, compressed, kept small because the
// monitor sends them in pieces of 24 bytes.
#include <cstdint>
#include <vector>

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

// Head `h` of `heads` gets the rows [h * 80, h * 80 + 64): a reference line
// and 31 candidate marks 48 pixels apart, candidate i shifted by i - 15
// pixels against the reference ticks.
std::vector<std::uint8_t> AlignmentPage(std::uint8_t planes, std::vector<int> headPlanes) {
  const int heads = static_cast<int>(headPlanes.size());
  return PrintPage(planes, heads * 80, [&](int plane, int row, std::uint32_t x) {
    const int head = row / 80, inHead = row % 80;
    if (head >= heads || plane != headPlanes[static_cast<std::size_t>(head)] || inHead >= 64) return false;
    if (inHead < 2) return x >= 40 && x < 40 + 31 * 48;  // the reference line
    if (x < 40) return false;
    const int candidate = static_cast<int>(x - 40) / 48;
    if (candidate >= 31) return false;
    const int tick = 40 + candidate * 48 + 24;
    const int mark = inHead < 32 ? tick : tick + candidate - 15;
    return static_cast<int>(x) == mark || static_cast<int>(x) == mark + 1;
  });
}

[[maybe_unused]] const bool registered = mfp::datagen::Register([] {
  return std::vector<mfp::datagen::GeneratedFile>{
      {"model", "vemocln.out", CleaningPage()},
      {"model", "vemoalgn.out", AlignmentPage(4, {3, 0})},     // black head, then the colour head (cyan)
      {"model", "vemoaln6.out", AlignmentPage(6, {5, 0, 3})},  // black, colour, photo (light cyan)
      {"model", "vemoaln3.out", AlignmentPage(3, {0, 1})},     // the colour head's cyan and magenta
      {"model", "vemoalnk.out", AlignmentPage(1, {0})},        // black alone
  };
});

}  // namespace
