// The containers of a job being recorded and the one writer of the stream:
// pages cut into bands, bands holding records, each written front to back
// into a sink.
#include <algorithm>
#include <limits>
#include <utility>

#include "journal/band_spool.h"

namespace mfp::journal {

namespace {

// The only record of a page on which nothing was drawn.
constexpr std::uint8_t kEmptyPageRecord[kEmptyPageRecordLength] = {};

// The type and the length go out as two little-endian fields of 2 and 4 bytes, so 10 bytes of data
// take 16 in the sink. The chain stops at the first failure, and the pieces before it stay
// written.
bool WriteRecordPieces(SpoolSink& sink, std::uint16_t type, std::span<const std::uint8_t> data) {
  return sink.WriteRecord(LeU16(type)) && sink.WriteRecord(LeU32(static_cast<std::uint32_t>(data.size()))) &&
         sink.Write(data);
}

}  // namespace

// The count moves only after Put has taken the whole span, so a failed write leaves written_ as it
// was.
bool SpoolSink::Write(std::span<const std::uint8_t> bytes) {
  if (!Put(bytes)) return false;
  written_ += bytes.size();
  return true;
}

bool MemorySink::Put(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

// ---- Records and bands ----

bool RecordNode::Write(SpoolSink& sink) const { return WriteRecordPieces(sink, type, data); }

BandNode::BandNode(std::uint16_t top, std::uint16_t height, std::uint16_t width)
    : top_(top), bottom_(static_cast<std::uint16_t>(top + height)), width_(width), height_(height) {}

BandHeader BandNode::Header() const {
  BandHeader h;
  h.top = top_;
  h.bottom = bottom_;
  h.width = width_;
  h.height = height_;
  h.recordBytes = recordBytes_;
  return h;
}

// A band that has moved to a file takes no more records. The sum is made in 64 bits and includes
// the record header, so it cannot wrap before the test against the 32-bit limit. A refusal leaves
// the band unchanged.
bool BandNode::AddRecord(std::uint16_t type, std::vector<std::uint8_t> data) {
  if (file_) return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t bytes = std::uint64_t{recordBytes_} + sizeof(BandRecordHeader) + data.size();
  if (bytes > kMax) return false;
  records_.push_back(RecordNode{type, std::move(data)});
  recordBytes_ = static_cast<std::uint32_t>(bytes);
  return true;
}

bool BandNode::Write(SpoolSink& sink) const {
  // The header and records are copied in one run, so the file must hold them at fileAt_ exactly as
  // the loop below would write them.
  if (file_) return file_->CopyTo(fileAt_, sizeof(BandHeader) + std::uint64_t{recordBytes_}, sink);
  // An empty band writes nothing, which matches BandsWithRecords leaving it out of the page's
  // count.
  if (records_.empty()) return true;
  if (!sink.WriteRecord(Header())) return false;
  for (const RecordNode& record : records_) {
    if (!record.Write(sink)) return false;
  }
  return true;
}

std::vector<RecordNode> BandNode::MovedTo(std::shared_ptr<const SpillFile> file, std::uint64_t at) {
  // The count must be taken before the records are handed to the caller. recordBytes_ stays as it
  // is, because Write still needs it for the length to copy.
  movedRecords_ = records_.size();
  file_ = std::move(file);
  fileAt_ = at;
  return std::exchange(records_, {});
}

// ---- Pages ----

void PageNode::SplitIntoBands(std::uint16_t a, std::uint16_t b) { CutBands(std::min(a, b), std::max(a, b)); }

void PageNode::CutBands(std::uint16_t width, std::uint16_t length) {
  // Earlier bands go together with their records, so the cut has to come before any drawing is
  // recorded.
  bands_.clear();
  if (bandHeight_ == 0) return;  // no band height: a page without bands
  // Rounded up, so the last band may be shorter: a length of 1000 with bands of 300 gives 1299 /
  // 300 = 4 bands, the last from 900 with height 100.
  std::uint32_t n = (std::uint32_t{length} + bandHeight_ - 1) / bandHeight_;
  bands_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t top = i * bandHeight_;
    std::uint32_t height = std::min<std::uint32_t>(bandHeight_, length - top);
    bands_.emplace_back(static_cast<std::uint16_t>(top), static_cast<std::uint16_t>(height), width);
  }
}

std::uint16_t PageNode::BandsWithRecords() const {
  std::uint16_t n = 0;
  for (const BandNode& band : bands_) n += band.recordCount() > 0 ? 1 : 0;
  return n;
}

bool PageNode::Write(SpoolSink& sink) const {
  std::uint16_t count = BandsWithRecords();
  if (count == 0 && !bands_.empty()) {
    // Every page carries at least one band, so that the reader sees it.
    BandHeader h = bands_.front().Header();
    // h is a copy, so the band itself still counts as empty after the write.
    h.recordBytes = sizeof(BandRecordHeader) + kEmptyPageRecordLength;
    return sink.WriteRecord(LeU16(1)) && sink.WriteRecord(h) &&
           WriteRecordPieces(sink, kTextRecord, kEmptyPageRecord);
  }
  if (!sink.WriteRecord(LeU16(count))) return false;
  for (const BandNode& band : bands_) {
    if (!band.Write(sink)) return false;
  }
  return true;
}

bool WriteJobHeader(SpoolSink& sink, const JobHeader& header) { return sink.WriteRecord(header) && sink.EndPiece(); }

}  // namespace mfp::journal
