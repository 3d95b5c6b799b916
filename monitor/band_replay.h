// The replay step of the monitor's output path: each band handed to the
// sink is replayed into the canvas of its slot, which stays until the band
// worker has output it. The band scaler of the image library (RastilPa.dll
// in the printer driver folder's subfolder 2) is loaded once per document
// and bound once, not per record.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "monitor/band_canvas.h"
#include "monitor/vemomon.h"

namespace mfp::monitor {

inline constexpr const char* kImageLibraryFile = "RastilPa.dll";

class BandReplayer {
 public:
  BandReplayer() = default;
  ~BandReplayer();
  BandReplayer(const BandReplayer&) = delete;
  BandReplayer& operator=(const BandReplayer&) = delete;

  // Loads the image library from `folder` (a machine path; the printer
  // driver folder's "2" when empty). Without it the scaled records are left
  // out, and the rest of each band is drawn.
  void Start(const std::string& folder = {});
  // Replays the band into the canvas of its slot. False when the band
  // cannot be drawn as it was sent (no memory for its bitmap or buffers).
  // Malformed records are counted on a band's first copy only.
  bool Render(const BandRef& band);
  // The canvas of a slot, null when nothing is rendered there.
  const CBandCanvas* Canvas(unsigned slot) const;
  // The slot's band is done with; its canvas keeps its memory for the next
  // band of the slot, until Stop.
  void Free(unsigned slot);
  void Stop();

  bool hasScaler() const { return scaler_ != nullptr; }
  // Records skipped as malformed over the document.
  unsigned skippedRecords() const { return skipped_.count; }
  const SkippedRecords& skipped() const { return skipped_; }

 private:
  HMODULE library_{};
  PfnScalingColorByBand scaler_ = nullptr;
  std::array<std::unique_ptr<CBandCanvas>, 2> slots_;
  std::array<bool, 2> rendered_{};
  SkippedRecords skipped_;
};

// What follows the replay on the band's worker thread: colour conversion,
// halftoning and the command processor. It gets each band as drawn: the
// canvas's bottom-up 24-bit bits, its tag map and its ink bounds, valid for
// the call. The other calls are the job's, passed on as they come.
class BandOutput {
 public:
  virtual ~BandOutput() = default;
  virtual bool StartDocument(const SinkDocument& /*document*/) { return true; }
  virtual bool OutputBand(const BandRef& band, const CBandCanvas& canvas) = 0;
  virtual bool EndPage(unsigned /*page*/, unsigned /*copy*/) { return true; }
  virtual void EndDocument(bool /*complete*/, bool /*inPage*/) {}
  virtual void OnStatus(std::uint32_t /*code*/, std::uint32_t /*value*/) {}
  // Why the output failed (empty while it did not).
  virtual std::string problem() const { return {}; }
};

// The job's band sink: replays every band (each copy again) into the canvas
// of its slot and hands it to the output. Without an output the bands are
// drawn and then dropped.
class ReplaySink final : public BandSink {
 public:
  // `scalerFolder`: where the image library is loaded from (see
  // BandReplayer::Start).
  explicit ReplaySink(std::unique_ptr<BandOutput> output = nullptr, std::string scalerFolder = {});

  bool StartDocument(const SinkDocument& document) override;
  bool RenderBand(const BandRef& band) override { return replayer_.Render(band); }
  bool OutputBand(const BandRef& band) override;
  void FreeBand(const BandRef& band) override { replayer_.Free(band.slot); }
  bool EndPage(unsigned page, unsigned copy) override { return !output_ || output_->EndPage(page, copy); }
  void EndDocument(bool complete, bool inPage) override;
  void OnStatus(std::uint32_t code, std::uint32_t value) override {
    if (output_) output_->OnStatus(code, value);
  }
  SkippedRecords skipped() const override { return replayer_.skipped(); }
  std::string problem() const override { return output_ ? output_->problem() : std::string(); }

 private:
  std::unique_ptr<BandOutput> output_;
  std::string scalerFolder_;
  BandReplayer replayer_;
};

}  // namespace mfp::monitor
