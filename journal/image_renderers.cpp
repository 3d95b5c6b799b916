// Image records of the Windows 98 journal: BitBlt and DevStretchBlt as
// BitBltRecords (76); DIBitsToDevice as DibImageRecords (80) on 1-up pages
// and N-up sheets and as StretchDibRecords (81) on posters; StretchDIB as
// StretchDibRecords (81).
//
// Every call is cut into pieces, one record each: per tile and band on a
// 1-up or poster page, per band on an N-up sheet. A piece is a rectangle of
// the sheet and the part of the source that maps onto it, in the source's
// own frame; on a landscape page and on a turned N-up sub-page the record's
// image is that part turned a quarter (ImageSource::ReadTurned). Records 76,
// and 80 on N-up sheets, carry the part resized to the piece by the image
// library; records 80 on 1-up pages are drawn one to one, and records 81
// carry the part as it is, for the replay to scale, with the neighbour row
// the band scaler reads after it (and one zero row on an upright sheet).
#include <algorithm>

#include "journal/nup_geometry.h"
#include "journal/renderer_support.h"
#include "journal/renderers.h"

namespace mfp::journal {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Piece {
  Box sheet;  // the record's destination
  Box part;   // the source part, in the source's frame
  bool turned = false;

  std::int32_t PartWidth() const { return turned ? part.height() : part.width(); }
  std::int32_t PartHeight() const { return turned ? part.width() : part.height(); }
};

// The piece's part as the record holds it, bottom row first; with
// `neighbour` one more row after it.
int ReadPart(const ImageSource& source, const Piece& p, bool neighbour, std::uint8_t* out) {
  const Box& b = p.part;
  return p.turned ? source.ReadTurned(b.left, b.top, b.width(), b.height(), neighbour, out)
                  : source.Read(b.left, b.top, b.width(), b.height(), neighbour, out);
}

// The piece's part resized to the piece, into rows of RowBytes(sheet
// width). A part of the piece's own size is read straight in. False when
// the part cannot be read or memory runs out.
bool ReadScaled(const ImageLibrary& images, const ImageSource& source, const Piece& p, std::uint8_t* out) {
  const std::int32_t sw = p.PartWidth(), sh = p.PartHeight();
  const std::int32_t dw = p.sheet.width(), dh = p.sheet.height();
  if (sw == dw && sh == dh) return ReadPart(source, p, false, out) == kConverted;
  if (sw <= 0 || sh <= 0) return true;  // nothing of the source maps onto it: the image stays blank
  const unsigned bpp = source.bytesPerPixel();
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(sw), bpp);
  auto part = NewRecord(stride * (static_cast<std::size_t>(sh) + 1));
  if (!part || ReadPart(source, p, true, part->data()) != kConverted) return false;
  images.ScaleByBand(part->data(), out, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                     static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh), bpp,
                     part->data() + stride * static_cast<std::size_t>(sh));
  return true;
}

// Record fields are 16-bit: a piece must fit them.
bool Fits16(const Box& sheet, std::uint64_t rowBytes) {
  return sheet.width() > 0 && sheet.height() > 0 && sheet.width() <= 0xFFFF && sheet.height() <= 0xFFFF &&
         rowBytes <= 0xFFFF;
}

// ---- Records ----

struct BitBltSpec {
  const ImageSource* source = nullptr;  // none: a fill with the brush
  std::uint16_t typeWord = 0;           // of the source bitmap header
  std::uint32_t rop3 = 0;
  PhysicalBrushCopy brush{};
  bool spareRow = false;  // one zero row after the image
};

std::optional<Bytes> BitBltPieceRecord(const ImageLibrary& images, const BitBltSpec& spec, const Piece& p) {
  BitBltHeader h;
  h.x = static_cast<std::uint16_t>(p.sheet.left);
  h.y = static_cast<std::uint16_t>(p.sheet.top);
  h.width = static_cast<std::uint16_t>(p.sheet.width());
  h.height = static_cast<std::uint16_t>(p.sheet.height());
  h.rop3 = spec.rop3;
  h.brush = spec.brush;
  h.hasSource = spec.source ? 1 : 0;
  if (!spec.source) {
    auto data = NewRecord(sizeof h);
    if (data) PutAt(*data, 0, h);
    return data;
  }
  const unsigned bpp = spec.source->bytesPerPixel();
  const std::uint64_t rowBytes = RowBytes(static_cast<std::uint64_t>(p.sheet.width()), bpp);
  if (!Fits16(p.sheet, rowBytes)) return std::nullopt;
  const std::size_t rows = static_cast<std::size_t>(p.sheet.height()) + (spec.spareRow ? 1 : 0);
  auto data = NewRecord(kBitBltImageOffset + rowBytes * rows);
  if (!data) return std::nullopt;
  SourceBitmapHeader s;
  s.type = spec.typeWord;
  s.width = h.width;
  s.height = h.height;
  s.rowBytes = static_cast<std::uint16_t>(rowBytes);
  s.planes = 1;
  s.bitsPerPixel = static_cast<std::uint8_t>(8 * bpp);
  PutAt(*data, 0, h);
  PutAt(*data, sizeof h, s);
  if (!ReadScaled(images, *spec.source, p, data->data() + kBitBltImageOffset)) return std::nullopt;
  return data;
}

DibImageHeader DibHeaderOf(const Piece& p) {
  DibImageHeader h;
  h.x = static_cast<std::uint16_t>(p.sheet.left);
  h.y = static_cast<std::uint16_t>(p.sheet.top);
  h.width = static_cast<std::uint16_t>(p.sheet.width());
  h.height = static_cast<std::uint16_t>(p.sheet.height());
  return h;
}

// Type 80 drawn one to one: the part's rows, the neighbour row and, on an
// upright page, one zero row.
std::optional<Bytes> DibPieceRecord(const ImageSource& source, const Piece& p) {
  const std::uint64_t rowBytes = RowBytes(static_cast<std::uint64_t>(p.sheet.width()), 3);
  if (!Fits16(p.sheet, 0)) return std::nullopt;
  const std::size_t rows = static_cast<std::size_t>(p.sheet.height()) + (p.turned ? 1 : 2);
  auto data = NewRecord(sizeof(DibImageHeader) + rowBytes * rows);
  if (!data) return std::nullopt;
  PutAt(*data, 0, DibHeaderOf(p));
  if (ReadPart(source, p, true, data->data() + sizeof(DibImageHeader)) != kConverted) return std::nullopt;
  return data;
}

// Type 80 on an N-up sheet: the part resized to the piece, the room of one
// more column a row left zero.
std::optional<Bytes> ScaledDibPieceRecord(const ImageLibrary& images, const ImageSource& source, const Piece& p) {
  if (!Fits16(p.sheet, 0)) return std::nullopt;
  const std::uint64_t room = RowBytes(static_cast<std::uint64_t>(p.sheet.width()) + 1, 3);
  auto data = NewRecord(sizeof(DibImageHeader) + room * static_cast<std::size_t>(p.sheet.height()));
  if (!data) return std::nullopt;
  PutAt(*data, 0, DibHeaderOf(p));
  if (!ReadScaled(images, source, p, data->data() + sizeof(DibImageHeader))) return std::nullopt;
  return data;
}

// Type 81: the part unscaled, the neighbour row and, on an upright sheet,
// one zero row.
std::optional<Bytes> StretchPieceRecord(const ImageSource& source, const Piece& p, std::uint32_t rop3) {
  const std::int32_t sw = p.PartWidth(), sh = p.PartHeight();
  const std::uint64_t rowBytes = RowBytes(static_cast<std::uint64_t>(std::max(sw, 0)), 3);
  if (!Fits16(p.sheet, 0) || sw > 0xFFFF || sh > 0xFFFF) return std::nullopt;
  const std::uint64_t rowsLength = rowBytes * (static_cast<std::uint64_t>(std::max(sh, 0)) + (p.turned ? 1 : 2));
  if (rowsLength > 0xFFFFFFFFu - sizeof(StretchDibHeader)) return std::nullopt;
  auto data = NewRecord(sizeof(StretchDibHeader) + rowsLength);
  if (!data) return std::nullopt;
  StretchDibHeader h;
  h.x = static_cast<std::int16_t>(p.sheet.left);
  h.y = static_cast<std::int16_t>(p.sheet.top);
  h.width = static_cast<std::uint16_t>(p.sheet.width());
  h.height = static_cast<std::uint16_t>(p.sheet.height());
  h.sourceWidth = static_cast<std::uint16_t>(std::max(sw, 0));
  h.sourceHeight = static_cast<std::uint16_t>(std::max(sh, 0));
  h.rop3 = rop3;
  h.rowsLength = static_cast<std::uint32_t>(rowsLength);
  PutAt(*data, 0, h);
  if (sw > 0 && sh > 0 && ReadPart(source, p, true, data->data() + sizeof h) != kConverted) return std::nullopt;
  return data;
}

// ---- Source parts ----

DWORD Pack(std::int32_t x, std::int32_t y) { return PackPoint(x, y); }

// A range that came out empty grows by one: up (left) where it can,
// else down (right).
void WidenEmpty(std::int32_t& first, std::int32_t& end) {
  if (first != end) return;
  if (first > 0) {
    --first;
  } else {
    ++end;
  }
}

// A destination of a negative height draws the source upside down: the
// destination moves up by its height and the source is read flipped, its
// rectangle mirrored inside the image.
struct Upright {
  Box destination;
  Box source;
  bool flipped = false;
};
Upright Normalise(const SizeRect16& dst, const SizeRect16& src, std::int32_t imageHeight) {
  Upright u;
  std::int32_t y = dst.y, h = dst.height;
  u.flipped = h < 0;
  if (u.flipped) y += h, h = -h;
  u.destination = Box::Sized(dst.x, y, dst.width, h);
  u.source = Box::Sized(src.x, src.y, src.width, src.height);
  if (u.flipped) u.source = {u.source.left, imageHeight - u.source.bottom, u.source.right, imageHeight - u.source.top};
  return u;
}

// ---- 1-up and poster pages ----

// An image call on a 1-up or poster page: the source rectangle lands on
// `destination` (page coordinates), of which `area` is drawn.
struct TiledCall {
  Box destination, area, source;
  bool hasImage = true;        // false: a BitBlt without source
  bool firstTileOnly = false;  // DevStretchBlt: the first tile, not enlarged
  bool widenLines = false;     // records 81: a part without lines takes one
};

// The part of the source that maps onto `piece` (tile coordinates) of a
// call whose enlarged destination lies at `d` there: its lines as the
// image library finds them (none without it), its columns in proportion.
Box SourcePart(const ImageLibrary& images, const TiledCall& c, const Box& d, const Box& piece, bool oneToOne) {
  const Box& s = c.source;
  if (oneToOne) return piece.Moved(s.left - d.left, s.top - d.top);
  ScaleSrcRect r{};
  const bool found = images.CallGetScaleSrcByDst(Pack(s.left, s.top), Pack(s.width(), s.height()),
                                                 Pack(d.left, d.top), Pack(d.width(), d.height()),
                                                 Pack(piece.left, piece.top), Pack(piece.right, piece.bottom), &r,
                                                 0) != 0;
  auto column = [&](std::int32_t x) {
    return static_cast<std::int32_t>(s.left + std::int64_t{x - d.left} * s.width() / d.width());
  };
  Box part{column(piece.left), r.top, column(piece.right), r.bottom};
  if (found || c.widenLines) WidenEmpty(part.top, part.bottom);
  if (found) WidenEmpty(part.left, part.right);
  return part;
}

// Calls fn(bands, band index, piece) for every piece of the call, tile by
// tile and band by band; false as soon as fn answers false.
template <class Fn>
bool ForEachTiledPiece(Win98Job& job, const TiledCall& c, Fn&& fn) {
  const JobSettings& s = job.settings();
  const bool landscape = s.orientation != 1;
  const std::int32_t K = LandscapeExtent(s);
  Poster poster = PosterOf(job);
  if (c.firstTileOnly) poster.factor = 1, poster.tiles = std::min(poster.tiles, 1u);
  const bool oneToOne = poster.factor == 1 && c.destination.width() == c.source.width() &&
                        c.destination.height() == c.source.height();
  const Box dm = c.destination.Scaled(poster.factor), am = c.area.Scaled(poster.factor);
  for (unsigned k = 0; k < poster.tiles; ++k) {
    const Box tile = poster.Tile(k);
    const Box d = dm.Moved(-tile.left, -tile.top);
    Box part = am.Intersect(tile).Moved(-tile.left, -tile.top);
    // A landscape page's lines beyond K would fall off the sheet's left
    // edge.
    if (landscape) part.bottom = std::min(part.bottom, K);
    if (part.empty()) continue;
    const TileBands bands(job, k);
    auto each = [&](std::int32_t index, const Box& cut) {
      const Piece piece{landscape ? TurnToSheet(cut, K) : cut,
                        c.hasImage ? SourcePart(job.images(), c, d, cut, oneToOne) : Box{}, landscape};
      return fn(bands, index, piece);
    };
    const bool ok = landscape ? bands.Pieces(part.left, part.right,
                                             [&](std::int32_t i, std::int32_t a, std::int32_t b) {
                                               return each(i, {a, part.top, b, part.bottom});
                                             })
                              : bands.Pieces(part.top, part.bottom, [&](std::int32_t i, std::int32_t a, std::int32_t b) {
                                  return each(i, {part.left, a, part.right, b});
                                });
    if (!ok) return false;
  }
  return true;
}

// The clip of a landscape image call held to the printable page: lines
// below K and columns before the printable length.
Box LimitedLandscapeClip(const JobSettings& s, Box clip) {
  clip.bottom = std::min(clip.bottom, LandscapeExtent(s));
  clip.right = std::min(clip.right, LandscapeLength(s));
  return clip;
}

// ---- N-up sheets ----

// An image call on an N-up sheet, in page coordinates.
struct NUpCall {
  Box destination, area, source;
  const ImageSource* image = nullptr;  // none: a BitBlt without source
};

Box Mapped(const SubPageMapping& map, const Box& b) {
  const PageRect r = map.MapRect({b.left, b.top, b.width(), b.height()});
  return Box::Sized(r.x, r.y, r.width, r.height);
}

// Calls fn(bands, band index, piece) for every band piece of the call on
// the sheet. 1 when done (also when nothing lies on the sheet or the image
// library cannot find source parts), 0 as soon as fn answers false.
template <class Fn>
DWORD ForEachNUpPiece(Win98Job& job, unsigned layout, const NUpCall& c, Fn&& fn) {
  const JobSettings& s = job.settings();
  const bool landscape = s.orientation != 1;
  const SubPageTurn turn = TurnOf(landscape, layout);
  const PageRect R = landscape ? SubPageRectLandscape(job.spool().subPage, s.resolution, s.paperSize, layout)
                               : SubPageRectPortrait(job.spool().subPage, s.resolution, s.paperSize, layout);
  const SubPageMapping map(R, turn, s.pageWidth, s.pageHeight, s.resolution, s.paperSize);
  const Box D = Mapped(map, c.destination);
  const Box area = D.Intersect(Mapped(map, c.area));
  if (area.empty()) return 1;
  const bool turned = turn != SubPageTurn::kUpright;
  // On a turned sub-page the source is found in its turned frame, where
  // its column x' = height - 1 - row and its row y' = column.
  const std::int32_t imageHeight = c.image ? c.image->height() : 0;
  const Box& src = c.source;
  const Box source = turned ? Box{imageHeight - src.bottom, src.left, imageHeight - src.top, src.right} : src;
  const TileBands bands(job, 0);
  bool unmapped = false;
  const bool ok = bands.Pieces(area.top, area.bottom, [&](std::int32_t index, std::int32_t top, std::int32_t bottom) {
    Piece piece{{area.left, top, area.right, bottom}, {}, turned};
    if (c.image) {
      ScaleSrcRect r{};
      if (job.images().CallGetScaleSrcByDst(Pack(source.left, source.top), Pack(source.width(), source.height()),
                                            Pack(D.left, D.top), Pack(D.width(), D.height()), Pack(area.left, top),
                                            Pack(area.right, bottom), &r, 0) == 0) {
        unmapped = true;
        return false;
      }
      Box part{r.left, r.top, r.right, r.bottom};
      WidenEmpty(part.left, part.right);
      WidenEmpty(part.top, part.bottom);
      // Back from the turned frame to the source's own.
      piece.part = turned ? Box{part.top, imageHeight - part.right, part.bottom, imageHeight - part.left} : part;
    }
    return fn(bands, index, piece);
  });
  return ok || unmapped ? 1 : 0;
}

}  // namespace

// ---- BitBlt ----

namespace {

// The records of a BitBlt: its source image (kept in `image`), or none.
BitBltSpec SpecOf(const BitBltCall& c, std::optional<ImageSource>& image) {
  BitBltSpec spec;
  spec.rop3 = c.rop3;
  if (c.source) {
    image = ImageSource::Device(*c.source, c.sourceBits);
    spec.source = &*image;
    spec.typeWord = c.source->type;
  }
  return spec;
}

// Adds a BitBltRecord of each piece it is given.
auto BitBltAdder(const Win98Job& job, const BitBltSpec& spec) {
  return [&job, &spec](const TileBands& bands, std::int32_t index, const Piece& piece) {
    auto data = BitBltPieceRecord(job.images(), spec, piece);
    return data && bands.Add(index, kBitBltRecord, std::move(*data));
  };
}

}  // namespace

DWORD BitBltPoster(Win98Job& job, const BitBltCall& c, unsigned) {
  const bool landscape = job.settings().orientation != 1;
  // A portrait call is recorded for the band the driver renders it in.
  if (!landscape && !(c.y < c.band.bottom && std::int64_t{c.band.top} < std::int64_t{c.y} + c.height)) return 1;
  if (c.width <= 0 || c.height <= 0) return 1;
  std::optional<ImageSource> image;
  BitBltSpec spec = SpecOf(c, image);
  if (!c.source && c.brush) spec.brush = AdjustedBrush(*c.brush, c.drawMode, landscape);
  TiledCall t;
  t.destination = t.area = Box::Sized(c.x, c.y, c.width, c.height);
  t.source = Box::Sized(c.sourceX, c.sourceY, c.width, c.height);
  t.hasImage = c.source.has_value();
  return ForEachTiledPiece(job, t, BitBltAdder(job, spec)) ? 1 : 0;
}

DWORD BitBltNUp(Win98Job& job, const BitBltCall& c, unsigned layout) {
  if (c.width <= 0 || c.height <= 0) return 1;
  std::optional<ImageSource> image;
  BitBltSpec spec = SpecOf(c, image);
  // N-up records carry the brush as the driver realised it.
  if (c.brush) spec.brush = *c.brush;
  NUpCall n;
  n.destination = n.area = Box::Sized(c.x, c.y, c.width, c.height);
  n.source = Box::Sized(c.sourceX, c.sourceY, c.width, c.height);
  n.image = spec.source;
  return ForEachNUpPiece(job, layout, n, BitBltAdder(job, spec));
}

// ---- DevStretchBlt ----

DWORD DevStretchBltRenderer(Win98Job& job, const DevStretchBltCall& c, unsigned) {
  const bool landscape = job.settings().orientation != 1;
  const Upright u = Normalise(c.destination, c.source, c.bitmap.height);
  if (u.destination.empty() || u.source.empty()) return 1;
  const ImageSource image = ImageSource::Device(c.bitmap, c.bits, u.flipped);
  BitBltSpec spec;
  spec.source = &image;
  spec.rop3 = landscape ? c.rop3 : kSrcCopy;
  if (c.brush) spec.brush = *c.brush;
  spec.spareRow = landscape;
  TiledCall t;
  t.destination = u.destination;
  t.area = u.destination.Intersect(Box::Of(c.clip));
  t.source = u.source;
  t.firstTileOnly = true;
  if (t.area.empty()) return 1;
  return ForEachTiledPiece(job, t, BitBltAdder(job, spec)) ? 1 : 0;
}

// ---- DIBitsToDevice ----

DWORD DibPoster(Win98Job& job, const DibCall& c, unsigned) {
  const JobSettings& s = job.settings();
  const bool landscape = s.orientation != 1;
  Box clip = Box::Of(c.clip);
  if (landscape) {
    clip = LimitedLandscapeClip(s, clip);
    if (clip.top >= clip.bottom) return 0;
  }
  const ImageSource image = ImageSource::Dib(c.dib, c.drawMode, false);
  TiledCall t;
  t.destination = Box::Sized(c.x, c.y, image.width(), image.height());
  t.area = t.destination.Intersect(clip);
  t.source = Box::Sized(0, 0, image.width(), image.height());
  t.widenLines = true;
  if (t.area.empty()) return 1;
  // One tile draws the DIB one to one; a poster stretches it.
  const bool poster = PosterOf(job).factor > 1;
  // A piece that cannot be recorded is left out; the others stand.
  ForEachTiledPiece(job, t, [&](const TileBands& bands, std::int32_t index, const Piece& piece) {
    auto data = poster ? StretchPieceRecord(image, piece, kSrcCopy) : DibPieceRecord(image, piece);
    if (data) bands.Add(index, poster ? kStretchDibRecord : kDibImageRecord, std::move(*data));
    return true;
  });
  return 1;
}

DWORD DibNUp(Win98Job& job, const DibCall& c, unsigned layout) {
  const ImageSource image = ImageSource::Dib(c.dib, c.drawMode, false);
  NUpCall n;
  n.destination = Box::Sized(c.x, c.y, image.width(), image.height());
  n.area = Box::Of(c.clip);
  n.source = Box::Sized(0, 0, image.width(), image.height());
  n.image = &image;
  return ForEachNUpPiece(job, layout, n, [&](const TileBands& bands, std::int32_t index, const Piece& piece) {
    auto data = ScaledDibPieceRecord(job.images(), image, piece);
    return data && bands.Add(index, kDibImageRecord, std::move(*data));
  });
}

// ---- StretchDIB ----

DWORD StretchDibPoster(Win98Job& job, const StretchDibCall& c, unsigned) {
  const JobSettings& s = job.settings();
  const std::int32_t imageHeight = static_cast<std::int32_t>(std::min<std::int64_t>(c.dib.rows(), INT32_MAX));
  const Upright u = Normalise(c.destination, c.source, imageHeight);
  if (u.destination.empty() || u.source.empty()) return 1;
  Box clip = Box::Of(c.clip);
  if (s.orientation != 1) clip = LimitedLandscapeClip(s, clip);
  const ImageSource image = ImageSource::Dib(c.dib, c.drawMode, u.flipped);
  TiledCall t;
  t.destination = u.destination;
  t.area = u.destination.Intersect(clip);
  t.source = u.source;
  t.widenLines = true;
  if (t.area.empty()) return 1;
  ForEachTiledPiece(job, t, [&](const TileBands& bands, std::int32_t index, const Piece& piece) {
    if (auto data = StretchPieceRecord(image, piece, c.rop3)) bands.Add(index, kStretchDibRecord, std::move(*data));
    return true;
  });
  return 1;
}

DWORD StretchDibNUp(Win98Job& job, const StretchDibCall& c, unsigned layout) {
  const std::int32_t imageHeight = static_cast<std::int32_t>(std::min<std::int64_t>(c.dib.rows(), INT32_MAX));
  const Upright u = Normalise(c.destination, c.source, imageHeight);
  if (u.destination.empty() || u.source.empty()) return 1;
  const ImageSource image = ImageSource::Dib(c.dib, c.drawMode, u.flipped);
  NUpCall n;
  n.destination = u.destination;
  n.area = Box::Of(c.clip);
  n.source = u.source;
  n.image = &image;
  return ForEachNUpPiece(job, layout, n, [&](const TileBands& bands, std::int32_t index, const Piece& piece) {
    auto data = StretchPieceRecord(image, piece, c.rop3);
    return data && bands.Add(index, kStretchDibRecord, std::move(*data));
  });
}

}  // namespace mfp::journal
