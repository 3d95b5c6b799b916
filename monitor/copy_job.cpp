#include "monitor/copy_job.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "monitor/device_link.h"
#include "monitor/port_state.h"
#include "monitor/print_job.h"
#include "monitor/status_link.h"
#include "platform/kernel/kernel.h"

namespace mfp::monitor {
namespace {

namespace jr = journal;

// The bands' workers are waited for in steps of this.
constexpr DWORD kWorkerPoll = 500;

// An 8-bit name of at most `room` bytes (NUL-terminated or not), widened.
std::u16string WidenName(const char* text, std::size_t room) {
  const std::size_t n = strnlen(text, room);
  if (n == 0) return {};
  std::u16string wide(n, u'\0');
  int got = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), wide.data(), static_cast<int>(n));
  wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return wide;
}

// The stand-in job on the copy's queue: its whole content is the marker.
DWORD SpoolHardCopyJob(HANDLE printer) {
  std::u16string name = kCopyDocumentName, type = u"RAW";
  DOC_INFO_1W info{name.data(), nullptr, type.data()};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  if (id == 0) return 0;
  StartPagePrinter(printer);
  EndPagePrinter(printer);
  jr::LeU32 marker(kCopyJobMarker);
  DWORD written = 0;
  WritePrinter(printer, marker.bytes.data(), sizeof marker, &written);
  EndDocPrinter(printer);
  return id;
}

// What a copy that could not start leaves behind.
DWORD StartFailed() {
  auto& g = Job();
  g.currentJob.reset();
  g.copy = false;
  if (g.jobPrinter) ClosePrinter(g.jobPrinter);
  g.jobPrinter = HANDLE{};
  ReleaseTexts();
  return 0;
}

}  // namespace
}  // namespace mfp::monitor

using namespace mfp::monitor;

DWORD WINAPI CopyStartDoc(const mfp::journal::JobSettings* settings, DWORD bandCount, DWORD) {
  auto& g = Job();
  if (!settings || g.currentJob) return 0;  // one job at a time
  jr::JobSettings s = *settings;
  // The copy's margins are those of its resolution.
  if (s.resolution == 300) {
    s.leftMargin = 48, s.topMargin = 48, s.rightMargin = 24, s.bottomMargin = 108;
  } else {
    s.leftMargin = 96, s.topMargin = 96, s.rightMargin = 48, s.bottomMargin = 210;
  }
  // The copy holds the device on its own pipes: no device-lock requests.
  Link().directIo = kRouteDirect;
  Link().deviceHeld = 1;
  // The printer's name takes bytes 16 to 47 of the block, the port's 48 to 55.
  g.jobPrinterName = WidenName(s.printerName.data(), 32);
  g.jobPortName = WidenName(s.printerName.data() + 32, 8);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  g.jobPrinter = HANDLE{};
  if (!OpenPrinterW(g.jobPrinterName.c_str(), &g.jobPrinter, &defaults)) g.jobPrinter = HANDLE{};
  Texts();
  if (IsPrinterBusy(g.jobPrinter, 0)) {
    Texts().MessageBoxInfo(24);
    Link().deviceHeld = 0;
    return StartFailed();
  }
  g.statusWindowStarted = false;
  g.spoolJobId = 1;
  JobPort port{g.jobPortName, g.jobPrinter, g.spoolJobId, HANDLE{}, nullptr, g.jobPrinterName};
  g.currentJob = std::make_unique<PrintJob>(std::move(port), MakeBandSink());
  g.copy = true;
  if (!g.currentJob->Open()) {
    Link().deviceHeld = 0;
    return StartFailed();
  }
  g.spoolJobId = SpoolHardCopyJob(g.jobPrinter);
  // The job's input: the settings, one page and the page's band count
  // (the low 16 bits of the caller's).
  PrintJob& job = *g.currentJob;
  job.SetStatusWindow(HWND{});
  std::uint8_t block[sizeof s + 4];
  std::memcpy(block, &s, sizeof s);
  block[sizeof s] = 1, block[sizeof s + 1] = 0;
  block[sizeof s + 2] = static_cast<std::uint8_t>(bandCount),
                   block[sizeof s + 3] = static_cast<std::uint8_t>(bandCount >> 8);
  if (!job.Write(block) || !job.documentStarted()) return 0;  // CopyEndDoc removes what is left
  job.runningWorkers = 0;
  job.cancelRequested = false;
  return g.spoolJobId;
}

BOOL WINAPI CopyWriteOneBand(const BYTE* rows, const CopyBandInfo* info, DWORD) {
  auto& g = Job();
  PrintJob* job = g.copy ? g.currentJob.get() : nullptr;
  if (!job || job->jobAborted || job->failed() || !info || !rows) return FALSE;
  const std::uint32_t length = info->recordBytes;
  const std::uint64_t needed = jr::RowBytes(info->width, 3) * info->height;
  // The rows must hold the band's lines, and the band must fit its header.
  constexpr std::uint64_t kFrame = sizeof(jr::BandHeader) + 6 + sizeof(jr::DibImageHeader);
  if (length < needed || std::uint64_t{length} + kFrame > std::numeric_limits<std::uint32_t>::max()) return FALSE;
  std::vector<std::uint8_t> band(length + kFrame);
  jr::BandHeader header = *info;
  header.recordBytes = length + 14;
  std::uint8_t* p = band.data();
  std::memcpy(p, &header, sizeof header);
  p += sizeof header;
  const jr::LeU16 type(jr::kDibImageRecord);
  const jr::LeU32 data(length + 8);
  std::memcpy(p, &type, 2);
  std::memcpy(p + 2, &data, 4);
  p += 6;
  const jr::DibImageHeader image{0, info->top, info->width, info->height};
  std::memcpy(p, &image, sizeof image);
  p += sizeof image;
  std::memcpy(p, rows, length);
  return job->Write(band) ? TRUE : FALSE;
}

DWORD WINAPI CopyCancelJob() {
  auto& g = Job();
  if (g.copy && g.currentJob) g.currentJob->cancelRequested = true;
  return 1;
}

DWORD WINAPI CopyEndDoc() {
  auto& g = Job();
  if (!g.copy) return 1;  // no copy, or a spooled job of this process
  if (g.currentJob) {
    while (g.currentJob->runningWorkers != 0) Sleep(kWorkerPoll);
  }
  EndStatusWindow();
  g.currentJob.reset();  // ends the job on the device
  g.copy = false;
  Link().deviceHeld = 0;
  if (g.jobPrinter) {
    if (g.spoolJobId) SetJobW(g.jobPrinter, g.spoolJobId, 0, nullptr, JOB_CONTROL_DELETE);
    ClosePrinter(g.jobPrinter);
    g.jobPrinter = HANDLE{};
  }
  g.spoolJobId = 0;
  ReleaseTexts();
  return 1;
}
