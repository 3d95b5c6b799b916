#include "monitor/maintenance.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "monitor/device_link.h"
#include "monitor/device_protocol.h"
#include "monitor/print_job.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "platform/user/user.h"
#include "setup/model_folder.h"
#include "status/status.h"

namespace mfp::monitor {
namespace {

using vemodpp::FCJobContext;

constexpr DWORD kPieceWriteTimeout = 10000;
constexpr DWORD kStatusReadTimeout = 5000;
constexpr DWORD kStartPause = 1000;
constexpr unsigned kMaintenanceJobEndPolls = 20;
constexpr DWORD kK880PaperPause = 300;
constexpr int kK880PaperAnswers = 33;
constexpr DWORD kEventReadTimeout = 500;
constexpr int kEventRounds = 40;

FCJobContext ResetJobContext() {
  FCJobContext c{};
  c.writeHandle = c.readHandle = c.debugHandle = INVALID_HANDLE_VALUE;
  return c;
}

// The busy marker and the device lock library, for the length of a call.
class MarkerAndLock {
 public:
  MarkerAndLock() {
    if (!CreateLockFile()) return;  // someone holds the marker: never delete theirs
    if (!LoadDeviceLock()) {
      DeleteLockFile();
      return;
    }
    ok_ = true;
  }
  ~MarkerAndLock() {
    if (!ok_) return;
    FreeDeviceLock();
    DeleteLockFile();
  }
  MarkerAndLock(const MarkerAndLock&) = delete;
  MarkerAndLock& operator=(const MarkerAndLock&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The frame of a maintenance call: the context with the device's two
// handles, closed at the end.
class MaintenanceCall {
 public:
  explicit MaintenanceCall(LPCWSTR port) : context_(ResetJobContext()) {
    GetRWHandle(port, &context_.readHandle, &context_.writeHandle);
  }
  ~MaintenanceCall() {
    if (IsHandle(context_.writeHandle)) CloseHandle(context_.writeHandle);
    if (IsHandle(context_.readHandle)) CloseHandle(context_.readHandle);
  }
  MaintenanceCall(const MaintenanceCall&) = delete;
  MaintenanceCall& operator=(const MaintenanceCall&) = delete;

  FCJobContext& context() { return context_; }
  bool handles() const { return IsHandle(context_.writeHandle) && IsHandle(context_.readHandle); }
  int model() const { return Link().deviceModel; }

 private:
  FCJobContext context_;
};

// A queue opened for the call; default access unless administer is asked.
class Queue {
 public:
  Queue(LPCWSTR name, bool administer) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (!name || !OpenPrinterW(name, &h_, administer ? &defaults : nullptr)) h_ = HANDLE{};
  }
  ~Queue() {
    if (h_) ClosePrinter(h_);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_{};
};

DotCounts Plus(DotCounts a, const DotCounts& b) {
  // The counters wrap as the device's 32-bit ones do.
  a.c += b.c, a.m += b.m, a.y += b.y, a.k += b.k, a.sc += b.sc, a.sm += b.sm;
  return a;
}

// A maintenance page was printed: its dots go to the counters, in the
// device (and mirrored into the printer data) on the K880, in the printer
// data elsewhere.
void Charge(MaintenanceCall& call, LPCWSTR printer, const DotCounts& charge) {
  if (call.model() == kModelK880) {
    MarkerAndLock lock;
    if (!lock.ok()) return;
    DotCounts counts;
    DevQueryDotCounts(call.context(), &counts);
    counts = Plus(counts, charge);
    DevSetDotCounts(call.context(), counts);
    Queue queue(printer, true);
    if (queue.get()) SetDotCountData(queue.get(), counts);
    return;
  }
  Queue queue(printer, true);
  if (!queue.get()) return;
  DotCounts counts;
  GetDotCountData(queue.get(), &counts);
  SetDotCountData(queue.get(), Plus(counts, charge));
}

// A pattern file whole, when it is no larger than a pattern may be; its
// size is looked at before anything of it is read.
std::optional<std::vector<std::uint8_t>> ReadPatternFile(LPCWSTR path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            HANDLE{});
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  if (size != INVALID_FILE_SIZE && high == 0 && size <= kMaxPatternBytes) {
    std::vector<std::uint8_t> data(size);
    DWORD read = 0;
    if (size == 0 || (ReadFile(file, data.data(), size, &read, nullptr) && read == size)) bytes = std::move(data);
  }
  CloseHandle(file);
  return bytes;
}

void CantOpen(LPCWSTR path) {
  std::u16string text = u"Can't open file:\n\"" + std::u16string(path ? path : u"") + u"\"!!";
  MessageBoxW(HWND{}, text.c_str(), u"Warning!", MB_OK);
}

bool SendAnnounce(const FCJobContext& c, std::size_t count, OVERLAPPED* overlapped) {
  const auto n = static_cast<std::uint32_t>(count);
  const std::uint8_t announce[8] = {0xA5, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n), 0xEC, 0xAC, 0x00, 0x00};
  DWORD written = 0;
  return DevWrite(c.writeHandle, announce, sizeof announce, &written, overlapped, kPieceWriteTimeout);
}

// The device's start of a maintenance page; false when the page must not be sent.
bool StartPatternJob(const FCJobContext& c) {
  switch (Link().deviceModel) {
    case kModelK880: {
      for (;;) {
        if (!DevWaitNotBusy(c) && !DevRecover(c)) {
          DevReset(c);
          return false;
        }
        const std::uint8_t token = DevStartJob(c);
        if (token == 0xFF) return false;
        if (token != 0) break;
      }
      DevReportPage(c, 1, 100);
      Sleep(kStartPause);
      while (!DevIsReady(c)) {
        if (!DevRecover(c)) {
          DevReset(c);
          return false;
        }
        const DeviceStatusCode before = DevQueryStatus(c);
        while (!DevIsReady(c) && DevQueryStatus(c) == before) Sleep(kReadyPollPause);
      }
      // The K880 takes stream bytes only when they are announced, the
      // feed command too.
      Queue queue(u"MFP K880", false);
      if (ReadPrinterDword(queue.get(), u"FeedPaper").value_or(kDefaultFeedMm) != 0) {
        Overlapped o;
        SendAnnounce(c, sizeof(vemodpp::PrinterCommand), o.get());
      }
      DevFeedPaper(c, queue.get());
      return true;
    }
    case kModelK770: {
      DevPrePrint(c);
      DevStartJob(c);
      Queue queue(u"MFP K770", false);
      DevFeedPaper(c, queue.get());
      return true;
    }
    default:
      DevPrePrint(c);
      DevStartJob(c);
      return true;
  }
}

// What a failed piece leads to.
enum class AfterFailure { Sent, Resend, ResumeAt, Stop };

AfterFailure JudgeFailedPiece(const FCJobContext& c, std::size_t* taken) {
  std::vector<std::uint8_t> reply(kReplyBytes);
  DWORD received = 0;
  Overlapped o;
  const bool replied =
      DevRead(c.readHandle, reply.data(), static_cast<DWORD>(reply.size()), &received, o.get(), kStatusReadTimeout) &&
      received > 0;
  if (Link().deviceModel == kModelK880) {
    const std::uint8_t status = replied && received > 6 ? reply[6] : 0;
    switch (status) {
      case 0x03:
      case 0x83: return AfterFailure::Sent;
      case 0x0C:
        if (!WaitForPaper(c)) {
          DevReset(c);
          return AfterFailure::Stop;
        }
        *taken = received >= 10 ? std::size_t{reply[7]} << 16 | std::size_t{reply[8]} << 8 | reply[9] : 0;
        return AfterFailure::ResumeAt;
      case 0x08:
        ErrorBox(10);
        DevReset(c);
        return AfterFailure::Stop;
      case 0x00: ErrorBox(4); return AfterFailure::Stop;
      default: DevReset(c); return AfterFailure::Stop;
    }
  }
  const bool statusEvent = replied && received >= 8 && reply[4] == 0xF0 && reply[5] == 0x73 && reply[6] == 0x01;
  if (!statusEvent) return AfterFailure::Sent;
  switch (reply[LastByteIndex(reply)]) {
    case 1: return WaitForPaper(c) ? AfterFailure::Resend : AfterFailure::Stop;
    case 2: ErrorBox(10); return AfterFailure::Stop;
    case 3: return AfterFailure::Resend;
    default: ErrorBox(4); return AfterFailure::Stop;
  }
}

// Sends the pattern in pieces; true when every byte went out.
bool SendPieces(const FCJobContext& c, std::span<const std::uint8_t> pattern) {
  const bool held = Link().deviceHeld != 0;
  bool locked = held || AcquireDevice();
  if (!locked) return false;
  const bool announced = Link().deviceModel == kModelK880;
  Overlapped o;
  bool complete = true;
  std::size_t at = 0;
  while (at < pattern.size()) {
    if (!locked && !(locked = AcquireDevice())) {
      complete = false;
      break;
    }
    const std::size_t n = std::min(kPatternPieceBytes, pattern.size() - at);
    if (announced) SendAnnounce(c, n, o.get());  // its result is not looked at: the piece's is
    DWORD written = 0;
    if (DevWrite(c.writeHandle, pattern.data() + at, static_cast<DWORD>(n), &written, o.get(), kPieceWriteTimeout) &&
        written == n) {
      at += n;
      continue;
    }
    // The device refused the piece: it is asked why without the lock, and
    // the lock is taken again for the rest.
    if (!held) ReleaseDevice();
    locked = held;
    if (Link().directIo == kRouteDirect) CancelIo(c.writeHandle);
    std::size_t taken = 0;
    const AfterFailure next = JudgeFailedPiece(c, &taken);
    if (next == AfterFailure::Stop) {
      complete = false;
      break;
    }
    if (next == AfterFailure::Sent) at += n;
    if (next == AfterFailure::ResumeAt) at += std::min(taken, n);
  }
  if (locked && !held) ReleaseDevice();
  return complete;
}

void EndPatternJob(const FCJobContext& c) { DevEndJobAndWait(c, kMaintenanceJobEndPolls); }

void CancelBoth(const FCJobContext& c) {
  if (Link().directIo != kRouteDirect) return;
  if (IsHandle(c.writeHandle)) CancelIo(c.writeHandle);
  if (IsHandle(c.readHandle)) CancelIo(c.readHandle);
}

// A left-button release on the Notice dialog's Cancel Print button, left in
// the queue for the dialog.
bool CancelClicked(HWND button) {
  MSG m{};
  return button && PeekMessageW(&m, HWND{}, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE) && m.hwnd == button;
}

}  // namespace

bool IsWholeCommandStream(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return false;  // no page at all
  std::size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < sizeof(vemodpp::PrinterCommand) || stream[at] != 0x1B) return false;
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i <= 6; ++i) sum = static_cast<std::uint8_t>(sum + stream[at + i]);
    if (sum != stream[at + 7]) return false;
    // ESC 'P' (the ramp table) and ESC 'C' (swath data) carry the bytes
    // their bytes 2 to 4 count.
    const std::uint8_t op = stream[at + 1];
    std::size_t payload = 0;
    if (op == 'P' || op == 'C') {
      payload = std::size_t{stream[at + 2]} << 16 | std::size_t{stream[at + 3]} << 8 | stream[at + 4];
    }
    at += sizeof(vemodpp::PrinterCommand);
    if (stream.size() - at < payload) return false;
    at += payload;
  }
  return true;
}

const char* AlignmentPatternFor(std::uint8_t left, std::uint8_t right) {
  const bool colour = left == kCartColor || left == kCartColorHigh;
  const bool black = right == kCartBlack || right == kCartBlackHigh;
  if (colour && right == kCartPhoto) return kAlignmentPhotoPattern;
  if (colour && black) return kAlignmentPattern;
  if (left == kCartNone && black) return kAlignmentBlackPattern;
  if (colour && right == kCartNone) return kAlignmentColourPattern;
  return kAlignmentPattern;
}

std::u16string ModelFilePath(const char* name) {
  const std::string path = setup::ModelFolder() + "\\" + name;
  return std::u16string(path.begin(), path.end());  // the folder and the names are ASCII
}

void ClearCountersOfNewCartridges(DotCounts& counts, std::uint8_t left, std::uint8_t right) {
  if (left == kCartColor || left == kCartColorHigh) counts.c = counts.m = counts.y = 0;
  if (right == kCartBlack || right == kCartBlackHigh) counts.k = 0;
  if (right == kCartPhoto) counts.k = counts.sc = counts.sm = 0;
}

bool WaitForPaper(const FCJobContext& c) {
  const std::string pravikPath = setup::ModelFolder() + "\\" + status::kStatusMessagesFile;
  HMODULE pravik = LoadLibraryA(pravikPath.c_str());
  status::ShowMsgDlgFn show = nullptr;
  status::DeleteMsgDlgFn remove = nullptr;
  if (!pravik) {
    MessageBoxW(HWND{}, u"hInstPravik == NULL", u"Test", MB_OK);
  } else {
    show = reinterpret_cast<status::ShowMsgDlgFn>(GetProcAddress(pravik, "ShowMsgDlg"));
    remove = reinterpret_cast<status::DeleteMsgDlgFn>(GetProcAddress(pravik, "DeleteMsgDlg"));
    if (!show) MessageBoxW(HWND{}, u"ShowMsgDialog == NULL", u"Test", MB_OK);
  }
  HWND button = show ? show(status::kOutOfPaper) : HWND{};
  CancelBoth(c);

  bool result = false;
  if (Link().deviceModel == kModelK880) {
    using namespace vemodpp;  // the status codes
    // Ends with paper back, a stop, a click, or after the 33rd out-of-paper
    // answer (about ten seconds) as if paper were back: the piece that
    // follows asks the device again, and a refusal opens a new wait.
    int outOfPaper = 0;
    for (;;) {
      const DeviceStatusCode status = DevReadStatus(c);
      if (status == kStatusNoResponse) {
        ErrorBox(19);
        break;
      }
      if (status == kStatusReady || status == kStatusReadyBusy) {
        result = true;
        break;
      }
      if (status == kStatusOffline) break;
      if (status == kStatusOutOfPaper && ++outOfPaper >= kK880PaperAnswers) {
        result = true;
        break;
      }
      Sleep(kK880PaperPause);
      if (CancelClicked(button)) break;
    }
  } else {
    // At most 40 reads of 500 ms; the last reply decides, and no reply at
    // all leaves TRUE (the piece is sent again and a refusal opens a new
    // wait), as the device only speaks when something changed.
    result = true;
    std::vector<std::uint8_t> reply(kReplyBytes);
    for (int round = 0; round < kEventRounds; ++round) {
      if (CancelClicked(button)) {
        result = false;
        break;
      }
      DWORD received = 0;
      Overlapped o;
      if (DevRead(c.readHandle, reply.data(), static_cast<DWORD>(reply.size()), &received, o.get(),
                  kEventReadTimeout) &&
          received > 0) {
        if (IsReadyEvent(reply, received)) {
          result = true;
          break;
        }
        result = false;
      } else if (Link().directIo == kRouteDirect && IsHandle(c.readHandle)) {
        CancelIo(c.readHandle);
      }
    }
  }

  if (remove) remove();
  if (pravik) FreeLibrary(pravik);
  CancelBoth(c);
  return result;
}

}  // namespace mfp::monitor

using namespace mfp::monitor;

BOOL WINAPI GetRWHandle(LPCWSTR portName, HANDLE* readHandle, HANDLE* writeHandle) {
  Link().directIo = kRouteDirect;
  if (readHandle) *readHandle = INVALID_HANDLE_VALUE;
  if (writeHandle) *writeHandle = INVALID_HANDLE_VALUE;
  if (!readHandle || !writeHandle || !portName) return FALSE;
  if (GetOsClass() <= 2 || !HasUsbPrefix(portName)) return FALSE;
  *writeHandle = OpenDevicePipe(u"PIPE00");
  *readHandle = OpenDevicePipe(u"PIPE01");
  return *writeHandle != INVALID_HANDLE_VALUE && *readHandle != INVALID_HANDLE_VALUE;
}

BOOL WINAPI PrintPatternFile(HANDLE writeHandle, HANDLE readHandle, LPCWSTR path, DWORD) {
  if (writeHandle == INVALID_HANDLE_VALUE || readHandle == INVALID_HANDLE_VALUE) return FALSE;
  MarkerAndLock lock;
  if (!lock.ok()) return FALSE;
  // A pattern that is too large, or that ends inside a command (it would
  // leave the device waiting for the rest, taking the next job's packets
  // for it), is refused as one that cannot be opened.
  auto pattern = path ? ReadPatternFile(path) : std::nullopt;
  if (!pattern || !IsWholeCommandStream(*pattern)) {
    CantOpen(path);
    return FALSE;
  }
  FCJobContext c = ResetJobContext();
  c.writeHandle = writeHandle;
  c.readHandle = readHandle;
  if (!DevEcho(c)) return FALSE;
  if (!StartPatternJob(c)) {
    DevDrainReplies(c);
    return FALSE;
  }
  const bool sent = SendPieces(c, *pattern);
  EndPatternJob(c);
  // A page given up leaves answers of the device unread (events of the
  // refused pieces): they go, so that the next call reads its own.
  if (!sent) DevDrainReplies(c);
  // A page the device did not take whole is not reported as printed, so
  // that its dots are not charged.
  return sent ? TRUE : FALSE;
}

// The Mon functions answer 1 also when the busy marker or the device lock
// cannot be had, or no device answers: the maintenance dialogs take 1 as
// "done" and show nothing else, so the answer is kept as they expect it.
// Only the cartridge change mode and the connection test tell the caller.
DWORD WINAPI MonCleanNozzle(LPCWSTR printerName, LPCWSTR portName) {
  MaintenanceCall call(portName);
  if (!call.handles()) return 1;
  const std::u16string path = ModelFilePath(kCleaningPattern);
  if (PrintPatternFile(call.context().writeHandle, call.context().readHandle, path.c_str(), 0))
    Charge(call, printerName, kCleaningCharge);
  return 1;
}

DWORD WINAPI MonQueryAlignment(LPCWSTR printerName, LPCWSTR portName, BYTE* values) {
  MaintenanceCall call(portName);
  MarkerAndLock lock;
  if (!lock.ok() || !values) return 1;  // the values are left as they are
  AlignmentValues v;
  if (call.model() == kModelK880) {
    if (call.handles()) DevQueryAlignment(call.context(), &v);
  } else {
    Queue queue(printerName, false);
    if (queue.get()) GetAlignmentData(queue.get(), &v);
  }
  std::memcpy(values, &v, sizeof v);
  return 1;
}

DWORD WINAPI MonDoAlignment(LPCWSTR printerName, LPCWSTR portName) {
  MaintenanceCall call(portName);
  if (!call.handles()) return 1;
  std::uint8_t left = kCartColor, right = kCartBlack;
  {
    MarkerAndLock lock;
    if (!lock.ok()) return 1;
    DevQueryCartIds(call.context(), &left, &right);
  }
  const std::u16string path = ModelFilePath(AlignmentPatternFor(left, right));
  if (PrintPatternFile(call.context().writeHandle, call.context().readHandle, path.c_str(), 0))
    Charge(call, printerName, kAlignmentCharge);
  return 1;
}

DWORD WINAPI MonSetAlignment(LPCWSTR printerName, LPCWSTR portName, const BYTE* values) {
  MaintenanceCall call(portName);
  MarkerAndLock lock;
  if (!lock.ok() || !values) return 1;
  AlignmentValues v;
  std::memcpy(&v, values, sizeof v);
  if (call.model() == kModelK880) {
    if (call.handles()) DevSetAlignment(call.context(), v);
  } else {
    Queue queue(printerName, true);
    if (queue.get()) SetAlignmentData(queue.get(), v);
  }
  return 1;
}

DWORD WINAPI MonQueryDotCounts(LPCWSTR printerName, LPCWSTR portName, DotCounts* counts) {
  if (!counts) return 1;
  *counts = DotCounts{};
  MaintenanceCall call(portName);
  // Without the busy marker (a job holds it) the mirrored printer data
  // answer instead of the device.
  if (call.model() == kModelK880 && call.handles() && CreateLockFile()) {
    if (LoadDeviceLock()) {
      DevQueryDotCounts(call.context(), counts);
      Queue queue(printerName, true);
      if (queue.get()) SetDotCountData(queue.get(), *counts);
      FreeDeviceLock();
    }
    DeleteLockFile();
    return 1;
  }
  Queue queue(printerName, false);
  if (queue.get()) GetDotCountData(queue.get(), counts);
  return 1;
}

namespace {
// The two bytes of a query of the slots, set to their defaults first.
DWORD QuerySlots(LPCWSTR portName, BYTE* left, BYTE* right, BYTE leftDefault, BYTE rightDefault,
                 BOOL (*query)(const mfp::vemodpp::FCJobContext&, std::uint8_t*, std::uint8_t*)) {
  if (!left || !right) return 1;
  *left = leftDefault;
  *right = rightDefault;
  MaintenanceCall call(portName);
  MarkerAndLock lock;
  if (lock.ok() && call.handles()) query(call.context(), left, right);
  return 1;
}
}  // namespace

DWORD WINAPI MonQueryCartridgeId(LPCWSTR, LPCWSTR portName, BYTE* left, BYTE* right) {
  return QuerySlots(portName, left, right, kCartColor, kCartBlack, &DevQueryCartIds);
}

namespace {
DWORD InstallCart(LPCWSTR portName, BOOL (*transaction)(const mfp::vemodpp::FCJobContext&)) {
  MaintenanceCall call(portName);
  if (call.model() != kModelK880) return 1;
  MarkerAndLock lock;
  if (!lock.ok()) return 0;
  if (!call.handles()) return 1;
  return transaction(call.context()) ? 1 : 0;
}
}  // namespace

DWORD WINAPI MonInstallCartStart(LPCWSTR, LPCWSTR portName) { return InstallCart(portName, &DevInstallCartStart); }
DWORD WINAPI MonInstallCartEnd(LPCWSTR, LPCWSTR portName) { return InstallCart(portName, &DevInstallCartEnd); }

DWORD WINAPI MonSetDotCountClear(LPCWSTR printerName, LPCWSTR portName, const BYTE* left, const BYTE* right) {
  if (!left || !right) return 1;
  MaintenanceCall call(portName);
  DotCounts counts;
  if (call.model() == kModelK880) {
    MarkerAndLock lock;
    if (!lock.ok() || !call.handles()) return 1;
    DevClearCartIds(call.context(), *left, *right);
    DevQueryDotCounts(call.context(), &counts);
    ClearCountersOfNewCartridges(counts, *left, *right);
    DevSetDotCounts(call.context(), counts);
    return 1;
  }
  {
    Queue queue(printerName, true);
    if (queue.get()) {
      GetDotCountData(queue.get(), &counts);
      ClearCountersOfNewCartridges(counts, *left, *right);
      SetDotCountData(queue.get(), counts);
    }
  }
  MarkerAndLock lock;
  if (lock.ok() && call.handles()) DevClearCartChanged(call.context());
  return 1;
}

DWORD WINAPI MonCheckCartChange(LPCWSTR, LPCWSTR portName, BYTE* left, BYTE* right) {
  return QuerySlots(portName, left, right, 0, 0, &DevQueryCartChanged);
}

BOOL WINAPI MonCheckUsbConnect(LPCWSTR, LPCWSTR) {
  std::u16string link;
  return FindPrinterDevice(&link) ? TRUE : FALSE;
}
