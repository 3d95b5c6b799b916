// The Windows 2000 journal's job: its pages, the state machine that walks
// the graphics journal item by item and the collectors of each call, and
// the stream it writes at the end.
#include "journal/spooler2k/spl_job.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "platform/machine/control.h"

namespace mfp::journal::spooler2k {

// Returns false, with nothing usable in `out`, when memory is refused. The collectors note that in
// `lost` and still move to their next step, so the rest of the call is not mistaken for opcodes.
bool CopyBlock(std::span<const std::uint8_t> item, std::vector<std::uint8_t>* out) {
  out->clear();
  if (!platform::AllocationAllowed()) return false;
  try {
    out->assign(item.begin(), item.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Trusts the block's count no further than the bytes written: a write of 40 bytes holds (40 - 8) /
// 16 = 2 rectangles, even if the count says 5.
std::uint32_t HeldClipRects(const ClipRectBlock& block, std::size_t written) {
  const std::size_t held = written > 8 ? (written - 8) / sizeof(Rect32) : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>({block.count, kClipRectsPerBlock, held}));
}

// The size is compared in 64 bits before it is narrowed to size_t. A buffer taken from `reuse` may
// bring old contents, which the assign then overwrites with zeros.
bool ZeroedBuffer(std::uint64_t bytes, std::vector<std::uint8_t>* out, PageSpill* reuse) {
  out->clear();
  if (bytes > SplJob::kMaxRecordBytes || !platform::AllocationAllowed()) return false;
  try {
    if (reuse) *out = reuse->Buffer(static_cast<std::size_t>(bytes));
    out->assign(static_cast<std::size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

SplJob::SplJob(const JobSettings& settings, bool copierDocument, PfnGetScaleSrcByDst scaleSrcByDst,
               CopierSource copierSettings)
    : settings_(settings),
      copierDocument_(copierDocument),
      scaleSrcByDst_(scaleSrcByDst),
      copierSettings_(std::move(copierSettings)) {
  // The settings arrive with margins in millimetres, while the placement code below subtracts them
  // from dots. PageSetup stores new millimetres before it converts again.
  MarginsToDots(settings_);
}

bool SplJob::StartPage() {
  if (pages_.size() >= 0xFFFF || !platform::AllocationAllowed()) return false;  // the header counts 16 bits
  // Records go to the last page only: the one before is finished.
  if (!pages_.empty()) spill_.Finished(*pages_.back());
  // The page keeps the band height and bands of this moment; a later page setup changes settings_
  // but does not cut this page again.
  auto page = std::make_unique<PageNode>(BandHeightFor(settings_.resolution));
  // The bands run along the page's length: its width on a landscape page.
  if (landscape()) {
    page->CutBands(settings_.pageHeight, settings_.pageWidth);
  } else {
    page->CutBands(settings_.pageWidth, settings_.pageHeight);
  }
  page->number = static_cast<std::uint16_t>(pages_.size() + 1);
  pages_.push_back(std::move(page));
  return true;
}

// ---- The state machine ----

void SplJob::Write(std::span<const std::uint8_t> item) {
  // An empty write must not advance a collector, or the blocks after it would be read one step
  // off.
  if (item.empty()) return;
  switch (op_) {
    case 0: TakeOpcode(item); return;
    case kJournalOpScaledImage:
    case kJournalOpImage: TakeImageBlock(item); return;
    case kJournalOpBrushFill: TakeBrushFillBlock(item); return;
    case kJournalOpStroke:
    case kJournalOpFill: TakePathBlock(item); return;
    case kJournalOpText: TakeTextBlock(item); return;
    // The three one-block calls break out to the Reset below, while the collectors above return
    // and reset themselves once their last block is in.
    case kJournalOpOrientation: Orientation(item[0]); break;
    case kJournalOpCopies: settings_.copies = item[0]; break;
    case kJournalOpPageSetup: PageSetup(item); break;
  }
  Reset();
}

// An opcode comes alone in its write; anything else in its place is
// dropped and the journal goes on waiting.
void SplJob::TakeOpcode(std::span<const std::uint8_t> item) {
  if (item.size() != 1) return;
  switch (item[0]) {
    case kJournalOpScaledImage:
    case kJournalOpImage:
    case kJournalOpBrushFill:
    case kJournalOpStroke:
    case kJournalOpText:
    case kJournalOpOrientation:
    case kJournalOpCopies:
    case kJournalOpPageSetup: op_ = item[0]; break;
    case kJournalOpFill:
      op_ = item[0];
      // A fill has one block more than a stroke, the mix, ahead of its clip; a stroke starts at
      // the step that Reset leaves.
      path_.next = PathCall::kMix;
      break;
    default: break;
  }
}

void SplJob::Reset() {
  image_ = {};
  brushFill_ = {};
  path_ = {};
  text_ = {};
  fillPoints_.clear();
  // With op_ at 0 the next write is read as an opcode.
  op_ = 0;
}

void SplJob::TakeImageBlock(std::span<const std::uint8_t> item) {
  ImageCall& c = image_;
  switch (c.taken) {
    case 0: c.surface = TakeBlock<SurfaceBlock>(item); break;
    case 1: c.clip = TakeBlock<ClipHeader>(item); break;
    case 2: c.lost |= !CopyBlock(item, &c.colourTable); break;
    case 3: c.destination = TakeBlock<Rect32>(item); break;
    case 4: c.source = TakeBlock<Rect32>(item); break;
    case 5: c.lost |= !CopyBlock(item, &c.bits); break;
    // `taken` stays at 6 here, so further writes come back as clip blocks until ConvertImage
    // leaves `more` false.
    default: {
      bool more = false;
      ConvertImage(item, &more);
      if (!more) Reset();
      return;
    }
  }
  ++c.taken;
}

void SplJob::TakeBrushFillBlock(std::span<const std::uint8_t> item) {
  using S = BrushFillCall;
  BrushFillCall& c = brushFill_;
  switch (c.next) {
    case S::kOperation:
      c.operation = TakeBlock<LeU32>(item);
      c.next = S::kFlags;
      break;
    case S::kFlags:
      c.brushFlags = TakeBlock<LeU32>(item);
      // Flags of 0 mean that no pattern follows, so its two writes must be skipped or the colour
      // table would be taken for a surface.
      c.next = c.brushFlags != 0 ? S::kPatternSurface : S::kColourTable;
      break;
    case S::kPatternSurface:
      c.patternSurface = TakeBlock<SurfaceBlock>(item);
      c.next = S::kPatternBits;
      break;
    case S::kPatternBits:
      c.lost |= !CopyBlock(item, &c.patternBits);
      c.next = S::kColourTable;
      break;
    case S::kColourTable:
      c.lost |= !CopyBlock(item, &c.colourTable);
      c.next = S::kFill;
      break;
    case S::kFill:
      c.fill = TakeBlock<Rect32>(item);
      c.next = S::kPatternRect;
      break;
    case S::kPatternRect:
      c.patternRect = TakeBlock<Rect32>(item);
      c.next = S::kBrushColour;
      break;
    case S::kBrushColour: {
      auto block = TakeBlock<BrushColourBlock>(item);
      c.brushColour = block.colour;
      c.complexity = block.complexity;
      c.next = S::kBrushData;
      break;
    }
    case S::kBrushData:
      c.lost |= !CopyBlock(item, &c.brushData);
      c.next = S::kClipRects;
      break;
    case S::kClipRects: {
      bool more = false;
      ConvertBrushFill(item, &more);
      // The step stays at kClipRects while more blocks are announced; otherwise the call ends
      // here.
      if (!more) Reset();
      break;
    }
  }
}

void SplJob::TakePathBlock(std::span<const std::uint8_t> item) {
  using S = PathCall;
  PathCall& c = path_;
  const bool fill = op_ == kJournalOpFill;
  switch (c.next) {
    case S::kMix:
      c.mix = TakeBlock<LeU32>(item);
      c.next = S::kClip;
      break;
    case S::kClip:
      c.clip = TakeBlock<ClipHeader>(item);
      c.next = S::kColour;
      break;
    case S::kColour:
      c.colour = TakeBlock<LeU32>(item);
      c.firstBlock = true;
      c.next = fill ? S::kBrushData : S::kFlag;
      break;
    case S::kBrushData:
      c.lost |= !CopyBlock(item, &c.brushData);
      c.next = S::kFlag;
      break;
    case S::kFlag:
      // The flag before is kept beside the new one. A flag tells whether another pair follows its
      // point block, so the block after a flag of 0 is still taken.
      c.previousFlag = c.currentFlag;
      c.currentFlag = TakeBlock<LeU32>(item);
      c.next = S::kPoints;
      break;
    case S::kPoints: {
      // The points the block holds: its count's low 16 bits, no more than
      // its bytes carry.
      const auto head = TakeBlock<PointBlockHead>(item);
      // A write of 28 bytes has room for (28 - 8) / 8 = 2 points, whatever larger count its head
      // gives.
      const std::size_t count =
          std::min<std::size_t>(std::uint32_t{head.count} & 0xFFFF,
                                item.size() > sizeof head ? (item.size() - sizeof head) / 8 : 0);
      // The offset is held to the write's size, because subspan must not start past the end of a
      // block shorter than its head.
      const auto points = item.subspan(std::min(item.size(), sizeof head), count * 8);
      // A fill gathers the points of all its blocks and is converted once, at the last; a stroke
      // is converted block by block.
      if (fill) {
        try {
          for (std::size_t i = 0; i < count; ++i) {
            auto p = TakeBlock<OutputPoint>(points.subspan(8 * i));
            fillPoints_.push_back({p.x, p.y});
          }
        } catch (const std::bad_alloc&) {
          // The call goes on to its last block even after points are lost, which keeps the journal
          // in step.
          c.lost = true;
        }
        // This must run before the Reset below, which clears fillPoints_.
        if (c.currentFlag == 0) ConvertFill();
      } else {
        ConvertStroke(head.flags, points);
      }
      c.firstBlock = false;
      if (c.currentFlag != 0) {
        c.next = S::kFlag;
      } else {
        Reset();
      }
      break;
    }
  }
}

void SplJob::TakeTextBlock(std::span<const std::uint8_t> item) {
  using S = TextCall;
  TextCall& c = text_;
  switch (c.next) {
    case S::kColour:
      c.colour = TakeBlock<LeU32>(item);
      c.next = S::kClip;
      break;
    case S::kClip:
      c.clip = TakeBlock<ClipHeader>(item);
      c.next = S::kHeader;
      break;
    case S::kHeader: {
      auto header = TakeBlock<TextHeader>(item);
      c.bounds = landscape() ? Turn(header.bounds, TurnWidth(settings_.bandWidth)) : header.bounds;
      c.glyphsLeft = header.glyphCount;
      // A text of no glyphs still waits for its bits write, and that write ends the call.
      c.next = c.glyphsLeft ? S::kGlyphs : S::kBits;
      break;
    }
    case S::kGlyphs: {
      auto d = TakeBlock<GlyphDescriptor>(item);
      // The sizes are widened to 64 bits so that the product of two 32-bit values cannot overflow.
      const std::int64_t w = d.width, h = d.height;
      if (w < 0 || h < 0) {
        c.bad = true;
      } else {
        c.totalPixels += static_cast<std::uint64_t>(w * h);
        // `bad` is sticky: once the total passes the limit, a later wrap of the sum cannot clear
        // it.
        c.bad |= c.totalPixels > kMaxRecordBytes;
      }
      if (landscape()) {
        // The glyph turned with the page: its columns become lines.
        const std::int64_t p = TurnWidth(settings_.bandWidth);
        // The new left edge is the turn width less the glyph's bottom, as in Turn. With p 2000, y
        // 100, originY -20 and height 30 the bottom is 110 and the edge 1890. Width and height
        // change places.
        d = GlyphDescriptor{LeI32(static_cast<std::int32_t>(p - d.y - d.originY - h)), d.x, LeI32(0), d.originX,
                            d.height, d.width};
      }
      // Descriptors of a bad or lost text are dropped but still counted down, so that the bits are
      // recognised when they come.
      if (!c.bad && !c.lost) {
        try {
          c.glyphs.push_back(d);
        } catch (const std::bad_alloc&) {
          c.lost = true;
        }
      }
      if (--c.glyphsLeft == 0) c.next = S::kBits;
      break;
    }
    case S::kBits:
      ConvertText(item);
      Reset();
      break;
  }
}

// ---- Placement ----

std::optional<unsigned> SplJob::PlaceBand(std::int32_t coordinate) const {
  if (pages_.empty()) return std::nullopt;  // a call before the first page makes no record
  const PageNode& page = *pages_.back();
  if (page.bandHeight() == 0) return std::nullopt;
  const std::int64_t index = coordinate < 0 ? 0 : coordinate / page.bandHeight();
  if (index >= static_cast<std::int64_t>(page.bands().size())) return std::nullopt;
  return static_cast<unsigned>(index);
}

// The width across the bands that the top and bottom margins leave, in dots. In 64 bits, large
// margins make it negative instead of wrapping.
std::int64_t SplJob::TurnWidth(std::uint16_t bandWidth) const {
  return std::int64_t{bandWidth} - settings_.topMargin - settings_.bottomMargin;
}

// A quarter turn from the landscape page to the band: the top edge becomes the right one. With p
// 2000, left 10, top 20, right 110 and bottom 70 become left 1930, top 10, right 1980 and bottom
// 110.
Rect32 SplJob::Turn(const Rect32& r, std::int64_t p) const {
  auto i32 = [](std::int64_t v) { return LeI32(static_cast<std::int32_t>(v)); };
  return Rect32{i32(p - r.bottom), r.left, i32(p - r.top), r.right};
}

// The comparison is unsigned: a limit below 0 holds nothing back, an edge
// below 0 is brought to the limit.
void SplJob::Clamp(Rect32& r) const {
  const auto limit = static_cast<std::uint32_t>(
      landscape() ? std::int64_t{settings_.pageWidth} - settings_.rightMargin
                  : std::int64_t{settings_.pageHeight} - settings_.bottomMargin);
  // One edge is held, the far one along the bands; the other three stay as given.
  LeI32& edge = landscape() ? r.right : r.bottom;
  if (static_cast<std::uint32_t>(std::int32_t{edge}) > limit) edge = static_cast<std::int32_t>(limit);
}

// `band` must be an index that PlaceBand gave for the current last page, as neither it nor the
// page list is checked here.
void SplJob::AddRecord(unsigned band, std::uint16_t type, std::vector<std::uint8_t> data) {
  BandNode& node = pages_.back()->bands()[band];
  // A record that would take the band past its limit is dropped whole, header included in the sum;
  // the records already there stay.
  if (std::uint64_t{node.recordBytes()} + sizeof(BandRecordHeader) + data.size() > kMaxBandRecordBytes) return;
  node.AddRecord(type, std::move(data));
}

// ---- The stream ----

JobHeader SplJob::FinalHeader() const {
  JobHeader header;
  header.settings = settings_;
  header.pageCount = static_cast<std::uint16_t>(pages_.size());
  if (landscape()) TurnMarginsToPortrait(header.settings);
  return header;
}

void SplJob::ReversePages() {
  // A second call would undo the first, hence reversed_. Reversing must wait for the last item,
  // since records go to pages_.back().
  if (settings_.reverseOrder == 0 || reversed_) return;
  std::reverse(pages_.begin(), pages_.end());  // the pages keep their numbers
  reversed_ = true;
}

// The header describes one page size for the whole job: a page begun at
// another size than the last page setup's keeps only the bands that lie on
// the job's page, so that the stream stays readable. One begun with no width
// at all (a page setup of a zero paper side) keeps no band; it is still a
// page of the job and is written as an empty one of the job's size.
bool SplJob::WriteStream(SpoolSink& sink) const {
  const JobHeader header = FinalHeader();
  if (!WriteJobHeader(sink, header)) return false;
  const JobSettings& s = header.settings;
  // The longer side is the length along the bands in either orientation.
  const std::uint32_t length = std::max<std::uint32_t>(s.pageWidth, s.pageHeight);
  auto fits = [&](const BandNode& band) {
    return band.width() > 0 && band.bottom() <= length && band.width() <= s.bandWidth;
  };
  for (const auto& page : pages_) {
    const auto& bands = page->bands();
    // This also holds for a page with no bands, which is written as it stands.
    if (std::all_of(bands.begin(), bands.end(), fits)) {
      if (!page->Write(sink)) return false;
      continue;
    }
    // The bands that fit are copied to a temporary page, so the job's own pages stay unchanged.
    PageNode fitted(page->bandHeight());
    std::copy_if(bands.begin(), bands.end(), std::back_inserter(fitted.bands()), fits);
    if (fitted.bands().empty()) {
      fitted = PageNode(s.bandHeight);
      // With no band left, a blank page is cut at the job's size, which keeps the number of pages
      // equal to the header's count.
      fitted.CutBands(s.bandWidth, static_cast<std::uint16_t>(length));
    }
    if (!fitted.Write(sink)) return false;
  }
  return true;
}

}  // namespace mfp::journal::spooler2k
