#include "monitor/band_worker.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "monitor/debug_output.h"
#include "monitor/device_link.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "platform/user/user.h"

namespace mfp::monitor {
namespace {

constexpr DWORD kPageReportPause = 1000;
// "Progress" is a printer data value (a registry write, seen by every
// process): written at most this often, and for a band's last row.
constexpr DWORD kProgressInterval = 50;

// Page starts of all jobs of the process, one at a time.
std::mutex& PageStartLock() {
  static std::mutex lock;
  return lock;
}

bool AllWhite(const std::uint8_t* bytes, std::size_t n) {
  // Eight bytes at a time: a white row is the common case of a text page.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes + i, 8);
    if (v != ~std::uint64_t{0}) return false;
  }
  for (; i < n; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

}  // namespace

OutputBounds BoundsOf(const CBandCanvas& canvas, const journal::JobSettings& s, int planeWidth) {
  const InkBounds& ink = canvas.ink();
  OutputBounds b;
  const int pageLines = std::max<int>(s.pageWidth, s.pageHeight);
  b.firstRow = std::max({ink.top, int{s.topMargin}, canvas.topLine()});
  b.endRow = std::min({ink.bottom, pageLines - int{s.bottomMargin}, canvas.bottomLine()});
  b.firstColumn = std::max({ink.left, int{s.leftMargin}, 0});
  b.endColumn = std::min({ink.right, int{s.bandWidth} - int{s.rightMargin}, canvas.width(), planeWidth});
  return b;
}

// Whether this process may run on more than one processor, so that a
// second thread can work beside the first.
bool CanRunOnTwoProcessors() {
  DWORD_PTR mine = 0, all = 0;
  return GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) && (mine & (mine - 1)) != 0;
}

void PackRowWithTagsPlain(const std::uint8_t* bgr, const std::uint8_t* tags, int first, int end,
                          std::uint8_t* packed) {
  for (int x = first; x < end; ++x) {
    std::uint8_t* p = packed + 4 * static_cast<std::size_t>(x);
    const std::uint8_t* q = bgr + 3 * static_cast<std::size_t>(x);
    p[0] = q[0];
    p[1] = q[1];
    p[2] = q[2];
    p[3] = tags[x];
  }
}

void PackRowWithTags(const std::uint8_t* bgr, const std::uint8_t* tags, int first, int end, std::uint8_t* packed) {
  static const auto pack = __builtin_cpu_supports("avx2") ? &PackRowWithTagsAvx2 : &PackRowWithTagsPlain;
  pack(bgr, tags, first, end, packed);
}

HelperThread::~HelperThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard hold(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool HelperThread::Run(std::function<void()> task) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&HelperThread::Loop, this);
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard hold(lock_);
    task_ = std::move(task);
    busy_ = true;
  }
  changed_.notify_all();
  return true;
}

void HelperThread::Wait() {
  std::unique_lock hold(lock_);
  changed_.wait(hold, [&] { return !busy_; });
}

void HelperThread::Loop() {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return quit_ || busy_; });
    if (quit_) return;
    std::function<void()> task = std::move(task_);
    hold.unlock();
    task();
    task = nullptr;
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

DeviceOutput::~DeviceOutput() {
  if (started_) EndDocument(false, pageOpen_);
  CloseDump();
}

void DeviceOutput::CloseDump() {
  if (dumpFile_ != INVALID_HANDLE_VALUE) CloseHandle(dumpFile_);
  dumpFile_ = INVALID_HANDLE_VALUE;
}

// A page's copy begins in the raw or RGB dump: its own file, and the page's
// first band as it was replayed (bottom-up rows of width x 3 bytes) in the
// preview file.
bool DeviceOutput::StartDumpPage(const BandRef& band, const CBandCanvas& canvas) {
  CloseDump();
  dumpFile_ = CreateDebugFile(DumpFileName(doc_.dump, band.page + 1, band.copy));
  if (dumpFile_ == INVALID_HANDLE_VALUE)
    return Fail("the dump of page " + std::to_string(band.page + 1) + " cannot be made");
  if (band.copy != 1 || !canvas.bits()) return true;
  HANDLE preview = CreateDebugFile(kPreviewFile);
  if (preview == INVALID_HANDLE_VALUE) return Fail("the preview cannot be made");
  bool ok = true;
  const std::size_t rowBytes = static_cast<std::size_t>(canvas.width()) * 3;
  for (int i = 0; i < canvas.height() && ok; ++i)
    ok = WriteAll(preview,
                  {canvas.bits() + static_cast<std::size_t>(i) * static_cast<std::size_t>(canvas.stride()), rowBytes});
  CloseHandle(preview);
  return ok || Fail("the preview could not be written");
}

bool DeviceOutput::Fail(std::string why) {
  std::lock_guard lock(problemLock_);
  if (problem_.empty()) problem_ = std::move(why);
  return false;
}

bool DeviceOutput::StartDocument(const SinkDocument& document) {
  std::string problem;
  started_ = true;
  doc_.printerName = document.printerName;
  doc_.portName = document.portName;
  if (!StartDeviceDocument(doc_, document, &problem)) return Fail("the document cannot start: " + problem);
  return true;
}

void DeviceOutput::OnStatus(std::uint32_t code, std::uint32_t value) {
  if (code == kStatusBandCount) {
    bandCount_ = static_cast<std::uint16_t>(value);
    const auto& s = doc_.settings;
    const std::uint64_t percent =
        std::uint64_t{bandCount_} * s.bandHeight * 100 / std::max<std::uint16_t>(s.pageHeight, 1);
    pagePercent_ = static_cast<std::uint16_t>(std::min<std::uint64_t>(percent, 100));
  }
}

bool DeviceOutput::StartPage() {
  std::lock_guard lock(PageStartLock());
  vemodpp::FCJobContext& c = *doc_.context;
  ++pagesStarted_;
  switch (doc_.dump == DebugDump::kNone ? Link().deviceModel : 0) {  // the stream's file has no device
    case kModelK880:
      DevReportPage(c, pagesStarted_, pagePercent_);
      Sleep(kPageReportPause);
      while (!DevIsReady(c)) {
        DeviceStatusCode seen{};
        if (!DevRecover(c, &seen)) {
          doc_.aborted = true;
          return Fail("the device did not get ready for page " + std::to_string(pagesStarted_));
        }
        // The user let the job go on: wait for the device to get ready, or
        // for another condition, which is asked about in turn.
        while (!DevIsReady(c) && DevQueryStatus(c) == seen) Sleep(kReadyPollPause);
      }
      DevFeedPaper(c, doc_.printer);
      break;
    case kModelK770: DevFeedPaper(c, doc_.printer); break;
    default: break;
  }
  DeviceLockScope device;
  if (!device.ok()) return Fail("the device lock cannot be had");
  if (doc_.libraries.startPage(&c) == 0) return Fail("the command processor refused page " + std::to_string(pagesStarted_));
  pageOpen_ = true;
  return true;
}

bool DeviceOutput::OutputBand(const BandRef& band, const CBandCanvas& canvas) {
  if (!doc_.docStarted) return Fail("the document has not started");
  vemodpp::FCJobContext& c = *doc_.context;
  const OutputLibraries& lib = doc_.libraries;
  const DebugDump dump = doc_.dump;
  const bool fileDump = dump == DebugDump::kRaw || dump == DebugDump::kRgb;
  if (band.firstOfPage && !(fileDump ? StartDumpPage(band, canvas) : StartPage())) return false;
  if (!canvas.bits()) return true;  // nothing drawn: the page goes on without the band's rows

  const OutputBounds b = BoundsOf(canvas, doc_.settings, doc_.planeWidth);
  const std::size_t width = static_cast<std::size_t>(canvas.width());
  inks_.assign(static_cast<std::size_t>(doc_.planeWidth) * doc_.planes, 0);
  bits_.assign(static_cast<std::size_t>(doc_.planeBytes) * doc_.planes, 0);
  packed_.assign(width * 4, 0);
  if (dump == DebugDump::kRaw) expanded_.assign(static_cast<std::size_t>(doc_.planeBytes) * 8 * doc_.planes, 0xFF);

  DeviceLockScope device;
  if (!device.ok()) return Fail("the device lock cannot be had");
  const int count = b.endColumn - b.firstColumn;
  const int firstByte = doc_.passes == 1 ? b.firstColumn / 8 : 2 * b.firstColumn / 8;
  const int endByte = std::min(doc_.planeBytes, doc_.passes == 1 ? (b.endColumn + 7) / 8 : (2 * b.endColumn + 7) / 8);
  // The canvas row of band row r, and whether it has ink to print.
  const auto canvasRow = [&](int r) {
    return canvas.bits() + static_cast<std::size_t>(canvas.bottomLine() - r - 1) * static_cast<std::size_t>(canvas.stride());
  };
  const auto printed = [&](int r) {
    return b.endColumn > b.firstColumn && (dump == DebugDump::kRaw || !AllWhite(canvasRow(r), width * 3));
  };
  const auto convert = [&](int r, std::uint8_t* packed, std::uint8_t* inks) {
    const std::uint8_t* tags = canvas.tags().data() + static_cast<std::size_t>(r - canvas.topLine()) * width;
    PackRowWithTags(canvasRow(r), tags, b.firstColumn, b.endColumn, packed);
    lib.colorConvert(doc_.colourPage, packed, 0, 0, 0, inks, b.firstColumn, count);
  };
  // Sends one halftoned pass of row r through the command processor.
  const auto send = [&](int r, int pass, const std::uint8_t* bits) {
    const int outputRow = doc_.passes == 1 ? r : 2 * r + pass;
    if (lib.outputStrip(&c, bits, outputRow, firstByte, endByte) != vemodpp::kStripFailed) return true;
    WritePrinterDword(doc_.printer, u"CopyCancel", 1);
    doc_.aborted = true;
    return Fail("the command processor gave up at row " + std::to_string(r));
  };
  // Halftones a converted row and sends (or dumps) its passes.
  const auto output = [&](int r, std::uint8_t* inks) {
    for (int pass = 0; pass < doc_.passes; ++pass) {
      lib.halftoneConvert(doc_.halftonePage, inks, bits_.data(), r, b.firstColumn, count);
      if (dump == DebugDump::kRaw) {
        ExpandBits(bits_.data(), doc_.planes, doc_.planeBytes, expanded_.data());
        if (!WriteAll(dumpFile_, expanded_)) return Fail("the dump could not be written");
      } else if (!send(r, pass, bits_.data())) {
        return false;
      }
      std::fill(bits_.begin(), bits_.end(), 0);
    }
    return true;
  };
  const auto report = [&](int r) {
    const DWORD now = GetTickCount();
    if (r + 1 == b.endRow || now - lastProgress_ >= kProgressInterval) {
      WritePrinterDword(doc_.printer, u"Progress", static_cast<std::uint32_t>(r));
      lastProgress_ = now;
    }
    // A posted message: the worker does not wait for the window.
    if (doc_.statusWindow) SendNotifyMessageW(doc_.statusWindow, kPrintStatusMessage, kStatusProgressStep, 0);
  };

  // One row after the other on this thread: the dumps, a process bound to
  // one processor, and a band whose second thread cannot be had.
  const auto rowByRow = [&] {
    for (int r = b.firstRow; r < b.endRow; ++r) {
      if (dump == DebugDump::kRgb) {
        if (!WriteAll(dumpFile_, {canvasRow(r), width * 3})) return Fail("the dump could not be written");
      } else if (printed(r)) {
        convert(r, packed_.data(), inks_.data());
        if (!output(r, inks_.data())) return false;
      }
      report(r);
    }
    return true;
  };
  if (fileDump || !CanRunOnTwoProcessors()) return rowByRow();

  // Colour conversion keeps nothing from one row to the next, halftoning
  // does, and so does the command processor: a second thread converts the
  // band a chunk of rows ahead, a third halftones the chunk converted
  // before, and this one sends the chunk halftoned before that, so that two
  // cores share a band and this thread (which must be the one that talks to
  // the device) waits for neither stage. Rows reach the halftoning and the
  // command processor in their order, each converted and halftoned as it
  // would be on one thread.
  const std::size_t inkRow = static_cast<std::size_t>(doc_.planeWidth) * doc_.planes;
  const std::size_t passBytes = bits_.size();
  const std::size_t rowBits = passBytes * static_cast<std::size_t>(doc_.passes);
  // The converter writes a row's levels inside the band's columns only, and
  // the halftoning must find 0 outside them, as in the one row of the
  // one-thread road: the rows are cleared when they are made, and again
  // only where the columns of the bands before reach outside this band's.
  if (chunkInks_.size() != 2 * kChunkRows * inkRow || chunkFirstColumn_ < b.firstColumn ||
      chunkEndColumn_ > b.endColumn) {
    chunkInks_.assign(2 * kChunkRows * inkRow, 0);
  }
  chunkFirstColumn_ = b.firstColumn;
  chunkEndColumn_ = b.endColumn;
  chunkPrinted_.assign(2 * kChunkRows, 0);
  chunkSent_.assign(2 * kChunkRows, 0);
  // Each pass is halftoned into cleared bits, as bits_ is on one thread.
  chunkBits_.assign(2 * kChunkRows * rowBits, 0);
  const int chunks = (b.endRow - b.firstRow + kChunkRows - 1) / kChunkRows;
  struct Handover {
    std::mutex lock;
    std::condition_variable changed;
    int converted = 0;  // chunks converted so far
    int toned = 0;      // chunks halftoned so far
    int done = 0;       // chunks sent so far
    bool stop = false;
  } h;
  // Waits until `ready` holds or the band stops; false when it stopped.
  const auto await = [&](auto ready) {
    std::unique_lock hold(h.lock);
    h.changed.wait(hold, [&] { return h.stop || ready(); });
    return !h.stop;
  };
  const auto advance = [&](int& stage, int to) {
    std::lock_guard hold(h.lock);
    stage = to;
    h.changed.notify_all();
  };
  const auto row = [&](int k, int i) { return static_cast<std::size_t>(k % 2) * kChunkRows + static_cast<std::size_t>(i); };
  const auto rows = [&](int k) { return std::min(kChunkRows, b.endRow - b.firstRow - k * kChunkRows); };
  const auto convertAhead = [&] {
    for (int k = 0; k < chunks; ++k) {
      // Its ink rows are free once the chunk two before was halftoned.
      if (!await([&] { return k - h.toned < 2; })) return;
      for (int i = 0; i < rows(k); ++i) {
        const int r = b.firstRow + k * kChunkRows + i;
        chunkPrinted_[row(k, i)] = printed(r);
        if (chunkPrinted_[row(k, i)]) convert(r, packed_.data(), &chunkInks_[row(k, i) * inkRow]);
      }
      advance(h.converted, k + 1);
    }
  };
  const auto halftone = [&](int k) {
    for (int i = 0; i < rows(k); ++i) {
      // The converter may refill its flags before this chunk is sent.
      chunkSent_[row(k, i)] = chunkPrinted_[row(k, i)];
      if (!chunkPrinted_[row(k, i)]) continue;
      const int r = b.firstRow + k * kChunkRows + i;
      std::uint8_t* bits = &chunkBits_[row(k, i) * rowBits];
      std::fill(bits, bits + rowBits, 0);
      for (int pass = 0; pass < doc_.passes; ++pass)
        lib.halftoneConvert(doc_.halftonePage, &chunkInks_[row(k, i) * inkRow], bits + pass * passBytes, r,
                            b.firstColumn, count);
    }
  };
  const auto halftoneAhead = [&] {
    for (int k = 0; k < chunks; ++k) {
      // Converted, and its bits free once the chunk two before was sent.
      if (!await([&] { return h.converted > k && k - h.done < 2; })) return;
      halftone(k);
      advance(h.toned, k + 1);
    }
  };
  if (!converter_.Run(convertAhead)) return rowByRow();
  // Without a third thread this one halftones each chunk before it sends it.
  const bool halftoner = halftoner_.Run(halftoneAhead);
  const auto finish = [&] {
    {
      std::lock_guard hold(h.lock);
      h.stop = true;
      h.changed.notify_all();
    }
    converter_.Wait();
    if (halftoner) halftoner_.Wait();
  };
  for (int k = 0; k < chunks; ++k) {
    if (halftoner) {
      await([&] { return h.toned > k; });
    } else {
      await([&] { return h.converted > k; });
      halftone(k);
      advance(h.toned, k + 1);
    }
    for (int i = 0; i < rows(k); ++i) {
      const int r = b.firstRow + k * kChunkRows + i;
      if (chunkSent_[row(k, i)]) {
        const std::uint8_t* bits = &chunkBits_[row(k, i) * rowBits];
        for (int pass = 0; pass < doc_.passes; ++pass) {
          if (!send(r, pass, bits + pass * passBytes)) {
            finish();
            return false;
          }
        }
      }
      report(r);
    }
    advance(h.done, k + 1);
  }
  finish();
  return true;
}

bool DeviceOutput::EndPage(unsigned, unsigned) {
  CloseDump();
  if (!pageOpen_) return true;
  pageOpen_ = false;
  DeviceLockScope device;
  // The page's last swaths and its eject go out here: a page the device did
  // not take fails the job instead of passing for printed.
  if (doc_.libraries.endPage(doc_.context) == 0) return Fail("the device did not take the end of the page");
  return true;
}

void DeviceOutput::EndDocument(bool complete, bool inPage) {
  if (!started_) return;
  started_ = false;
  if (inPage && pageOpen_) EndPage(0, 0);
  EndDeviceDocument(doc_, complete);
}

}  // namespace mfp::monitor
