// Tintra9: RGB to four ink bytes through one 9 x 9 x 9 grid read from the
// system folder.
//
// The library holds a single grid per process. RGB2CMYK_table loads one of
// eighteen grid files chosen by colour style and media, RGB2CMYK_data
// interpolates any number of colours through it, and freeRGB2CMYK_table
// releases it; after that, loads and conversions do nothing (a conversion
// gives 0) and a second free is harmless. The grid is all zero until the
// first load succeeds. A load must not run while another thread converts.
//
// The second half (namespace tintra9) is the grid file: its layout, names,
// reader, writer and the conversion rule, inline so that the data generator
// and the tests use them without loading the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/kernel/wintypes.h"

// Each argument is a 32-bit value of which only the low 8 bits count.
// Loads grid file style * 6 + media (style 0..2, media 0..5) from the system
// folder. Nothing changes when the pair names no file, the file does not
// open, or it is shorter than a whole grid (GetLastError then gives
// ERROR_BAD_FORMAT); a longer file's first 2,916 bytes are the grid.
MFP_EXPORT void RGB2CMYK_table(std::uint32_t style, std::uint32_t media);
// Four interpolated bytes, byte k from byte k of the grid entries.
MFP_EXPORT std::uint32_t RGB2CMYK_data(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
MFP_EXPORT void freeRGB2CMYK_table();

using Rgb2CmykTableFn = void (*)(std::uint32_t, std::uint32_t);
using Rgb2CmykDataFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
using FreeRgb2CmykTableFn = void (*)();

namespace tintra9 {

// Node i of an axis stands for the channel value 32 i; node 8 for 256.
inline constexpr int kNodes = 9;
inline constexpr std::size_t kEntryCount = kNodes * kNodes * kNodes;
inline constexpr std::size_t kGridFileSize = 4 * kEntryCount;  // 2,916; no header, nothing after
inline constexpr std::uint32_t kStyleCount = 3;
inline constexpr std::uint32_t kMediaCount = 6;

// The grid, entry (r, g, b) at r * 81 + g * 9 + b; the four bytes of an
// entry are independent values.
using CmykGrid = std::array<std::uint32_t, kEntryCount>;
static_assert(sizeof(CmykGrid) == kGridFileSize);

constexpr std::size_t EntryIndex(int r, int g, int b) {
  return static_cast<std::size_t>(r * kNodes * kNodes + g * kNodes + b);
}

// The file name of a style and media, or null when the pair names none.
inline const char* GridFileName(std::uint32_t style, std::uint32_t media) {
  static constexpr const char* kNames[kStyleCount][kMediaCount] = {
      {"CMY_vid_pln.dat", "CMY_vid_cot.dat", "CMY_vid_pho.dat", "CMY_vid_trn.dat", "CMY_vid_iro.dat",
       "CMY_vid_cad.dat"},
      {"RGB2CMYK9.dat", "CMY_nat_cot.dat", "CMY_nat_pho.dat", "CMY_nat_trn.dat", "CMY_nat_iro.dat",
       "CMY_nat_cad.dat"},
      {"CMY_blk_pln.dat", "CMY_blk_cot.dat", "CMY_blk_pho.dat", "CMY_blk_trn.dat", "CMY_blk_iro.dat",
       "CMY_blk_cad.dat"},
  };
  if (style >= kStyleCount || media >= kMediaCount) return nullptr;
  return kNames[style][media];
}

// Reads a grid file image into `grid`. A file shorter than a whole grid is
// refused and `grid` is left as it was; bytes past the grid are ignored.
inline bool ReadGridFile(std::span<const std::uint8_t> file, CmykGrid& grid) {
  if (file.size() < kGridFileSize) return false;
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    const std::uint8_t* p = file.data() + 4 * i;
    grid[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
              std::uint32_t{p[3]} << 24;
  }
  return true;
}

inline std::vector<std::uint8_t> WriteGridFile(const CmykGrid& grid) {
  std::vector<std::uint8_t> file(kGridFileSize);
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    for (int k = 0; k < 4; ++k) file[4 * i + k] = static_cast<std::uint8_t>(grid[i] >> (8 * k));
  }
  return file;
}

// The conversion: per channel, cell = v / 32 and fraction f = v % 32. In each
// red layer the green-blue square is split along its diagonal (the lower
// triangle when fb < fg) and a plane value in 1/32 steps is taken from the
// triangle's three corners; the two layers are then blended by the red
// fraction. Per byte, with L and U the lower and upper plane values, the
// result is (fr * (U - L) >> 10) + (L >> 5) with floor shifts: at least -1,
// at most 255; -1 becomes 0.
//
// A plane value is written with the three corner weights, all at least 0
// and adding up to 32: far * P11 + (near - far) * Pm + (32 - near) * P00,
// with Pm the triangle's middle corner, so it stays within 0..8,160 and
// both layers' four bytes fit one vector of 16-bit lanes. fr * (U - L)
// reaches +-252,960; its floor over 1,024 is the high half of
// (U - L) * (fr * 64), exact in 16-bit lanes.
inline std::uint32_t Convert(const CmykGrid& grid, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  const int r = static_cast<int>(red & 0xFF), g = static_cast<int>(green & 0xFF), b = static_cast<int>(blue & 0xFF);
  const int fr = r & 31, fg = g & 31, fb = b & 31;
  const std::size_t base = EntryIndex(r >> 5, g >> 5, b >> 5);
  constexpr std::size_t kRed = kNodes * kNodes, kGreen = kNodes, kBlue = 1;
  const bool lower = fb < fg;
  const std::size_t middle = lower ? kGreen : kBlue;
  const int far = lower ? fb : fg;   // weight of corner (1, 1)
  const int near = lower ? fg : fb;  // far + weight of the middle corner
  const std::uint32_t l00 = grid[base], lm = grid[base + middle], l11 = grid[base + kGreen + kBlue];
  const std::uint32_t u00 = grid[base + kRed], um = grid[base + kRed + middle],
                      u11 = grid[base + kRed + kGreen + kBlue];
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Lanes 0..3: the lower layer's bytes; lanes 4..7: the upper layer's.
  const auto lanes = [zero](std::uint32_t low, std::uint32_t high) {
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(std::uint64_t{high} << 32 | low)), zero);
  };
  const __m128i plane = _mm_add_epi16(
      _mm_add_epi16(_mm_mullo_epi16(lanes(l11, u11), _mm_set1_epi16(static_cast<short>(far))),
                    _mm_mullo_epi16(lanes(lm, um), _mm_set1_epi16(static_cast<short>(near - far)))),
      _mm_mullo_epi16(lanes(l00, u00), _mm_set1_epi16(static_cast<short>(32 - near))));
  const __m128i rise = _mm_mulhi_epi16(_mm_sub_epi16(_mm_srli_si128(plane, 8), plane),
                                       _mm_set1_epi16(static_cast<short>(fr << 6)));
  const __m128i value = _mm_max_epi16(_mm_add_epi16(rise, _mm_srai_epi16(plane, 5)), zero);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(value, value)));
#else
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto at = [shift](std::uint32_t entry) { return static_cast<int>((entry >> shift) & 0xFF); };
    const int low = far * at(l11) + (near - far) * at(lm) + (32 - near) * at(l00);
    const int high = far * at(u11) + (near - far) * at(um) + (32 - near) * at(u00);
    const int value = ((fr * (high - low)) >> 10) + (low >> 5);
    if (value > 0) result |= static_cast<std::uint32_t>(value) << shift;
  }
  return result;
#endif
}

}  // namespace tintra9
