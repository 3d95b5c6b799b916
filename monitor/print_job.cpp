#include "monitor/print_job.h"

#include <algorithm>

#include "monitor/band_replay.h"
#include "monitor/band_worker.h"
#include "monitor/debug_output.h"
#include "monitor/device_link.h"
#include "monitor/status_link.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/machine/registry.h"

namespace mfp::monitor {
namespace {

constexpr SIZE_T kWorkerStack = 1u << 20;

std::string Say(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (up(text[i]) != up(prefix[i])) return false;
  return true;
}

bool HasUsbPrefix(std::u16string_view port) { return StartsWithNoCase(port, u"USB"); }

PrintJob::PrintJob(JobPort port, std::unique_ptr<BandSink> sink)
    : port_(std::move(port)), sink_(std::move(sink)), reader_(*this, kMaxBandRecordBytes) {
  // The sink decodes each record before it draws it and leaves out, and
  // counts, the ones that contradict their own counts; the job goes on.
  reader_.CheckPayloads(false);
  reader_.UseBuffers(&journal::BandBufferPool::Shared());
}

PrintJob::~PrintJob() { Close(); }

std::optional<std::uint32_t> PrintJob::ReadDword(const char16_t* name) const {
  DWORD type = 0, value = 0, needed = 0;
  if (GetPrinterDataW(port_.printer, name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || needed != sizeof value) {
    return std::nullopt;
  }
  return value;
}

void PrintJob::WriteDword(const char16_t* name, std::uint32_t value) const {
  DWORD v = value;
  SetPrinterDataW(port_.printer, name, REG_DWORD, reinterpret_cast<LPBYTE>(&v), sizeof v);
}

bool PrintJob::Open() {
  context_ = std::make_unique<vemodpp::FCJobContext>();
  *context_ = {};
  for (HANDLE& e : slotEvent_) {
    e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!e) return false;
  }
  vemodpp::FCJobContext& c = *context_;
  c.writeHandle = c.readHandle = c.debugHandle = INVALID_HANDLE_VALUE;
  WriteDword(u"Progress", 0);
  WriteDword(u"CopyCancel", 0);
  dump_ = ReadDebugSwitch([this](const char16_t* name) { return ReadDword(name); });
  bool ok = false;
  switch (dump_) {
    case DebugDump::kRaw:
    case DebugDump::kRgb: {
      // The pages' files are made as their copies begin; the first one is
      // made here, so that a job that cannot write its dump fails at once.
      HANDLE first = CreateDebugFile(DumpFileName(dump_, 1, 1));
      ok = first != INVALID_HANDLE_VALUE;
      if (ok) CloseHandle(first);
      break;
    }
    case DebugDump::kPrn:
      c.debugHandle = CreateDebugFile(DumpFileName(dump_, 1, 1));
      c.ioMode = vemodpp::kIoModePipes;
      ok = c.debugHandle != INVALID_HANDLE_VALUE;
      break;
    case DebugDump::kNone:
      if (GetOsClass() > 2 && HasUsbPrefix(port_.portName)) {
        if (Link().directIo == kRouteDirect) {
          // The device's own pipes: the handles are the job's.
          c.writeHandle = OpenDevicePipe(u"PIPE00");
          c.readHandle = OpenDevicePipe(u"PIPE01");
          c.ioMode = Link().deviceModel == kModelK880 ? vemodpp::kIoModeAnnounced : vemodpp::kIoModePipes;
          ownHandles_ = true;
        } else if (Link().directIo == kRoutePortMonitor && port_.portMonitor) {
          // The spooler's road: the command processor writes and reads
          // through the port monitor below this one, on its handle.
          Link().deviceModel = kModelK770;
          c.ioMode = vemodpp::kIoModePort;
          c.writeHandle = c.readHandle = port_.port;
        }
      }
      ok = c.writeHandle != INVALID_HANDLE_VALUE && c.readHandle != INVALID_HANDLE_VALUE;
      break;
  }
  if (!ok) {
    CloseOwnHandles();
    context_.reset();
    return false;
  }
  opened_ = true;
  return true;
}

void PrintJob::CloseOwnHandles() {
  if (!context_) return;
  vemodpp::FCJobContext& c = *context_;
  if (ownHandles_) {
    for (HANDLE h : {c.writeHandle, c.readHandle}) {
      if (h != INVALID_HANDLE_VALUE) {
        CancelIo(h);
        CloseHandle(h);
      }
    }
    c.writeHandle = c.readHandle = INVALID_HANDLE_VALUE;
    ownHandles_ = false;
  }
  if (c.debugHandle != INVALID_HANDLE_VALUE) CloseHandle(c.debugHandle);
  c.debugHandle = INVALID_HANDLE_VALUE;
}

std::string PrintJob::WithProblem(const std::string& what) const {
  // The output's own reason says why the step failed.
  const std::string problem = sink_->problem();
  return problem.empty() ? what : what + ": " + problem;
}

bool PrintJob::Fail(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  jobAborted = true;
  return false;
}

bool PrintJob::Write(std::span<const std::uint8_t> bytes) {
  if (failed() || !opened_ || closed_) return false;
  if (reader_.Feed(bytes)) return true;
  // The reader's own finding, or the first failure of a step it reported to.
  if (failure_.empty()) Fail(reader_.error().message);
  // Nothing of the job is printed any more: its records go now.
  WaitForWorkers();
  ClearPage();
  return false;
}

bool PrintJob::OnHeader(const journal::JobHeader& header) {
  header_ = header;
  settings_ = header.settings;
  if (statusSource_) statusWindow_ = statusSource_(header);
  return StartDocument();
}

bool PrintJob::StartDocument() {
  std::string problem;
  auto data = [this](const char16_t* name) { return ReadDword(name); };
  if (!FillJobContext(settings_, data, *context_, &start_, &problem)) {
    return Fail("the document cannot start: " + problem);
  }
  SinkDocument doc;
  doc.settings = &settings_;
  doc.context = context_.get();
  doc.resolution = start_.resolution;
  doc.colourMode = start_.colourMode;
  doc.printer = port_.printer;
  doc.jobId = port_.jobId;
  doc.port = port_.port;
  doc.portMonitor = port_.portMonitor;
  doc.printerName = port_.printerName;
  doc.portName = port_.portName;
  doc.dump = dump_;
  doc.statusWindow = statusWindow_;
  if (!sink_->StartDocument(doc)) {
    const std::string why = sink_->problem();
    return Fail(why.empty() ? "the output refused the document" : why);
  }
  documentStarted_ = true;
  return true;
}

void PrintJob::NotifyStatus(std::uint32_t code, std::uint32_t value) {
  sink_->OnStatus(code, value);
  NotifyStatusWindow(statusWindow_, code, value);
}

bool PrintJob::OnPageStart(unsigned page, std::uint16_t bandCount) {
  page_ = page;
  bandCount_ = bandCount;
  ClearPage();
  NotifyStatus(kStatusNewPage, 0);
  const auto& s = header_.settings;
  NotifyStatus(kStatusBandHeight, s.bandHeight);
  NotifyStatus(kStatusBandCount, bandCount);
  NotifyStatus(kStatusPageHeight, s.pageHeight);
  NotifyStatus(kStatusTotalCopies, s.copies);
  // 32 bits: 65535 bands of 65535 lines do not overflow; the page height is
  // not 0 (the document would not have started).
  std::uint64_t percent = std::uint64_t{bandCount} * s.bandHeight * 100 / std::max<std::uint16_t>(s.pageHeight, 1);
  pagePercent_ = static_cast<std::uint16_t>(std::min<std::uint64_t>(percent, 100));
  copy_ = 1;
  NotifyStatus(kStatusNewCopy, 1);
  return true;
}

bool PrintJob::OnBand(unsigned page, journal::SpoolBand&& band) {
  (void)page;
  const auto& h = band.header;
  if (h.width > kMaxBandWidth || h.height > kMaxBandHeight) {
    return Fail(Say("page %u, band %zu: %u x %u pixels, more than a band may have (%u x %u)", page_ + 1,
                    bands_.size() + 1, unsigned{h.width}, unsigned{h.height}, kMaxBandWidth, kMaxBandHeight));
  }
  pageBytes_ += band.bytes.size();
  if (pageBytes_ > kMaxPageRecordBytes) {
    return Fail(Say("page %u holds more than %llu bytes of records", page_ + 1,
                    static_cast<unsigned long long>(kMaxPageRecordBytes)));
  }
  bands_.push_back(std::move(band));
  if (!OutputBand(static_cast<unsigned>(bands_.size() - 1))) {
    if (cancelRequested) return Fail("cancelled");
    return Fail(WithProblem(Say("page %u, band %zu could not be printed", page_ + 1, bands_.size())));
  }
  NotifyStatus(kStatusBandDone, 0);
  return true;
}

bool PrintJob::OnPageEnd(unsigned page) {
  (void)page;
  const unsigned copies = std::max<unsigned>(header_.settings.copies, 1);
  for (unsigned copy = 2; copy <= copies; ++copy) {
    if (!EndPage()) return Fail(WithProblem(Say("page %u, copy %u could not be ended", page_ + 1, copy - 1)));
    copy_ = copy;
    NotifyStatus(kStatusNewCopy, copy);
    if (!ReprintPage()) {
      if (cancelRequested) return Fail("cancelled");
      return Fail(WithProblem(Say("page %u, copy %u could not be printed", page_ + 1, copy)));
    }
  }
  if (!EndPage()) return Fail(WithProblem(Say("page %u could not be ended", page_ + 1)));
  ClearPage();
  ++pagesPrinted_;
  if (pageReport_) pageReport_(pagesPrinted_);
  return true;
}

bool PrintJob::ReprintPage() {
  for (unsigned i = 0; i < bands_.size(); ++i) {
    if (!OutputBand(i)) return false;
  }
  return true;
}

bool PrintJob::OutputBand(unsigned index) {
  const unsigned slot = currentSlot_, other = 1 - slot;
  BandRef ref;
  ref.page = page_;
  ref.copy = copy_;
  ref.index = index;
  ref.slot = slot;
  ref.firstOfPage = index == 0;
  ref.lastOfPage = index + 1 == bandCount_;
  ref.band = &bands_[index];
  if (!sink_->RenderBand(ref)) return false;

  ResetEvent(slotEvent_[slot]);
  WaitForSingleObject(slotEvent_[other], INFINITE);
  // The worker of the other slot has signalled; its thread is ending, and
  // its exit code is read once it has.
  if (workerThread_) {
    WaitForSingleObject(workerThread_, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(workerThread_, &code);
    CloseHandle(workerThread_);
    workerThread_ = HANDLE{};
    if (code != 0) {
      if (code != kBandFailed) context_->skipJobEnd = 1;
      SetEvent(slotEvent_[slot]);
      sink_->FreeBand(ref);
      return false;
    }
  }
  if (!cancelRequested && cancelCheck_ && cancelCheck_()) cancelRequested = true;
  if (cancelRequested) {
    SetEvent(slotEvent_[slot]);
    sink_->FreeBand(ref);
    return false;
  }
  slotTask_[slot] = {this, ref};
  DWORD id = 0;
  workerThread_ = CreateThread(nullptr, kWorkerStack, &PrintJob::BandWorker, &slotTask_[slot], 0, &id);
  if (!workerThread_) {
    // No one would end the slot's wait: it is ended here.
    SetEvent(slotEvent_[slot]);
    sink_->FreeBand(ref);
    return false;
  }
  SetThreadPriority(workerThread_, THREAD_PRIORITY_ABOVE_NORMAL);
  currentSlot_ = other;
  return true;
}

DWORD WINAPI PrintJob::BandWorker(LPVOID param) {
  auto* task = static_cast<SlotTask*>(param);
  PrintJob& job = *task->job;
  ++job.runningWorkers;
  bool ok = job.stopWorkers || job.sink_->OutputBand(task->band);
  job.sink_->FreeBand(task->band);
  --job.runningWorkers;
  SetEvent(job.slotEvent_[task->band.slot]);
  return ok ? 0 : kBandFailed;
}

DWORD PrintJob::WaitForWorkers() {
  for (HANDLE e : slotEvent_) {
    if (e) WaitForSingleObject(e, INFINITE);
  }
  DWORD code = 0;
  if (workerThread_) {
    WaitForSingleObject(workerThread_, INFINITE);
    GetExitCodeThread(workerThread_, &code);
    CloseHandle(workerThread_);
    workerThread_ = HANDLE{};
  }
  currentSlot_ = 0;
  return code;
}

bool PrintJob::EndPage() {
  DWORD code = WaitForWorkers();
  if (code != 0) {
    context_->skipJobEnd = 1;
    return false;
  }
  return sink_->EndPage(page_, copy_);
}

void PrintJob::ClearPage() {
  // No worker reads the bands any more: their buffers serve the next bands.
  for (journal::SpoolBand& band : bands_) journal::BandBufferPool::Shared().Give(std::move(band.bytes));
  bands_.clear();
  pageBytes_ = 0;
}

void PrintJob::Close() {
  if (closed_) return;
  closed_ = true;
  bool inPage = workerThread_ != HANDLE{} || !bands_.empty();
  if (workerThread_) stopWorkers = true;
  WaitForWorkers();
  stopWorkers = false;
  if (opened_ && !failed() && !(standIn_ && AtJobStart())) {
    // A stream that ends before its last page, or before its header is
    // whole, fails the job: what was printed of it stays printed.
    if (!reader_.Finish()) Fail(reader_.error().message);
  }
  if (opened_) {
    bool complete = documentStarted_ && !failed() && reader_.done();
    sink_->EndDocument(complete, inPage);
  }
  for (HANDLE& e : slotEvent_) {
    if (e) CloseHandle(e);
    e = HANDLE{};
  }
  // The port's handle belongs to the port monitor below: never closed here.
  CloseOwnHandles();
  context_.reset();
  ClearPage();
}

// ---- The built-in sink ----

namespace {

BandSinkFactory& Factory() {
  static BandSinkFactory factory;
  return factory;
}

}  // namespace

void SetBandSinkFactory(BandSinkFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<BandSink> MakeBandSink() {
  if (Factory()) return Factory()();
  // Every band is replayed, then converted, halftoned and printed on the
  // device.
  return std::make_unique<ReplaySink>(std::make_unique<DeviceOutput>());
}

}  // namespace mfp::monitor
