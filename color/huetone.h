// Huetone: colour conversion and halftoning for the printing road.
//
// The print monitor loads the library from the model folder and binds the
// eight exports below by name. Everything is pure computation over memory
// the caller owns: no files, threads, windows, settings or process-wide
// state. Ink order throughout: 0 cyan, 1 magenta, 2 yellow, 3 black,
// 4 light cyan, 5 light magenta. Colour modes: 0 black only, 1 CMY, 2 CMYK,
// 3 six inks.
//
// The second half of this header (namespace huetone) is the colour table
// file "colorsN.lut": its layout, an unbounded directory view shared with the
// lookup export, a bounded checker and locator for callers that hold a file
// image of known length, and a writer. All of it is inline, so the print
// monitor and the data generator use it without linking the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/kernel/wintypes.h"

// Opaque per-job states; only the library looks inside.
class ColorPageContext;
class HalftonePageContext;

// ---- Colour table lookups ----

// Finds the table that `count` selectors pick in the directory that starts
// at byte 4 of a colour table file. 0: found, *offsetOut and *sizeOut hold
// its entries; 1: `count` differs from the directory's dimension count (or is
// negative); 2: a selector is below 0 or not below its dimension. Nothing is
// written unless the result is 0. The directory is trusted: check the file
// image with huetone::CheckColorTableFile first.
MFP_EXPORT std::uint8_t WINAPI lxColorGetTable2(const std::uint8_t* directory, std::int32_t* offsetOut,
                                                std::int32_t* sizeOut, const std::int32_t* selectors,
                                                std::int32_t count);
// Position and size of a table in the fixed 1,770,216-byte concatenated
// layout (see huetone::FixedLayout). 1: found; 0: a selector is out of range
// and nothing is written.
MFP_EXPORT std::uint8_t WINAPI lxColorGetTable(std::int32_t* offsetOut, std::int32_t* sizeOut, std::int32_t media,
                                               std::int32_t colorMode, std::int32_t pairSelector,
                                               std::int32_t quadSelector, std::int32_t objectTag);

// ---- Colour conversion ----

// Starts a colour conversion. `tables` is an array of three table pointers
// indexed by object tag, kept by reference: the array and the tables must
// outlive the context and stay unchanged while it lives. The six adjustments
// keep the low byte of their argument, read as signed; `planeStride` keeps
// its low 16 bits, signed. Null when memory runs out or `tables` is null.
MFP_EXPORT ColorPageContext* WINAPI lxColorStartPage(std::int32_t colorMode, const std::uint8_t* const* tables,
                                                     std::int32_t brightness, std::int32_t contrast,
                                                     std::int32_t saturation, std::int32_t redOffset,
                                                     std::int32_t greenOffset, std::int32_t blueOffset,
                                                     std::int32_t planeStride);
// Converts pixels start .. start + count - 1 (signed 16-bit) of a row of
// 4-byte pixels (blue, green, red, object tag) into ink planes: plane k,
// pixel x at planes + k * planeStride + x. Nothing else is read or written.
// Always 1.
MFP_EXPORT BOOL WINAPI lxColorConvert(ColorPageContext* context, const std::uint8_t* pixels, std::int32_t reserved1,
                                      std::int32_t reserved2, std::int32_t reserved3, std::uint8_t* planes,
                                      std::int32_t start, std::int32_t count);
// Frees the context; null is accepted.
MFP_EXPORT void WINAPI lxColorEndPage(ColorPageContext* context);

// ---- Halftoning ----

// Starts halftoning of ink planes into bit planes. Methods: 0 error
// diffusion with thresholds and noise, 1 simple error diffusion, 2 and 3
// ordered dither; dot types 0 (one size), 1 and 2 (two sizes); resolution
// kinds 0..7. `width` keeps its low 16 bits, signed, and must be a multiple
// of 8. Null when memory runs out or the combination is refused (resolution
// kinds 1 and 2 and outside 0..7, dither at kinds 3..6 or with six inks, a
// negative width or one that is no multiple of 8); a refusal first prints
// the six counters, all 0. `reserved` is not read.
//
// One context lives from this call to lxHalftoneEndPage: error lines,
// running errors and dot counters carry over every call in between. (The
// print monitor keeps one for a whole job, so error and counters run on
// across its pages and copies.) See docs/halftone.md.
MFP_EXPORT HalftonePageContext* WINAPI lxHalftoneStartPage(std::int32_t colorMode, std::int32_t method,
                                                           std::int32_t width, std::int32_t dotType,
                                                           std::int32_t resKind, const void* reserved);
// Halftones pixels start .. start + count - 1 (signed 16-bit, cut to the
// row) of row `row` (16-bit; the remainders that choose noise, dither row
// and direction are never negative). Ink plane k lies at planes + k *
// width; the renderer's bit planes, hmul * width / 8 bytes each, are
// cleared first, then dots set. A negative count converts nothing and
// leaves the error lines alone. Always 1.
MFP_EXPORT BOOL WINAPI lxHalftoneConvert(HalftonePageContext* context, const std::uint8_t* planes, std::uint8_t* bits,
                                         std::int32_t row, std::int32_t start, std::int32_t count);
// Prints the six dot counters to standard output ("\nHalftone Ccount=%d",
// then M, Y, K, c, m) and frees the context; null is accepted.
MFP_EXPORT void WINAPI lxHalftoneEndPage(HalftonePageContext* context);

// Pointer types for binding the exports by name.
using LxColorGetTable2Fn = decltype(&lxColorGetTable2);
using LxColorGetTableFn = decltype(&lxColorGetTable);
using LxColorStartPageFn = decltype(&lxColorStartPage);
using LxColorConvertFn = decltype(&lxColorConvert);
using LxColorEndPageFn = decltype(&lxColorEndPage);
using LxHalftoneStartPageFn = decltype(&lxHalftoneStartPage);
using LxHalftoneConvertFn = decltype(&lxHalftoneConvert);
using LxHalftoneEndPageFn = decltype(&lxHalftoneEndPage);

namespace huetone {

// ---- The exports a print road binds ----

// The library's file in the model folder.
inline constexpr char kLibraryFile[] = "Huetone.dll";

// The seven exports that turn a band's rows into bit planes, as whoever
// drives that road (the print monitor's band output, mfp raster) binds
// them by name.
struct RoadExports {
  LxColorGetTable2Fn colorGetTable2 = nullptr;
  LxColorStartPageFn colorStartPage = nullptr;
  LxColorConvertFn colorConvert = nullptr;
  LxColorEndPageFn colorEndPage = nullptr;
  LxHalftoneStartPageFn halftoneStartPage = nullptr;
  LxHalftoneConvertFn halftoneConvert = nullptr;
  LxHalftoneEndPageFn halftoneEndPage = nullptr;

  // Calls visit(name, member) for each export, in this order.
  template <class Visit>
  void ForEachExport(Visit&& visit) {
    visit("lxColorGetTable2", colorGetTable2);
    visit("lxColorStartPage", colorStartPage);
    visit("lxColorConvert", colorConvert);
    visit("lxColorEndPage", colorEndPage);
    visit("lxHalftoneStartPage", halftoneStartPage);
    visit("lxHalftoneConvert", halftoneConvert);
    visit("lxHalftoneEndPage", halftoneEndPage);
  }
};

// ---- Colour modes and table kinds ----

inline constexpr std::int32_t kColorModeCount = 4;
// Ink planes written per colour mode.
inline constexpr int kPlaneCount[kColorModeCount] = {1, 3, 4, 6};

// A 17 x 17 x 17 grid of ink levels per plane; planes follow one another.
// Entry (r, g, b) of a plane lies at 289 r + 17 g + b. Grid index i of a
// channel stands for the value 255 (16 - i) / 16: index 0 is full
// intensity (white), index 16 is 0.
struct ColorGrid {
  static constexpr int kSide = 17;
  static constexpr std::size_t kPlaneSize = 17 * 17 * 17;  // 4,913
  static constexpr std::size_t Index(int r, int g, int b) { return 289u * r + 17u * g + b; }
  static constexpr std::size_t Size(int planes) { return kPlaneSize * static_cast<std::size_t>(planes); }
};
// The mono table: entry i is the black level for luminance 255 - i.
inline constexpr std::size_t kMonoTableSize = 256;

// Bytes a table of colour mode `mode` must hold: 256 / 14,739 / 19,652 /
// 29,478, or 0 for a mode outside 0..3.
constexpr std::size_t TableSizeForMode(std::int32_t mode) {
  if (mode == 0) return kMonoTableSize;
  if (mode >= 1 && mode < kColorModeCount) return ColorGrid::Size(kPlaneCount[mode]);
  return 0;
}

// ---- The colour table file ----
//
//   0      4  L: length of the table directory in bytes
//   4      L  table directory
//   4 + L  .. data area: the tables, each a contiguous run of bytes
//
// Directory: n, dim[0..n-1], offset[0..D-1], size[0..D-1], with D the
// product of the dimensions; table t (row-major over the selectors, the
// last fastest) starts at data area + offset[t]. Every value is a
// little-endian 32-bit number read as signed: an extent of 2^31 or more is
// negative, so no selector is below it and the lookup says 2. (The monitor's
// interface description calls the extents unsigned; signed is what the
// format defines, and it keeps a huge extent from reaching far away.)

// The print monitor reads at most this much of the file.
inline constexpr std::size_t kMaxTableFileSize = 1048576;
// Selectors the print monitor passes: colour mode, media index, colour
// selector, resolution class, object tag.
inline constexpr std::int32_t kJobSelectorCount = 5;

inline std::int32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteLe32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

struct TableEntry {
  std::int32_t offset = 0;
  std::int32_t size = 0;
};

// Results of the lookups and of the bounded checks. 0 to 2 are the statuses
// of lxColorGetTable2.
enum class TableStatus : std::uint8_t {
  kFound = 0,
  kCountMismatch = 1,       // the directory's dimension count is not the selector count
  kSelectorOutOfRange = 2,  // a selector is below 0 or not below its dimension
  kFileTooLarge = 3,        // more than kMaxTableFileSize bytes
  kNoDirectoryLength = 4,   // shorter than the 4-byte directory length
  kDirectoryPastEnd = 5,    // 4 + L is beyond the file
  kDirectoryTooShort = 6,   // L does not hold n, the dimensions and both arrays
  kBadDimension = 7,        // a dimension is 0 or negative
  kTablePastEnd = 8,        // offset negative, or the table reaches beyond the file
  kTableTooSmall = 9,       // the size entry is below what the colour mode reads
  kUnknownColorMode = 10,   // the colour-mode selector is outside 0..3
};

inline const char* DescribeTableStatus(TableStatus status) {
  switch (status) {
    case TableStatus::kFound: return "table found";
    case TableStatus::kCountMismatch: return "the directory's dimension count differs from the selector count";
    case TableStatus::kSelectorOutOfRange: return "a selector is outside its dimension";
    case TableStatus::kFileTooLarge: return "the colour table file is larger than 1,048,576 bytes";
    case TableStatus::kNoDirectoryLength: return "the colour table file is shorter than its directory length";
    case TableStatus::kDirectoryPastEnd: return "the table directory reaches beyond the end of the file";
    case TableStatus::kDirectoryTooShort: return "the table directory is too short for its dimensions";
    case TableStatus::kBadDimension: return "a directory dimension is zero or negative";
    case TableStatus::kTablePastEnd: return "a table lies outside the file";
    case TableStatus::kTableTooSmall: return "a table is smaller than its colour mode needs";
    case TableStatus::kUnknownColorMode: return "the colour mode selector is outside 0..3";
  }
  return "unknown colour table status";
}

// A view of a directory in memory. It trusts what it reads; the bounded
// functions below establish that every position it reads lies in the file.
class TableDirectory {
 public:
  explicit TableDirectory(const std::uint8_t* start) : start_(start) {}
  std::int32_t dimensionCount() const { return ReadLe32(start_); }
  std::int32_t dimension(std::int32_t i) const { return ReadLe32(start_ + 4 + 4 * static_cast<std::ptrdiff_t>(i)); }

  // The lookup of lxColorGetTable2: status 0, 1 or 2 as described there.
  TableStatus Find(const std::int32_t* selectors, std::int32_t count, TableEntry* entry) const {
    const std::int32_t n = dimensionCount();
    if (count != n || count < 0) return TableStatus::kCountMismatch;
    for (std::int32_t i = 0; i < count; ++i) {
      if (selectors[i] < 0 || selectors[i] >= dimension(i)) return TableStatus::kSelectorOutOfRange;
    }
    // Unsigned 64-bit: a trusted but bogus directory wraps instead of
    // overflowing; a checked one (at most 1 MiB) never comes near.
    std::uint64_t table = 0;
    std::uint64_t stride = 1;
    for (std::int32_t i = count - 1; i >= 0; --i) {
      table += static_cast<std::uint64_t>(selectors[i]) * stride;
      stride *= static_cast<std::uint64_t>(dimension(i));
    }
    const std::ptrdiff_t offsets = 4 + 4 * static_cast<std::ptrdiff_t>(n);
    entry->offset = ReadLe32(start_ + offsets + static_cast<std::ptrdiff_t>(4 * table));
    entry->size = ReadLe32(start_ + offsets + static_cast<std::ptrdiff_t>(4 * stride + 4 * table));
    return TableStatus::kFound;
  }

 private:
  const std::uint8_t* start_;
};

// Checks the directory of a file image of known length: the file is at
// most kMaxTableFileSize bytes, its directory lies inside it, has
// `selectorCount` dimensions, each positive, and holds both arrays. After
// kFound, lxColorGetTable2 on file + 4 reads only inside the file.
inline TableStatus CheckColorTableFile(std::span<const std::uint8_t> file,
                                       std::int32_t selectorCount = kJobSelectorCount) {
  if (file.size() > kMaxTableFileSize) return TableStatus::kFileTooLarge;
  if (file.size() < 4) return TableStatus::kNoDirectoryLength;
  const std::int64_t length = ReadLe32(file.data());
  if (length < 0 || 4 + length > static_cast<std::int64_t>(file.size())) return TableStatus::kDirectoryPastEnd;
  if (length < 4) return TableStatus::kDirectoryTooShort;
  const TableDirectory directory(file.data() + 4);
  const std::int64_t n = directory.dimensionCount();
  if (n != selectorCount || n < 0) return TableStatus::kCountMismatch;
  if (4 + 4 * n > length) return TableStatus::kDirectoryTooShort;
  std::int64_t tables = 1;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t extent = directory.dimension(i);
    if (extent <= 0) return TableStatus::kBadDimension;
    tables *= extent;
    if (4 + 4 * n + 8 * tables > length) return TableStatus::kDirectoryTooShort;
  }
  return TableStatus::kFound;
}

// Turns an entry that the lookup found for colour mode `colorMode` into the
// table's address, when the table lies wholly inside the checked file and
// its size entry covers what the mode reads. *table is set only on kFound.
inline TableStatus LocateColorTable(std::span<const std::uint8_t> file, std::int32_t colorMode, TableEntry entry,
                                    const std::uint8_t** table) {
  const std::size_t need = TableSizeForMode(colorMode);
  if (need == 0) return TableStatus::kUnknownColorMode;
  if (file.size() < 4) return TableStatus::kNoDirectoryLength;
  const std::int64_t length = ReadLe32(file.data());
  if (length < 0 || 4 + length > static_cast<std::int64_t>(file.size())) return TableStatus::kDirectoryPastEnd;
  if (static_cast<std::size_t>(entry.size < 0 ? 0 : entry.size) < need) return TableStatus::kTableTooSmall;
  const std::int64_t dataStart = 4 + length;
  if (entry.offset < 0 ||
      dataStart + entry.offset + static_cast<std::int64_t>(need) > static_cast<std::int64_t>(file.size())) {
    return TableStatus::kTablePastEnd;
  }
  *table = file.data() + dataStart + entry.offset;
  return TableStatus::kFound;
}

// Check, lookup and locate in one: the first selector is the colour mode.
inline TableStatus FindColorTable(std::span<const std::uint8_t> file, std::span<const std::int32_t> selectors,
                                  const std::uint8_t** table, TableEntry* entry = nullptr) {
  const auto count = static_cast<std::int32_t>(selectors.size());
  if (TableStatus status = CheckColorTableFile(file, count); status != TableStatus::kFound) return status;
  TableEntry found;
  if (TableStatus status = TableDirectory(file.data() + 4).Find(selectors.data(), count, &found);
      status != TableStatus::kFound) {
    return status;
  }
  if (entry) *entry = found;
  return LocateColorTable(file, count > 0 ? selectors[0] : -1, found, table);
}

// Writes a colour table file: the directory of `dimensions` with one entry
// per table number, `padding` zero bytes after it (counted in L), then
// `data` as the data area.
inline std::vector<std::uint8_t> WriteColorTableFile(std::span<const std::int32_t> dimensions,
                                                     std::span<const TableEntry> entries,
                                                     std::span<const std::uint8_t> data, std::size_t padding = 0) {
  const std::size_t n = dimensions.size();
  const std::size_t d = entries.size();
  const std::size_t length = 4 + 4 * n + 8 * d + padding;
  std::vector<std::uint8_t> file(4 + length + data.size(), 0);
  WriteLe32(&file[0], static_cast<std::int32_t>(length));
  WriteLe32(&file[4], static_cast<std::int32_t>(n));
  for (std::size_t i = 0; i < n; ++i) WriteLe32(&file[8 + 4 * i], dimensions[i]);
  for (std::size_t t = 0; t < d; ++t) {
    WriteLe32(&file[8 + 4 * n + 4 * t], entries[t].offset);
    WriteLe32(&file[8 + 4 * n + 4 * d + 4 * t], entries[t].size);
  }
  std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(4 + length));
  return file;
}

// The headerless concatenated layout of lxColorGetTable: six mono tables,
// then 9 blocks of 4 four-plane grids (colour modes 1 and 2 share them; a
// three-ink conversion uses the first three planes), then 9 blocks of 4
// six-plane grids.
struct FixedLayout {
  static constexpr std::int32_t kFourPlaneStart = 1536;
  static constexpr std::int32_t kSixPlaneStart = 709008;
  static constexpr std::int32_t kTotalSize = 1770216;
};

}  // namespace huetone
