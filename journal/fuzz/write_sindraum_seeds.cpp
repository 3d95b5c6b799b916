// Writes the seed inputs of the Windows 2000 journal's fuzz target into a
// folder: a page of every call of the graphics journal, in portrait and
// landscape, at both resolutions, in the target's input form.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "journal/spooler2k/sindraum.h"

namespace {

using namespace mfp::journal;
using Bytes = std::vector<std::uint8_t>;

// Builds one input of the fuzz target: the settings byte, then items in the order of the calls.
// Each Item becomes one write to the job, so splitting or joining items changes what the journal
// receives per write. The methods return the object itself so that a whole drawing call can be
// chained.
class Input {
 public:
  explicit Input(std::uint8_t flags) : bytes_{flags} {}
  // The page mark is a length with no bytes behind it, so no item may have this size.
  Input& Page() { return Length(0xFFFF); }
  Input& Item(const Bytes& item) {
    Length(item.size());
    bytes_.insert(bytes_.end(), item.begin(), item.end());
    return *this;
  }
  Input& Op(std::uint8_t op) { return Item({op}); }
  template <FixedRecord T>
  Input& Block(const T& block) {
    // The bytes are taken as they lie in memory, so the layout of T is the layout of the write.
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &block, sizeof(T));
    return Item(b);
  }
  Input& Word(std::uint32_t v) { return Block(LeU32(v)); }
  const Bytes& bytes() const { return bytes_; }

 private:
  // Low byte first, as the target reads it. Only 16 bits are kept, so an item has to stay below
  // 0xFFFF bytes.
  Input& Length(std::size_t n) {
    bytes_.push_back(static_cast<std::uint8_t>(n));
    bytes_.push_back(static_cast<std::uint8_t>(n >> 8));
    return *this;
  }
  Bytes bytes_;
};

Rect32 R(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  return Rect32{LeI32(l), LeI32(t), LeI32(r), LeI32(b)};
}
ClipHeader Clip(const Rect32& bounds, std::uint8_t complexity = kClipRect) {
  ClipHeader c;
  c.bounds = bounds;
  c.complexity = complexity;
  return c;
}
// The head carries the number of entries, then each follows low byte first. An empty list still
// gives a head, with a count of 0.
Bytes Table(std::initializer_list<std::uint32_t> entries) {
  ColourTableHead head;
  head.count = static_cast<std::uint32_t>(entries.size());
  Bytes b(sizeof head);
  std::memcpy(b.data(), &head, sizeof head);
  for (std::uint32_t e : entries) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(e >> (8 * i)));
  }
  return b;
}
// Flags and point count come first, then x and y of each point in sixteenths: (100, 50) is stored
// as 1600 and 800.
Bytes PointBlock(std::uint32_t flags, std::initializer_list<std::pair<std::int32_t, std::int32_t>> points) {
  Bytes b;
  for (std::uint32_t v : {flags, static_cast<std::uint32_t>(points.size())}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (auto [x, y] : points) {
    for (std::int32_t v : {x * 16, y * 16}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    }
  }
  return b;
}

Bytes AllCalls(std::uint8_t flags) {
  Input in(flags);
  PageSetupBlock setup;
  // Bits 0 and 1 are read as the target reads them, so the setup agrees with the job's own
  // settings: flags 0x03 give 600 dpi and orientation 2. The paper stays 4961 by 7016 in landscape
  // too.
  setup.copies = 2, setup.resolution = (flags & 2) ? 600 : 300, setup.orientation = (flags & 1) ? 2 : 1;
  setup.paperWidth = (flags & 2) ? 4961 : 2480, setup.paperLength = (flags & 2) ? 7016 : 3508;
  setup.leftMm = 5, setup.topMm = 5, setup.rightMm = 5, setup.bottomMm = 5, setup.sourceOrientation = 1;
  in.Op(kJournalOpPageSetup).Block(setup).Page();
  for (std::uint8_t op : {kJournalOpImage, kJournalOpScaledImage}) {
    SurfaceBlock s;
    // Four pixels of 3 bytes make a row of 12, and four rows make the 48 bytes sent below. The two
    // clip rectangles split the 4-wide bounds into halves.
    s.width = 4, s.height = 4, s.stride = -12, s.format = kFormat24;
    ClipRectBlock rects;
    rects.count = 2;
    rects.rects[0] = R(100, 10, 102, 14);
    rects.rects[1] = R(102, 10, 104, 14);
    in.Op(op).Block(s).Block(Clip(R(100, 10, 104, 14), kClipComplex)).Item(Table({})).Block(R(100, 10, 108, 18));
    in.Block(R(0, 0, 4, 4)).Item(Bytes(48, 0x5A)).Block(rects);
  }
  {
    SurfaceBlock mono;
    // Eight pixels fit in one byte, but the stride pads each row to 4, hence the 8 bytes with 0xAA
    // and 0x55 at the row starts.
    mono.width = 8, mono.height = 2, mono.stride = 4, mono.format = kFormat1;
    in.Op(kJournalOpBrushFill).Word(0xB8B8).Word(1).Block(mono).Item({0xAA, 0, 0, 0, 0x55, 0, 0, 0});
    in.Item(Table({0x00FFFFFF, 0})).Block(R(10, 900, 200, 1000)).Block(R(0, 0, 8, 2));
    in.Block(BrushColourBlock{LeU32(0x00336699), LeU32(kClipComplex)}).Item(Bytes(40, 1));
    ClipRectBlock rects;
    rects.count = 1;
    rects.rects[0] = R(10, 900, 100, 1000);
    in.Block(rects);
  }
  in.Op(kJournalOpStroke).Block(Clip(R(0, 0, 2480, 800))).Word(0xFF);
  // The path is sent in two point blocks, with the word 1 before the first and 0 before the last.
  // The fill below does the same.
  in.Word(1).Item(PointBlock(0, {{0, 0}, {100, 50}})).Word(0).Item(PointBlock(kEndOfSubpath | kCloseFigure, {{50, 90}}));
  in.Op(kJournalOpFill).Word(0x0D0D).Block(Clip(R(0, 0, 2480, 800))).Word(0xFF00).Item(Bytes(36, 2));
  in.Word(1).Item(PointBlock(0, {{10, 10}, {60, 10}})).Word(0).Item(PointBlock(0, {{60, 60}, {10, 60}, {10, 10}}));
  {
    TextHeader header;
    header.glyphCount = 2;
    header.bounds = R(300, 100, 330, 120);
    in.Op(kJournalOpText).Word(0).Block(Clip(R(0, 0, 2480, 800))).Block(header);
    in.Block(GlyphDescriptor{LeI32(300), LeI32(115), LeI32(0), LeI32(-15), LeI32(10), LeI32(20)});
    in.Block(GlyphDescriptor{LeI32(312), LeI32(115), LeI32(0), LeI32(-15), LeI32(9), LeI32(20)});
    // Rows of 10 and of 9 pixels both need 2 bytes, so two glyphs of 20 rows take 40 + 40 = 80
    // bytes.
    in.Item(Bytes(80, 0x3C));
  }
  // Orientation and copies change between pages, so the closing page mark starts a page after
  // them.
  in.Op(kJournalOpOrientation).Item({2}).Op(kJournalOpCopies).Item({3}).Page();
  return in.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sindraum_seeds FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::create_directories(argv[1]);
  int n = 0;
  // The first four cover both orientations at both resolutions. 0x0C is a copier document in
  // reverse order, and 0x11 is landscape without the image library.
  for (std::uint8_t flags : {0x00, 0x01, 0x02, 0x03, 0x0C, 0x11}) {
    const Bytes bytes = AllCalls(flags);
    std::ofstream out(fs::path(argv[1]) / ("seed-" + std::to_string(++n)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is also caught here, since the stream is then already in a
    // failed state.
    if (!out) return 1;
  }
  std::printf("%d seeds in %s\n", n, argv[1]);
  return 0;
}
