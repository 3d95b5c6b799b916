// The one reader of the band spool job. It takes the stream in pieces of any
// size, gathers each fixed part and each band whole, checks it, and only
// then reports it. Bytes come from any user who can print, so nothing is
// believed: counts against what the page can hold, lengths against the band,
// payloads against their own counts.
#include <algorithm>

#include "journal/band_spool.h"
#include "journal/spool_internal.h"

namespace mfp::journal {

using detail::Load;
using detail::Say;

namespace {

// Sides beyond this would leave the signed 16-bit coordinates of the
// records and the 16-bit row widths of the printer's job context.
constexpr std::uint32_t kMaxSheetDots = 32767;
constexpr std::uint16_t kMinResolution = 300;  // the monitor divides by resolution / 300
constexpr std::uint16_t kMaxResolution = 1200;
// A band's record bytes are reserved up to this, or up to twice the bytes of
// the band's own 24-bit bitmap (which the monitor allocates to draw it
// anyway) if that is more: a full-band image then lands in its buffer
// without being moved as it grows. Beyond it the buffer grows as bytes come.
constexpr std::size_t kReserveLimit = 1 << 20;
// For a band of 2480 x 128 dots the bitmap takes 952,320 bytes; twice that exceeds the 1 MiB
// limit, so up to 1,904,640 of the announced bytes are reserved at once. A smaller record count is
// reserved exactly.
std::size_t ReserveFor(const BandHeader& h) {
  const std::size_t bitmap = std::size_t{std::uint16_t{h.width}} * std::uint16_t{h.height} * 3;
  return std::min<std::size_t>(h.recordBytes, std::max(kReserveLimit, 2 * bitmap));
}

// The longer side serves as the length whichever way the page is turned, so every vertical limit
// below is an upper bound that holds for both orientations.
std::uint32_t PageLength(const JobSettings& s) { return std::max<std::uint32_t>(s.pageWidth, s.pageHeight); }

// Returns false in every case, so a check can store its text and fail in one return statement. The
// text is dropped when the caller passes null.
bool Problem(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
  return false;
}

}  // namespace

// Stops at the first rule broken and leaves the problem text untouched on success. The sides are
// checked first, so the later comparisons work with a page length between 1 and 32767.
bool ValidateJobHeader(const JobHeader& header, std::string* problem) {
  const JobSettings& s = header.settings;
  if (s.resolution < kMinResolution || s.resolution > kMaxResolution) {
    return Problem(problem, Say("resolution %u dpi (300 to 1200 dpi are printable)", std::uint16_t{s.resolution}));
  }
  struct Side {
    const char* name;
    std::uint32_t value;
  };
  for (Side side : {Side{"band width", s.bandWidth}, Side{"page width", s.pageWidth},
                    Side{"page height", s.pageHeight}}) {
    if (side.value == 0 || side.value > kMaxSheetDots) {
      return Problem(problem, Say("%s of %u dots (1 to %u)", side.name, side.value, kMaxSheetDots));
    }
  }
  const std::uint32_t length = PageLength(s);
  if (s.bandHeight > length) {
    return Problem(problem, Say("band height of %u lines on a page of %u", std::uint16_t{s.bandHeight}, length));
  }
  // The sum is formed in 32 bits, so two large 16-bit margins cannot wrap round to a small value
  // and pass. Margins that exactly use up the width are accepted.
  if (std::uint32_t{s.leftMargin} + s.rightMargin > s.bandWidth) {
    return Problem(problem, Say("left and right margins of %u and %u dots on a sheet %u dots wide",
                                std::uint16_t{s.leftMargin}, std::uint16_t{s.rightMargin},
                                std::uint16_t{s.bandWidth}));
  }
  if (std::uint32_t{s.topMargin} + s.bottomMargin > length) {
    return Problem(problem, Say("top and bottom margins of %u and %u dots on a sheet %u lines long",
                                std::uint16_t{s.topMargin}, std::uint16_t{s.bottomMargin}, length));
  }
  return true;
}

// ---- BandBufferPool ----

BandBufferPool& BandBufferPool::Shared() {
  static BandBufferPool pool;
  return pool;
}

// Best fit: of the free buffers that are large enough, the one with the least capacity is taken,
// so with 4, 8 and 16 KB free a request for 6 KB gets the 8 KB one. The result has no elements,
// only capacity; when nothing fits it has no capacity either, so the caller still has to reserve.
std::vector<std::uint8_t> BandBufferPool::Take(std::size_t bytes) {
  std::lock_guard hold(lock_);
  auto best = free_.end();
  for (auto it = free_.begin(); it != free_.end(); ++it)
    if (it->capacity() >= bytes && (best == free_.end() || it->capacity() < best->capacity())) best = it;
  if (best == free_.end()) return {};
  std::vector<std::uint8_t> buffer = std::move(*best);
  free_.erase(best);
  // The pool counts capacities, not sizes, since its buffers are empty. The moved vector kept its
  // capacity, so this subtracts what Give added.
  bytes_ -= buffer.capacity();
  return buffer;
}

void BandBufferPool::Give(std::vector<std::uint8_t>&& buffer) {
  // Declared before the lock, so it is destroyed after the lock is released: a buffer the pool
  // turns away is freed without holding up other threads.
  std::vector<std::uint8_t> taken = std::move(buffer);
  taken.clear();
  std::lock_guard hold(lock_);
  if (taken.capacity() == 0 || bytes_ + taken.capacity() > maxBytes_) return;  // freed as it leaves
  bytes_ += taken.capacity();
  free_.push_back(std::move(taken));
}

std::size_t BandBufferPool::bytesHeld() const {
  std::lock_guard hold(lock_);
  return bytes_;
}

// ---- BandSpoolReader ----

BandSpoolReader::BandSpoolReader(SpoolVisitor& visitor, std::uint32_t maxBandRecordBytes)
    : visitor_(visitor), maxBandRecordBytes_(maxBandRecordBytes) {
  held_.reserve(sizeof(JobHeader));
}

// Where() reads the current state and counters, so callers report a failure before they move to
// the next state. The false result lets a step fail and return in one statement.
bool BandSpoolReader::Fail(SpoolErrorCode code, std::uint64_t at, const std::string& what) {
  error_.code = code;
  error_.offset = at;
  error_.message = Say("at byte %llu (%s): ", static_cast<unsigned long long>(at), Where().c_str()) + what;
  return false;
}

std::string BandSpoolReader::Where() const {
  const unsigned pages = header_.pageCount;
  switch (state_) {
    case State::kHeader: return "job header";
    case State::kBandCount: return Say("page %u of %u", page_ + 1, pages);
    case State::kBandHeader:
    // Counters start at 0 and are printed from 1. The sum of bands done and bands left stays the
    // page's total, because TakeBand raises one as it lowers the other.
    case State::kRecords: return Say("page %u of %u, band %u of %u", page_ + 1, pages, band_ + 1, band_ + bandsLeft_);
    case State::kDone: return "after the last page";
  }
  return {};
}

// Moves input bytes into the piece being gathered until it holds `need`.
bool BandSpoolReader::Gather(std::span<const std::uint8_t>& in, std::size_t need) {
  // An empty buffer marks the start of a new piece, which is why each Take function must empty
  // held_ before the next call. The position is kept so that errors can point at the piece's first
  // byte, even if it arrived several calls ago.
  if (held_.empty()) pieceStart_ = offset_;
  // Takes no more than the piece lacks: with 5 of 12 bytes held and 20 offered, 7 are taken and 13
  // stay in the input for the next part.
  std::size_t take = std::min(need - held_.size(), in.size());
  // The rest of the piece is here: room for exactly that, no growing.
  if (take == need - held_.size() && held_.capacity() < need) held_.reserve(need);
  held_.insert(held_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
  in = in.subspan(take);
  offset_ += take;
  return held_.size() == need;
}

// Runs a state machine over the input: job header, then for each page a band count, and for each
// band a header and its record bytes. Each state gathers its piece whole, and the matching Take
// function checks it and picks the next state. True means only that nothing was wrong so far;
// Finish decides whether the job is complete. After a failure, further input is refused.
bool BandSpoolReader::Feed(std::span<const std::uint8_t> in) {
  if (failed()) return false;
  while (!in.empty()) {
    bool ok = true;
    switch (state_) {
      case State::kHeader:
        // Gather falls short only when the input is used up, so this returns success and the
        // partial piece waits in held_ for the next call.
        if (!Gather(in, sizeof(JobHeader))) return true;
        ok = TakeHeader();
        break;
      case State::kBandCount:
        if (!Gather(in, sizeof(LeU16))) return true;
        ok = TakeBandCount();
        break;
      case State::kBandHeader:
        if (!Gather(in, sizeof(BandHeader))) return true;
        ok = TakeBandHeader();
        break;
      case State::kRecords:
        // TakeBandHeader has already made sure this size holds at least one record head and stays
        // within the reader's limit.
        if (!Gather(in, bandHeader_.recordBytes)) return true;
        ok = TakeBand();
        break;
      case State::kDone:
        return Fail(SpoolErrorCode::kTrailingBytes, offset_, Say("%zu bytes follow the last page", in.size()));
    }
    if (!ok) return false;
  }
  return true;
}

// Call this once the last input has been fed. Only the state after the last page counts as
// complete; stopping in any other state is a truncated stream, even exactly between two pieces.
bool BandSpoolReader::Finish() {
  if (failed()) return false;
  switch (state_) {
    case State::kDone: return true;
    case State::kHeader:
      return Fail(SpoolErrorCode::kTruncated, offset_,
                  Say("the stream ends after %zu of the header's 114 bytes", held_.size()));
    case State::kBandCount:
      return Fail(SpoolErrorCode::kTruncated, offset_, "the stream ends before the page's band count is complete");
    case State::kBandHeader:
      return Fail(SpoolErrorCode::kTruncated, offset_,
                  Say("the stream ends after %zu of the band header's 12 bytes", held_.size()));
    case State::kRecords:
      return Fail(SpoolErrorCode::kTruncated, offset_,
                  Say("the stream ends after %zu of the band's %u record bytes", held_.size(),
                      std::uint32_t{bandHeader_.recordBytes}));
  }
  return false;
}

bool BandSpoolReader::TakeHeader() {
  header_ = Load<JobHeader>(held_);
  held_.clear();
  std::string problem;
  // The header is checked before the visitor sees it, and the limits used for pages and bands
  // later rely on it having passed.
  if (!ValidateJobHeader(header_, &problem)) return Fail(SpoolErrorCode::kBadJobHeader, pieceStart_, problem);
  if (!visitor_.OnHeader(header_)) return Fail(SpoolErrorCode::kStopped, offset_, "stopped after the header");
  pagesLeft_ = header_.pageCount;
  page_ = 0;
  // A job of zero pages is complete right after its header.
  state_ = pagesLeft_ == 0 ? State::kDone : State::kBandCount;
  return true;
}

bool BandSpoolReader::TakeBandCount() {
  std::uint16_t count = Load<LeU16>(held_);
  held_.clear();
  // Bands are at least one line high and do not overlap.
  const std::uint32_t length = PageLength(header_.settings);
  // A count equal to the length is still possible, with every band one line high.
  if (count > length) {
    return Fail(SpoolErrorCode::kBadPage, pieceStart_,
                Say("%u bands cannot lie on a page of %u lines", count, length));
  }
  if (!visitor_.OnPageStart(page_, count)) {
    return Fail(SpoolErrorCode::kStopped, offset_, "stopped at the start of the page");
  }
  bandsLeft_ = count;
  band_ = 0;
  previousBottom_ = 0;
  // A page without bands still gets its start and end calls, with no band between them.
  if (count == 0) return EndPage();
  state_ = State::kBandHeader;
  return true;
}

bool BandSpoolReader::TakeBandHeader() {
  bandHeader_ = Load<BandHeader>(held_);
  held_.clear();
  const BandHeader& h = bandHeader_;
  const JobSettings& s = header_.settings;
  // The values are widened to 32 bits so that the sum of top and height is compared without
  // wrapping.
  const std::uint32_t top = h.top, bottom = h.bottom, height = h.height, width = h.width;
  auto bad = [&](std::string what) { return Fail(SpoolErrorCode::kBadBandHeader, pieceStart_, std::move(what)); };
  if (height == 0) return bad("a band of height 0");
  if (top + height != bottom) return bad(Say("top %u + height %u is not the bottom line %u", top, height, bottom));
  if (top < previousBottom_) {
    return bad(Say("the band starts at line %u, inside or above the band before it (bottom %u)", top,
                   previousBottom_));
  }
  if (bottom > PageLength(s)) return bad(Say("the band ends at line %u of a page of %u", bottom, PageLength(s)));
  if (width == 0 || width > s.bandWidth) {
    return bad(Say("a band %u columns wide on a sheet of %u", width, std::uint16_t{s.bandWidth}));
  }
  if (h.recordBytes < sizeof(BandRecordHeader)) {
    return bad(Say("%u record bytes hold no record", std::uint32_t{h.recordBytes}));
  }
  // This bounds how much one band can make the reader hold, and has its own error code because the
  // header is otherwise well formed.
  if (h.recordBytes > maxBandRecordBytes_) {
    return Fail(SpoolErrorCode::kTooLarge, pieceStart_,
                Say("%u record bytes; a band may hold at most %u", std::uint32_t{h.recordBytes}, maxBandRecordBytes_));
  }
  const std::size_t reserve = ReserveFor(h);
  // With a pool, every band's buffer comes from it (or is fresh), never the
  // job header's: a job whose first band fits in the header's buffer would
  // otherwise leave one more small buffer in the pool for good.
  if (pool_) held_ = pool_->Take(reserve);
  // Needed even after a take from the pool, which returns a vector without capacity when no buffer
  // fits.
  held_.reserve(reserve);
  state_ = State::kRecords;
  return true;
}

// Splits the gathered bytes into records and hands the band on only when all of them pass, so a
// bad last record keeps the whole band from the visitor.
bool BandSpoolReader::TakeBand() {
  SpoolBand band;
  band.header = bandHeader_;
  band.bytes = std::move(held_);
  // A vector that has been moved from is in an unspecified state, while Gather needs held_ to be
  // empty to recognise a new piece.
  held_ = {};
  // The record data below are views into this buffer, not copies. Moving the vector keeps its
  // storage in place, so the views outlive a move but not the buffer itself.
  const std::span<const std::uint8_t> bytes = band.bytes;
  std::size_t at = 0;
  RecordView view;
  std::string problem;
  // The records must fill the band exactly. In 20 bytes, a record with 8 data bytes ends at 14,
  // and a second head with length 0 ends at 20, which stops the loop.
  for (unsigned index = 1; at < bytes.size(); ++index) {
    // Taken before the position moves past the head, so every error below points at the start of
    // the record.
    const std::uint64_t where = pieceStart_ + at;
    if (bytes.size() - at < sizeof(BandRecordHeader)) {
      return Fail(SpoolErrorCode::kBadRecord, where,
                  Say("record %u: its 6-byte head passes the end of the band (%zu bytes left)", index,
                      bytes.size() - at));
    }
    auto head = Load<BandRecordHeader>(bytes, at);
    const std::uint16_t type = head.type;
    const std::uint32_t length = head.length;
    at += sizeof head;
    // Comparing with the bytes left, instead of adding the length to the position, cannot overflow
    // however large the length is.
    if (length > bytes.size() - at) {
      return Fail(SpoolErrorCode::kBadRecord, where,
                  Say("record %u (type %u): %u data bytes, %zu left in the band", index, type, length,
                      bytes.size() - at));
    }
    auto data = bytes.subspan(at, length);
    if (checkPayloads_ && !DecodeRecord(type, data, &view, &problem)) {
      const char* name = RecordTypeName(type);
      return Fail(SpoolErrorCode::kBadPayload, where,
                  Say("record %u (type %u %s, %u bytes): ", index, type, name ? name : "", length) + problem);
    }
    band.records.push_back({type, data});
    at += length;
  }
  // Read before the band is moved to the visitor in the next step.
  previousBottom_ = band.header.bottom;
  if (!visitor_.OnBand(page_, std::move(band))) {
    return Fail(SpoolErrorCode::kStopped, offset_, "stopped after the band");
  }
  ++band_;
  --bandsLeft_;
  if (bandsLeft_ == 0) return EndPage();
  state_ = State::kBandHeader;
  return true;
}

// Reached from the last band of a page or directly from a band count of zero. The visitor is told
// the page's number before the counters advance.
bool BandSpoolReader::EndPage() {
  if (!visitor_.OnPageEnd(page_)) return Fail(SpoolErrorCode::kStopped, offset_, "stopped at the end of the page");
  ++page_;
  --pagesLeft_;
  state_ = pagesLeft_ == 0 ? State::kDone : State::kBandCount;
  return true;
}

// ---- Whole streams ----

namespace {

// Relies on the reader's order of calls: a page is started before any of its bands arrive, so the
// last page in the list is the one a band belongs to.
class Collector final : public SpoolVisitor {
 public:
  explicit Collector(SpoolJobData* out) : out_(out) {}
  bool OnHeader(const JobHeader& header) override {
    out_->header = header;
    return true;
  }
  bool OnPageStart(unsigned, std::uint16_t bandCount) override {
    // The reader has already checked the count against the page length, so this reserves at most
    // 32767 entries.
    out_->pages.emplace_back().bands.reserve(bandCount);
    return true;
  }
  bool OnBand(unsigned, SpoolBand&& band) override {
    out_->pages.back().bands.push_back(std::move(band));
    return true;
  }

 private:
  SpoolJobData* out_;
};

}  // namespace

// The output must not be null, but the error may be. The collector writes straight into the
// output, so after a failure it still holds the header, pages and bands accepted before the error.
bool ReadBandSpoolJob(std::span<const std::uint8_t> bytes, SpoolJobData* out, SpoolError* error) {
  *out = SpoolJobData{};
  Collector collector(out);
  BandSpoolReader reader(collector);
  // Finish runs only if the whole input was accepted, so the first error is the one reported.
  bool ok = reader.Feed(bytes) && reader.Finish();
  if (error) *error = reader.error();
  return ok;
}

}  // namespace mfp::journal
