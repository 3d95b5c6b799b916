/*
 * Replays bands into two reusable canvases, one per slot, and hands drawn ones to an optional
 * output. A document runs Start, then Render, Canvas and Free for each band, then Stop. A flag per
 * slot links these calls: a successful Render sets it, Free clears it, and Canvas returns null
 * while it is down.
 */
#include "monitor/band_replay.h"

#include <new>

#include "platform/kernel/kernel.h"

namespace mfp::monitor {

namespace {

// The printer driver folder's subfolder 2, with a closing backslash.
std::string DriverModelFolder() {
  char buffer[MAX_PATH] = {};
  DWORD needed = 0;
  // On failure the empty result makes Start skip the load, leaving the scaler null.
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), sizeof buffer, &needed)) {
    return {};
  }
  return std::string(buffer) + "\\2\\";
}

}  // namespace

BandReplayer::~BandReplayer() { Stop(); }

void BandReplayer::Start(const std::string& folder) {
  // Releases a previous document's library and canvases, so Start can be called repeatedly.
  Stop();
  std::string where = folder.empty() ? DriverModelFolder() : folder;
  if (!where.empty() && where.back() != '\\') where += '\\';
  library_ = where.empty() ? nullptr : LoadLibraryA((where + kImageLibraryFile).c_str());
  scaler_ = library_ ? reinterpret_cast<PfnScalingColorByBand>(GetProcAddress(library_, "ScalingColorByBand"))
                     : nullptr;
  skipped_ = {};
}

bool BandReplayer::Render(const BandRef& band) {
  if (!band.band || band.slot >= slots_.size()) return false;
  // A slot keeps its canvas, and the bitmap in it, from band to band.
  auto& canvas = slots_[band.slot];
  // Lowered before drawing, so a failed replay cannot expose the slot's previous band.
  rendered_[band.slot] = false;
  try {
    if (!canvas) canvas = std::make_unique<CBandCanvas>(band.band->header);
  } catch (const std::bad_alloc&) {
    return false;
  }
  canvas->SetBand(band.band->header);
  canvas->SetScaler(scaler_);
  const bool ok = canvas->Render(band.band->records);
  rendered_[band.slot] = ok;
  // Each copy is replayed, so with three copies of a band holding two bad records this adds 2, not
  // 6.
  if (band.copy <= 1 && canvas->skippedRecords()) {
    skipped_.count += canvas->skippedRecords();
    skipped_.last = canvas->lastProblem();
  }
  return ok;
}

const CBandCanvas* BandReplayer::Canvas(unsigned slot) const {
  return slot < slots_.size() && rendered_[slot] ? slots_[slot].get() : nullptr;
}

void BandReplayer::Free(unsigned slot) {
  if (slot < slots_.size()) rendered_[slot] = false;
}

void BandReplayer::Stop() {
  // Canvases hold the scaler's address, so they go before the library is unloaded.
  for (auto& slot : slots_) slot.reset();
  rendered_ = {};
  if (library_) FreeLibrary(library_);
  library_ = nullptr;
  scaler_ = nullptr;
}

ReplaySink::ReplaySink(std::unique_ptr<BandOutput> output, std::string scalerFolder)
    : output_(std::move(output)), scalerFolder_(std::move(scalerFolder)) {}

bool ReplaySink::StartDocument(const SinkDocument& document) {
  replayer_.Start(scalerFolder_);
  return !output_ || output_->StartDocument(document);
}

bool ReplaySink::OutputBand(const BandRef& band) {
  const CBandCanvas* canvas = replayer_.Canvas(band.slot);
  if (!canvas) return false;
  return !output_ || output_->OutputBand(band, *canvas);
}

void ReplaySink::EndDocument(bool complete, bool inPage) {
  // The output is told first, while the canvases still exist.
  if (output_) output_->EndDocument(complete, inPage);
  // The canvases and the image library go; the count stays for the job's
  // report.
  replayer_.Stop();
}

}  // namespace mfp::monitor
