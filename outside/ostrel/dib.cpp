/*
 * Turns a caller's BITMAPINFO and pixel pointer into a checked Dib, and stored rows into the
 * sample orders that file formats want. ReadDib comes first: it refuses headers the row code can't
 * handle, works out the padded row size and classifies the colour table. It keeps only a pointer
 * to the pixels, so the caller's bits must outlive the Dib. The row functions hold no state; each
 * reads from the start of one stored row and writes its output without padding.
 */
#include "outside/ostrel/dib.h"

#include <cstring>
#include <limits>

namespace mfp::ostrel {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is lowered, so `b` must already be in lower case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != b[i]) return false;
  return true;
}

bool IsGrey(const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; }

Palette Classify(const Dib& dib) {
  bool identity = true, inverted = dib.colourCount == 2;
  for (unsigned i = 0; i < dib.colourCount; ++i) {
    const RGBQUAD& q = dib.colours[i];
    if (!IsGrey(q)) return Palette::kColour;
    // The two entries of a 1-bit table are compared with 0 and 255, the 256 entries of an 8-bit
    // table with their own index.
    const unsigned level = dib.colourCount == 2 ? i * 255 : i;
    identity = identity && q.rgbRed == level;
    inverted = inverted && q.rgbRed == 255 - level;
  }
  if (identity) return Palette::kIdentityGrey;
  if (inverted) return Palette::kInvertedGrey;
  return Palette::kGrey;
}

}  // namespace

std::optional<Format> FormatOfPath(std::string_view path) {
  const std::size_t name = path.find_last_of("\\/:");
  const std::size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder: in "C:\a.b\scan" the dot is at 4 and the
  // separator at 6, so there is no extension.
  if (dot == std::string_view::npos || (name != std::string_view::npos && dot < name)) return std::nullopt;
  const std::string_view ext = path.substr(dot + 1);
  static constexpr std::pair<std::string_view, Format> kNames[] = {
      {"bmp", Format::kBmp}, {"tif", Format::kTiff}, {"tga", Format::kTga}, {"pcx", Format::kPcx},
      {"png", Format::kPng}, {"gif", Format::kGif},  {"jpg", Format::kJpeg}};
  for (const auto& [text, format] : kNames)
    if (EqualsNoCase(ext, text)) return format;
  return std::nullopt;
}

std::optional<Dib> ReadDib(const BITMAPINFO& info, const BYTE* bits) {
  const BITMAPINFOHEADER& h = info.bmiHeader;
  // The lowest LONG is refused because negating it below, for a top-down height, would overflow.
  if (!bits || h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 124 || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == std::numeric_limits<LONG>::min() || h.biCompression != BI_RGB)
    return std::nullopt;
  Dib dib;
  dib.bitCount = h.biBitCount;
  if (dib.bitCount != 1 && dib.bitCount != 8 && dib.bitCount != 16 && dib.bitCount != 24 && dib.bitCount != 48)
    return std::nullopt;
  dib.width = static_cast<std::uint32_t>(h.biWidth);
  dib.bottomUp = h.biHeight > 0;
  dib.height = dib.bottomUp ? static_cast<std::uint32_t>(h.biHeight) : static_cast<std::uint32_t>(-h.biHeight);
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which gives 16 bytes.
  dib.rowBytes = (static_cast<std::size_t>(dib.width) * dib.bitCount + 31) / 32 * 4;
  if (dib.rowBytes > std::numeric_limits<std::size_t>::max() / dib.height) return std::nullopt;
  dib.bits = bits;
  dib.xPelsPerMeter = h.biXPelsPerMeter;
  dib.yPelsPerMeter = h.biYPelsPerMeter;
  if (dib.Indexed()) {
    const unsigned full = 1u << dib.bitCount;
    // A count of 0 or one above the table size means a full table. With 16 of 256 entries used,
    // the other 240 stay black from the array's initialiser, and colourCount is still 256, so any
    // index can be looked up.
    const unsigned used = h.biClrUsed == 0 || h.biClrUsed > full ? full : h.biClrUsed;
    const auto* table = reinterpret_cast<const std::uint8_t*>(&info) + h.biSize;
    std::memcpy(dib.colours.data(), table, used * sizeof(RGBQUAD));
    dib.colourCount = full;
    dib.palette = Classify(dib);
  }
  return dib;
}

void GreyHighBytes(const std::uint8_t* in, std::uint32_t width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x) out[x] = in[2 * x + 1];
}

void ColourHighBytes(const std::uint8_t* in, std::uint32_t width, std::uint8_t* out) {
  GreyHighBytes(in, width * 3, out);
}

void SwapToRgb8(const std::uint8_t* in, unsigned bitCount, std::uint32_t width, std::uint8_t* out) {
  if (bitCount == 24) {
    for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  } else {
    for (std::uint32_t x = 0; x < width; ++x, in += 6, out += 3) {
      out[0] = in[5];
      out[1] = in[3];
      out[2] = in[1];
    }
  }
}

void Samples16(const std::uint8_t* in, std::uint32_t samples, bool swapChannels, bool bigEndian, std::uint8_t* out) {
  // `lo` and `hi` are the output places of the low and high byte: the stored bytes 34 12 come out
  // as 12 34 when bigEndian is set.
  const unsigned lo = bigEndian ? 1 : 0, hi = 1 - lo;
  if (!swapChannels) {
    for (std::uint32_t i = 0; i < samples; ++i) {
      out[2 * i + lo] = in[2 * i];
      out[2 * i + hi] = in[2 * i + 1];
    }
    return;
  }
  // `samples` counts channels, not pixels, and only whole triplets are converted.
  for (std::uint32_t i = 0; i + 3 <= samples; i += 3, in += 6, out += 6) {
    for (unsigned c = 0; c < 3; ++c) {
      out[2 * c + lo] = in[2 * (2 - c)];
      out[2 * c + hi] = in[2 * (2 - c) + 1];
    }
  }
}

void MapIndices(const std::uint8_t* in, unsigned bitCount, std::uint32_t width, const std::uint8_t* map,
                std::uint8_t* out) {
  if (bitCount == 8) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = map[in[x]];
    return;
  }
  // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by 5.
  for (std::uint32_t x = 0; x < width; ++x) out[x] = map[(in[x >> 3] >> (7 - (x & 7))) & 1];
}

void IndicesToRgb(const Dib& dib, const std::uint8_t* in, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < dib.width; ++x, out += 3) {
    const unsigned i = dib.bitCount == 8 ? in[x] : (in[x >> 3] >> (7 - (x & 7))) & 1;
    out[0] = dib.colours[i].rgbRed;
    out[1] = dib.colours[i].rgbGreen;
    out[2] = dib.colours[i].rgbBlue;
  }
}

}  // namespace mfp::ostrel
