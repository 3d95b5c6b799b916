// The raster engine and the fill and blit functions on top of it.
#include "platform/gdi/blit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/gdi/printer_dc.h"
#include "platform/gdi/rop.h"

namespace mfp::gdi {

using platform::Fail;

namespace {

// C++ rounds integer division toward zero, so a plain remainder of a negative coordinate would be
// negative. Here -1 with m = 8 gives 7, which keeps a pattern running evenly to the left of and
// above its origin. m must be positive.
int Mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

// Reads without bounds checks, so the caller must keep x0 .. x0 + n - 1 and y inside the bitmap.
// Depths of 8, 24 and 32 bits have their own loops; the rest go pixel by pixel through Get.
void Unpack(const Bitmap& b, int y, int x0, int n, std::uint32_t* out) {
  const std::uint8_t* row = b.Row(y);
  switch (b.bpp()) {
    case 24: {
      const std::uint8_t* p = row + 3 * std::ptrdiff_t(x0);
      // The first byte in memory becomes the low byte of the value and the top byte stays 0. Pack
      // writes the bytes back in the same order.
      for (int i = 0; i < n; ++i, p += 3)
        out[i] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
      break;
    }
    case 32: {
      const std::uint8_t* p = row + 4 * std::ptrdiff_t(x0);
      for (int i = 0; i < n; ++i, p += 4) std::memcpy(&out[i], p, 4);
      break;
    }
    case 8:
      for (int i = 0; i < n; ++i) out[i] = row[x0 + i];
      break;
    default:
      for (int i = 0; i < n; ++i) out[i] = b.Get(x0 + i, y);
      break;
  }
}

// `out` points at the byte that holds pixel x0, not at the start of the row. From 8 bits per pixel
// up x0 therefore plays no part; below that it gives the bit position inside the first byte.
void Pack(int bpp, std::uint8_t* out, int x0, const std::uint32_t* v, int n) {
  switch (bpp) {
    case 24:
      for (int i = 0; i < n; ++i, out += 3) {
        out[0] = std::uint8_t(v[i]);
        out[1] = std::uint8_t(v[i] >> 8);
        out[2] = std::uint8_t(v[i] >> 16);
      }
      break;
    case 32: std::memcpy(out, v, std::size_t(n) * 4); break;
    case 16:
      for (int i = 0; i < n; ++i, out += 2) {
        out[0] = std::uint8_t(v[i]);
        out[1] = std::uint8_t(v[i] >> 8);
      }
      break;
    case 8:
      for (int i = 0; i < n; ++i) out[i] = std::uint8_t(v[i]);
      break;
    default: {
      // 1 or 4 bits: pixel x0 + i sits at bit (x0 + i) * bpp of the row,
      // counted from the most significant bit of the span's first byte.
      int base = int((std::size_t(x0) * std::size_t(bpp)) & 7u);
      std::uint32_t mask = (1u << bpp) - 1;
      for (int i = 0; i < n; ++i) {
        int bit = base + i * bpp;
        // Only the bits of one pixel change, so neighbours sharing the byte survive. With 4 bits
        // and x0 = 3, base is 4: the first pixel gets shift 0 in byte 0 (the low half), the next
        // has bit 8 and gets shift 4 in byte 1.
        std::uint8_t& byte = out[bit >> 3];
        int shift = 8 - bpp - (bit & 7);
        byte = std::uint8_t((byte & ~(mask << shift)) | ((v[i] & mask) << shift));
      }
      break;
    }
  }
}

// ---- Pattern rows ----

PatternRows::PatternRows(const Paint& paint, const Bitmap& destination, POINT deviceOrigin)
    : paint_(paint), dst_(destination), origin_(deviceOrigin) {}

// Surface row to pattern row, taking off both the DC's origin and the brush's own. With y = 3, a
// device origin of 5, a brush origin of 0 and 8 pattern rows, Mod(-2, 8) picks row 6.
int PatternRows::CellRow(int y) const { return Mod(y - origin_.y - paint_.origin.y, paint_.h); }

// Must run before Row or PaintMask, which size and index their results by this span. The cached
// rows hold for one column span only, so a new span throws them away, while repeating the same
// span keeps them.
void PatternRows::Span(int x0, int x1) {
  if (x0 == x0_ && x1 == x1_ && !rows_.empty()) return;
  x0_ = x0;
  x1_ = x1;
  rows_.assign(std::size_t(paint_.h), {});
  // Without a paint mask there are no slots at all; PaintMask returns null before it would index
  // them.
  masks_.assign(paint_.paint.empty() ? 0 : std::size_t(paint_.h), {});
}

// Builds a pattern row on first use and keeps it per pattern row, not per surface row: an 8-row
// pattern is built at most 8 times for a span, however tall the area is. The pointer holds until
// Span changes the columns.
const std::uint8_t* PatternRows::Row(int y) {
  int r = CellRow(y);
  auto& row = rows_[std::size_t(r)];
  // An empty vector marks a row not made yet. The 8 bytes added to the size below mean that a made
  // row is not mistaken for one.
  if (!row.empty()) return row.data();
  int bpp = dst_.bpp();
  int n = x1_ - x0_;
  row.assign(EndByte(x1_, bpp) - FirstByte(x0_, bpp) + 8, 0);
  const std::uint32_t* cells = paint_.cells.data() + std::size_t(r) * std::size_t(paint_.w);
  // A pattern one cell wide has the same value across the whole row, so packing each pixel can be
  // skipped. Below 8 bits a value doesn't fill a byte, and those depths take the general path.
  if (paint_.w == 1 && bpp >= 8) {
    // One value repeated: write it once and double the written part.
    int unit = bpp / 8;
    std::size_t total = std::size_t(n) * std::size_t(unit);
    std::uint32_t v = cells[0];
    std::memcpy(row.data(), &v, std::size_t(unit));
    std::size_t have = std::size_t(unit);
    // Each pass copies at most what is already written, so the two ranges don't overlap. For 10
    // pixels of 3 bytes the written length goes 3, 6, 12, 24, 30.
    while (have < total) {
      std::size_t more = std::min(have, total - have);
      std::memcpy(row.data() + have, row.data(), more);
      have += more;
    }
    return row.data();
  }
  values_.resize(std::size_t(n));
  // The pattern column under the span's first pixel. From there the loop steps and wraps by
  // comparison, which saves a division per pixel.
  int cx = Mod(x0_ - origin_.x - paint_.origin.x, paint_.w);
  for (int i = 0; i < n; ++i) {
    values_[std::size_t(i)] = cells[cx];
    if (++cx == paint_.w) cx = 0;
  }
  Pack(bpp, row.data(), x0_, values_.data(), n);
  return row.data();
}

// One byte per pixel counted from the span's left edge, nonzero where the brush paints. Null means
// that every pixel is painted, which lets Rop3 write straight to the surface.
const std::uint8_t* PatternRows::PaintMask(int y) {
  if (paint_.paint.empty()) return nullptr;
  int r = CellRow(y);
  auto& mask = masks_[std::size_t(r)];
  if (!mask.empty()) return mask.data();
  int n = x1_ - x0_;
  mask.resize(std::size_t(n));
  const std::uint8_t* cells = paint_.paint.data() + std::size_t(r) * std::size_t(paint_.w);
  int cx = Mod(x0_ - origin_.x - paint_.origin.x, paint_.w);
  for (int i = 0; i < n; ++i) {
    mask[std::size_t(i)] = cells[cx];
    if (++cx == paint_.w) cx = 0;
  }
  return mask.data();
}

// ---- Sources ----

namespace {

// Equal depth alone doesn't make two 16 or 32 bit formats equal: the same value shows different
// colours when the channel masks differ.
bool SameMasks(const Bitmap& a, const Bitmap& b) {
  return std::memcmp(a.format().masks, b.format().masks, sizeof a.format().masks) == 0;
}

// Source pixel values to destination pixel values.
class Mapper {
 public:
  // Settles the conversion once per bitmap pair, so that Map only picks a ready path: a table for
  // sources up to 8 bits, a background test for a monochrome DDB destination, nothing for equal
  // formats, a byte mask between 24 and 32 bits, or a full colour conversion. Both bitmaps are
  // held by reference and must outlive the mapper.
  Mapper(const Bitmap& src, const Bitmap& dst, const ColourMapping& m) : src_(src), dst_(dst) {
    if (src.bpp() <= 8) {
      std::size_t n = std::size_t(1) << src.bpp();
      lut_.resize(n);
      if (src.monochromeDdb()) {
        bool mono = dst.monochromeDdb();
        // Between two monochrome DDBs the bits pass through unchanged; the text and background
        // colours matter only when the destination can show colour.
        lut_[0] = mono ? 0 : dst.ToPixel(m.text);
        lut_[1] = mono ? 1 : dst.ToPixel(m.background);
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          COLORREF c = src.ToColor(std::uint32_t(i));
          // Going from colour to a monochrome DDB, entries that match the source DC's background
          // become 1 and the others 0. Nearness of colour plays no part, only an exact match.
          lut_[i] = dst.monochromeDdb() ? (Rgb(c) == Rgb(m.sourceBackground) ? 1u : 0u) : dst.ToPixel(c);
        }
      }
      // Equal depth is not enough for a palette source: each index must also map to itself. One
      // entry that lands elsewhere makes the whole transfer go through the table.
      identity_ = dst.bpp() == src.bpp();
      for (std::size_t i = 0; i < n && identity_; ++i) identity_ = lut_[i] == i;
      return;
    }
    // The background is turned into a source pixel value once, so each pixel needs one comparison
    // and no colour conversion.
    if (dst.monochromeDdb()) {
      toMono_ = true;
      background_ = src.ToPixel(m.sourceBackground);
      return;
    }
    identity_ = src.bpp() == dst.bpp() && SameMasks(src, dst);
    rgb888_ = !identity_ && (src.bpp() == 24 || src.bpp() == 32) && (dst.bpp() == 24 || dst.bpp() == 32) &&
              SameMasks(src, dst);
  }

  bool identity() const { return identity_; }

  // Converts in place, so the caller's array holds source values before and destination values
  // after. In the table path values index lut_ directly and must be below 2 to the power of the
  // source depth, as Unpack delivers them.
  void Map(std::uint32_t* v, int n) {
    if (identity_) return;
    if (!lut_.empty()) {
      for (int i = 0; i < n; ++i) v[i] = lut_[v[i]];
    } else if (toMono_) {
      for (int i = 0; i < n; ++i) v[i] = v[i] == background_ ? 1u : 0u;
    } else if (rgb888_) {
      for (int i = 0; i < n; ++i) v[i] &= 0x00FFFFFFu;
    } else {
      for (int i = 0; i < n; ++i) {
        // Remembers the last conversion, since neighbouring pixels often repeat. haveLast_ is
        // needed because lastIn_ starts at 0, which is itself a possible pixel value.
        if (v[i] != lastIn_ || !haveLast_) {
          lastIn_ = v[i];
          lastOut_ = dst_.ToPixel(src_.ToColor(v[i]));
          haveLast_ = true;
        }
        v[i] = lastOut_;
      }
    }
  }

 private:
  const Bitmap& src_;
  const Bitmap& dst_;
  std::vector<std::uint32_t> lut_;
  bool identity_ = false;
  bool toMono_ = false;
  bool rgb888_ = false;
  std::uint32_t background_ = 0;
  std::uint32_t lastIn_ = 0, lastOut_ = 0;
  bool haveLast_ = false;
};

// Rows read in place: same format, one to one.
class DirectSource final : public SourceRows {
 public:
  // The offsets are source minus destination: drawing source column 4 at destination column 10
  // gives offX = -6, and Row adds it to the destination coordinate it is asked for.
  DirectSource(const Bitmap& src, int bpp, int offX, int offY) : src_(src), bpp_(bpp), offX_(offX), offY_(offY) {}
  // Returns a pointer into the bitmap itself. Below 8 bits this is right only if source and
  // destination pixels start at the same bit of a byte, which MakeSource checks before choosing
  // this class.
  const std::uint8_t* Row(int y, int x0, int) override { return src_.Row(y + offY_) + FirstByte(x0 + offX_, bpp_); }

 private:
  const Bitmap& src_;
  int bpp_, offX_, offY_;
};

// One to one with each pixel converted.
class ConvertSource final : public SourceRows {
 public:
  ConvertSource(const Bitmap& src, const Bitmap& dst, const ColourMapping& m, int offX, int offY)
      : src_(src), bpp_(dst.bpp()), mapper_(src, dst, m), offX_(offX), offY_(offY) {}
  // Unpacks, maps and packs one row. The packed bits are placed for destination column x0, so a
  // shift between source and destination bits disappears here. The next call reuses the buffer, so
  // the pointer must be used up before then.
  const std::uint8_t* Row(int y, int x0, int x1) override {
    int n = x1 - x0;
    values_.resize(std::size_t(n));
    Unpack(src_, y + offY_, x0 + offX_, n, values_.data());
    mapper_.Map(values_.data(), n);
    buffer_.resize(EndByte(x1, bpp_) - FirstByte(x0, bpp_) + 8);
    Pack(bpp_, buffer_.data(), x0, values_.data(), n);
    return buffer_.data();
  }

 private:
  const Bitmap& src_;
  int bpp_;
  Mapper mapper_;
  int offX_, offY_;
  std::vector<std::uint32_t> values_;
  std::vector<std::uint8_t> buffer_;
};

// One axis of a transfer: destination index i (0 .. n - 1 from the
// rectangle's low edge) takes source indices [lo, hi) (from the source
// rectangle's low edge). Enlarging (or keeping the size) takes the one
// index floor(i * s / d); shrinking takes floor(i * s / d) up to
// floor((i + 1) * s / d); a mirrored axis counts i from the far edge.
struct Axis {
  // d0 and dn are the destination's low edge and length, s0 and sn the source's. Lengths are kept
  // positive and the direction lives in `mirror`; Step divides by dn, so it must not be 0.
  int d0 = 0, dn = 0, s0 = 0, sn = 0;
  bool mirror = false;

  // The source range of step j counted from the low edge of both.
  void Step(std::int64_t j, int* lo, int* hi) const {
    *lo = s0 + int(j * sn / dn);
    *hi = dn >= sn ? *lo + 1 : s0 + int((j + 1) * sn / dn);
  }
  // Shrinking 4 to 2 gives index 0 the range [0, 2) and index 1 the range [2, 4); mirrored, they
  // swap. Enlarging 2 to 5 takes source indices 0, 0, 0, 1, 1.
  void Range(int i, int* lo, int* hi) const { Step(mirror ? dn - 1 - i : i, lo, hi); }
  // The destination indices whose source lies inside [0, limit): both ends
  // of a step's range grow with the step, so they form one run, found by
  // bisection.
  void Valid(int limit, int* first, int* end) const {
    // Once lowOk holds it holds for all later steps, and once highOk fails it fails for all later
    // ones. With s0 = -2, sn = 8, dn = 4 and limit = 6 the ranges are [-2, 0), [0, 2), [2, 4), [4,
    // 6), so steps 1 to 3 are valid. Mirrored, those are destination indices 0 to 2.
    auto lowOk = [&](int j) {
      int lo, hi;
      Step(j, &lo, &hi);
      return lo >= 0;
    };
    auto highOk = [&](int j) {
      int lo, hi;
      Step(j, &lo, &hi);
      return hi <= limit;
    };
    int a = 0, b = dn;  // first step with lowOk
    while (a < b) {
      int m = a + (b - a) / 2;
      if (lowOk(m))
        b = m;
      else
        a = m + 1;
    }
    int ja = a;
    a = 0;
    b = dn;  // first step without highOk
    while (a < b) {
      int m = a + (b - a) / 2;
      if (highOk(m))
        a = m + 1;
      else
        b = m;
    }
    int jb = a;  // steps [ja, jb) are valid
    // With no valid step the result is first = dn and end = 0, so the caller's first >= end test
    // sees an empty run.
    if (ja >= jb) {
      *first = dn;
      *end = 0;
    } else if (mirror) {
      *first = dn - jb;
      *end = dn - ja;
    } else {
      *first = ja;
      *end = jb;
    }
  }
};

// Turns signed extents into a low edge, a length and a direction. d = 10 with extent -4 covers 6
// to 9, so d0 = 6 and dn = 4. Two negative extents cancel out and nothing is mirrored.
Axis MakeAxis(int d, int dExtent, int s, int sExtent) {
  Axis a;
  a.d0 = dExtent < 0 ? d + dExtent : d;
  a.dn = dExtent < 0 ? -dExtent : dExtent;
  a.s0 = sExtent < 0 ? s + sExtent : s;
  a.sn = sExtent < 0 ? -sExtent : sExtent;
  a.mirror = (dExtent < 0) != (sExtent < 0);
  return a;
}

// Sampled by the stretch mode: BLACKONWHITE combines what collapses onto
// one pixel with AND, WHITEONBLACK with OR, COLORONCOLOR keeps the first,
// HALFTONE averages the colours (rounded to nearest).
class StretchSource final : public SourceRows {
 public:
  // Columns [first, end) of the destination are the ones that will be asked for.
  StretchSource(const Bitmap& src, const Bitmap& dst, const ColourMapping& m, Axis x, Axis y, int mode, int first,
                int end)
      : src_(src), dst_(dst), mapper_(src, dst, m), x_(x), y_(y), mode_(mode), first_(first) {
    // Two ints per destination column, the low and high end of its source range, worked out once
    // because each row uses the same columns.
    cols_.resize(std::size_t(end - first) * 2);
    for (int c = first; c < end; ++c) {
      std::size_t k = 2 * std::size_t(c - first);
      x.Range(c - x.d0, &cols_[k], &cols_[k + 1]);
    }
    if (mode == COLORONCOLOR)
      for (std::size_t i = 0; i < cols_.size(); i += 2) cols_[i + 1] = cols_[i] + 1;
    // Same format and whole bytes per pixel: combine the raw bytes.
    unit_ = mapper_.identity() && mode != HALFTONE && src.bpp() >= 8 ? src.bpp() / 8 : 0;
  }

  // Makes one destination row in three possible ways: raw bytes when no conversion is needed,
  // averaged colours for HALFTONE, or converted values combined bit by bit. x0 and x1 must lie
  // inside the columns given to the constructor.
  const std::uint8_t* Row(int y, int x0, int x1) override {
    int n = x1 - x0;
    // The column table starts at first_, while a clip rectangle may start further right, so
    // positions in the table are taken relative to first_.
    int i0 = x0 - first_;
    int ry0, ry1;
    y_.Range(y - y_.d0, &ry0, &ry1);
    if (mode_ == COLORONCOLOR) ry1 = ry0 + 1;
    // Enlarged rows repeat: the last row made serves again.
    if (ry0 == madeY0_ && ry1 == madeY1_ && x0 == madeX0_ && x1 == madeX1_) return buffer_.data();
    madeY0_ = ry0;
    madeY1_ = ry1;
    madeX0_ = x0;
    madeX1_ = x1;
    // Finds the stretch of source columns the span needs, so that no others are read. Both ends
    // need a minimum and maximum because a mirrored axis runs through the source from right to
    // left.
    int lo = cols_[2 * std::size_t(i0)], hi = cols_[2 * std::size_t(i0) + 1];
    for (int i = i0; i < i0 + n; ++i) {
      lo = std::min(lo, cols_[2 * std::size_t(i)]);
      hi = std::max(hi, cols_[2 * std::size_t(i) + 1]);
    }
    int bpp = dst_.bpp();
    // Every byte of the span is written below (the bits of other pixels in
    // the first and last byte are not the engine's to keep).
    buffer_.resize(EndByte(x1, bpp) - FirstByte(x0, bpp) + 8);
    if (unit_) {
      ByteRow(ry0, ry1, lo, hi, i0, n);
      return buffer_.data();
    }
    values_.resize(std::size_t(n));
    if (mode_ == HALFTONE) {
      Average(ry0, ry1, lo, hi, i0, n);
    } else {
      // Rows are combined into one line first, then the columns of that line. AND and OR don't
      // depend on order, so the result equals combining the whole block of source pixels at once.
      const std::uint32_t* line = Line(ry0, ry1, lo, hi);
      for (int k = 0; k < n; ++k) {
        int a = cols_[2 * std::size_t(i0 + k)], b = cols_[2 * std::size_t(i0 + k) + 1];
        std::uint32_t v = line[a - lo];
        for (int c = a + 1; c < b; ++c) v = mode_ == WHITEONBLACK ? v | line[c - lo] : v & line[c - lo];
        values_[std::size_t(k)] = v;
      }
    }
    Pack(bpp, buffer_.data(), x0, values_.data(), n);
    return buffer_.data();
  }

 private:
  // Source rows [ry0, ry1) over columns [lo, hi) as raw bytes, combined
  // with the raster kernels (AND or OR); one row is read in place.
  const std::uint8_t* ByteLine(int ry0, int ry1, int lo, int hi) {
    const std::uint8_t* first = src_.Row(ry0) + std::size_t(lo) * std::size_t(unit_);
    // The common case, including each enlarged row, needs no copy. With several rows the first is
    // copied, because combining writes into it and the source must stay unchanged.
    if (ry1 - ry0 == 1) return first;
    std::size_t bytes = std::size_t(hi - lo) * std::size_t(unit_);
    bytesLine_.assign(first, first + bytes);
    // Operation 0xEE is source OR destination and 0x88 is source AND destination. The growing line
    // serves as destination; neither uses a pattern, hence the null passed for it.
    RopKernel combine = KernelFor(mode_ == WHITEONBLACK ? 0xEE : 0x88);
    for (int r = ry0 + 1; r < ry1; ++r)
      combine(bytesLine_.data(), src_.Row(r) + std::size_t(lo) * std::size_t(unit_), nullptr, bytes);
    return bytesLine_.data();
  }

  // Turns the pixel size into a template argument, so the loops over a pixel's bytes have a fixed
  // length. unit_ is 1 to 4 here, since zero takes the other path in Row.
  void ByteRow(int ry0, int ry1, int lo, int hi, int i0, int n) {
    const std::uint8_t* line = ByteLine(ry0, ry1, lo, hi);
    switch (unit_) {
      case 1: Sample<1>(line, lo, i0, n); break;
      case 2: Sample<2>(line, lo, i0, n); break;
      case 3: Sample<3>(line, lo, i0, n); break;
      default: Sample<4>(line, lo, i0, n); break;
    }
  }

  // Each destination pixel from its source columns' bytes (a pixel value of
  // U bytes, combined in a register).
  template <std::size_t U>
  void Sample(const std::uint8_t* line, int lo, int i0, int n) {
    // Reads byte by byte, low byte first, so 3-byte pixels and unaligned addresses need no special
    // handling. The store at the end of the loop uses the same order.
    auto load = [](const std::uint8_t* q) {
      std::uint32_t w = 0;
      for (std::size_t ch = 0; ch < U; ++ch) w |= std::uint32_t(q[ch]) << (8 * ch);
      return w;
    };
    std::uint8_t* out = buffer_.data();
    const int* cols = cols_.data() + 2 * std::size_t(i0);
    bool orScans = mode_ == WHITEONBLACK;
    for (int k = 0; k < n; ++k, out += U, cols += 2) {
      const std::uint8_t* p = line + std::size_t(cols[0] - lo) * U;
      std::uint32_t v = load(p);
      // When enlarging, a column's range is one wide and this loop doesn't run, leaving a plain
      // copy of the pixel.
      for (int c = cols[0] + 1; c < cols[1]; ++c) {
        p += U;
        v = orScans ? v | load(p) : v & load(p);
      }
      for (std::size_t ch = 0; ch < U; ++ch) out[ch] = std::uint8_t(v >> (8 * ch));
    }
  }

  // Source rows [ry0, ry1) over columns [lo, hi), converted and combined
  // into one line.
  const std::uint32_t* Line(int ry0, int ry1, int lo, int hi) {
    // Each row is converted before it is combined, so AND and OR work on destination pixel values.
    // The other order could give another result, for instance when source values are palette
    // indices.
    std::size_t w = std::size_t(hi - lo);
    line_.resize(w);
    Unpack(src_, ry0, lo, int(w), line_.data());
    mapper_.Map(line_.data(), int(w));
    for (int r = ry0 + 1; r < ry1; ++r) {
      extra_.resize(w);
      Unpack(src_, r, lo, int(w), extra_.data());
      mapper_.Map(extra_.data(), int(w));
      for (std::size_t k = 0; k < w; ++k)
        line_[k] = mode_ == WHITEONBLACK ? line_[k] | extra_[k] : line_[k] & extra_[k];
    }
    return line_.data();
  }

  // Adds up each source column over the rows first, then adds the columns of each destination
  // pixel. It works on colours through ToColor and ToPixel and doesn't use mapper_, because
  // palette indices can't be averaged.
  void Average(int ry0, int ry1, int lo, int hi, int i0, int n) {
    std::size_t w = std::size_t(hi - lo);
    sums_.assign(w * 3, 0);
    extra_.resize(w);
    for (int r = ry0; r < ry1; ++r) {
      Unpack(src_, r, lo, int(w), extra_.data());
      for (std::size_t k = 0; k < w; ++k) {
        COLORREF c = src_.ToColor(extra_[k]);
        sums_[3 * k] += GetRValue(c);
        sums_[3 * k + 1] += GetGValue(c);
        sums_[3 * k + 2] += GetBValue(c);
      }
    }
    for (int k = 0; k < n; ++k) {
      int a = cols_[2 * std::size_t(i0 + k)], b = cols_[2 * std::size_t(i0 + k) + 1];
      std::uint64_t s[3] = {0, 0, 0};
      for (int c = a; c < b; ++c)
        for (int ch = 0; ch < 3; ++ch) s[ch] += sums_[3 * std::size_t(c - lo) + std::size_t(ch)];
      // At least 1, since each axis range holds at least one index, so the division below is
      // sound. Adding half the count rounds to nearest: channel values 10 and 13 give (23 + 1) / 2
      // = 12.
      std::uint64_t count = std::uint64_t(b - a) * std::uint64_t(ry1 - ry0);
      COLORREF c = RGB((s[0] + count / 2) / count, (s[1] + count / 2) / count, (s[2] + count / 2) / count);
      values_[std::size_t(k)] = dst_.ToPixel(c);
    }
  }

  const Bitmap& src_;
  const Bitmap& dst_;
  Mapper mapper_;
  Axis x_, y_;
  int mode_;
  int first_;
  int unit_ = 0;
  std::vector<int> cols_;
  std::vector<std::uint32_t> values_, line_, extra_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint8_t> buffer_, bytesLine_;
  // Row -1 can't be asked for, because MakeSource limits the area to rows inside the source, so
  // the first call does not match this empty cache.
  int madeY0_ = -1, madeY1_ = -1, madeX0_ = -1, madeX1_ = -1;
};

// A source that owns a copy of the rows it reads (a transfer within one
// bitmap whose rectangles overlap).
class CopiedSource final : public SourceRows {
 public:
  CopiedSource(std::shared_ptr<Bitmap> copy, std::unique_ptr<SourceRows> inner)
      : copy_(std::move(copy)), inner_(std::move(inner)) {}
  const std::uint8_t* Row(int y, int x0, int x1) override { return inner_->Row(y, x0, x1); }

 private:
  // Declared before inner_ so that it is destroyed after it: the inner reader holds a reference to
  // this bitmap.
  std::shared_ptr<Bitmap> copy_;
  std::unique_ptr<SourceRows> inner_;
};

}  // namespace

// Works out which destination pixels can be drawn and picks the cheapest reader for them. A null
// result means there is nothing to draw and is not an error; running out of memory throws. The
// reader keeps references to the bitmaps, so it must not outlive them.
std::unique_ptr<SourceRows> MakeSource(const Bitmap& source, const Bitmap& destination, const Transfer& t,
                                       int stretchMode, const ColourMapping& mapping, const RECT& limit, RECT* area) {
  *area = RECT{0, 0, 0, 0};
  Axis ax = MakeAxis(t.dx, t.dw, t.sx, t.sw);
  Axis ay = MakeAxis(t.dy, t.dh, t.sy, t.sh);
  // A zero extent draws nothing, and leaving here also keeps Axis from dividing by zero.
  if (ax.dn == 0 || ay.dn == 0 || ax.sn == 0 || ay.sn == 0) return nullptr;
  int fx, ex, fy, ey;
  // Destination pixels whose source range reaches outside the bitmap are dropped entirely, so the
  // readers can go without bounds checks.
  ax.Valid(source.width(), &fx, &ex);
  ay.Valid(source.height(), &fy, &ey);
  if (fx >= ex || fy >= ey) return nullptr;
  *area = Intersect(RECT{ax.d0 + fx, ay.d0 + fy, ax.d0 + ex, ay.d0 + ey}, limit);
  if (Empty(*area)) return nullptr;

  const Bitmap* from = &source;
  std::shared_ptr<Bitmap> copy;
  // Compares addresses, so the copy is made for each transfer within one bitmap, even when the
  // rectangles lie apart.
  if (&source == &destination) {
    // Read from a copy of the source rows, so that drawing cannot overwrite
    // what is still to be read.
    copy = Bitmap::Make(source.width(), source.height(), source.format(), true, 4, source.dib());
    if (!copy) throw std::bad_alloc();
    copy->palette() = source.palette();
    // Only the rows the source rectangle covers are copied. The others stay zeroed and are not
    // read, since the area was already cut to valid steps.
    int top = std::max(ay.s0, 0), bottom = std::min(ay.s0 + ay.sn, source.height());
    // The copy is top-down with rows padded to 4 bytes, so its rows are at least as long as those
    // of a DDB padded to 2. Going through Row on both sides makes the source's memory order
    // irrelevant.
    for (int y = top; y < bottom; ++y) std::memcpy(copy->Row(y), source.Row(y), source.rowBytes());
    from = copy.get();
  }

  std::unique_ptr<SourceRows> reader;
  bool oneToOne = ax.dn == ax.sn && ay.dn == ay.sn && !ax.mirror && !ay.mirror;
  if (oneToOne) {
    int offX = ax.s0 - ax.d0, offY = ay.s0 - ay.d0;
    Mapper probe(*from, destination, mapping);
    // Below 8 bits, rows can be read in place only if the column offset is a whole number of
    // bytes. At 1 bit an offset of 8 or -8 passes, while 3 needs ConvertSource to shift the bits.
    bool phase = destination.bpp() >= 8 || (((offX * destination.bpp()) & 7) == 0);
    if (probe.identity() && phase)
      reader = std::make_unique<DirectSource>(*from, destination.bpp(), offX, offY);
    else
      reader = std::make_unique<ConvertSource>(*from, destination, mapping, offX, offY);
  } else {
    reader = std::make_unique<StretchSource>(*from, destination, mapping, ax, ay, stretchMode, area->left, area->right);
  }
  if (copy) return std::make_unique<CopiedSource>(std::move(copy), std::move(reader));
  return reader;
}

// ---- The engine ----

void Rop3(Bitmap& dst, const Region& clip, const RECT& area, std::uint8_t rop, PatternRows* pattern,
          SourceRows* source) {
  // Source, pattern and destination meet here. For each clip rectangle the pattern is set to its
  // columns, then each row's source and pattern bytes go through one kernel that carries out the
  // raster operation.
  RopKernel kernel = KernelFor(rop);
  int bpp = dst.bpp();
  std::vector<std::uint8_t> scratch;
  for (const RECT& c : clip.rects()) {
    // Relies on the clip rectangles being ordered by their top edge: once one starts below the
    // area, the rest do too.
    if (c.top >= area.bottom) break;
    RECT r = Intersect(c, area);
    if (Empty(r)) continue;
    if (pattern) pattern->Span(r.left, r.right);
    // b0 is the byte holding the leftmost pixel and n the number of bytes the span touches. Source
    // and pattern rows begin at that same byte, so the kernel can work through all three side by
    // side.
    std::size_t b0 = FirstByte(r.left, bpp), n = EndByte(r.right, bpp) - b0;
    bool edges =
        bpp < 8 && ((std::size_t(r.left) * std::size_t(bpp)) & 7u || (std::size_t(r.right) * std::size_t(bpp)) & 7u);
    // Rows go in memory order (a bottom-up bitmap from its last row up), the
    // order the caches and prefetchers serve best.
    bool up = dst.stride() < 0;
    for (int k = 0; k < r.bottom - r.top; ++k) {
      int y = up ? r.bottom - 1 - k : r.top + k;
      std::uint8_t* d = dst.Row(y) + b0;
      const std::uint8_t* s = source ? source->Row(y, r.left, r.right) : nullptr;
      const std::uint8_t* p = pattern ? pattern->Row(y) : nullptr;
      const std::uint8_t* mask = pattern ? pattern->PaintMask(y) : nullptr;
      // Whole bytes with every pixel painted can be written directly. Otherwise the kernel would
      // also change unpainted pixels, or neighbours that share the first or last byte.
      if (!edges && !mask) {
        kernel(d, s, p, n);
        continue;
      }
      // Work on a copy, then take the pixels of the span that are painted.
      scratch.assign(d, d + n);
      kernel(scratch.data(), s, p, n);
      // Edges occur only below 8 bits, so reaching this branch means there is a mask and it can be
      // read without a null test.
      if (bpp >= 8) {
        std::size_t unit = std::size_t(bpp / 8);
        for (int x = 0; x < r.right - r.left; ++x)
          if (mask[x]) std::memcpy(d + std::size_t(x) * unit, scratch.data() + std::size_t(x) * unit, unit);
        continue;
      }
      int base = int((std::size_t(r.left) * std::size_t(bpp)) & 7u);
      std::uint32_t m = (1u << bpp) - 1;
      for (int x = 0; x < r.right - r.left; ++x) {
        if (mask && !mask[x]) continue;
        int bit = base + x * bpp;
        int shift = 8 - bpp - (bit & 7);
        std::uint8_t& out = d[bit >> 3];
        // Takes one pixel's bits from the scratch row and leaves the rest of the byte as it was on
        // the surface.
        out = std::uint8_t((out & ~(m << shift)) | (scratch[std::size_t(bit >> 3)] & (m << shift)));
      }
    }
  }
}

// The DC must have a surface, as it is dereferenced here; the fill functions return before this
// point when there is none.
Paint PaintOf(const Dc& dc, const Brush& brush) { return Realise(brush, dc.state(), *dc.surface()); }

std::shared_ptr<Brush> BrushOf(HBRUSH h) {
  // Windows lets callers pass a system colour index plus 1 in place of a brush handle.
  // COLOR_WINDOW is 5, so handle value 6 selects system brush 5.
  if (h.value >= 1 && h.value <= 31) return SystemBrush(int(h.value) - 1);
  return Find<Brush>(h, OBJ_BRUSH);
}

namespace {

// The DC and its surface; false when the handle is bad. A DC without a
// surface draws nothing and succeeds.
struct Target {
  std::shared_ptr<Dc> dc;
  Bitmap* surface = nullptr;
  POINT offset{0, 0};  // logical to surface
};

// Succeeds with a null surface, so each caller must test `surface` itself before drawing.
bool TargetOf(HDC h, Target* t) {
  t->dc = FindDc(h);
  if (!t->dc) return false;
  t->surface = t->dc->surface();
  t->offset = t->dc->SurfaceOffset();
  return true;
}

// A logical rectangle from a corner and extents (negative ones reach left
// or up), in surface coordinates.
RECT SurfaceRect(const Target& t, int x, int y, int w, int h) {
  // The far corner is added in 64 bits because x + w may exceed an int. x = 10 with w = -4 gives
  // the edges 10 and 6, which Normalized puts in order.
  RECT r{Coord(x), Coord(y), Coord(std::int64_t(x) + w), Coord(std::int64_t(y) + h)};
  return Offset(Normalized(r), t.offset.x, t.offset.y);
}

// Transfers take coordinates within the limit, so their sums stay in range.
Transfer Place(int x, int y, int w, int h, POINT at, int sx, int sy, int sw, int sh, POINT from) {
  // Only the corners are moved; extents keep their sign because MakeAxis reads the mirroring from
  // it.
  return Transfer{
      Coord(std::int64_t(Coord(x)) + at.x),    Coord(std::int64_t(Coord(y)) + at.y),    Coord(w),  Coord(h),
      Coord(std::int64_t(Coord(sx)) + from.x), Coord(std::int64_t(Coord(sy)) + from.y), Coord(sw), Coord(sh)};
}

// The brush of an operation that uses one, realised for the target.
class BrushRows {
 public:
  BrushRows() = default;
  BrushRows(const BrushRows&) = delete;
  BrushRows& operator=(const BrushRows&) = delete;
  // False when the brush paints nothing (a null brush).
  bool Prepare(const Target& t, const Brush& brush, std::uint8_t rop) {
    // With no pattern in the operation, get() stays null and the brush isn't looked at, so even a
    // null brush doesn't stop the drawing.
    if (!RopUsesPattern(rop)) return true;
    paint_ = PaintOf(*t.dc, brush);
    if (paint_.null) return false;
    rows_.emplace(paint_, *t.surface, t.dc->origin());
    return true;
  }
  PatternRows* get() { return rows_ ? &*rows_ : nullptr; }

 private:
  // rows_ is built from this paint, so it is declared first and destroyed last.
  Paint paint_;
  std::optional<PatternRows> rows_;
};

// Pattern-only operation of `brush` over a surface rectangle. FALSE (and
// nothing drawn) when memory runs out.
BOOL PatternFill(Target& t, const Brush& brush, const RECT& area, std::uint8_t rop, const Region* clip = nullptr) {
  if (!t.surface || Empty(area)) return TRUE;
  try {
    BrushRows pattern;
    if (!pattern.Prepare(t, brush, rop)) return TRUE;
    Rop3(*t.surface, clip ? *clip : t.dc->Clip(), area, rop, pattern.get(), nullptr);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
  return TRUE;
}

// An operation with a source: `from` through the transfer, with the DC's
// brush when the operation uses one.
BOOL SourceFill(Target& t, const Bitmap& from, const Transfer& transfer, const ColourMapping& mapping,
                std::uint8_t rop) {
  try {
    const Region& clip = t.dc->Clip();
    RECT area;
    // The clip's bounding box limits the area, so no reader is prepared for columns that can't be
    // drawn. Rop3 then applies the exact clip shape.
    auto source = MakeSource(from, *t.surface, transfer, t.dc->state().stretchMode, mapping, clip.Box(), &area);
    if (!source) return TRUE;
    BrushRows pattern;
    if (!pattern.Prepare(t, *t.dc->state().brush, rop)) return TRUE;
    Rop3(*t.surface, clip, area, rop, pattern.get(), source.get());
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
  return TRUE;
}

BOOL Blit(HDC hdc, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh, DWORD code) {
  std::uint8_t rop = RopIndex(code);
  Target t;
  if (!TargetOf(hdc, &t)) return FALSE;
  // Operations such as PATCOPY or BLACKNESS need no source, so hsrc and its coordinates are
  // ignored and the handle may be null or invalid.
  if (!RopUsesSource(rop)) return PatternFill(t, *t.dc->state().brush, SurfaceRect(t, x, y, w, h), rop);
  auto src = hsrc ? FindDc(hsrc) : nullptr;
  if (!src) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Bitmap* from = src->surface();
  // A source DC without a surface is a failure, whereas a destination without one counts as
  // success. The source is tested first, so a bad source handle is reported even when nothing
  // would be drawn.
  if (!from) return FALSE;
  if (!t.surface) return TRUE;
  return SourceFill(t, *from, Place(x, y, w, h, t.offset, sx, sy, sw, sh, src->SurfaceOffset()),
                    ColourMapping{src->state().background, t.dc->state().text, t.dc->state().background}, rop);
}

}  // namespace

// `rows` is passed apart from biHeight because the memory may hold only a band of the image; the
// sign of biHeight still decides the row order. The bits are not copied and must stay valid as
// long as the view is used. Null means unusable input.
std::shared_ptr<Bitmap> DibView(const BITMAPINFO* info, UINT usage, const void* bits, int rows) {
  Bitmap::Format format;
  std::vector<RGBQUAD> palette;
  if (!bits || !Bitmap::ReadInfo(info, usage, &format, &palette)) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0 || rows <= 0) return nullptr;
  auto view = Bitmap::View(h.biWidth, rows, format, h.biHeight < 0, bits);
  if (view) view->palette() = palette;
  return view;
}

namespace {

BOOL DibTransfer(HDC hdc, int x, int y, int w, int h, const Bitmap& dib, int sx, int sy, int sw, int sh, DWORD code) {
  std::uint8_t rop = RopIndex(code);
  Target t;
  if (!TargetOf(hdc, &t)) return FALSE;
  if (!t.surface) return TRUE;
  if (!RopUsesSource(rop)) return PatternFill(t, *t.dc->state().brush, SurfaceRect(t, x, y, w, h), rop);
  // A DIB has no DC of its own, so the destination's background also stands in for the source
  // background when mapping to a monochrome bitmap.
  return SourceFill(t, dib, Place(x, y, w, h, t.offset, sx, sy, sw, sh, POINT{0, 0}),
                    ColourMapping{t.dc->state().background, t.dc->state().text, t.dc->state().background}, rop);
}

// The region of a handle moved to surface coordinates and cut by the clip.
bool RegionArea(const Target& t, HRGN h, Region* out) {
  auto r = Find<RegionObject>(h, OBJ_REGION);
  if (!r) return Fail(ERROR_INVALID_HANDLE, false);
  // Works on a copy, so the caller's region keeps its position.
  Region moved = r->region;
  moved.Move(t.offset.x, t.offset.y);
  *out = Region::Combine(t.dc->Clip(), moved, Region::Op::And);
  return true;
}

}  // namespace

}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

// Refuses operations that read a source, since there is none here, and does so before looking at
// the DC.
BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD code) {
  std::uint8_t rop = RopIndex(code);
  if (RopUsesSource(rop)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Target t;
  if (!TargetOf(hdc, &t)) return FALSE;
  return PatternFill(t, *t.dc->state().brush, SurfaceRect(t, x, y, w, h), rop);
}

// Passes the same extents for both sides, so nothing is stretched, and negative extents don't
// mirror because the signs match.
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD code) {
  return Blit(hdc, x, y, w, h, src, sx, sy, w, h, code);
}

BOOL WINAPI StretchBlt(HDC hdc, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD code) {
  return Blit(hdc, x, y, w, h, src, sx, sy, sw, sh, code);
}

int WINAPI StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                         const BITMAPINFO* info, UINT usage, DWORD code) {
  // Printer DCs are handled by their own object, so this test comes before any checks on the bits
  // or the format.
  if (auto printer = FindPrinterDc(hdc)) {
    return printer->StretchDIBits(x, y, w, h, sx, sy, sw, sh, bits, info, usage, code);
  }
  if (!info) return Fail(ERROR_INVALID_PARAMETER, 0);
  // Widened before negating because the lowest int has no positive counterpart. The result is then
  // capped to what an int can hold.
  std::int64_t height = info->bmiHeader.biHeight;
  int rows = int(std::min<std::int64_t>(height < 0 ? -height : height, std::numeric_limits<int>::max()));
  auto dib = DibView(info, usage, bits, rows);
  if (!dib) return Fail(ERROR_INVALID_PARAMETER, 0);
  // A bottom-up DIB counts its source rows from the bottom.
  sy = Coord(sy);
  sh = Coord(sh);
  // For 100 rows, sy = 10 and sh = 20, top is 70: rows 10 to 29 from the bottom are rows 70 to 89
  // from the top.
  int top = height > 0 ? Coord(std::int64_t(rows) - sy - sh) : sy;
  if (!DibTransfer(hdc, x, y, w, h, *dib, sx, top, sw, sh, code)) return 0;
  // Reports the height of the source rectangle, even if clipping left part or all of it undrawn.
  return sh < 0 ? -sh : sh;
}

int WINAPI SetDIBitsToDevice(HDC hdc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT startScan, UINT lines,
                             const void* bits, const BITMAPINFO* info, UINT usage) {
  if (!info || lines == 0) return 0;
  int height = info->bmiHeader.biHeight;
  // The view covers only the `lines` rows in memory, not the full height in the header, so an
  // image can be sent in bands.
  auto dib = DibView(info, usage, bits, int(lines));
  if (!dib) return Fail(ERROR_INVALID_PARAMETER, 0);
  // The bits hold DIB rows startScan .. startScan + lines - 1; rows of a
  // bottom-up DIB count from the bottom.
  int width = Coord(w), rows = Coord(h);
  // With startScan = 20, lines = 10, sy = 15 and 20 rows, top is -5: the view's first row is DIB
  // row 29 and the rectangle begins at row 34. The rows outside the band are dropped by
  // Axis::Valid, so each band draws just its own part.
  int top =
      height > 0 ? Coord(std::int64_t(startScan) + lines - Coord(sy) - rows) : Coord(std::int64_t(sy) - startScan);
  if (!DibTransfer(hdc, x, y, width, rows, *dib, sx, top, width, rows, SRCCOPY)) return 0;
  return int(lines);
}

int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Target t;
  if (!rect || !TargetOf(hdc, &t)) return FALSE;
  auto b = BrushOf(brush);
  if (!b) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // An empty or reversed rectangle succeeds without drawing, but only after the brush was checked,
  // so a bad brush handle still fails.
  if (rect->left >= rect->right || rect->top >= rect->bottom) return TRUE;
  return PatternFill(t, *b, Offset(*rect, t.offset.x, t.offset.y), RopIndex(PATCOPY));
}

int WINAPI FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Target t;
  if (!rect || !TargetOf(hdc, &t)) return FALSE;
  auto b = BrushOf(brush);
  if (!b) return Fail(ERROR_INVALID_HANDLE, FALSE);
  RECT r = Offset(*rect, t.offset.x, t.offset.y);
  if (Empty(r)) return TRUE;
  // The frame is the rectangle minus itself shrunk by one surface pixel on each side. A 4 by 4
  // rectangle leaves 12 pixels; one 2 pixels wide has no inside and is filled completely.
  Region frame =
      Region::Combine(Region(r), Region(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}), Region::Op::Diff);
  Region clip = Region::Combine(t.dc->Clip(), frame, Region::Op::And);
  return PatternFill(t, *b, r, RopIndex(PATCOPY), &clip);
}

// Reversed corners are put in order first, so unlike in FillRect such a rectangle is still drawn.
// DSTINVERT uses no pattern, so the brush passed along has no effect.
BOOL WINAPI InvertRect(HDC hdc, const RECT* rect) {
  Target t;
  if (!rect || !TargetOf(hdc, &t)) return FALSE;
  return PatternFill(t, *t.dc->state().brush, Offset(Normalized(*rect), t.offset.x, t.offset.y), RopIndex(DSTINVERT));
}

BOOL WINAPI FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
  Target t;
  if (!TargetOf(hdc, &t)) return FALSE;
  auto b = BrushOf(brush);
  if (!b) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Region area;
  if (!RegionArea(t, region, &area)) return FALSE;
  // The region, already cut by the clip, is passed as the clip and gives the fill its shape; its
  // bounding box only limits the area to visit.
  return PatternFill(t, *b, area.Box(), RopIndex(PATCOPY), &area);
}

BOOL WINAPI PaintRgn(HDC hdc, HRGN region) {
  Target t;
  if (!TargetOf(hdc, &t)) return FALSE;
  Region area;
  if (!RegionArea(t, region, &area)) return FALSE;
  return PatternFill(t, *t.dc->state().brush, area.Box(), RopIndex(PATCOPY), &area);
}

// Works like PaintRgn, but with an operation that reads only the destination, so running it twice
// restores the pixels.
BOOL WINAPI InvertRgn(HDC hdc, HRGN region) {
  Target t;
  if (!TargetOf(hdc, &t)) return FALSE;
  Region area;
  if (!RegionArea(t, region, &area)) return FALSE;
  return PatternFill(t, *t.dc->state().brush, area.Box(), RopIndex(DSTINVERT), &area);
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  Target t;
  if (!TargetOf(hdc, &t) || !t.surface) return CLR_INVALID;
  int sx = Coord(std::int64_t(x) + t.offset.x), sy = Coord(std::int64_t(y) + t.offset.y);
  // Put gets the coordinates without a further range test, so this clip check is what keeps them
  // within the drawable area.
  if (!t.dc->Clip().Contains(sx, sy)) return CLR_INVALID;
  std::uint32_t v = t.surface->ToPixel(colour);
  t.surface->Put(sx, sy, v);
  // Returns the colour the surface really shows, which can differ from the one asked for, as with
  // the nearest palette entry at 8 bits.
  return t.surface->ToColor(v);
}

BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF colour) { return SetPixel(hdc, x, y, colour) != CLR_INVALID; }

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  Target t;
  if (!TargetOf(hdc, &t) || !t.surface) return CLR_INVALID;
  int sx = Coord(std::int64_t(x) + t.offset.x), sy = Coord(std::int64_t(y) + t.offset.y);
  // The clip applies to reading too: a pixel that exists but lies outside it gives CLR_INVALID.
  if (!t.dc->Clip().Contains(sx, sy)) return CLR_INVALID;
  return t.surface->ToColor(t.surface->Get(sx, sy));
}

}  // extern "C"
