// The stand-in kernel-mode driver: the device mode and page setup of its
// settings, the banding loop and the graphics journal of every shape.
#include "outside/driver2k/driver2k.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>

#include "outside/driver98/font.h"
#include "platform/kernel/errors.h"
#include "platform/spooler/winspool.h"

namespace mfp::outside::driver2k {

using journal::ClipHeader;
using journal::ClipRectBlock;
using journal::DriverDevMode;
using journal::FixedRecord;
using journal::LeI32;
using journal::LeU32;
using journal::OutputPoint;
using journal::PageSetupBlock;
using journal::Rect32;
using journal::SurfaceBlock;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The Windows raster operation PATCOPY: the brush alone decides the result.
constexpr std::uint32_t kPatCopy = 0x00F00021;
constexpr std::uint32_t kCopyPenMix = 0x0D0D;  // R2_COPYPEN as foreground and background
constexpr std::size_t kPointsPerBlock = 200;

Rect32 ToRect(const page::Box& b) { return Rect32{LeI32(b.left), LeI32(b.top), LeI32(b.right), LeI32(b.bottom)}; }

// The bounding box of points, each a pixel.
page::Box BoundsOf(const std::vector<page::Point>& points) {
  // Starts inside out so that the first point replaces all four sides. Right and bottom are
  // exclusive: points (3,5) and (10,5) give 3, 5, 11, 6. An empty list stays inside out, so
  // callers check the point count before they use the box.
  page::Box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const auto& p : points) {
    b = {std::min(b.left, p.x), std::min(b.top, p.y), std::max(b.right, p.x + 1), std::max(b.bottom, p.y + 1)};
  }
  return b;
}

// ---- The journal's writer ----

class Journal {
 public:
  // Both references are kept, so port and report must outlive the journal.
  Journal(SpoolerPort& port, PrintReport& report) : port_(port), report_(report) {}

  bool ok() const { return ok_; }
  // Each call becomes one write to the port. The first failed write sticks: later items are
  // dropped silently, so drawing code need not check, and Print looks at ok() between bands and
  // pages. The failed item is still counted.
  void Put(std::span<const std::uint8_t> item) {
    if (!ok_) return;
    ++report_.items;
    ok_ = port_.Write(item);
  }
  // The operation code travels as an item of its own, one byte long, ahead of the blocks that
  // belong to it.
  void Op(std::uint8_t op) {
    ++report_.calls;
    Put(std::span(&op, 1));
  }
  template <FixedRecord T>
  void Block(const T& block) {
    Put({reinterpret_cast<const std::uint8_t*>(&block), sizeof(T)});
  }
  void Word(std::uint32_t v) { Block(LeU32(v)); }

  // A colour table of `entries` (COLORREF values).
  void ColourTable(std::initializer_list<std::uint32_t> entries) {
    // Head and entries go out as one item. An empty list still sends a head with count 0, because
    // the table has its place in the record even when unused.
    journal::ColourTableHead head;
    head.count = static_cast<std::uint32_t>(entries.size());
    Bytes b(sizeof head);
    std::memcpy(b.data(), &head, sizeof head);
    for (std::uint32_t e : entries) {
      const LeU32 v(e);
      b.insert(b.end(), v.bytes.begin(), v.bytes.end());
    }
    Put(b);
  }
  // A solid brush is written as hatch -1 with its colour in hatchColour; the back colour is white
  // whatever the brush.
  void SolidBrushData(std::uint32_t colour) {
    BrushDataHead head;
    head.hatch = -1;
    head.hatchColour = colour;
    head.backColour = page::kWhite.Ref();
    Block(head);
  }
  // The points of a path in blocks of kPointsPerBlock, each after its
  // continuation flag; the last block closes the figure when asked.
  void PointBlocks(const std::vector<OutputPoint>& points, bool close) {
    // 450 points go out as 200, 200 and 50 with the flags 1, 1 and 0. An empty list would write
    // nothing, not even the ending flag, so the shapes test their point count first.
    for (std::size_t from = 0; from < points.size(); from += kPointsPerBlock) {
      const std::size_t n = std::min(kPointsPerBlock, points.size() - from);
      const bool last = from + n == points.size();
      Word(last ? 0 : 1);
      journal::PointBlockHead head;
      // Only the last block carries the closing flags; on an earlier one they would end the figure
      // in the middle of the path.
      head.flags = last && close ? journal::kEndOfSubpath | journal::kCloseFigure : 0;
      head.count = static_cast<std::uint32_t>(n);
      Bytes b(sizeof head + n * sizeof(OutputPoint));
      std::memcpy(b.data(), &head, sizeof head);
      std::memcpy(b.data() + sizeof head, points.data() + from, n * sizeof(OutputPoint));
      Put(b);
    }
  }

 private:
  SpoolerPort& port_;
  PrintReport& report_;
  bool ok_ = true;
};

// ---- The page being banded ----

struct Page {
  bool landscape;
  std::uint16_t width, height;  // the page's sides in its orientation
  std::uint16_t bandHeight;
  std::uint16_t paper, resolution;

  // The extent the bands divide: down the page in portrait, from left to right in landscape.
  std::uint32_t length() const { return landscape ? width : height; }
  // The line along the bands that places a call.
  std::int32_t Placing(const page::Box& b) const { return landscape ? b.left : b.top; }
  // A point of a path in 28.4 from the origin the journal adds.
  OutputPoint PathPoint(const page::Point& p, std::int64_t origin) const {
    // Only the coordinate along the bands is shifted; the factor 16 makes the four fraction bits.
    // In portrait with origin 100, the point (10,130) becomes (160,480).
    const std::int64_t x = landscape ? p.x - origin : p.x, y = landscape ? p.y : p.y - origin;
    return OutputPoint{LeI32(static_cast<std::int32_t>(x * 16)), LeI32(static_cast<std::int32_t>(y * 16))};
  }
  std::vector<OutputPoint> PathPoints(const std::vector<page::Point>& points, bool stroke, const page::Box& clip) const {
    // The origin depends on the band through the clip box, so the points must be worked out again
    // for each band. A clip that starts before the page counts as 0.
    const std::int64_t origin = journal::PathOrigin(stroke, static_cast<std::uint32_t>(std::max(0, Placing(clip))),
                                                    length(), bandHeight, paper, resolution);
    std::vector<OutputPoint> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back(PathPoint(p, origin));
    return out;
  }
};

ClipHeader ClipOf(const page::Box& b) {
  ClipHeader c;
  c.bounds = ToRect(b);
  c.complexity = journal::kClipRect;
  return c;
}

// A solid brush fill of a box.
void FillBox(Journal& j, const page::Box& box, const page::Colour& colour) {
  // The items below form one record in a fixed order; the empty colour table, empty rectangle and
  // closing clip block hold their places and cannot be left out.
  j.Op(journal::kJournalOpBrushFill);
  j.Word(kPatCopy);
  j.Word(0);  // no pattern
  j.ColourTable({});
  j.Block(ToRect(box));
  j.Block(Rect32{});
  j.Block(journal::BrushColourBlock{LeU32(colour.Ref()), LeU32(journal::kClipRect)});
  j.SolidBrushData(colour.Ref());
  j.Block(ClipRectBlock{});
}

// ---- Shapes ----

class Prepared {
 public:
  // Virtual because Print owns the shapes through pointers to this base.
  virtual ~Prepared() = default;
  // Called once per band, so it must leave the shape fit to be drawn again, and it writes nothing
  // when the band does not touch the shape.
  virtual void Draw(Journal& j, const Page& page, const page::Box& band) = 0;
};

// The glyphs of the device font at one scale of its base cell, made once
// for a document: each code's design at that scale, rows of (width + 7) / 8
// bytes, most significant bit first.
class GlyphSet {
 public:
  using Font = driver98::BuiltInFont;
  explicit GlyphSet(std::int32_t scale) : scale_(scale) {
    const std::int32_t cw = cellWidth(), ch = cellHeight();
    // Rows are rounded up to whole bytes: a cell 12 pixels wide takes 2.
    const std::size_t rowBytes = static_cast<std::size_t>(cw + 7) / 8;
    // The counter is wider than a character, so the loop would end even if the last code were 255.
    for (unsigned c = Font::kFirstChar; c <= Font::kLastChar; ++c) {
      Glyph& g = glyphs_[c - Font::kFirstChar];
      g.bits.assign(rowBytes * static_cast<std::size_t>(ch), 0);
      for (std::int32_t y = 0; y < ch; ++y) {
        for (std::int32_t x = 0; x < cw; ++x) {
          // Enlarges by repeating pixels: at scale 3, columns 0 to 2 read design column 0 and
          // columns 3 to 5 read column 1.
          if (!Font::Ink(static_cast<unsigned char>(c), x / scale_, y / scale_)) continue;
          // Column 10 is byte 1, mask 0x20.
          g.bits[static_cast<std::size_t>(y) * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          g.ink = true;
        }
      }
    }
  }

  struct Glyph {
    Bytes bits;
    bool ink = false;
  };
  std::int32_t scale() const { return scale_; }
  std::int32_t cellWidth() const { return Font::kBaseWidth * scale_; }
  std::int32_t cellHeight() const { return Font::kBaseHeight * scale_; }
  // The glyph of one of the font's codes; null below its first.
  const Glyph* Of(unsigned char code) const {
    // The null covers codes above the last as well. PreparedText draws nothing for such a code but
    // still gives it a cell.
    if (code < Font::kFirstChar || code > Font::kLastChar) return nullptr;
    return &glyphs_[code - Font::kFirstChar];
  }

 private:
  std::int32_t scale_;  // of the device font's base cell
  std::array<Glyph, Font::kLastChar - Font::kFirstChar + 1> glyphs_;
};
using GlyphSets = std::map<std::int32_t, std::unique_ptr<GlyphSet>>;

class PreparedText final : public Prepared {
 public:
  // Keeps a reference to the text and pointers into the glyph set, so the document and the set
  // must both outlive this object.
  PreparedText(const page::Text& t, const GlyphSet& glyphs) : text_(t), scale_(glyphs.scale()) {
    const std::int32_t cw = glyphs.cellWidth(), ch = glyphs.cellHeight();
    const std::string codes = GlyphSet::Font::Codes(t.text);
    // Measured over all codes, blanks included, so a background also covers the spaces.
    bounds_ = {t.at.x, t.at.y, t.at.x + static_cast<std::int32_t>(codes.size()) * cw, t.at.y + ch};
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const GlyphSet::Glyph* glyph = glyphs.Of(static_cast<unsigned char>(codes[i]));
      // Blank cells send no bits; the next character keeps its place because positions come from
      // the index i.
      if (!glyph || !glyph->ink) continue;
      Cell g;
      g.cell = {bounds_.left + static_cast<std::int32_t>(i) * cw, t.at.y, 0, 0};
      g.cell.right = g.cell.left + cw, g.cell.bottom = g.cell.top + ch;
      g.bits = &glyph->bits;
      cells_.push_back(g);
    }
  }

  void Draw(Journal& j, const Page&, const page::Box& band) override {
    const page::Box bounds = bounds_.Intersect(band);
    if (bounds.empty()) return;
    // Written before the glyphs so that they lie on top of it. It appears even when no glyph with
    // ink falls in this band.
    if (text_.background) FillBox(j, bounds, *text_.background);
    std::vector<const Cell*> shown;
    for (const Cell& g : cells_) {
      // A cell that crosses a band's edge is sent whole in both bands, and the clip to the band
      // cuts it.
      if (!g.cell.Intersect(band).empty()) shown.push_back(&g);
    }
    if (shown.empty()) return;  // a call of no glyph would have no bits to send
    // Glyphs stand on their base line: a clear row and the design's 7 rows
    // above it.
    const std::int32_t ascent = 8 * scale_;
    j.Op(journal::kJournalOpText);
    j.Word(text_.colour.Ref());
    j.Block(ClipOf(band));
    journal::TextHeader header;
    header.glyphCount = static_cast<std::uint32_t>(shown.size());
    header.bounds = ToRect(bounds);
    j.Block(header);
    Bytes bits;
    for (const Cell* g : shown) {
      // The position is on the base line and the negative offset leads back to the cell's top. At
      // scale 2 a cell with top 100 has position 116 and offset -16.
      j.Block(journal::GlyphDescriptor{LeI32(g->cell.left), LeI32(g->cell.top + ascent), LeI32(0), LeI32(-ascent),
                                       LeI32(g->cell.width()), LeI32(g->cell.height())});
      // Bits are joined in the order of the descriptors with nothing between them, so both must
      // walk the same list.
      bits.insert(bits.end(), g->bits->begin(), g->bits->end());
    }
    j.Put(bits);
  }

 private:
  // A character with ink and its place.
  struct Cell {
    page::Box cell;
    const Bytes* bits = nullptr;  // the glyph set's
  };
  const page::Text& text_;
  std::int32_t scale_;  // of the device font's base cell
  page::Box bounds_;
  std::vector<Cell> cells_;
};

class PreparedStroke final : public Prepared {
 public:
  // bounds_ is computed from the member, not from the parameter, which has been moved from by
  // then; points_ must therefore stay declared before bounds_.
  PreparedStroke(std::vector<page::Point> points, const page::Colour& colour, bool closed)
      : points_(std::move(points)), colour_(colour), closed_(closed), bounds_(BoundsOf(points_)) {}

  void Draw(Journal& j, const Page& page, const page::Box& band) override {
    if (points_.size() < 2 || bounds_.Intersect(band).empty()) return;
    j.Op(journal::kJournalOpStroke);
    j.Block(ClipOf(band));
    j.Word(colour_.Ref());
    // The whole path goes to each band it touches and the clip limits what shows. A closed outline
    // is closed by the flag, not by repeating its first point.
    j.PointBlocks(page.PathPoints(points_, true, band), closed_);
  }

 private:
  std::vector<page::Point> points_;
  page::Colour colour_;
  bool closed_;
  page::Box bounds_;
};

class PreparedRect final : public Prepared {
 public:
  PreparedRect(const page::Box& box, const page::Colour& colour) : box_(box), colour_(colour) {}
  void Draw(Journal& j, const Page&, const page::Box& band) override {
    // Cut to the band here, which is why the fill needs no clip box of its own.
    const page::Box part = box_.Intersect(band);
    if (!part.empty()) FillBox(j, part, colour_);
  }

 private:
  page::Box box_;
  page::Colour colour_;
};

// A closed outline filled by the journal's parity rule.
class PreparedFill final : public Prepared {
 public:
  PreparedFill(std::vector<page::Point> points, const page::Colour& colour)
      : points_(std::move(points)), colour_(colour), bounds_(BoundsOf(points_)) {
    // Repeats the first point at the end unless the outline already returns to it.
    if (!points_.empty() && points_.front() != points_.back()) points_.push_back(points_.front());
  }
  void Draw(Journal& j, const Page& page, const page::Box& band) override {
    // Four points are a triangle with its first point repeated; fewer enclose nothing.
    if (points_.size() < 4 || bounds_.Intersect(band).empty()) return;
    j.Op(journal::kJournalOpFill);
    j.Word(kCopyPenMix);
    j.Block(ClipOf(band));
    j.Word(colour_.Ref());
    j.SolidBrushData(colour_.Ref());
    // No closing flag, since the repeated point has closed the outline.
    j.PointBlocks(page.PathPoints(points_, false, band), false);
  }

 private:
  std::vector<page::Point> points_;
  page::Colour colour_;
  page::Box bounds_;
};

std::vector<page::Point> EllipseOutline(const page::Box& b) {
  // Centre and radii are those of the pixels, whose last column is right - 1. For left 10 and
  // right 20 the centre is 14.5 and the radius 4.5, which reaches from 10 to 19.
  const double cx = (b.left + b.right - 1) / 2.0, cy = (b.top + b.bottom - 1) / 2.0;
  const double rx = (b.width() - 1) / 2.0, ry = (b.height() - 1) / 2.0;
  // About half the circumference in pixels, so a point for every two pixels: radii of 100 give
  // 314. The limits keep small ellipses round and large ones short.
  const int n = std::clamp(static_cast<int>(std::numbers::pi * (rx + ry) / 2), 16, 2000);
  std::vector<page::Point> points;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    const page::Point p{static_cast<std::int32_t>(std::lround(cx + rx * std::cos(a))),
                        static_cast<std::int32_t>(std::lround(cy + ry * std::sin(a)))};
    // Neighbouring angles can round to the same pixel, which is kept once.
    if (points.empty() || points.back() != p) points.push_back(p);
  }
  return points;
}

// Images: a surface of the part of the image a band shows (1:1), or of the
// whole image with the destination box (scaled, 'M').
class PreparedImage : public Prepared {
 public:
  // Any difference between the box and the image size selects the scaled form for every band.
  PreparedImage(const page::Box& box, std::int32_t width, std::int32_t height)
      : box_(box), width_(width), height_(height), scaled_(box.width() != width || box.height() != height) {}

  void Draw(Journal& j, const Page&, const page::Box& band) override {
    const page::Box part = box_.Intersect(band);
    if (part.empty() || width_ <= 0 || height_ <= 0) return;
    // The source rectangle: the part of the image (1:1), or all of it.
    const page::Box source = scaled_ ? page::Box{0, 0, width_, height_}
                                     : page::Box{part.left - box_.left, part.top - box_.top, part.right - box_.left,
                                                 part.bottom - box_.top};
    const std::int32_t w = source.width(), h = source.height();
    j.Op(scaled_ ? journal::kJournalOpScaledImage : journal::kJournalOpImage);
    SurfaceBlock surface;
    surface.width = w;
    surface.height = h;
    // The negative stride goes with the reversed row order in which the bits are filled below;
    // change both or neither.
    surface.stride = -static_cast<std::int32_t>(Stride(w));  // bottom row first
    surface.format = Format();
    j.Block(surface);
    j.Block(ClipOf(part));
    ColourTable(j);
    // A scaled image names its full box and sends all its pixels for each band it touches, so the
    // scaling is the same in all bands; only the clip differs.
    j.Block(ToRect(scaled_ ? box_ : part));
    j.Block(ToRect({0, 0, w, h}));
    // Must start as zeros: the monochrome rows only set bits, and the padding at a row's end is
    // never written.
    Bytes bits(Stride(w) * static_cast<std::size_t>(h), 0);
    for (std::int32_t y = 0; y < h; ++y) {
      // With 3 rows, image row 0 lands in stored row 2 and row 2 in stored row 0.
      PutRow(source.left, source.top + y, w, bits.data() + static_cast<std::size_t>(h - 1 - y) * Stride(w));
    }
    j.Put(bits);
    j.Block(ClipRectBlock{});
  }

 protected:
  // Must cover what PutRow writes for the same width, padding included, since it both sizes the
  // buffer and places the rows.
  virtual std::size_t Stride(std::int32_t w) const = 0;
  virtual std::uint32_t Format() const = 0;
  virtual void ColourTable(Journal& j) const = 0;
  // Pixels x to x + w - 1 of image row y into a stored row.
  virtual void PutRow(std::int32_t x, std::int32_t y, std::int32_t w, std::uint8_t* row) const = 0;

 private:
  page::Box box_;
  std::int32_t width_, height_;
  bool scaled_;
};

class PreparedMono final : public PreparedImage {
 public:
  explicit PreparedMono(const page::MonoImage& image) : PreparedImage(image.box, image.width, image.height), image_(image) {}

 protected:
  // Rows fill whole 32-bit words: 32 pixels take 4 bytes, 33 take 8.
  std::size_t Stride(std::int32_t w) const override { return static_cast<std::size_t>(w + 31) / 32 * 4; }
  std::uint32_t Format() const override { return journal::kFormat1; }
  // Clear bits take entry 0 (white), set bits entry 1 (black ink).
  void ColourTable(Journal& j) const override { j.ColourTable({page::kWhite.Ref(), page::kBlack.Ref()}); }
  void PutRow(std::int32_t x, std::int32_t y, std::int32_t w, std::uint8_t* row) const override {
    for (std::int32_t i = 0; i < w; ++i) {
      if (image_.Ink(x + i, y)) row[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
  }

 private:
  // Refers to the document's image without copying it, so the document must outlive the shape.
  const page::MonoImage& image_;
};

class PreparedColour final : public PreparedImage {
 public:
  explicit PreparedColour(const page::ColourImage& image)
      : PreparedImage(image.box, image.width, image.height), image_(image) {}

 protected:
  std::size_t Stride(std::int32_t w) const override { return journal::RowBytes(static_cast<std::uint64_t>(w), 3); }
  std::uint32_t Format() const override { return journal::kFormat24; }
  void ColourTable(Journal& j) const override { j.ColourTable({}); }
  void PutRow(std::int32_t x, std::int32_t y, std::int32_t w, std::uint8_t* row) const override {
    for (std::int32_t i = 0; i < w; ++i) {
      const page::Colour& c = image_.At(x + i, y);
      // Blue comes first, as in Windows 24-bit bitmaps.
      row[3 * i] = c.blue, row[3 * i + 1] = c.green, row[3 * i + 2] = c.red;
    }
  }

 private:
  const page::ColourImage& image_;
};

std::vector<page::Point> RectOutline(const page::Box& b) {
  // Right and bottom are exclusive, so the outline runs along the last pixels inside: a box 0, 0,
  // 10, 5 has corners at 9 and 4. The fourth side comes from the stroke's closing flag.
  return {{b.left, b.top}, {b.right - 1, b.top}, {b.right - 1, b.bottom - 1}, {b.left, b.bottom - 1}};
}

// Appends in drawing order, since later shapes cover earlier ones. One shape may yield none, one
// or two entries.
void Prepare(const page::Shape& shape, GlyphSets& glyphs, std::vector<std::unique_ptr<Prepared>>* out) {
  struct Visitor {
    GlyphSets& glyphs;
    std::vector<std::unique_ptr<Prepared>>* out;
    void operator()(const page::Text& t) {
      const std::int32_t scale = driver98::BuiltInFont::ScaleFor(t.height);
      auto& set = glyphs[scale];
      // Made at the first text of this scale and reused on later pages. The set lives on the heap
      // at a fixed address, so the pointers that texts hold into it stay good.
      if (!set) set = std::make_unique<GlyphSet>(scale);
      out->push_back(std::make_unique<PreparedText>(t, *set));
    }
    void operator()(const page::Line& l) { out->push_back(std::make_unique<PreparedStroke>(l.points, l.colour, false)); }
    void operator()(const page::Rectangle& r) {
      // Fill before outline, or the fill would hide it.
      if (r.fill) out->push_back(std::make_unique<PreparedRect>(r.box, *r.fill));
      if (r.outline) out->push_back(std::make_unique<PreparedStroke>(RectOutline(r.box), *r.outline, true));
    }
    void operator()(const page::Polygon& p) { out->push_back(std::make_unique<PreparedFill>(p.points, p.fill)); }
    void operator()(const page::Ellipse& e) {
      out->push_back(std::make_unique<PreparedFill>(EllipseOutline(e.box), e.fill));
    }
    void operator()(const page::MonoImage& m) { out->push_back(std::make_unique<PreparedMono>(m)); }
    void operator()(const page::ColourImage& c) { out->push_back(std::make_unique<PreparedColour>(c)); }
  };
  std::visit(Visitor{glyphs, out}, shape);
}

std::u16string Wide(const std::string& s) { return page::Utf16Of(s); }

}  // namespace

// ---- Settings ----

PageSetupBlock PageSetupOf(const DriverSettings& s) {
  PageSetupBlock b;
  b.copies = s.copies;
  b.resolution = s.resolution;
  b.orientation = s.landscape ? 2 : 1;
  // The sides are those of the upright sheet even in landscape; the orientation field alone tells
  // of the turn.
  b.paperWidth = s.ShortSide();
  b.paperLength = s.LongSide();
  b.leftMm = s.marginsMm[0], b.topMm = s.marginsMm[1], b.rightMm = s.marginsMm[2], b.bottomMm = s.marginsMm[3];
  b.sourceOrientation = 1;  // the sheet's margins
  return b;
}

// ---- The spooler ----

PrinterPort::~PrinterPort() {
  // Also closes the handle after a refused document, as StartDoc leaves it open on that path.
  if (handle_) ClosePrinter(handle_);
}

DWORD PrinterPort::StartDoc(const std::string& name, const DriverDevMode& mode, std::string* error) {
  // The printer defaults take a pointer to non-const data, so the caller's mode is copied.
  DriverDevMode copy = mode;
  PRINTER_DEFAULTSW defaults{nullptr, &copy.dm, PRINTER_ACCESS_USE};
  const std::u16string printer = Wide(printer_);
  if (!OpenPrinterW(printer.c_str(), &handle_, &defaults)) {
    // Read at once, before another system call can replace it.
    refusal_ = GetLastError();
    *error = "the printer " + printer_ + " does not open (" + mfp::platform::DescribeError(refusal_) + ")";
    return 0;
  }
  // Held in named strings because the document record takes writable pointers that must stay valid
  // through the call.
  std::u16string document = Wide(name), datatype = kJournalDatatypeW;
  DOC_INFO_1W info{document.data(), nullptr, datatype.data()};
  const DWORD id = StartDocPrinterW(handle_, 1, reinterpret_cast<LPBYTE>(&info));
  if (id == 0) {
    refusal_ = GetLastError();
    *error = "the spooler refused the document (" + mfp::platform::DescribeError(refusal_) + ")";
  }
  return id;
}

bool PrinterPort::StartPage() { return StartPagePrinter(handle_); }
bool PrinterPort::EndPage() { return EndPagePrinter(handle_); }
bool PrinterPort::EndDoc() { return EndDocPrinter(handle_); }
void PrinterPort::Abort() { AbortPrinter(handle_); }

bool PrinterPort::Write(std::span<const std::uint8_t> item) {
  DWORD written = 0;
  // A write that succeeds but takes only part of the item counts as failed, since the journal
  // would be torn there.
  return WritePrinter(handle_, const_cast<std::uint8_t*>(item.data()), static_cast<DWORD>(item.size()), &written) &&
         written == item.size();
}

// ---- Printing ----

std::uint16_t Driver2k::PageWidth() const { return settings_.landscape ? settings_.LongSide() : settings_.ShortSide(); }
std::uint16_t Driver2k::PageHeight() const { return settings_.landscape ? settings_.ShortSide() : settings_.LongSide(); }

bool Driver2k::Print(const page::Document& document, PrintReport* report) {
  *report = PrintReport{};
  // Settings are checked before the printer is opened, so a refusal here leaves no job behind.
  if (settings_.pagesPerSheet != 1 || settings_.posterTiles != 1 || settings_.copiesAtEnd) {
    report->error = "pages per sheet, posters and copies at the end are the Windows 98 driver's";
    return false;
  }
  if (settings_.ShortSide() == 0) {
    report->error = "paper code " + std::to_string(settings_.paperSize) + " is not this driver's";
    return false;
  }
  report->jobId = port_.StartDoc(document.name, DevModeOf(settings_), &report->error);
  // No document was started, so there is nothing to abort.
  if (report->jobId == 0) return false;
  Journal j(port_, *report);
  const Page page{settings_.landscape, PageWidth(), PageHeight(), settings_.BandHeight(), settings_.paperSize,
                  settings_.resolution};
  // Lives for the whole document and is declared outside the page loop, so it outlasts the shapes
  // that point into it.
  GlyphSets glyphs;
  for (const page::Page& p : document.pages) {
    j.Op(journal::kJournalOpPageSetup);
    j.Block(PageSetupOf(settings_));
    if (!j.ok() || !port_.StartPage()) break;
    std::vector<std::unique_ptr<Prepared>> shapes;
    for (const auto& shape : p.shapes) Prepare(shape, glyphs, &shapes);
    // The band height must not be zero, or the start would never advance.
    for (std::uint32_t start = 0; start < page.length() && j.ok(); start += page.bandHeight) {
      // The last band is cut at the page's end: a length of 7016 in bands of 1000 ends with 7000
      // to 7016.
      const auto end = static_cast<std::int32_t>(std::min(page.length(), start + page.bandHeight));
      const auto top = static_cast<std::int32_t>(start);
      const page::Box band = page.landscape ? page::Box{top, 0, end, page.height} : page::Box{0, top, page.width, end};
      // All shapes are offered to a band before the next band starts, in page order, so overlaps
      // come out alike in each band.
      for (const auto& shape : shapes) shape->Draw(j, page, band);
    }
    if (!j.ok() || !port_.EndPage()) break;
    ++report->pages;
  }
  // Each early exit from the loop leaves this page uncounted, so a short count is the sign of
  // failure and the count plus one names the page. A document without pages passes.
  if (report->pages != document.pages.size()) {
    report->error = "the spooler failed a write of page " + std::to_string(report->pages + 1);
    // Drops the job, so the pages already written are not printed alone.
    port_.Abort();
    return false;
  }
  if (!port_.EndDoc()) {
    report->error = "the spooler failed the end of the document; nothing of it is queued";
    return false;
  }
  return true;
}

}  // namespace mfp::outside::driver2k
