// The band output worker's side of the monitor: each band, as the replay
// drew it, goes row by row through the colour library (lxColorConvert) and
// the halftoner (lxHalftoneConvert) to the command processor
// (FCOutputStrip); the first band of a page starts the page on the device
// and in the command processor. White rows are neither converted nor sent,
// and only the rows and columns inside the band's ink bounds and the page's
// margins are touched.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/band_canvas.h"
#include "monitor/band_replay.h"
#include "monitor/document_start.h"
#include "monitor/row_pack.h"
#include "monitor/vemomon.h"

namespace mfp::monitor {

// The rows and columns of a band that are output: the ink bounds inside the
// page's margins, cut to the band's lines and to the columns that both the
// bitmap and the ink planes hold. Rows are page lines.
struct OutputBounds {
  int firstRow = 0, endRow = 0, firstColumn = 0, endColumn = 0;
  bool Empty() const { return endRow <= firstRow || endColumn <= firstColumn; }
};
OutputBounds BoundsOf(const CBandCanvas& canvas, const journal::JobSettings& settings, int planeWidth);

// A second thread that runs one task at a time for the band output, kept
// for the job's bands instead of started for each.
class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Runs `task` on the thread (started on the first call); false when the
  // thread cannot be had.
  bool Run(std::function<void()> task);
  // Returns when the task last given has returned.
  void Wait();

 private:
  void Loop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// The device output of a job, called by the band sink: the document's start
// on the spooler's thread, the bands on their worker threads (one at a
// time), the page ends and the document's end.
class DeviceOutput final : public BandOutput {
 public:
  DeviceOutput() = default;
  ~DeviceOutput() override;
  DeviceOutput(const DeviceOutput&) = delete;
  DeviceOutput& operator=(const DeviceOutput&) = delete;

  bool StartDocument(const SinkDocument& document) override;
  bool OutputBand(const BandRef& band, const CBandCanvas& canvas) override;
  bool EndPage(unsigned page, unsigned copy) override;
  void EndDocument(bool complete, bool inPage) override;
  void OnStatus(std::uint32_t code, std::uint32_t value) override;

  // Why the document or a band failed (empty while nothing did).
  std::string problem() const override {
    std::lock_guard lock(problemLock_);
    return problem_;
  }
  const DeviceDocument& document() const { return doc_; }

 private:
  bool StartPage();
  bool StartDumpPage(const BandRef& band, const CBandCanvas& canvas);
  void CloseDump();
  bool Fail(std::string why);

  DeviceDocument doc_;
  bool started_ = false;
  bool pageOpen_ = false;  // FCStartPage answered, FCEndPage not yet called
  unsigned pagesStarted_ = 0;
  std::uint16_t bandCount_ = 0;
  std::uint16_t pagePercent_ = 0;
  DWORD lastProgress_ = 0;
  mutable std::mutex problemLock_;
  std::string problem_;
  // Per band, kept between bands so that a page allocates them once.
  std::vector<std::uint8_t> inks_, bits_, packed_;
  // The converted ink rows of two chunks of a band, and which rows of them
  // have ink to print.
  static constexpr int kChunkRows = 64;
  std::vector<std::uint8_t> chunkInks_, chunkPrinted_;
  // The columns the chunks' ink rows may hold levels in; the rest are 0.
  int chunkFirstColumn_ = 0, chunkEndColumn_ = 0;
  HelperThread converter_;  // converts the chunks ahead
  // The halftoned passes of two chunks' rows and which of them to send, and
  // the thread that makes them between the converter and this one.
  std::vector<std::uint8_t> chunkBits_, chunkSent_;
  HelperThread halftoner_;
  std::vector<std::uint8_t> expanded_;      // a pass of a row in the raw dump
  HANDLE dumpFile_ = INVALID_HANDLE_VALUE;  // the page's copy in the raw or RGB dump
};

}  // namespace mfp::monitor
