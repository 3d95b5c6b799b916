// Image records of the Windows 2000 journal: every clip rectangle of an 'M'
// or 'd' call becomes one record 77 or 100 holding the part of the source
// that the rectangle shows, as 24-bit rows, turned a quarter on a landscape
// page.
#include <algorithm>
#include <cstring>

#include "journal/image_library.h"
#include "journal/source_bitmaps.h"
#include "journal/spooler2k/spl_job.h"

namespace mfp::journal::spooler2k {

namespace {

unsigned BitsOf(std::uint32_t format) {
  switch (format) {
    case kFormat1: return 1;
    case kFormat4:
    case kFormatRle4: return 4;
    case kFormat8:
    case kFormatRle8: return 8;
    case kFormat16: return 16;
    case kFormat24: return 24;
    case kFormat32: return 32;
    default: return 0;
  }
}

// The stored length of a row of the source, by depth.
std::uint64_t SourceStride(const SourceImage& s) {
  switch (s.bitsPerPixel) {
    case 1: return (std::uint64_t{s.width} + 31) / 32 * 4;
    case 24: return RowBytes(s.width, 3);
    case 32: return std::uint64_t{s.width} * 4;
    default: return s.stride;
  }
}

// Bytes of a row that its first `pixels` pixels use.
std::uint64_t RowUse(unsigned bitsPerPixel, std::uint64_t pixels) { return (pixels * bitsPerPixel + 7) / 8; }

// A side of a rectangle as the library takes it: 16 bits.
std::int32_t Side(std::int32_t from, std::int32_t to) { return static_cast<std::int32_t>(std::int64_t{to} - from); }

}  // namespace

SourceImage SourceImage::Of(const SurfaceBlock& surface, std::span<const std::uint8_t> colourTable,
                            std::span<const std::uint8_t> bits) {
  SourceImage s;
  const std::int32_t width = surface.width, height = surface.height;
  if (width >= 0 && width <= 0xFFFF && height >= 0 && height <= 0xFFFF) {
    s.width = static_cast<std::uint32_t>(width);
    s.height = static_cast<std::uint32_t>(height);
  }
  const std::int64_t stride = surface.stride;
  s.stride = static_cast<std::uint32_t>(std::min<std::int64_t>(stride < 0 ? -stride : stride, 0xFFFF));
  s.bitsPerPixel = BitsOf(surface.format);
  s.bits = bits;
  const auto head = TakeBlock<ColourTableHead>(colourTable);
  const std::size_t supplied = colourTable.size() > sizeof head ? (colourTable.size() - sizeof head) / 4 : 0;
  const std::size_t entries = std::min<std::size_t>(head.count, supplied);
  s.table = colourTable.subspan(std::min(colourTable.size(), sizeof head), entries * 4);
  s.swap = ((head.sourceType | head.destinationType) & kPaletteRgbOrder) != 0;
  return s;
}

namespace {

// Whether the part (x, y, w, h) lies in the source and in the bits the call
// sent, in a depth that can be extracted.
int CheckPart(const SourceImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  if (x >= image.width || y >= image.height || std::uint64_t{x} + w > image.width ||
      std::uint64_t{y} + h > image.height) {
    return kExtractOutside;
  }
  const unsigned bpp = image.bitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return kExtractUnsupported;
  // Every row read lies inside the bits: the highest is the stored row of
  // the part's top line.
  const std::uint64_t top = image.height - 1 - y;
  if (top * SourceStride(image) + RowUse(bpp, std::uint64_t{x} + w) > image.bits.size()) return kExtractOutside;
  return kExtracted;
}

}  // namespace

int ExtractRows(const SourceImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                std::size_t outStride, std::uint8_t* out) {
  if (const int problem = CheckPart(image, x, y, w, h); problem != kExtracted) return problem;
  const unsigned bpp = image.bitsPerPixel;
  const std::uint64_t stride = SourceStride(image);

  // Table colours come highest byte first unless the table asks for
  // red-green-blue order; pixels come as stored unless it does.
  std::uint8_t colours[256][3];
  const std::size_t entries = std::min<std::size_t>(image.table.size() / 4, 256);
  if (bpp <= 8) {
    std::memset(colours, 0, sizeof colours);  // indexes beyond the table are black
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = image.table.data() + 4 * i;
      colours[i][0] = image.swap ? e[0] : e[2];
      colours[i][1] = e[1];
      colours[i][2] = image.swap ? e[2] : e[0];
    }
  }
  for (std::uint32_t k = 0; k < h; ++k) {
    // Output row k (bottom first) is image row y + h - 1 - k.
    const std::uint8_t* row = image.bits.data() + (image.height - y - h + k) * stride;
    std::uint8_t* o = out + k * outStride;
    switch (bpp) {
      case 1:
        for (std::uint32_t j = x; j < x + w; ++j, o += 3) {
          std::memcpy(o, colours[(row[j / 8] >> (7 - j % 8)) & 1], 3);
        }
        break;
      case 4:
        for (std::uint32_t j = x; j < x + w; ++j, o += 3) {
          const std::uint8_t b = row[j / 2];
          std::memcpy(o, colours[j % 2 == 0 ? b >> 4 : b & 0x0F], 3);
        }
        break;
      case 8:
        for (std::uint32_t j = x; j < x + w; ++j, o += 3) std::memcpy(o, colours[row[j]], 3);
        break;
      default: {
        const unsigned step = bpp / 8;
        const std::uint8_t* p = row + std::size_t{x} * step;
        if (step == 3 && !image.swap) {
          std::memcpy(o, p, std::size_t{w} * 3);
          break;
        }
        for (std::uint32_t j = 0; j < w; ++j, p += step, o += 3) {
          o[0] = image.swap ? p[2] : p[0];
          o[1] = p[1];
          o[2] = image.swap ? p[0] : p[2];
        }
        break;
      }
    }
  }
  return kExtracted;
}

namespace {

// The rows of a record for the part (x, y, w, h) of the source: h rows of w
// pixels (type 100) or h + 2 (type 77: a copy of the bottom row first, the
// source row above the part last) on a portrait page; on a landscape page
// the part turned, w rows of h pixels (type 100), or the part widened by the
// column left of it and turned, w + 1 rows (type 77). False when the part
// cannot be extracted or memory runs out.
bool ImageRows(const SourceImage& source, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
               bool scaled, bool landscape, std::vector<std::uint8_t>* out) {
  // A part the call did not send takes no memory.
  if (CheckPart(source, x, y, w, h) != kExtracted) return false;
  if (!landscape) {
    const std::uint64_t stride = RowBytes(w, 3);
    const std::uint32_t rows = scaled ? h + 2 : h;
    if (!ZeroedBuffer(sizeof(ImageRecordHeader) + stride * rows, out)) return false;
    std::uint8_t* first = out->data() + sizeof(ImageRecordHeader);
    if (!scaled) return ExtractRows(source, x, y, w, h, stride, first) == kExtracted;
    if (ExtractRows(source, x, y, w, h, stride, first + stride) != kExtracted) return false;
    std::memcpy(first, first + stride, stride);  // the bottom row again
    std::uint8_t* above = first + (h + 1) * stride;
    if (y > 0) return ExtractRows(source, x, y - 1, w, 1, stride, above) == kExtracted;
    std::memcpy(above, first + h * stride, stride);  // at the source's top row: that row again
    return true;
  }
  // The part (widened) upright, then turned.
  const std::uint32_t wide = scaled ? w + 1 : w;
  const std::uint64_t uprightStride = RowBytes(wide, 3);
  std::vector<std::uint8_t> upright;
  if (!ZeroedBuffer(uprightStride * h, &upright)) return false;
  if (scaled && x > 0) {
    if (ExtractRows(source, x - 1, y, w + 1, h, uprightStride, upright.data()) != kExtracted) return false;
  } else {
    if (ExtractRows(source, x, y, w, h, uprightStride, upright.data()) != kExtracted) return false;
    if (scaled) ShiftRgbRowsRight(upright.data(), static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
  }
  if (!ZeroedBuffer(sizeof(ImageRecordHeader) + RowBytes(h, 3) * wide, out)) return false;
  TransposePixels(upright.data(), static_cast<std::int32_t>(wide), static_cast<std::int32_t>(h),
                  out->data() + sizeof(ImageRecordHeader), 3);
  return true;
}

}  // namespace

void SplJob::ConvertImage(std::span<const std::uint8_t> item, bool* more) {
  const ImageCall& c = image_;
  const auto block = TakeBlock<ClipRectBlock>(item);
  *more = block.more != 0;
  if (c.lost || !scaleSrcByDst_) return;
  const ClipHeader& clip = c.clip;
  const auto band = PlaceBand(landscape() ? clip.bounds.left : clip.bounds.top);
  if (!band) return;
  const PageNode& page = *pages_.back();
  const std::int64_t start = std::int64_t{*band} * page.bandHeight();

  // The rectangles to draw: a complex clip's, which count from the band's
  // start, or the clip's bounds.
  std::vector<Rect32> rects;
  if (clip.complexity == kClipComplex) {
    const std::uint32_t count = HeldClipRects(block, item.size());
    for (std::uint32_t i = 0; i < count; ++i) {
      Rect32 r = block.rects[i];
      auto shift = [start](LeI32& v) { v = static_cast<std::int32_t>(v + start); };
      if (landscape()) {
        shift(r.left), shift(r.right);
      } else {
        shift(r.top), shift(r.bottom);
      }
      rects.push_back(r);
    }
  } else {
    rects.push_back(clip.bounds);
  }

  const SourceImage source = SourceImage::Of(c.surface, c.colourTable, c.bits);
  const bool scaled = op_ == kJournalOpScaledImage;
  const std::uint16_t type = scaled ? kScaledImageRecord : kImageRecord;
  const Rect32 &src = c.source, &dst = c.destination;
  for (const Rect32& r : rects) {
    ScaleSrcRect part{};
    scaleSrcByDst_(PackPoint(src.left, src.top), PackPoint(Side(src.left, src.right), Side(src.top, src.bottom)),
                   PackPoint(dst.left, dst.top), PackPoint(Side(dst.left, dst.right), Side(dst.top, dst.bottom)),
                   PackPoint(r.left, r.top), PackPoint(r.right, r.bottom), &part, 0);
    // At least one row.
    if (part.top == part.bottom) {
      if (part.top > 0) {
        --part.top;
      } else {
        ++part.bottom;
      }
    }
    const auto w = static_cast<std::uint16_t>(part.right - part.left);
    const auto h = static_cast<std::uint16_t>(part.bottom - part.top);
    if (w == 0) continue;  // no column of the source: nothing to draw
    // The header holds the part's sides as signed 16-bit values.
    if (w > 0x7FFF || h > 0x7FFF) return;
    std::vector<std::uint8_t> record;
    if (!ImageRows(source, part.left, part.top, w, h, scaled, landscape(), &record)) return;

    ImageRecordHeader header;
    auto i16 = [](std::int64_t v) { return LeI16(static_cast<std::int16_t>(v)); };
    if (landscape()) {
      const std::int64_t p = TurnWidth(page.bands()[*band].width());
      header.x = i16(p - r.bottom);
      header.y = i16(r.left);
      header.width = i16(std::int64_t{r.bottom} - r.top);
      header.height = i16(std::int64_t{r.right} - r.left);
      header.sourceWidth = i16(h);
      header.sourceHeight = i16(w);
    } else {
      header.x = i16(r.left);
      header.y = i16(r.top);
      header.width = i16(std::int64_t{r.right} - r.left);
      header.height = i16(std::int64_t{r.bottom} - r.top);
      header.sourceWidth = i16(w);
      header.sourceHeight = i16(h);
    }
    header.rop3 = kSrcCopy;
    header.rowsLength = static_cast<std::uint32_t>(record.size() - sizeof header);
    std::memcpy(record.data(), &header, sizeof header);
    AddRecord(*band, type, std::move(record));
  }
}

}  // namespace mfp::journal::spooler2k
