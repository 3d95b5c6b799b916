// BMP, TGA and PCX, written field by field in little-endian order.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "outside/ostrel/encoders.h"
#include "platform/kernel/little_endian.h"

namespace mfp::ostrel {

namespace {

using le::Put16;
using le::Put32;

// Output bits per pixel of the 8-bit formats: 16-bit grey and 48-bit colour
// keep their high bytes.
unsigned EightBitDepth(const Dib& dib) { return dib.bitCount == 16 ? 8 : dib.bitCount == 48 ? 24 : dib.bitCount; }

// The Indexed test is needed because `palette` keeps its default, kIdentityGrey, for images
// without a colour table.
bool GreyTable(const Dib& dib) { return dib.Indexed() && dib.palette != Palette::kColour; }

// Row y in 8 bits per sample: 16-bit grey and 48-bit colour reduced, the
// others as stored.
const std::uint8_t* EightBitRow(const Dib& dib, std::uint32_t y, std::uint8_t* buffer) {
  const std::uint8_t* row = dib.Row(y);
  if (dib.bitCount == 16) {
    GreyHighBytes(row, dib.width, buffer);
    return buffer;
  }
  if (dib.bitCount == 48) {
    ColourHighBytes(row, dib.width, buffer);
    return buffer;
  }
  return row;
}

// Writes `n` bytes as PCX runs: a run of up to 63 equal bytes, or a single
// byte below 0xC0, as it is. Returns the bytes written to `out` (at most 2n).
std::size_t PcxRuns(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::uint8_t* o = out;
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t v = in[i];
    std::size_t run = 1;
    while (run < 63 && i + run < n && in[i + run] == v) ++run;
    // A byte with both top bits set is a run count, so a lone value from 0xC0 up needs a count of
    // 1 in front: C0 becomes C1 C0, while a lone 41 stays 41. Five times 41 becomes C5 41, and 70
    // equal bytes split into runs of 63 and 7.
    if (run > 1 || v >= 0xC0) *o++ = static_cast<std::uint8_t>(0xC0 | run);
    *o++ = v;
    i += run;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::uint16_t DotsPerInch(std::int32_t pelsPerMeter) {
  if (pelsPerMeter <= 0) return 0;
  // 11811 pixels per metre give 299.9994, which rounds to 300. The range is tested on the double,
  // since converting one that doesn't fit into 16 bits is undefined.
  const double dpi = std::round(pelsPerMeter * 0.0254);
  return dpi > 65535 ? 0 : static_cast<std::uint16_t>(dpi);
}

// Entries past colourCount are 0, so a 1-bit image fills only levels 0 and 1.
void GreyLevels(const Dib& dib, std::uint8_t levels[256]) {
  std::memset(levels, 0, 256);
  for (unsigned i = 0; i < dib.colourCount; ++i) levels[i] = dib.Level(i);
}

DWORD SizeError(Format format, const Dib& dib) {
  constexpr std::uint32_t k16 = 0xFFFF;
  switch (format) {
    case Format::kBmp: {
      // Computed in 64 bits, with the largest colour table (1024 bytes) counted in, so that the
      // 32-bit sizes WriteBmp puts in its header can't wrap.
      const std::uint64_t rowBytes = (std::uint64_t{dib.width} * EightBitDepth(dib) + 31) / 32 * 4;
      return rowBytes * dib.height + 14 + 40 + 1024 > std::numeric_limits<std::uint32_t>::max()
                 ? ERROR_NOT_SUPPORTED
                 : 0;
    }
    case Format::kTga:
    case Format::kPcx:
    case Format::kGif:
      return dib.width > k16 || dib.height > k16 ? ERROR_NOT_SUPPORTED : 0;
    case Format::kJpeg:
      return dib.width > 65500 || dib.height > 65500 ? ERROR_NOT_SUPPORTED : 0;
    case Format::kTiff:
      // Plain (not big) TIFF: offsets are 32-bit.
      return dib.rowBytes * dib.height > 0xFFF00000u ? ERROR_NOT_SUPPORTED : 0;
    case Format::kPng:
      return 0;
  }
  return ERROR_NOT_SUPPORTED;
}

bool WriteBmp(const Dib& dib, FileSink& out) {
  const unsigned depth = EightBitDepth(dib);
  // 16-bit grey is written as 8-bit and has no table of its own, so it gets a 256-entry grey ramp.
  const unsigned colours = depth == 24 ? 0 : dib.bitCount == 16 ? 256 : dib.colourCount;
  const std::uint32_t rowBytes = static_cast<std::uint32_t>((std::uint64_t{dib.width} * depth + 31) / 32 * 4);
  const std::uint32_t imageBytes = rowBytes * dib.height;
  // The pixels start at byte 62 for 1-bit images, 1078 for 8-bit and 54 for 24-bit.
  const std::uint32_t offBits = 14 + 40 + colours * 4;
  std::uint8_t head[14 + 40] = {'B', 'M'};
  Put32(head + 2, offBits + imageBytes);
  Put32(head + 10, offBits);
  std::uint8_t* h = head + 14;
  Put32(h + 0, 40);
  Put32(h + 4, dib.width);
  Put32(h + 8, dib.height);
  Put16(h + 12, 1);
  Put16(h + 14, static_cast<std::uint16_t>(depth));
  Put32(h + 16, BI_RGB);
  Put32(h + 20, imageBytes);
  Put32(h + 24, static_cast<std::uint32_t>(dib.xPelsPerMeter));
  Put32(h + 28, static_cast<std::uint32_t>(dib.yPelsPerMeter));
  Put32(h + 32, colours);
  // Results of the header and table writes can be ignored: the sink keeps its first error, and
  // later writes return false.
  out.Write(head, sizeof head);
  for (unsigned i = 0; i < colours; ++i) {
    const RGBQUAD q = dib.bitCount == 16 ? RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0} : dib.colours[i];
    const std::uint8_t entry[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
    out.Write(entry, 4);
  }
  // With the depth unchanged, the stored rows already have BMP's padding and order, so the whole
  // block goes out in one write.
  if (depth == dib.bitCount && dib.bottomUp) return out.Write(dib.bits, dib.rowBytes * dib.height);
  // Starts as zeros, and the conversion fills only the pixel bytes, so the padding stays zero: a
  // 16-bit grey row of 5 pixels fills 5 of 8 bytes.
  std::vector<std::uint8_t> row(rowBytes, 0);
  // Row counts from the top and BMP stores the bottom row first, so y runs down from height - 1
  // whichever way the source is stored.
  for (std::uint32_t y = dib.height; y-- > 0;) {
    const std::uint8_t* line = EightBitRow(dib, y, row.data());
    if (!out.Write(line, rowBytes)) return false;
  }
  return !out.Failed();
}

bool WriteTga(const Dib& dib, FileSink& out) {
  // Grey tables become grey images, other tables a 24-bit colour map.
  const bool mapped = dib.Indexed() && !GreyTable(dib);
  const bool colour = dib.Colour();
  std::uint8_t head[18] = {};
  head[1] = mapped ? 1 : 0;
  // TGA image types: 1 is colour-mapped, 2 true colour, 3 grey.
  head[2] = mapped ? 1 : colour ? 2 : 3;
  if (mapped) {
    Put16(head + 5, static_cast<std::uint16_t>(dib.colourCount));
    head[7] = 24;
  }
  Put16(head + 12, static_cast<std::uint16_t>(dib.width));
  Put16(head + 14, static_cast<std::uint16_t>(dib.height));
  // 1-bit images are also written with 8 bits per pixel, since MapIndices expands each bit to a
  // byte.
  head[16] = colour ? 24 : 8;
  head[17] = 0;  // bottom-left origin
  out.Write(head, sizeof head);
  for (unsigned i = 0; mapped && i < dib.colourCount; ++i) {
    const std::uint8_t entry[3] = {dib.colours[i].rgbBlue, dib.colours[i].rgbGreen, dib.colours[i].rgbRed};
    out.Write(entry, 3);
  }
  // TGA rows have no padding, so only the pixel bytes of a stored row are written.
  const std::size_t bytes = std::size_t{dib.width} * (colour ? 3 : 1);
  std::vector<std::uint8_t> row(bytes);
  std::uint8_t map[256];
  if (mapped) {
    // An identity map: the indices stay as they are and the colour map written above gives them
    // their colours. Without a colour map, the map must hold the grey levels themselves.
    for (unsigned i = 0; i < 256; ++i) map[i] = static_cast<std::uint8_t>(i);
  } else if (dib.Indexed()) {
    GreyLevels(dib, map);
  }
  const bool asStored = dib.bitCount == 24 || (dib.bitCount == 8 && (mapped || dib.palette == Palette::kIdentityGrey));
  for (std::uint32_t y = dib.height; y-- > 0;) {
    const std::uint8_t* line;
    if (asStored) {
      line = dib.Row(y);
    } else if (dib.Indexed()) {
      MapIndices(dib.Row(y), dib.bitCount, dib.width, map, row.data());
      line = row.data();
    } else {
      line = EightBitRow(dib, y, row.data());
    }
    if (!out.Write(line, bytes)) return false;
  }
  // The eight zero bytes are two offsets saying there is no extension area and no developer
  // directory. The string's closing NUL is the 26th byte and belongs to the footer.
  static constexpr char kFooter[26] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
  return out.Write(kFooter, sizeof kFooter);
}

bool WritePcx(const Dib& dib, FileSink& out) {
  const bool bilevel = dib.bitCount == 1;
  const unsigned planes = dib.Colour() ? 3 : 1;
  // PCX lines take an even number of bytes: 17 one-bit pixels need 4, and 5 eight-bit pixels need
  // 6.
  const std::size_t lineBytes = bilevel ? (std::size_t{dib.width} + 15) / 16 * 2 : (std::size_t{dib.width} + 1) / 2 * 2;
  std::uint8_t head[128] = {0x0A, 5, 1, static_cast<std::uint8_t>(bilevel ? 1 : 8)};
  // The header holds the last column and row, not the size: a width of 640 is stored as 639.
  // ReadDib's check for nonzero sizes keeps this from wrapping.
  Put16(head + 8, static_cast<std::uint16_t>(dib.width - 1));
  Put16(head + 10, static_cast<std::uint16_t>(dib.height - 1));
  Put16(head + 12, DotsPerInch(dib.xPelsPerMeter));
  Put16(head + 14, DotsPerInch(dib.yPelsPerMeter));
  // A two-colour image keeps its colours in the header's palette; a
  // white-on-black table is written as black and white with the bits turned.
  const bool invert = bilevel && dib.palette == Palette::kInvertedGrey;
  if (bilevel) {
    for (unsigned i = 0; i < 2; ++i) {
      // Swapping the two entries here and turning every bit below cancel out, so the picture looks
      // the same.
      const RGBQUAD q = invert ? dib.colours[1 - i] : dib.colours[i];
      head[16 + 3 * i] = q.rgbRed;
      head[17 + 3 * i] = q.rgbGreen;
      head[18 + 3 * i] = q.rgbBlue;
    }
  }
  head[65] = static_cast<std::uint8_t>(planes);
  Put16(head + 66, static_cast<std::uint16_t>(lineBytes));
  Put16(head + 68, dib.Colour() || dib.palette == Palette::kColour ? 1 : 2);
  out.Write(head, sizeof head);

  std::vector<std::uint8_t> line(lineBytes * planes, 0);
  // Room for the worst case of PcxRuns, where every byte needs a count in front.
  std::vector<std::uint8_t> packed(2 * lineBytes * planes);
  std::vector<std::uint8_t> wide(dib.bitCount == 48 ? std::size_t{dib.width} * 3 : 0);
  for (std::uint32_t y = 0; y < dib.height; ++y) {
    const std::uint8_t* row = dib.Row(y);
    if (bilevel) {
      // Stays within the stored row, which is padded to 4 bytes and so is at least as long as a
      // line padded to 2.
      std::memcpy(line.data(), row, lineBytes);
      if (invert)
        for (auto& b : line) b = static_cast<std::uint8_t>(~b);
    } else if (dib.bitCount == 8) {
      std::memcpy(line.data(), row, dib.width);
    } else if (dib.bitCount == 16) {
      GreyHighBytes(row, dib.width, line.data());
    } else {
      if (dib.bitCount == 48) {
        ColourHighBytes(row, dib.width, wide.data());
        row = wide.data();
      }
      // Splits the BGR triplets into three planes, stored red, green, blue. For an odd width the
      // last byte of each plane stays zero.
      std::uint8_t* r = line.data();
      std::uint8_t* g = r + lineBytes;
      std::uint8_t* b = g + lineBytes;
      for (std::uint32_t x = 0; x < dib.width; ++x, row += 3) {
        b[x] = row[0];
        g[x] = row[1];
        r[x] = row[2];
      }
    }
    std::size_t n = 0;
    // Each plane is packed by its own call, so no run crosses from one plane or row into the next.
    for (unsigned p = 0; p < planes; ++p) n += PcxRuns(line.data() + p * lineBytes, lineBytes, packed.data() + n);
    if (!out.Write(packed.data(), n)) return false;
  }
  if (!bilevel && !dib.Colour()) {
    // Readers look for the 256-colour palette 769 bytes before the end of the file, starting with
    // the marker 0x0C, so it must be the last thing written.
    std::uint8_t palette[769] = {0x0C};
    for (unsigned i = 0; i < 256; ++i) {
      const RGBQUAD q = dib.bitCount == 16 ? RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0} : dib.colours[i];
      palette[1 + 3 * i] = q.rgbRed;
      palette[2 + 3 * i] = q.rgbGreen;
      palette[3 + 3 * i] = q.rgbBlue;
    }
    out.Write(palette, sizeof palette);
  }
  return !out.Failed();
}

}  // namespace mfp::ostrel
