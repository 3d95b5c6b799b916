// The job engine: one RAW job from StartDocPort to EndDocPort. It reads the
// band spool job as it arrives (journal::BandSpoolReader, which checks every
// count and length), starts the document when the JobHeader is complete,
// holds the page's bands, hands each band to the sink through two band
// slots and a worker thread per band, prints the page's further copies from
// the bands it holds and ends each page.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "journal/band_spool.h"
#include "monitor/job_context.h"
#include "monitor/vemomon.h"

namespace mfp::monitor {

struct JobPort {
  std::u16string portName;
  HANDLE printer{};  // the queue with administer access; the job does not own it
  DWORD jobId = 0;
  HANDLE port{};     // the underlying port monitor's handle
  const MONITOR* portMonitor = nullptr;
  std::u16string printerName;
};

class PrintJob final : private journal::SpoolVisitor {
 public:
  PrintJob(JobPort port, std::unique_ptr<BandSink> sink);
  ~PrintJob() override;  // Close
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // The context, the band slots and the output route. False when the device
  // cannot be reached (the off-line box has been shown).
  bool Open();
  // The bytes of one write. False when the job has failed, now or before:
  // a failed job takes nothing more until it is closed.
  bool Write(std::span<const std::uint8_t> bytes);
  // Stops a worker still running, ends the document and frees the job's
  // memory. Safe to call twice.
  void Close();

  // The status window that the job's output reports its rows to (none:
  // null). Set before the document starts.
  void SetStatusWindow(HWND window) { statusWindow_ = window; }
  // Called when the JobHeader is complete, before the document starts: the
  // job's status window (or null) from the header.
  void SetStatusWindowSource(std::function<HWND(const journal::JobHeader&)> source) {
    statusSource_ = std::move(source);
  }

  // Asked before each band is started: true when the job was cancelled
  // from outside (the spooler's user), which stops it as CopyCancelJob does.
  void SetCancelCheck(std::function<bool()> check) { cancelCheck_ = std::move(check); }
  // Told the pages printed so far each time a page has printed whole.
  void SetPageReport(std::function<void(unsigned pages)> report) { pageReport_ = std::move(report); }

  // No byte of the JobHeader has come yet.
  bool AtJobStart() const { return reader_.offset() == 0; }
  // The job is a copy's stand-in (its marker came first): it holds no
  // document, so a stream that ends before any header is its whole end.
  void MarkStandIn() { standIn_ = true; }
  bool failed() const { return !failure_.empty(); }
  // Why the job failed: the first failure, with the output's reason. After
  // Close also a stream that ended early, or a job that never started.
  const std::string& failure() const { return failure_; }
  bool cancelled() const { return cancelRequested; }
  bool documentStarted() const { return documentStarted_; }
  const vemodpp::FCJobContext* context() const { return context_.get(); }
  unsigned pagesPrinted() const { return pagesPrinted_; }
  SkippedRecords skippedRecords() const { return sink_->skipped(); }

  // Job-wide flags that the copy functions and the workers share.
  std::atomic<int> runningWorkers{0};
  std::atomic<bool> cancelRequested{false};
  std::atomic<bool> jobAborted{false};
  std::atomic<bool> stopWorkers{false};

 private:
  struct SlotTask {
    PrintJob* job = nullptr;
    BandRef band;
  };

  bool OnHeader(const journal::JobHeader& header) override;
  bool OnPageStart(unsigned page, std::uint16_t bandCount) override;
  bool OnBand(unsigned page, journal::SpoolBand&& band) override;
  bool OnPageEnd(unsigned page) override;

  bool StartDocument();
  bool OutputBand(unsigned index);
  bool EndPage();
  bool ReprintPage();
  // Waits for both slots and the last worker; its exit code (0 without one).
  DWORD WaitForWorkers();
  void NotifyStatus(std::uint32_t code, std::uint32_t value);
  std::optional<std::uint32_t> ReadDword(const char16_t* name) const;
  void WriteDword(const char16_t* name, std::uint32_t value) const;
  // Records the first failure of the job; false.
  bool Fail(std::string why);
  // `what` with the output's reason for it.
  std::string WithProblem(const std::string& what) const;
  void ClearPage();
  // Closes the device handles the job opened itself and the debug file.
  void CloseOwnHandles();
  static DWORD WINAPI BandWorker(LPVOID task);

  JobPort port_;
  std::unique_ptr<BandSink> sink_;
  journal::BandSpoolReader reader_;
  std::unique_ptr<vemodpp::FCJobContext> context_;
  journal::JobHeader header_{};
  journal::JobSettings settings_{};  // the header's, margins moved
  DocumentStart start_;
  DebugDump dump_ = DebugDump::kNone;
  HWND statusWindow_{};
  std::function<HWND(const journal::JobHeader&)> statusSource_;
  std::function<bool()> cancelCheck_;
  std::function<void(unsigned)> pageReport_;
  bool ownHandles_ = false;  // the device pipes were opened for the job
  bool opened_ = false;
  bool closed_ = false;
  bool standIn_ = false;
  bool documentStarted_ = false;
  std::string failure_;

  // The page being received and printed; a deque, so that a band a worker
  // reads stays where it is while the next ones arrive.
  std::deque<journal::SpoolBand> bands_;
  std::uint64_t pageBytes_ = 0;
  unsigned page_ = 0;
  std::uint16_t bandCount_ = 0;
  unsigned pagesPrinted_ = 0;
  unsigned copy_ = 1;
  std::uint16_t pagePercent_ = 0;

  HANDLE slotEvent_[2]{};
  SlotTask slotTask_[2];
  unsigned currentSlot_ = 0;
  HANDLE workerThread_{};
};

// The text begins with the prefix, ASCII letters in any case.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
// The port is one the monitor serves: its name begins "USB", in any case.
bool HasUsbPrefix(std::u16string_view port);

// The sink of a new job (SetBandSinkFactory's, else the built-in one).
std::unique_ptr<BandSink> MakeBandSink();

}  // namespace mfp::monitor
