// The glyph row loops with AVX2 (128-bit steps): the same pixels and tags
// as the plain loops. A step takes 16 pixels; a row that is not a multiple
// of 16 ends with a step over its last 16 pixels, some of which the step
// before has done: that step's result is the same, (d | m) & c of the
// pixel as it was, and so is a tag set again. The last step's pixels are
// read before the first step writes any, since a read of bytes that a
// store just before wrote in part waits for that store to finish.
//
// The shared header is read with AVX turned off: the inline helpers it
// defines and this file emits are then baseline code, so whichever copy the
// linker keeps runs on every processor.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include "monitor/glyph_rows.h"
MFP_BASELINE_CODE_END

#include <immintrin.h>

#include <cstddef>

namespace mfp::monitor {
namespace {

constexpr int kBlock = 16;

__m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void DrawInk(const GlyphRows& g, const GlyphColours& colours, std::uint8_t tag) {
  // A pixel is ink when its byte differs from 0, or equals 255.
  const __m128i zero = _mm_setzero_si128();
  const __m128i key = colours.blankByte == 0 ? zero : _mm_set1_epi8(-1);
  const __m128i flip = colours.blankByte == 0 ? _mm_set1_epi8(-1) : zero;
  const __m128i tagged = _mm_set1_epi8(static_cast<char>(tag));
  // The 48 bytes of 16 pixels in three vectors: which pixel's flag each
  // byte takes, and the colour bytes.
  const __m128i spread[3] = {
      _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
      _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
      _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
  const __m128i text[3] = {Load(colours.textRun), Load(colours.textRun + 16), Load(colours.textRun + 32)};
  const __m128i paper[3] = {Load(colours.paperRun), Load(colours.paperRun + 16), Load(colours.paperRun + 32)};
  // What a step reads of the band: three vectors of pixels, one of tags.
  struct Band {
    __m128i pixels[3];
    __m128i tags;
  };
  const int tail = g.inkCount - kBlock;
  for (int row = 0; row < g.rows; ++row) {
    std::uint8_t* const d = g.pixels + g.pixelStride * row;
    std::uint8_t* const t = g.tags + g.tagStride * row;
    const std::uint8_t* const ink = g.ink + g.inkStride * row;
    const auto read = [&](int i) {
      const std::uint8_t* p = d + 3 * static_cast<std::size_t>(i);
      return Band{{Load(p), Load(p + 16), Load(p + 32)}, Load(t + i)};
    };
    const auto draw = [&](int i, const Band& before) {
      const __m128i bytes = Load(ink + i);
      const __m128i inked = _mm_xor_si128(_mm_cmpeq_epi8(bytes, key), flip);
      std::uint8_t* p = d + 3 * static_cast<std::size_t>(i);
      for (int k = 0; k < 3; ++k) {
        const __m128i mask = _mm_shuffle_epi8(inked, spread[k]);
        const __m128i colour = _mm_blendv_epi8(paper[k], text[k], mask);
        Store(p + 16 * k, _mm_and_si128(_mm_or_si128(before.pixels[k], mask), colour));
      }
      // The text tag goes under any ink byte but 0.
      Store(t + i, _mm_blendv_epi8(tagged, before.tags, _mm_cmpeq_epi8(bytes, zero)));
    };
    const Band last = read(tail);
    for (int i = 0; i < tail; i += kBlock) draw(i, read(i));
    draw(tail, last);
  }
}

}  // namespace

// The header's declarations are baseline functions: this one only calls
// the loop above, which is built for AVX2.
void DrawGlyphInkAvx2(const GlyphRows& rows, const GlyphColours& colours, std::uint8_t tag) {
  DrawInk(rows, colours, tag);
}

}  // namespace mfp::monitor
