// The stand-in 16-bit printer driver: job settings, the structures of the
// printer-driver interface, the banding loop and the calls of every shape.
#include "outside/driver98/driver98.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/driver98/font.h"
#include "platform/kernel/kernel.h"

namespace mfp::outside::driver98 {

using journal::BandWindow;
using journal::DeviceBitmapHeader;
using journal::DibInfoHeader;
using journal::DrawMode;
using journal::JobSettings;
using journal::LeI16;
using journal::PhysicalBrush;
using journal::PhysicalPen;
using journal::Point16;
using journal::Rect16;
using journal::SizeRect16;
using journal::TextXform;

namespace {

// The ternary raster operation that replaces the destination with the source. No brush takes part,
// so the image calls pass 0 in the brush slot.
constexpr DWORD kSrcCopy = 0x00CC0020;
// The counterpart that paints the brush alone, so PreparedFill passes 0 for the source bitmap and
// its bits.
constexpr DWORD kPatCopy = 0x00F00021;
constexpr std::int16_t kCopyPen = 13;  // the binary raster operation that just paints
constexpr std::int16_t kTransparent = 1, kOpaque = 2;
// Asks the text call to fill the opaque rectangle behind the glyphs. It is passed only together
// with that rectangle.
constexpr DWORD kOpaqueRectOption = 2;
// The style also decides what the count argument of kOutput32 means: points for a polyline, points
// including the leading one that holds y for a scan line, and whole scans for a poly-scan-line.
constexpr std::uint16_t kPolylineStyle = 18, kScanlineStyle = 4, kPolyScanlineStyle = 5;

// Sides are in tenths of a millimetre, the short one first, whatever the orientation of the job.
// FindPaper hands out pointers into this table, which stay valid as long as the program runs.
constexpr std::array<Paper, 6> kPapers = {{
    {1, "letter", 2159, 2794},
    {5, "legal", 2159, 3556},
    {9, "a4", 2100, 2970},
    {11, "a5", 1480, 2100},
    {13, "b5", 1820, 2570},
    {70, "a6", 1050, 1480},
}};

// Only the address travels in the slot, so the object behind it has to live until the call
// returns. That is why the shapes keep their structures as members or as locals of Draw.
ArgSlot P(const void* p) { return reinterpret_cast<ArgSlot>(p); }
// Integer arguments go sign-extended, as the thunk widens them.
ArgSlot I(std::int64_t v) { return static_cast<ArgSlot>(static_cast<std::intptr_t>(v)); }

// Pins a coordinate to the 16-bit range instead of letting it wrap: 40000 becomes 32767, where a
// plain cast would give -25536 and move the point to the other side of the page.
std::int16_t Clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}

// Rounds to the nearest dot: 254 tenths of a millimetre make an inch, and 127 is half of that. A4
// at 300 dpi gives (2100 * 300 + 127) / 254 = 2480 and (2970 * 300 + 127) / 254 = 3508.
std::uint16_t Dots(std::uint32_t tenthsMm, std::uint16_t resolution) {
  return static_cast<std::uint16_t>((tenthsMm * resolution + 127) / 254);
}

Rect16 ToRect16(const page::Box& b) {
  Rect16 r;
  r.left = Clamp16(b.left), r.top = Clamp16(b.top), r.right = Clamp16(b.right), r.bottom = Clamp16(b.bottom);
  return r;
}

// Unlike Rect16, the last two values are a width and a height, not the far corner.
SizeRect16 Sized(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  SizeRect16 r;
  r.x = Clamp16(x), r.y = Clamp16(y), r.width = Clamp16(w), r.height = Clamp16(h);
  return r;
}

// ---- Realised objects ----

DrawMode MakeDrawMode(const page::Colour& text, const std::optional<page::Colour>& background) {
  DrawMode dm{};
  dm.rop2 = kCopyPen;
  // Without a background the mode is transparent, and the white set below as back colour is only a
  // filler.
  dm.backgroundMode = background ? kOpaque : kTransparent;
  dm.textColour = text.Ref();
  dm.backColour = background.value_or(page::kWhite).Ref();
  // The physical colours repeat the logical ones, as no colour is mapped to a device palette here.
  dm.physicalTextColour = dm.textColour;
  dm.physicalBackColour = dm.backColour;
  return dm;
}

PhysicalPen MakePen(const page::Colour& c) {
  PhysicalPen pen{};
  pen.style = 0;  // solid
  pen.driverPrivate = {1, 0, 0, 0, 0, 0};  // width 1
  pen.colour = c.Ref();
  return pen;
}

PhysicalBrush SolidBrush(const page::Colour& c) {
  PhysicalBrush brush{};
  brush.copy.style = 0;  // solid
  brush.copy.colour = c.Ref();
  brush.copy.secondColour = c.Ref();
  return brush;
}

// ---- Bands ----

struct Band {
  page::Box box;  // the page area of the band
  BandWindow window;
};

// Cuts the page into strips of bandHeight dots: across the height in portrait, across the width in
// landscape, where a band is a column as tall as the page. A landscape width of 3508 with bands of
// 400 gives nine, the last from 3200 to 3508. The band height must not be 0, or the loop would
// never advance.
std::vector<Band> Bands(std::uint16_t width, std::uint16_t height, bool landscape, std::uint16_t bandHeight) {
  std::vector<Band> bands;
  const std::int32_t length = landscape ? width : height;
  for (std::int32_t start = 0; start < length; start += bandHeight) {
    const std::int32_t end = std::min<std::int32_t>(length, start + bandHeight);
    Band b;
    b.box = landscape ? page::Box{start, 0, end, height} : page::Box{0, start, width, end};
    b.window.top = static_cast<std::uint16_t>(b.box.top);
    b.window.bottom = static_cast<std::uint16_t>(b.box.bottom);
    b.window.left = static_cast<std::uint16_t>(b.box.left);
    b.window.right = static_cast<std::uint16_t>(b.box.right);
    bands.push_back(b);
  }
  return bands;
}

// ---- Filled shapes as spans ----

using Spans = std::vector<std::pair<std::int32_t, std::int32_t>>;  // [first column, column after)

// The pixels whose centres lie inside, line by line from `top`.
struct LineSpans {
  // lines[i] belongs to page line top + i. A line with nothing inside still has an empty entry,
  // because PreparedSpans finds a line by its distance from top.
  std::int32_t top = 0;
  std::vector<Spans> lines;
};

// Fills by the even-odd rule: each line collects its crossings with the outline, sorts them and
// takes them in pairs, so a region enclosed twice stays unpainted. Fewer than three points, or
// points all at one height, give no lines.
LineSpans PolygonSpans(const std::vector<page::Point>& points) {
  LineSpans out;
  if (points.size() < 3) return out;
  auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                      [](const page::Point& a, const page::Point& b) { return a.y < b.y; });
  out.top = lo->y;
  for (std::int32_t y = lo->y; y < hi->y; ++y) {
    // Corners have whole coordinates, so a line sampled at its half never passes through one. A
    // horizontal edge therefore never counts as a crossing, the division below cannot be by zero,
    // and a closed outline gives an even number of crossings.
    const double yc = y + 0.5;
    std::vector<double> xs;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const page::Point& a = points[i];
      const page::Point& b = points[(i + 1) % points.size()];
      if ((a.y <= yc) != (b.y <= yc)) xs.push_back(a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    Spans spans;
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Takes the first pixel whose centre is not left of the edge; the same rounding for the
      // right edge gives the column after the last pixel. Edges at 10.2 and 13.7 give 10 and 14,
      // thus pixels 10 to 13. Two shapes sharing an edge round it alike, so they neither overlap
      // nor leave a gap.
      const auto x1 = static_cast<std::int32_t>(std::ceil(xs[i] - 0.5));
      const auto x2 = static_cast<std::int32_t>(std::ceil(xs[i + 1] - 0.5));
      if (x1 < x2) spans.emplace_back(x1, x2);
    }
    out.lines.push_back(std::move(spans));
  }
  return out;
}

LineSpans EllipseSpans(const page::Box& box) {
  LineSpans out;
  out.top = box.top;
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double rx = box.width() / 2.0, ry = box.height() / 2.0;
  for (std::int32_t y = box.top; y < box.bottom; ++y) {
    const double dy = (y + 0.5 - cy) / ry;
    Spans spans;
    if (dy * dy < 1) {
      const double half = rx * std::sqrt(1 - dy * dy);
      const auto x1 = static_cast<std::int32_t>(std::ceil(cx - half - 0.5));
      const auto x2 = static_cast<std::int32_t>(std::ceil(cx + half - 0.5));
      if (x1 < x2) spans.emplace_back(x1, x2);
    }
    out.lines.push_back(std::move(spans));
  }
  return out;
}

// Clips spans to the columns [left, right) and drops those left without a pixel, so an empty
// result means that the line has nothing to paint there.
Spans CutSpans(const Spans& spans, std::int32_t left, std::int32_t right) {
  Spans out;
  for (auto [a, b] : spans) {
    a = std::max(a, left), b = std::min(b, right);
    if (a < b) out.emplace_back(a, b);
  }
  return out;
}

// ---- Calls ----

class Caller {
 public:
  Caller(JournalPort& port, PrintReport* report) : port_(port), report_(report) {}

  // Counts the call before making it, so the report includes calls that fail.
  DWORD Call(Export which, const Slots& slots) {
    ++report_->calls[static_cast<unsigned>(which)];
    return port_.Call(which, slots);
  }
  // For drawing calls a result of 0 means refused. The refusal is only counted and printing goes
  // on. Document and page calls use Call directly, so their results never enter this count.
  void Draw(Export which, const Slots& slots) {
    if (Call(which, slots) == 0) ++report_->refused;
  }

 private:
  JournalPort& port_;
  PrintReport* report_;
};

// A shape made ready for its page: the structures that are the same in
// every band, and the calls it makes in one band.
class Prepared {
 public:
  virtual ~Prepared() = default;
  // Called for each band of the page, even one the shape does not touch, so each implementation
  // decides for itself whether there is anything to send.
  virtual void Draw(Caller& caller, const Band& band) = 0;
};

// Holds references to the page's text and to the font, so both must outlive it. PrintPage sees to
// that by declaring the fonts before the shapes.
class PreparedText final : public Prepared {
 public:
  PreparedText(const page::Text& t, const BuiltInFont& font)
      : text_(t), codes_(BuiltInFont::Codes(t.text)), font_(font) {
    drawMode_ = MakeDrawMode(t.colour, t.background);
    xform_.height = static_cast<std::int16_t>(font.cellHeight());
    xform_.width = static_cast<std::int16_t>(font.cellWidth());
    // The text call takes one advance width per code, all equal here, which is why bounds_ can be
    // worked out by multiplying: three characters of 20 dots starting at x 150 end at 210.
    widths_.assign(codes_.size(), LeI16(static_cast<std::int16_t>(font.cellWidth())));
    bounds_ = {t.at.x, t.at.y, t.at.x + static_cast<std::int32_t>(codes_.size()) * font.cellWidth(),
               t.at.y + font.cellHeight()};
    opaque_ = ToRect16(bounds_);
  }
  void Draw(Caller& caller, const Band& band) override {
    // Text crossing a band line is sent whole in each band it touches, always at its page
    // position, and the clip rectangle keeps the part that belongs to the band.
    if (codes_.empty() || bounds_.Intersect(band.box).empty()) return;
    const Rect16 clip = ToRect16(band.box);
    const bool opaque = text_.background.has_value();
    caller.Draw(Export::kExtTextOut32,
                {I(text_.at.x), I(text_.at.y), P(&clip), P(codes_.data()), I(static_cast<std::int64_t>(codes_.size())),
                 P(font_.info()), P(&drawMode_), P(&xform_), P(widths_.data()), opaque ? P(&opaque_) : 0,
                 opaque ? kOpaqueRectOption : 0, P(&band.window)});
  }

 private:
  const page::Text& text_;
  std::string codes_;  // the string the driver draws: a code of its font a character
  const BuiltInFont& font_;
  DrawMode drawMode_;
  TextXform xform_{};
  std::vector<LeI16> widths_;
  page::Box bounds_;
  Rect16 opaque_;
};

class PreparedLine final : public Prepared {
 public:
  PreparedLine(const std::vector<page::Point>& points, const page::Colour& colour)
      : pen_(MakePen(colour)), drawMode_(MakeDrawMode(colour, std::nullopt)) {
    // The box starts inside out, so the first point sets all four sides. Right and bottom lie one
    // past the outermost point, which gives a purely horizontal or vertical line a thickness of 1;
    // otherwise the intersection test would treat it as empty.
    bounds_ = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& p : points) {
      Point16 q;
      q.x = Clamp16(p.x), q.y = Clamp16(p.y);
      points_.push_back(q);
      bounds_ = {std::min(bounds_.left, p.x), std::min(bounds_.top, p.y), std::max(bounds_.right, p.x + 1),
                 std::max(bounds_.bottom, p.y + 1)};
    }
  }
  void Draw(Caller& caller, const Band& band) override {
    // The count is tested first because bounds_ is still inside out when there are no points.
    if (points_.size() < 2 || bounds_.Intersect(band.box).empty()) return;
    const Rect16 clip = ToRect16(band.box);
    caller.Draw(Export::kOutput32, {kPolylineStyle, I(static_cast<std::int64_t>(points_.size())), P(points_.data()),
                                    P(&pen_), 0, P(&drawMode_), P(&clip), 0, 0, 0, 0, P(&band.window)});
  }

 private:
  std::vector<Point16> points_;
  PhysicalPen pen_;
  DrawMode drawMode_;
  page::Box bounds_;
};

class PreparedFill final : public Prepared {
 public:
  PreparedFill(const page::Box& box, const page::Colour& colour)
      : box_(box), brush_(SolidBrush(colour)), drawMode_(MakeDrawMode(colour, std::nullopt)) {}
  void Draw(Caller& caller, const Band& band) override {
    // The fill is cut to the band before the call, so no clip rectangle is needed. A box from y
    // 1000 to 1600 in a band from 800 to 1200 is sent as 200 lines starting at 1000.
    const page::Box part = box_.Intersect(band.box);
    if (part.empty()) return;
    caller.Draw(Export::kBitBlt32, {I(part.left), I(part.top), 0, 0, 0, I(part.width()), I(part.height()), kPatCopy,
                                    P(&brush_), P(&drawMode_), 0, P(&band.window)});
  }

 private:
  page::Box box_;
  PhysicalBrush brush_;
  DrawMode drawMode_;
};

// Polygons as poly-scan-lines, ellipses as scan lines, cut to each band.
class PreparedSpans final : public Prepared {
 public:
  PreparedSpans(LineSpans spans, const page::Colour& colour, bool polyScanline)
      : spans_(std::move(spans)),
        polyScanline_(polyScanline),
        pen_(MakePen(colour)),
        brush_(SolidBrush(colour)),
        drawMode_(MakeDrawMode(colour, std::nullopt)) {}

  void Draw(Caller& caller, const Band& band) override {
    const Rect16 clip = ToRect16(band.box);
    // Limits the lines to those both the shape and the band have, which also keeps the index in
    // lineSpans within range. If they share none, first is not below end and neither loop runs.
    const std::int32_t first = std::max(spans_.top, band.box.top);
    const std::int32_t end = std::min<std::int32_t>(spans_.top + static_cast<std::int32_t>(spans_.lines.size()),
                                                    band.box.bottom);
    auto lineSpans = [&](std::int32_t y) {
      // The cut to the band's columns matters in landscape, where bands lie side by side and one
      // line of the shape runs through several of them.
      return CutSpans(spans_.lines[static_cast<std::size_t>(y - spans_.top)], band.box.left, band.box.right);
    };
    if (!polyScanline_) {
      for (std::int32_t y = first; y < end; ++y) {
        const Spans spans = lineSpans(y);
        if (spans.empty()) continue;
        std::vector<Point16> points(1 + spans.size());
        points[0].x = 0, points[0].y = Clamp16(y);
        for (std::size_t i = 0; i < spans.size(); ++i) {
          points[i + 1].x = Clamp16(spans[i].first), points[i + 1].y = Clamp16(spans[i].second);
        }
        caller.Draw(Export::kOutput32, {kScanlineStyle, I(static_cast<std::int64_t>(points.size())), P(points.data()),
                                        P(&pen_), P(&brush_), P(&drawMode_), P(&clip), 0, 0, 0, 0, P(&band.window)});
      }
      return;
    }
    // Runs of lines with the same spans make one scan each.
    std::vector<std::uint8_t> scans;
    std::int64_t count = 0;
    // Appends the low 16 bits of a value, low byte first, so the layout does not depend on the
    // byte order or alignment of the machine.
    auto put = [&scans](std::int64_t v) {
      const auto u = static_cast<std::uint16_t>(v);
      scans.push_back(static_cast<std::uint8_t>(u)), scans.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::int32_t y = first; y < end;) {
      const Spans spans = lineSpans(y);
      // Compares the spans after the cut, so lines that differ only outside this band still join
      // one run.
      std::int32_t next = y + 1;
      while (next < end && lineSpans(next) == spans) ++next;
      if (!spans.empty()) {
        put(static_cast<std::int64_t>(2 * spans.size()));
        put(y), put(next);
        for (auto [a, b] : spans) put(a), put(b);
        put(static_cast<std::int64_t>(2 * spans.size()));
        ++count;
      }
      // Blank runs are passed over as well, and next is at least y + 1, so the loop always moves
      // on.
      y = next;
    }
    // A band can overlap the shape's lines and still hold none of its pixels, for instance a
    // landscape column beside it; then no call is made.
    if (count == 0) return;
    caller.Draw(Export::kOutput32, {kPolyScanlineStyle, I(count), P(scans.data()), P(&pen_), P(&brush_),
                                    P(&drawMode_), P(&clip), 0, 0, 0, 0, P(&band.window)});
  }

 private:
  LineSpans spans_;
  bool polyScanline_;
  PhysicalPen pen_;
  PhysicalBrush brush_;
  DrawMode drawMode_;
};

// Where an image is drawn: 1:1 or scaled into its box.
class PreparedImage : public Prepared {
 protected:
  // An image counts as scaled as soon as either side of its box differs from its pixel count. The
  // source rectangle always covers the whole image, and the destination the whole box.
  PreparedImage(const page::Box& box, std::int32_t width, std::int32_t height)
      : box_(box),
        scaled_(box.width() != width || box.height() != height),
        destination_(Sized(box.left, box.top, box.width(), box.height())),
        source_(Sized(0, 0, width, height)),
        drawMode_(MakeDrawMode(page::kBlack, std::nullopt)) {}

  page::Box box_;
  bool scaled_;
  SizeRect16 destination_, source_;
  DrawMode drawMode_;
};

class PreparedMono final : public PreparedImage {
 public:
  explicit PreparedMono(const page::MonoImage& image) : PreparedImage(image.box, image.width, image.height) {
    // Rows are padded to whole 16-bit words: 16 pixels take 2 bytes, 17 take 4.
    const std::uint16_t stride = static_cast<std::uint16_t>((image.width + 15) / 16 * 2);
    header_.type = 0;
    header_.width = static_cast<std::uint16_t>(image.width);
    header_.height = static_cast<std::uint16_t>(image.height);
    header_.bytesPerRow = stride;
    header_.planes = 1;
    header_.bitsPerPixel = 1;
    bits_.assign(static_cast<std::size_t>(stride) * image.height, 0);
    for (std::int32_t y = 0; y < image.height; ++y) {
      for (std::int32_t x = 0; x < image.width; ++x) {
        // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1. Pixels
        // without ink and the padding keep the 0 from the assignment above.
        if (image.Ink(x, y)) bits_[static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  void Draw(Caller& caller, const Band& band) override {
    const page::Box part = box_.Intersect(band.box);
    if (part.empty()) return;
    if (scaled_) {
      // The scaled call takes no band window, so the clip alone confines it to the band. Both
      // rectangles stay the same in each band, which keeps the scaling identical and lets the
      // pieces meet.
      const Rect16 clip = ToRect16(part);
      caller.Draw(Export::kDevStretchBlt32, {P(&destination_), P(&source_), P(&header_), kSrcCopy, 0, P(&drawMode_),
                                             P(&clip), 0, 0, 0, P(bits_.data())});
      return;
    }
    // At 1:1 only the band's part is sent, with the matching offset into the bitmap. An image
    // whose top is at 400, in a band starting at 600, is read from its row 200 on.
    caller.Draw(Export::kBitBlt32, {I(part.left), I(part.top), P(&header_), I(part.left - box_.left),
                                    I(part.top - box_.top), I(part.width()), I(part.height()), kSrcCopy, 0,
                                    P(&drawMode_), P(bits_.data()), P(&band.window)});
  }

 private:
  DeviceBitmapHeader header_{};
  std::vector<std::uint8_t> bits_;
};

class PreparedColour final : public PreparedImage {
 public:
  explicit PreparedColour(const page::ColourImage& image)
      : PreparedImage(image.box, image.width, image.height), height_(image.height) {
    const std::size_t stride = journal::RowBytes(static_cast<std::uint64_t>(image.width), 3);
    DibInfoHeader h{};
    h.size = sizeof h;
    h.width = image.width;
    h.height = image.height;  // bottom row first
    h.planes = 1;
    h.bitCount = 24;
    h.sizeImage = static_cast<std::uint32_t>(stride * image.height);
    // The header is all there is to the bitmap information, since 24-bit pixels need no colour
    // table.
    info_.resize(sizeof h);
    std::memcpy(info_.data(), &h, sizeof h);
    bits_.assign(stride * image.height, 0);
    for (std::int32_t row = 0; row < image.height; ++row) {
      // Stores the rows upside down to agree with the positive height in the header: of 125 rows,
      // image row 0 goes to stored row 124.
      std::uint8_t* p = bits_.data() + static_cast<std::size_t>(image.height - 1 - row) * stride;
      for (std::int32_t x = 0; x < image.width; ++x) {
        const page::Colour& c = image.At(x, row);
        // A 24-bit DIB holds its pixels as blue, green, red.
        p[3 * x] = c.blue, p[3 * x + 1] = c.green, p[3 * x + 2] = c.red;
      }
    }
  }
  void Draw(Caller& caller, const Band& band) override {
    const page::Box part = box_.Intersect(band.box);
    if (part.empty()) return;
    const Rect16 clip = ToRect16(part);
    if (scaled_) {
      caller.Draw(Export::kStretchDIB32, {P(&destination_), P(&source_), P(bits_.data()), P(info_.data()), kSrcCopy,
                                          P(&drawMode_), P(&clip)});
      return;
    }
    // Unlike the mono image, the whole bitmap is offered in each band from the corner of its box,
    // starting at scan 0 with all rows, and the clip picks out the part to paint.
    caller.Draw(Export::kDIBitsToDevice32, {I(box_.left), I(box_.top), 0, I(height_), P(&clip), P(&drawMode_),
                                            P(bits_.data()), P(info_.data()), 0});
  }

 private:
  std::int32_t height_;
  std::vector<std::uint8_t> info_;
  std::vector<std::uint8_t> bits_;
};

// A box ends one past its last pixel but a polyline passes through its points, hence the - 1: a
// box from 150 to 1100 is outlined from 150 to 1099. The first corner is repeated to close the
// figure.
std::vector<page::Point> RectOutline(const page::Box& b) {
  return {{b.left, b.top}, {b.right - 1, b.top}, {b.right - 1, b.bottom - 1}, {b.left, b.bottom - 1}, {b.left, b.top}};
}

// A UTF-8 text (the document's name) in the machine's ANSI code page, as an
// 8-bit driver hands it on; a character the code page lacks is '?'.
std::string AnsiText(const std::string& utf8) {
  const std::u16string wide = page::Utf16Of(utf8);
  // WideCharToMultiByte fails for a length of 0, so an empty name is answered before it is asked.
  if (wide.empty()) return {};
  const auto length = static_cast<int>(wide.size());
  const LPCWSTR text = wide.data();
  // The first conversion only measures. As the length is given explicitly, no terminator is
  // counted or written; the string supplies its own.
  std::string ansi(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, ansi.data(), static_cast<int>(ansi.size()), nullptr, nullptr);
  return ansi;
}

using Fonts = std::map<std::int32_t, std::unique_ptr<BuiltInFont>>;

// Appends what a shape needs in painting order, so later entries cover earlier ones. The visitor
// must accept each kind of shape, or std::visit does not compile.
void Prepare(const page::Shape& shape, Fonts& fonts, std::vector<std::unique_ptr<Prepared>>* out) {
  struct Visitor {
    Fonts& fonts;
    std::vector<std::unique_ptr<Prepared>>* out;
    void operator()(const page::Text& t) {
      // Texts of the same height on a page share one font. The map owns it through a pointer, so
      // the reference kept by PreparedText stays good when further heights are added.
      auto& font = fonts[t.height];
      if (!font) font = std::make_unique<BuiltInFont>(t.height);
      out->push_back(std::make_unique<PreparedText>(t, *font));
    }
    void operator()(const page::Line& l) { out->push_back(std::make_unique<PreparedLine>(l.points, l.colour)); }
    void operator()(const page::Rectangle& r) {
      // The fill goes first so that the outline is drawn over its edge. A rectangle with neither
      // adds nothing.
      if (r.fill) out->push_back(std::make_unique<PreparedFill>(r.box, *r.fill));
      if (r.outline) out->push_back(std::make_unique<PreparedLine>(RectOutline(r.box), *r.outline));
    }
    void operator()(const page::Polygon& p) {
      out->push_back(std::make_unique<PreparedSpans>(PolygonSpans(p.points), p.fill, true));
    }
    void operator()(const page::Ellipse& e) {
      out->push_back(std::make_unique<PreparedSpans>(EllipseSpans(e.box), e.fill, false));
    }
    void operator()(const page::MonoImage& m) { out->push_back(std::make_unique<PreparedMono>(m)); }
    void operator()(const page::ColourImage& c) { out->push_back(std::make_unique<PreparedColour>(c)); }
  };
  std::visit(Visitor{fonts, out}, shape);
}

}  // namespace

// ---- The journal library ----

std::unique_ptr<LoadedJournal> LoadedJournal::Load(std::string* error) {
  // Held by a unique_ptr from the start, so a return on a missing export also unloads the library
  // through the destructor.
  std::unique_ptr<LoadedJournal> journal(new LoadedJournal);
  journal->module_ = LoadLibraryA(journal::kVemo32aFile);
  if (!journal->module_) {
    *error = std::string(journal::kVemo32aFile) + " is not in the system folder of this machine";
    return nullptr;
  }
  for (unsigned i = 0; i < kExportCount; ++i) {
    // The index is used both for the export's name and for its entry, and Call looks it up by the
    // Export value, so the name table and the enumeration must keep the same order.
    journal->entries_[i] = reinterpret_cast<void*>(GetProcAddress(journal->module_, journal::kVemo32aExports[i]));
    if (!journal->entries_[i]) {
      *error = std::string(journal::kVemo32aFile) + " has no export " + journal::kVemo32aExports[i];
      return nullptr;
    }
  }
  return journal;
}

LoadedJournal::~LoadedJournal() {
  if (module_) FreeLibrary(module_);
}

DWORD LoadedJournal::Call(Export which, const Slots& a) {
  void* entry = entries_[static_cast<unsigned>(which)];
  // This entry has a function type with a single parameter and must be called through it. The
  // others share one type of twelve parameters.
  if (which == Export::kEndDoc32) return reinterpret_cast<EndDoc32Export>(entry)(a[0]);
  return reinterpret_cast<Vemo32Export>(entry)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                               a[11]);
}

// ---- Papers and settings ----

const std::array<Paper, 6>& Papers() { return kPapers; }

// Gives null for a code not in the table; ShortSide and LongSide turn that into a length of 0.
const Paper* FindPaper(std::uint16_t code) {
  for (const auto& p : kPapers) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

const Paper* FindPaper(std::string_view name) {
  for (const auto& p : kPapers) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

std::uint16_t DriverSettings::ShortSide() const {
  const Paper* p = FindPaper(paperSize);
  return p ? Dots(p->shortTenthsMm, resolution) : 0;
}

std::uint16_t DriverSettings::LongSide() const {
  const Paper* p = FindPaper(paperSize);
  return p ? Dots(p->longTenthsMm, resolution) : 0;
}

// Gives the margins in dots as left, top, right, bottom of the page as it is read. Journal::k98
// gets the plain conversion, while any other journal gets a shift by one dot and, for the papers
// listed below, a minimum.
std::array<std::int32_t, 4> DriverSettings::PageMargins() const {
  // Cuts off the fraction rather than rounding: 5 mm at 300 dpi is 59.06 and gives 59.
  auto dots = [&](std::uint16_t mm) { return static_cast<std::int32_t>(mm * std::int32_t{resolution} * 10 / 254); };
  const auto& m = marginsMm;  // left, top, right, bottom of the portrait sheet
  // A landscape page's left edge is the sheet's top.
  std::array<std::int32_t, 4> v = landscape ? std::array{dots(m[1]), dots(m[2]), dots(m[3]), dots(m[0])}
                                            : std::array{dots(m[0]), dots(m[1]), dots(m[2]), dots(m[3])};
  if (journal == Journal::k98) return v;
  // The left and top margins lose a dot, but never fall below 0, while the right and bottom gain
  // one. The 59 dots of a 5 mm top margin become 58.
  v[0] = std::max(v[0] - 1, 0), v[1] = std::max(v[1] - 1, 0), v[2] += 1, v[3] += 1;
  // The paper's minimums, held as 300-dpi dots (top, bottom, left, right)
  // and taken through whole millimetres.
  int held[4] = {24, 120, 40, 40};
  switch (paperSize) {
    case 1: case 9: case 11: case 13: case 70: case 256: break;
    case 19: case 20: case 27: case 28: case 31: case 34: held[1] = 150; break;
    default: return v;
  }
  // Each division drops its fraction. The 120 held for the bottom becomes 10 mm and then 118 dots
  // at 300 dpi, or 236 at 600; the 40 of a side becomes 3 mm and then 35 dots.
  auto minimum = [&](int h) { return h * 254 / 3000 * 3000 / 254 * (resolution / 300); };
  // Turns the held order of top, bottom, left, right into that of the result, with the same
  // quarter turn as above: a landscape page's left is the sheet's top and its top is the sheet's
  // right.
  const std::array<int, 4> least = landscape ? std::array{minimum(held[0]), minimum(held[3]), minimum(held[1]), minimum(held[2])}
                                             : std::array{minimum(held[2]), minimum(held[0]), minimum(held[3]), minimum(held[1])};
  for (std::size_t i = 0; i < 4; ++i) v[i] = std::max(v[i], least[i]);
  return v;
}

// With several pages on a sheet the area lies at its margins. With a single page it starts at 0, 0
// and only its size shrinks, so drawing coordinates then count from the printable corner.
page::Box DriverSettings::PrintableArea() const {
  const std::int32_t width = landscape ? LongSide() : ShortSide();
  const std::int32_t height = landscape ? ShortSide() : LongSide();
  const auto m = PageMargins();
  if (pagesPerSheet != 1) return {m[0], m[1], width - m[2], height - m[3]};
  return {0, 0, width - m[0] - m[2], height - m[1] - m[3]};
}

std::uint16_t DriverSettings::JournalPageWidth() const {
  // For a poster the printable area is the page. Margins wider than the paper give 0 here, where
  // the cast of a negative width would wrap to a large number.
  if (posterTiles != 1) return static_cast<std::uint16_t>(std::max(0, PrintableArea().width()));
  return landscape ? LongSide() : ShortSide();
}

std::uint16_t DriverSettings::JournalPageHeight() const {
  if (posterTiles != 1) return static_cast<std::uint16_t>(std::max(0, PrintableArea().height()));
  return landscape ? ShortSide() : LongSide();
}

JobSettings DriverSettings::ToJobSettings() const {
  JobSettings s{};
  // The journal is given the page upright, with the shorter side as width and orientation 1, even
  // for a landscape job. Print announces landscape by a call of its own.
  const std::uint16_t a = JournalPageWidth(), b = JournalPageHeight();
  s.bandWidth = std::min(a, b);
  s.bandHeight = BandHeight();
  s.pageWidth = std::min(a, b);
  s.pageHeight = std::max(a, b);
  s.planeCount = planeCount;
  s.mediaIndex = mediaIndex;
  // Copies at most one byte less than the field holds. As the structure starts zeroed, a longer
  // name is cut short but still ends in a zero byte.
  std::memcpy(s.printerName.data(), printer.data(), std::min(printer.size(), s.printerName.size() - 1));
  s.resolution = resolution;
  s.sheetFeeder = manualFeed ? 0 : 1;
  s.orientation = 1;
  s.reverseOrder = reverseOrder ? 1 : 0;
  s.paperSize = paperSize;
  s.copies = copies;
  s.highResolution = highResolution ? 1 : 0;
  s.pagesPerSheet = pagesPerSheet;
  s.posterTiles = posterTiles;
  // These stay in whole millimetres, in portrait order and without the minimums of PageMargins.
  // Marginless sheets leave them at 0.
  if (!MarginlessSheets()) {
    s.leftMargin = marginsMm[0];
    s.topMargin = marginsMm[1];
    s.rightMargin = marginsMm[2];
    s.bottomMargin = marginsMm[3];
  }
  return s;
}

// ---- Printing ----

bool Driver98::Print(const page::Document& document, PrintReport* report) {
  *report = PrintReport{};
  Caller caller(journal_, report);
  const JobSettings settings = settings_.ToJobSettings();
  const std::string name = AnsiText(document.name);
  report->startDoc = caller.Call(Export::kStartDoc32, {P(&settings), P(name.c_str())});
  // Any result but 0 lets the pages go out, yet the job counts as a success only if both StartDoc
  // and EndDoc return exactly 1. EndDoc is called even after a failed start.
  if (report->startDoc != 0) {
    // Has to come after the start of the document and before the first page, since the settings
    // handed over there describe an upright page.
    if (settings_.landscape) caller.Call(Export::kSetToLandscape, {});
    for (const auto& page : document.pages) {
      PrintPage(page, report);
      // Closes each page, the last and a blank one included, once its bands have been drawn.
      caller.Call(Export::kOnePageDump32, {});
    }
  }
  JobSettings end{};
  // Only the copy count is set in this second structure. Without copiesAtEnd the slot is 0 and no
  // structure is passed.
  if (settings_.copiesAtEnd) end.copies = *settings_.copiesAtEnd;
  report->endDoc = caller.Call(Export::kEndDoc32, {settings_.copiesAtEnd ? P(&end) : 0});
  return report->startDoc == 1 && report->endDoc == 1;
}

// Prepares the shapes once and then replays them for each band. The order of the locals matters:
// shapes is destroyed before the fonts it refers to. This Caller writes to the same report as the
// one in Print, so the counts add up over the document.
void Driver98::PrintPage(const page::Page& page, PrintReport* report) {
  Caller caller(journal_, report);
  Fonts fonts;
  std::vector<std::unique_ptr<Prepared>> shapes;
  for (const auto& shape : page.shapes) Prepare(shape, fonts, &shapes);
  // The bands form the outer loop, so one band receives its shapes in document order before the
  // next begins, which keeps later shapes on top within each band.
  for (const Band& band : Bands(PageWidth(), PageHeight(), settings_.landscape, settings_.BandHeight())) {
    for (const auto& shape : shapes) shape->Draw(caller, band);
  }
}

}  // namespace mfp::outside::driver98
