// Packing of a band's bitmap rows and tags into the colour library's 4-byte
// pixels (B, G, R, tag), the form lxColorConvert takes.
#pragma once

#include <cstdint>

namespace mfp::monitor {

// Packs columns [first, end) of a bitmap row (3 bytes a pixel) and its tags
// (a byte a pixel) into `packed` (4 bytes a pixel, at the same columns):
// with AVX2 where the processor has it, else the plain loop.
void PackRowWithTags(const std::uint8_t* bgr, const std::uint8_t* tags, int first, int end, std::uint8_t* packed);

// The plain loop, and its AVX2 twin with the same bytes (to be called only
// on a processor with AVX2).
void PackRowWithTagsPlain(const std::uint8_t* bgr, const std::uint8_t* tags, int first, int end,
                          std::uint8_t* packed);
void PackRowWithTagsAvx2(const std::uint8_t* bgr, const std::uint8_t* tags, int first, int end, std::uint8_t* packed);

}  // namespace mfp::monitor
