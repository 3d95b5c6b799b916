// Text records (84) of the Windows 98 journal. The journal keeps no
// characters: each one is looked up in the driver's realised font, its
// glyph expanded to a byte a pixel and stored per band slice.
//
// 1-up and poster pages record on the first tile's page, unenlarged: a
// portrait page one record per band slice with every visible glyph, cut to
// the clip; a landscape page one record per glyph and band slice, the glyph
// turned onto the sheet. N-up sheets scale the glyphs into the sub-page,
// upright (one record per slice with every glyph) or turned (one per glyph
// and slice).
#include <algorithm>

#include "journal/nup_geometry.h"
#include "journal/renderer_support.h"
#include "journal/renderers.h"
#include "platform/machine/control.h"

namespace mfp::journal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One character as drawn: its glyph (no bits for a character the font
// lacks, drawn blank) and the columns to the next.
struct Glyph {
  std::int32_t width = 0;
  std::int32_t advance = 0;
  const std::uint8_t* bits = nullptr;
};

std::vector<Glyph> GlyphsOf(const TextCall& c) {
  const FontView& font = c.font;
  const FontInfo& info = font.info();
  // A character the font does not hold is drawn as its default character.
  const std::uint32_t fallback = font.glyphNumbers() ? info.defaultChar : std::uint32_t{info.firstChar} + info.defaultChar;
  std::vector<Glyph> glyphs(static_cast<std::size_t>(c.count));
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const std::uint32_t code = font.glyphNumbers() ? (c.string[2 * i] | c.string[2 * i + 1] << 8) : c.string[i];
    auto found = font.Lookup(code, c.cellHeight);
    if (!found) found = font.Lookup(fallback, c.cellHeight);
    Glyph& g = glyphs[i];
    if (found) g.width = found->width, g.bits = found->bits;
    g.advance = c.widths ? std::int16_t{c.widths[i]} : g.width;
  }
  return glyphs;
}

// A glyph's cell expanded, bottom row first, in a buffer kept for the call.
class Cells {
 public:
  explicit Cells(std::int32_t cellHeight) : height_(cellHeight) {}
  const std::uint8_t* Of(const Glyph& g) {
    cell_.assign(RowBytes(static_cast<std::uint64_t>(g.width), 1) * static_cast<std::size_t>(height_), 0);
    if (g.bits) ExpandGlyphBits(g.bits, cell_.data(), g.width, height_);
    return cell_.data();
  }

 private:
  std::int32_t height_;
  Bytes cell_;
};

// Builds one TextRecord: its header, the opaque rectangle when the options
// are 2, then the glyph entries.
class TextRecordWriter {
 public:
  TextRecordWriter(const TextCall& c, std::int32_t x, std::int32_t y, std::int32_t rows, std::uint16_t options,
                   const std::optional<OpaqueRect>& opaque)
      : rows_(rows) {
    header_.x = x;
    header_.y = y;
    header_.rows = rows;
    header_.textColour = c.drawMode.textColour;
    header_.backColour = c.drawMode.backColour;
    header_.backMode = static_cast<std::uint16_t>(std::int16_t{c.drawMode.backgroundMode});
    header_.options = options;
    data_.resize(sizeof header_);
    if (options == kTextOpaqueRectOption) {
      data_.resize(data_.size() + sizeof(OpaqueRect));
      PutAt(data_, sizeof header_, opaque.value_or(OpaqueRect{}));
    }
  }

  // Adds an entry and answers where its bitmap (rows x RowBytes(width),
  // zero) goes; valid until the next entry.
  std::uint8_t* Entry(std::int32_t width, std::int32_t advance) {
    GlyphEntryHeader e;
    e.width = static_cast<std::uint32_t>(std::max(width, 0));
    e.advance = static_cast<std::uint16_t>(advance);
    e.rows = static_cast<std::uint32_t>(rows_);
    const std::size_t at = data_.size();
    data_.resize(at + sizeof e + RowBytes(e.width, 1) * static_cast<std::size_t>(rows_), 0);
    PutAt(data_, at, e);
    ++count_;
    return data_.data() + at + sizeof e;
  }

  // The record, with 4 zero bytes after its entries; none when memory for
  // it is refused.
  std::optional<Bytes> Finish() {
    if (!platform::AllocationAllowed()) return std::nullopt;
    header_.count = count_;
    PutAt(data_, 0, header_);
    data_.resize(data_.size() + 4, 0);
    return std::move(data_);
  }

 private:
  TextRecordHeader header_{};
  std::int32_t rows_;
  std::int32_t count_ = 0;
  Bytes data_;
};

OpaqueRect ToOpaque(const Box& b) {
  return OpaqueRect{static_cast<std::uint16_t>(b.left), static_cast<std::uint16_t>(b.top),
                    static_cast<std::uint16_t>(b.right), static_cast<std::uint16_t>(b.bottom)};
}

// ---- 1-up and poster pages ----

DWORD TextPortrait(Win98Job& job, const TextCall& c) {
  const std::int32_t H = c.cellHeight;
  if (!(c.y < c.band.bottom && std::int64_t{c.band.top} < std::int64_t{c.y} + H)) return 1;
  const Box clip = Box::Of(c.clip);
  if (clip.bottom < c.y || c.y + H < clip.top) return 0;
  const std::int32_t v = std::max(c.y, clip.top), e = std::min(c.y + H, clip.bottom);
  if (v >= e) return 1;
  const std::vector<Glyph> glyphs = GlyphsOf(c);

  // The visible glyphs: from the first whose right edge passes the clip's
  // left (its columns left of the clip blank) to the first whose right edge
  // passes the clip's right (only its columns left of the clip filled).
  const std::size_t n = glyphs.size();
  std::vector<std::int64_t> lefts(n);
  std::int64_t at = c.x;
  for (std::size_t i = 0; i < n; ++i) lefts[i] = at, at += glyphs[i].advance;
  auto rightOf = [&](std::size_t i) { return lefts[i] + glyphs[i].advance; };
  auto column = [&](std::int64_t offset, std::int32_t width) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, width));
  };
  std::size_t first = 0;
  if (c.x < clip.left) {
    while (first < n && rightOf(first) <= clip.left) ++first;
  }
  if (first == n) return 1;
  std::size_t last = first;
  while (last + 1 < n && rightOf(last) <= clip.right) ++last;
  const bool cutRight = rightOf(last) > clip.right;
  struct Visible {
    const Glyph* glyph;
    std::int32_t firstCol, endCol;
  };
  std::vector<Visible> visible;
  for (std::size_t i = first; i <= last; ++i) {
    const Glyph& g = glyphs[i];
    const std::int32_t firstCol = i == first ? column(clip.left - lefts[i], g.width) : 0;
    const std::int32_t endCol = i == last && cutRight ? column(clip.right - lefts[i], g.width) : g.width;
    visible.push_back({&g, firstCol, endCol});
  }
  const auto firstLeft = static_cast<std::int32_t>(lefts[first]);

  const std::optional<OpaqueRect> opaque = ToOpaque(c.opaque ? Box::Of(*c.opaque) : clip);
  const auto options = static_cast<std::uint16_t>(c.options);
  const TileBands bands(job, 0);
  bool failed = false;
  bands.Pieces(v, e, [&](std::int32_t index, std::int32_t top, std::int32_t bottom) {
    // The driver renders the band below with its own call.
    if (top >= c.band.bottom) return false;
    TextRecordWriter w(c, firstLeft, top, bottom - top, options, opaque);
    for (const Visible& g : visible) {
      std::uint8_t* bitmap = w.Entry(g.glyph->width, g.glyph->advance);
      if (g.glyph->bits) {
        GlyphRect(g.glyph->bits, g.glyph->width, H, bitmap, top - c.y, bottom - c.y, g.endCol, g.firstCol);
      }
    }
    auto record = w.Finish();
    failed = !record || !bands.Add(index, kTextRecord, std::move(*record));
    return !failed;
  });
  return failed ? 0 : 1;
}

DWORD TextLandscape(Win98Job& job, const TextCall& c) {
  const JobSettings& s = job.settings();
  const std::int32_t H = c.cellHeight;
  const Box clip = Box::Of(c.clip);
  if (clip.bottom < c.y || c.y + H < clip.top) return 0;
  // The visible cell rows become the sheet columns from K - e on.
  const std::int32_t v = std::max(c.y, clip.top), e = std::min(c.y + H, clip.bottom);
  if (v >= e) return 1;
  const std::int32_t K = LandscapeExtent(s);
  const std::vector<Glyph> glyphs = GlyphsOf(c);
  const Box opaque = c.opaque ? Box::Of(*c.opaque) : clip;
  const auto options = static_cast<std::uint16_t>(c.options);
  const TileBands bands(job, 0);
  Cells cells(H);
  std::int64_t at = c.x;
  std::optional<std::int32_t> previousRight;
  for (std::size_t i = 0; i < glyphs.size() && at <= s.pageWidth; at += glyphs[i++].advance) {
    // Glyphs far left of the page are not drawn.
    if (at < -0x8000) continue;
    const Glyph& g = glyphs[i];
    const auto left = static_cast<std::int32_t>(at);
    const std::int32_t right = left + g.width;
    if (!(left < c.band.right && std::int32_t{c.band.left} < right) || right < clip.left || left >= clip.right) continue;
    // Cut left of the clip; beyond its right only when more than half of
    // the glyph passes it.
    const std::int32_t firstCol = std::clamp(clip.left - left, 0, g.width);
    const std::int32_t endCol = right - clip.right > g.width / 2 ? std::clamp(clip.right - left, 0, g.width) : g.width;
    if (firstCol >= endCol) continue;
    std::optional<OpaqueRect> turned;
    if (options == kTextOpaqueRectOption) {
      // The opaque rectangle turned and shared out between the glyphs.
      const std::int32_t from = i == 0 ? opaque.left : previousRight.value_or(c.band.left);
      const std::int32_t to = i + 1 == glyphs.size() ? opaque.right : right;
      turned = ToOpaque({K - opaque.bottom, from, K - opaque.top, to});
    }
    const std::uint8_t* cell = cells.Of(g);
    bool failed = false;
    // Only the glyph's lines in the band the driver renders: a glyph across
    // two of its bands comes in both calls.
    const std::int32_t from = std::max<std::int32_t>(left + firstCol, c.band.left);
    const std::int32_t to = std::min<std::int32_t>(left + endCol, c.band.right);
    bands.Pieces(from, to, [&](std::int32_t index, std::int32_t top, std::int32_t bottom) {
      TextRecordWriter w(c, K - e, top, bottom - top, options, turned);
      std::uint8_t* bitmap = w.Entry(e - v, e - v);
      CopyByteRectTransposed(cell, g.width, H, bitmap, v - c.y, e - c.y, top - left, bottom - left);
      auto record = w.Finish();
      failed = !record || !bands.Add(index, kTextRecord, std::move(*record));
      return !failed;
    });
    if (failed) return 0;
    previousRight = right;
  }
  return 1;
}

// ---- N-up sheets ----

// A ratio num / den, applied truncating.
struct Scale {
  std::int64_t num = 0, den = 1;
  std::int32_t operator()(std::int64_t v) const { return den == 0 ? 0 : static_cast<std::int32_t>(v * num / den); }
  std::int32_t Inverse(std::int64_t v) const { return num == 0 ? 0 : static_cast<std::int32_t>(v * den / num); }
};

}  // namespace

DWORD TextOneUp(Win98Job& job, const TextCall& c, unsigned) {
  if (c.cellHeight <= 0) return 1;  // a cell of no lines draws nothing
  return job.settings().orientation == 1 ? TextPortrait(job, c) : TextLandscape(job, c);
}

DWORD TextNUp(Win98Job& job, const TextCall& c, unsigned layout) {
  const JobSettings& s = job.settings();
  const std::int32_t H = c.cellHeight;
  const BandWindow& band = c.band;
  if (H <= 0) return 1;
  if (!(c.y < band.bottom && std::int64_t{band.top} < std::int64_t{c.y} + H)) return 1;
  // The cell cut to the band the driver renders; a cell that starts above
  // it keeps one line more than shows, as the layout has always had it.
  const std::int32_t u = std::max<std::int32_t>(c.y, band.top);
  std::int32_t visible = 0;
  if (c.y + H <= band.bottom) {
    visible = c.y >= band.top ? H : c.y + H - band.top + 1;
  } else {
    visible = band.bottom - u;
  }
  const std::int32_t firstRow = u - c.y, endRow = std::min(firstRow + visible, H);
  if (firstRow >= endRow) return 1;

  const bool landscape = s.orientation != 1;
  const SubPageTurn turn = TurnOf(landscape, layout);
  const PageRect R = landscape ? SubPageRectLandscape(job.spool().subPage, s.resolution, s.paperSize, layout)
                               : SubPageRectPortrait(job.spool().subPage, s.resolution, s.paperSize, layout);
  const SubPageMapping map(R, turn, s.pageWidth, s.pageHeight, s.resolution, s.paperSize);
  // How page columns and lines scale onto the sheet. A portrait page turned
  // into its sub-page lays its lines across R's width; a landscape page is
  // scaled upright within R first.
  const bool portraitTurn = turn == SubPageTurn::kTurnedPortrait;
  const Scale columns{portraitTurn ? R.height : R.width, s.pageWidth};
  const Scale lines{portraitTurn ? R.width : R.height, s.pageHeight};
  const std::vector<Glyph> glyphs = GlyphsOf(c);
  const TileBands bands(job, 0);
  Cells cells(H);
  Bytes piece;
  auto scaleInto = [&](std::uint8_t* out, std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh) {
    if (sw > 0 && sh > 0 && dw > 0 && dh > 0) {
      job.images().CallScalingGray(piece.data(), out, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                                   static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh));
    }
  };
  bool failed = false;
  auto add = [&](std::int32_t index, TextRecordWriter& w) {
    auto record = w.Finish();
    failed = !record || !bands.Add(index, kTextRecord, std::move(*record));
    return !failed;
  };

  // A landscape page's bands run across its columns: each glyph is taken
  // in the band that holds its left edge, so that a text across several of
  // the driver's bands is recorded once.
  std::vector<bool> taken(glyphs.size(), true);
  if (landscape) {
    std::int64_t left = c.x;
    for (std::size_t i = 0; i < glyphs.size(); left += glyphs[i++].advance) {
      taken[i] = band.left <= left && left < band.right;
    }
  }

  if (turn == SubPageTurn::kUpright) {
    // One record a slice with every glyph, scaled.
    const PageRect start = map.MapPoint(c.x, u);
    const std::int32_t height = lines(visible);
    const auto first = static_cast<std::size_t>(std::find(taken.begin(), taken.end(), true) - taken.begin());
    if (first == glyphs.size()) return 1;
    std::int32_t x = start.x;
    for (std::size_t i = 0; i < first; ++i) x += columns(glyphs[i].advance);
    bands.Pieces(start.y, start.y + height, [&](std::int32_t index, std::int32_t top, std::int32_t bottom) {
      const std::int32_t rows = bottom - top;
      const std::int32_t r0 = std::min(firstRow + lines.Inverse(top - start.y), H);
      const std::int32_t r1 = std::min(r0 + lines.Inverse(rows), endRow);
      TextRecordWriter w(c, x, top, rows, 0, std::nullopt);
      for (std::size_t i = first; i < glyphs.size() && taken[i]; ++i) {
        const Glyph& g = glyphs[i];
        const std::int32_t width = columns(g.width);
        std::uint8_t* bitmap = w.Entry(width, columns(g.advance));
        if (!g.bits || r1 <= r0 || g.width <= 0) continue;
        piece.assign(RowBytes(static_cast<std::uint64_t>(g.width), 1) * static_cast<std::size_t>(r1 - r0), 0);
        GlyphRect(g.bits, g.width, H, piece.data(), r0, r1, g.width, 0);
        scaleInto(bitmap, g.width, r1 - r0, width, rows);
      }
      return add(index, w);
    });
    return failed ? 0 : 1;
  }

  // Turned: the visible cell rows become c columns ending at the mapped
  // point's column, the text line runs down the sheet's lines.
  const PageRect start = map.MapPoint(c.x, u);
  const std::int32_t c0 = lines(visible);
  std::int64_t line = start.y;
  for (std::size_t i = 0; i < glyphs.size(); line += columns(glyphs[i++].advance)) {
    const Glyph& g = glyphs[i];
    if (line > bands.length()) break;
    if (!taken[i]) continue;
    const auto at = static_cast<std::int32_t>(std::max<std::int64_t>(line, -0x40000000));
    const std::int32_t length = columns(g.width);
    const std::uint8_t* cell = cells.Of(g);
    bands.Pieces(at, at + length, [&](std::int32_t index, std::int32_t top, std::int32_t bottom) {
      const std::int32_t rows = bottom - top;
      TextRecordWriter w(c, start.x - c0, top, rows, 0, std::nullopt);
      std::uint8_t* bitmap = w.Entry(c0, c0);
      const std::int32_t g0 = std::min(columns.Inverse(top - at), g.width);
      const std::int32_t g1 = std::min(g0 + columns.Inverse(rows), g.width);
      if (g.bits && g1 > g0) {
        piece.assign(RowBytes(static_cast<std::uint64_t>(endRow - firstRow), 1) * static_cast<std::size_t>(g1 - g0), 0);
        CopyByteRectTransposed(cell, g.width, H, piece.data(), firstRow, endRow, g0, g1);
        scaleInto(bitmap, endRow - firstRow, g1 - g0, c0, rows);
      }
      return add(index, w);
    });
    if (failed) return 0;
  }
  return 1;
}

}  // namespace mfp::journal
