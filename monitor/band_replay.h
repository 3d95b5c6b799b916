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
  bool Render(const BandRef& band);
  // The canvas of a slot, null when nothing is rendered there.
  const CBandCanvas* Canvas(unsigned slot) const;
  void Free(unsigned slot);
  void Stop();

  bool hasScaler() const { return scaler_ != nullptr; }
  // Records skipped as malformed over the document.
  unsigned skippedRecords() const { return skipped_; }

 private:
  HMODULE library_{};
  PfnScalingColorByBand scaler_ = nullptr;
  std::array<std::unique_ptr<CBandCanvas>, 2> slots_;
  unsigned skipped_ = 0;
};

}  // namespace mfp::monitor
