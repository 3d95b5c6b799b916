// VemoMon, the print monitor ("Vemomona.dll" in the system folder): the
// language monitor of the device's USB port. The spooler hands it each RAW
// band spool job through its port functions; it gathers the job across
// writes of any size, holds each page's bands for its copies and hands every
// band to its output path, a band sink, on band worker threads.
//
// The only export is InitializePrintMonitor; the port functions are reached
// through the MONITOREX it returns. The band sink is the seam where the
// band replay, colour conversion, halftoning and the command processor
// plug in; tests and tools may put their own sink in (SetBandSinkFactory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "journal/band_spool.h"
#include "platform/spooler/winspool.h"
#include "printcmd/vemodpp.h"

namespace mfp::monitor {

inline constexpr const char* kVemoMonFile = "Vemomona.dll";

// The first 32-bit word of a copy's stand-in job.
inline constexpr std::uint32_t kCopyJobMarker = 0xAABBCCDD;

// What the job takes from the stream at most. A band is replayed into a
// bitmap of its width x height; the page's records are held until its last
// copy is printed.
inline constexpr std::uint32_t kMaxBandWidth = 16384;
inline constexpr std::uint32_t kMaxBandHeight = 4096;
inline constexpr std::uint32_t kMaxBandRecordBytes = 256u << 20;
inline constexpr std::uint64_t kMaxPageRecordBytes = 1ull << 30;

// Status window commands (the value goes with the code).
enum StatusCommand : std::uint32_t {
  kStatusTotalCopies = 5,
  kStatusBandCount = 6,
  kStatusPageHeight = 7,
  kStatusBandHeight = 8,
  kStatusProgressStep = 9,
  kStatusBandDone = 10,
  kStatusNewPage = 11,
  kStatusNewCopy = 12,
  kStatusJobEnd = 13,
};

// The window message of the status window's commands (wParam the command,
// lParam its value); a fixed number, not registered.
inline constexpr UINT kPrintStatusMessage = 0xC120;

// Exit code of a band worker whose band failed.
inline constexpr DWORD kBandFailed = 28;

// A band as the sink sees it: its place in the job and its records, which
// stay valid until the page's last copy has ended.
struct BandRef {
  unsigned page = 0;   // from 0, in stream order
  unsigned copy = 1;   // from 1
  unsigned index = 0;  // band of the page, from 0
  unsigned slot = 0;   // band slot 0 or 1 (two bands may be in flight)
  bool firstOfPage = false;
  bool lastOfPage = false;
  const journal::SpoolBand* band = nullptr;
};

// The debug outputs that replace the device (monitor/debug_output.h).
enum class DebugDump : std::uint8_t { kNone, kRaw, kRgb, kPrn };

// What the sink gets when the document starts: the job's settings with the
// margins moved as the output clips them, the job context the command
// processor reads, and the port it reaches the device through.
struct SinkDocument {
  const journal::JobSettings* settings = nullptr;
  vemodpp::FCJobContext* context = nullptr;
  std::uint16_t resolution = 0;  // the effective resolution: 300, 600 or 1200
  std::uint8_t colourMode = 0;   // 0 black, 1 CMY, 2 CMYK, 3 six inks
  HANDLE printer{};              // the queue, opened with administer access
  DWORD jobId = 0;
  HANDLE port{};                 // the underlying port monitor's handle
  const MONITOR* portMonitor = nullptr;
  std::u16string printerName;
  std::u16string portName;
  DebugDump dump = DebugDump::kNone;  // the dumps are written instead of printing
  HWND statusWindow{};                // the job's status window, or none
};

// How many records a job left out as malformed, and what was wrong with the
// last of them.
struct SkippedRecords {
  unsigned count = 0;
  std::string last;
};

// The output path of a job. RenderBand runs on the spooler's thread;
// OutputBand and FreeBand on the band's worker thread, at most one at a
// time, while the spooler thread may render the next band into the other
// slot. Every call but EndDocument may fail the job by returning false.
class BandSink {
 public:
  virtual ~BandSink() = default;
  virtual bool StartDocument(const SinkDocument& document) = 0;
  virtual bool RenderBand(const BandRef& band) = 0;
  virtual bool OutputBand(const BandRef& band) = 0;
  // What RenderBand made for the band's slot is no longer needed.
  virtual void FreeBand(const BandRef& band) { (void)band; }
  // The page (or one copy of it) is complete on the device.
  virtual bool EndPage(unsigned page, unsigned copy) = 0;
  // The job ends: after its last page, or interrupted (`complete` false:
  // the stream failed or the job was deleted; `inPage`: inside a page).
  virtual void EndDocument(bool complete, bool inPage) = 0;
  // A status window command, as the status window would receive it.
  virtual void OnStatus(std::uint32_t code, std::uint32_t value) { (void)code, (void)value; }
  // Records of the job left out because they contradict their own lengths,
  // for the job's report.
  virtual SkippedRecords skipped() const { return {}; }
  // Why the output failed the job (empty while it did not).
  virtual std::string problem() const { return {}; }
};

// Makes the sink of each new job. Null restores the built-in one, which
// replays every band into its bitmap (monitor/band_replay.h).
using BandSinkFactory = std::function<std::unique_ptr<BandSink>()>;
void SetBandSinkFactory(BandSinkFactory factory);

}  // namespace mfp::monitor

// The spooler's entry: the port functions, for the registry root of the
// monitor (any non-empty name).
MFP_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR registryRoot);
