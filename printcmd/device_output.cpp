// Where a job's bytes go: its memory sink (callers in the same process), the
// debug file of the job context (written whole and synchronously), or the
// device, with the status handling of a refused write (see device_io.h).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/user/user.h"
#include "printcmd/device_io.h"
#include "printcmd/page_engine.h"
#include "setup/model_folder.h"
#include "status/status.h"

namespace mfp::vemodpp {
namespace {

// The port and the port monitor's function table for I/O mode 256, one pair
// per process, replaced by each SetPortMonitorFunction.
HANDLE g_port{};
// The table is kept by pointer, so it has to outlive every port transfer of the process.
const MONITOR* g_monitorTable = nullptr;

constexpr DWORD kAnnouncedWriteTimeout = 10000;
constexpr DWORD kWriteTimeout = 8000;
constexpr DWORD kAnnouncedStatusTimeout = 30000;
constexpr DWORD kStatusTimeout = 10000;
constexpr DWORD kPaperPollTimeout = 500;
// Without any reply the wait lasts 360 times 500 ms, about three minutes.
constexpr int kPaperPollRounds = 360;
// Only out-of-paper answers count towards this limit. With the 300 ms pause after each, 80 of them
// take at least 24 seconds.
constexpr int kOutOfPaperAnswers = 80;
constexpr DWORD kStatusQueryPause = 300;
constexpr std::size_t kReplySize = 256;

constexpr std::uint8_t kStatusQueryPacket[] = {0xA5, 0x00, 0x05, 0x50, 0xEC, 0xAD, 0x00, 0x00};
constexpr std::uint8_t kResetPacket[] = {0xA5, 0x00, 0x05, 0x50, 0xEC, 0xAE, 0x00, 0x00};
constexpr std::uint8_t kReadyEventPacket[] = {0xA5, 0x00, 0x09, 0x40, 0xF0, 0x73, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00};

using namespace mfp::status;

bool HandleSet(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

// The status message DLL, loaded from the model folder for one box or wait.
class StatusDll {
 public:
  // Without a model folder or after a failed load module_ stays null, and callers must test the
  // object before they use Bind.
  StatusDll() {
    const std::string folder = setup::ModelFolder();
    if (!folder.empty()) module_ = LoadLibraryA((folder + "\\" + kStatusMessagesFile).c_str());
  }
  // Functions from Bind are code in this module, so they must not be called once the object is
  // gone.
  ~StatusDll() {
    if (module_) FreeLibrary(module_);
  }
  StatusDll(const StatusDll&) = delete;
  StatusDll& operator=(const StatusDll&) = delete;
  explicit operator bool() const { return static_cast<bool>(module_); }
  template <class Fn>
  Fn Bind(const char* name) const {
    return reinterpret_cast<Fn>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_{};
};

// Cancel Print was clicked: the button's WM_LBUTTONUP waits in this
// thread's queue (looked at, not taken).
bool CancelClicked(HWND button) {
  // Without a button there is nothing to click, so the wait runs on until the device or the round
  // limit ends it.
  if (!button) return false;
  MSG msg{};
  return PeekMessageA(&msg, button, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE) != FALSE;
}

void CancelBoth(const FCJobContext& context) {
  if (context.ioMode == kIoModePort) return;  // the port's I/O is the port monitor's
  if (HandleSet(context.writeHandle)) CancelIo(context.writeHandle);
  if (HandleSet(context.readHandle) && context.readHandle != context.writeHandle) CancelIo(context.readHandle);
}

// One overlapped request within `timeout`; `late` tells whether it was
// still pending then (cancelled, and waited for so that the record is free
// on return). True when it completed.
bool Transfer(bool write, HANDLE handle, void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped,
              DWORD timeout, bool* late) {
  *late = false;
  DWORD done = 0;
  if (!count) count = &done;
  *count = 0;
  if (!overlapped || !overlapped->hEvent) return false;
  // Clears the signal that an earlier transfer on the same record may have left.
  ResetEvent(overlapped->hEvent);
  const BOOL started = write ? WriteFile(handle, buffer, length, count, overlapped)
                             : ReadFile(handle, buffer, length, count, overlapped);
  if (started) return true;
  // Any error other than a pending request means the transfer was refused, and late stays false.
  if (GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(overlapped->hEvent, timeout) == WAIT_OBJECT_0 &&
      GetOverlappedResult(handle, overlapped, count, FALSE))
    return true;
  // Still pending (or just ended with an error): cancel it and take its
  // final result.
  *late = true;
  CancelIo(handle);
  // The system may still write to the record and the buffer until the request has ended, so this
  // waits for the end. A request that finished before the cancel took hold counts as completed.
  const bool completed = GetOverlappedResult(handle, overlapped, count, TRUE) != FALSE;
  if (!completed) *count = 0;
  return completed;
}

// The reply of a status read, zero-filled beyond what came.
struct Reply {
  std::array<std::uint8_t, kReplySize> bytes{};
  DWORD length = 0;
  std::span<const std::uint8_t> view() const { return std::span<const std::uint8_t>(bytes.data(), length); }
};

// A failed read becomes length 0, which the status readers turn into no response.
Reply ReadReply(const FCJobContext& context, OVERLAPPED* overlapped, DWORD timeout) {
  Reply r;
  if (!FCReadPort(context, r.bytes.data(), kReplySize, &r.length, overlapped, timeout)) r.length = 0;
  r.length = std::min<DWORD>(r.length, kReplySize);
  return r;
}

bool SendPacket(const FCJobContext& context, OVERLAPPED* overlapped, std::span<const std::uint8_t> packet) {
  DWORD written = 0;
  const DWORD timeout = context.ioMode == kIoModeAnnounced ? kAnnouncedWriteTimeout : kWriteTimeout;
  return FCWritePort(context, packet.data(), static_cast<DWORD>(packet.size()), &written, overlapped, timeout) &&
         written == packet.size();
}

bool WriteDebugFile(HANDLE debug, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so larger outputs go in pieces of at most 1 GiB.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    // A write that succeeds with 0 bytes is treated as a failure, because the loop would otherwise
    // make no progress.
    if (!WriteFile(debug, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// Gives the job up: the device handles are closed (not the port monitor's
// port) and set to 0, so every later write fails at once.
bool GiveUp(FCJobContext& context) {
  // Requests are cancelled while the handles are still open. In port mode the handles are cleared
  // below without being closed.
  CancelBoth(context);
  if (context.ioMode != kIoModePort) {
    if (HandleSet(context.writeHandle)) CloseHandle(context.writeHandle);
    if (HandleSet(context.readHandle) && context.readHandle != context.writeHandle) CloseHandle(context.readHandle);
  }
  context.writeHandle = {};
  context.readHandle = {};
  return false;
}

class ManualEvent {
 public:
  // If the event cannot be created the handle is null, and Transfer then refuses each request.
  ManualEvent() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~ManualEvent() {
    if (event_) CloseHandle(event_);
  }
  ManualEvent(const ManualEvent&) = delete;
  ManualEvent& operator=(const ManualEvent&) = delete;
  HANDLE get() const { return event_; }

 private:
  HANDLE event_;
};

}  // namespace

// Neither value is checked here; FCWritePort and FCReadPort test the table and fail without it.
bool SetPortMonitorFunction(HANDLE port, const MONITOR* monitorTable) {
  g_port = port;
  g_monitorTable = monitorTable;
  return true;
}

// An 8-byte packet that completes after its time-out is a success; a 4096-byte write that does so
// returns false, though count holds what was moved.
bool FCWriteOverlapped(HANDLE handle, const void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped,
                       DWORD timeout) {
  bool late = false;
  const bool completed =
      Transfer(true, handle, const_cast<void*>(buffer), length, count, overlapped, timeout, &late);
  // A write of fewer than 100 bytes still pending at its time-out counts as
  // written only when it completed after all.
  return completed && (!late || length < 100);
}

bool FCReadOverlapped(HANDLE handle, void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped,
                      DWORD timeout) {
  // Whether the read was late does not matter: its bytes are in the buffer once it has completed.
  bool late = false;
  return Transfer(false, handle, buffer, length, count, overlapped, timeout, &late);
}

bool FCWritePort(const FCJobContext& context, const void* buffer, DWORD length, DWORD* count,
                 OVERLAPPED* overlapped, DWORD timeout) {
  if (context.ioMode == kIoModePort) {
    DWORD done = 0;
    if (!count) count = &done;
    *count = 0;
    if (!g_monitorTable || !g_monitorTable->pfnWritePort) return false;
    const BOOL ok = g_monitorTable->pfnWritePort(g_port, static_cast<LPBYTE>(const_cast<void*>(buffer)), length,
                                                 count);
    // A failed call or an impossible count is reported as 0 bytes, so a caller cannot advance past
    // its own data.
    if (!ok || *count > length) *count = 0;
    return ok != FALSE;
  }
  if (context.ioMode != kIoModeAnnounced && context.ioMode != kIoModePipes) return false;
  return FCWriteOverlapped(context.writeHandle, buffer, length, count, overlapped, timeout);
}

bool FCReadPort(const FCJobContext& context, void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped,
                DWORD timeout) {
  if (context.ioMode == kIoModePort) {
    DWORD done = 0;
    if (!count) count = &done;
    *count = 0;
    if (!g_monitorTable || !g_monitorTable->pfnReadPort) return false;
    const BOOL ok = g_monitorTable->pfnReadPort(g_port, static_cast<LPBYTE>(buffer), length, count);
    if (*count > length) *count = length;
    return ok && *count > 0;
  }
  if (context.ioMode != kIoModeAnnounced && context.ioMode != kIoModePipes) return false;
  return FCReadOverlapped(context.readHandle, buffer, length, count, overlapped, timeout);
}

// Bytes 1 to 3 carry the low 24 bits of count, high byte first: 70000 is 0x011170 and goes out as
// 01 11 70.
bool FCSendAnnounce(const FCJobContext& context, OVERLAPPED* overlapped, std::uint32_t count) {
  const std::uint8_t packet[] = {0xA5,
                                 static_cast<std::uint8_t>(count >> 16),
                                 static_cast<std::uint8_t>(count >> 8),
                                 static_cast<std::uint8_t>(count),
                                 0xEC,
                                 0xAC,
                                 0x00,
                                 0x00};
  return SendPacket(context, overlapped, packet);
}

// The answer is not read here; the caller has to read it, or it would be taken for the next
// status.
bool FCSendStatusQuery(const FCJobContext& context, OVERLAPPED* overlapped) {
  return SendPacket(context, overlapped, kStatusQueryPacket);
}

bool FCSendReset(const FCJobContext& context, OVERLAPPED* overlapped) {
  const bool sent = SendPacket(context, overlapped, kResetPacket);
  // Waits up to 30 seconds for the reply and drops it; when the packet was not sent there is none
  // to expect.
  if (sent) ReadReply(context, overlapped, kAnnouncedStatusTimeout);
  CancelBoth(context);
  return sent;
}

std::uint32_t DecodeStatus(std::span<const std::uint8_t> reply, std::uint32_t* accepted) {
  if (accepted) *accepted = 0;
  // The count in byte 2 must fit in what came.
  if (reply.size() < 7 || reply[0] != 0xA5 || 3u + reply[2] > reply.size()) return kStatusOffline;
  std::uint32_t code;
  switch (reply[6]) {
    case 0x03: code = kStatusReady; break;
    case 0x83: code = kStatusReadyBusy; break;
    case 0x08: code = kStatusPaperJam; break;
    case 0x0B: code = kStatusFatal; break;
    case 0x0C: code = kStatusOutOfPaper; break;
    case 0xE0: code = kStatusDoorOpen; break;
    case 0xE1: code = kStatusLeftCartMissing; break;
    case 0xE2: code = kStatusRightCartMissing; break;
    case 0xE3: code = kStatusDeviceInUse; break;
    case 0xE4: code = kStatusLeftCartTypeError; break;
    case 0xE5: code = kStatusRightCartTypeError; break;
    default: return kStatusOffline;
  }
  // A count of 7 makes the reply at least 10 bytes long, so bytes 7 to 9 exist. They form a 24-bit
  // number, high byte first: 00 10 00 is 4096.
  if (code == kStatusOutOfPaper && reply[2] == 7 && accepted)
    *accepted = static_cast<std::uint32_t>(reply[7]) << 16 | static_cast<std::uint32_t>(reply[8]) << 8 | reply[9];
  return code;
}

std::uint32_t DecodeStatusShort(std::span<const std::uint8_t> reply) {
  if (reply.size() < 6 || 3u + reply[2] > reply.size()) return kStatusOffline;
  if (reply.size() >= 7 && reply[4] == 0xF0 && reply[5] == 0x73 && reply[6] == 0x01) {
    // The event's value is the last byte that the count covers: with a count of 9 that is byte 11
    // of a 12-byte reply. The length test above keeps the index in range.
    switch (reply[2u + reply[2]]) {
      case 1: return kStatusOutOfPaper;
      case 2: return kStatusPaperJam;
      case 3: return kStatusDoorOpen;
      default: return kStatusOffline;
    }
  }
  if (reply[3] == 0x41 && reply[4] == 0xFF && reply[5] == 0x01) return kStatusReady;
  return kStatusOffline;
}

std::uint32_t FCReadStatus(const FCJobContext& context, OVERLAPPED* overlapped, std::uint32_t* accepted) {
  if (accepted) *accepted = 0;
  const Reply r = ReadReply(context, overlapped, kAnnouncedStatusTimeout);
  // Separates silence from a reply that cannot be understood: the first gives 258, the second 0,
  // and FCWriteDevice shows a different box for each.
  if (r.length == 0) return kStatusNoResponse;
  return DecodeStatus(r.view(), accepted);
}

std::uint32_t FCReadStatusShort(const FCJobContext& context, OVERLAPPED* overlapped) {
  const Reply r = ReadReply(context, overlapped, kStatusTimeout);
  if (r.length == 0) return kStatusNoResponse;
  return DecodeStatusShort(r.view());
}

// Loads the DLL for this one box. The 0 returned without it is not IDCANCEL, so FCWriteDevice then
// goes on as after a retry.
int FCShowMessageBox(int kind) {
  StatusDll dll;
  if (!dll) {
    MessageBoxA(nullptr, "Can't load Pravik.dll!!", "Test", MB_OK);
    return 0;
  }
  auto show = dll.Bind<ShowMsgBoxFn>("ShowMsgBox");
  return show ? show(kind) : 0;
}

int FCWaitForPaper(FCJobContext& context, OVERLAPPED* overlapped) {
  CancelBoth(context);
  // Stays loaded for the whole wait, since the dialog's code lives in it.
  StatusDll dll;
  if (!dll) {
    MessageBoxA(nullptr, "hInstPravik == NULL", "Test", MB_OK);
    return 0;
  }
  auto showDialog = dll.Bind<ShowMsgDlgFn>("ShowMsgDlg");
  auto deleteDialog = dll.Bind<DeleteMsgDlgFn>("DeleteMsgDlg");
  HWND button{};
  if (showDialog) {
    button = showDialog(kOutOfPaper);
  } else {
    MessageBoxA(nullptr, "ShowMsgDialog == NULL", "Test", MB_OK);
  }

  // A loop that runs out of rounds leaves this at 1 unless an unexpected reply came. The caller
  // then repeats the write, and a device that reports out of paper again starts a new wait.
  int result = 1;
  if (context.ioMode == kIoModeAnnounced) {
    // Other known answers, such as an open door, keep the loop going without being counted; Cancel
    // Print or a change of status ends it.
    for (int outOfPaper = 0; outOfPaper < kOutOfPaperAnswers;) {
      FCSendStatusQuery(context, overlapped);
      const std::uint32_t code = FCReadStatus(context, overlapped, nullptr);
      if (code == kStatusNoResponse) {
        FCShowMessageBox(kNoResponse);
        result = 0;
        break;
      }
      if (code == kStatusOutOfPaper) ++outOfPaper;
      if (code == kStatusReady || code == kStatusReadyBusy) {
        result = 1;
        break;
      }
      if (code == kStatusOffline) {
        result = 0;
        break;
      }
      Sleep(kStatusQueryPause);
      if (CancelClicked(button)) {
        result = 0;
        break;
      }
    }
  } else {
    for (int round = 0; round < kPaperPollRounds; ++round) {
      if (CancelClicked(button)) {
        result = 0;
        break;
      }
      const Reply r = ReadReply(context, overlapped, kPaperPollTimeout);
      if (r.length == sizeof kReadyEventPacket &&
          std::memcmp(r.bytes.data(), kReadyEventPacket, sizeof kReadyEventPacket) == 0) {
        result = 1;
        break;
      }
      // Any other reply marks the wait as failed but does not end it; a ready event in a later
      // round still sets 1.
      if (r.length > 0) result = 0;
    }
  }

  // Runs before dll goes out of scope and unloads the code behind the dialog.
  if (deleteDialog) deleteDialog();
  return result;
}

// Works in a loop that either returns or starts over at offset, the point the device has reached.
// A sink or debug file replaces the device altogether.
bool FCWriteDevice(FCJobContext& context, std::span<const std::uint8_t> bytes) {
  FCPageState* page = context.pageState;
  if (page && page->engine && page->engine->sink) return page->engine->sink(bytes);

  ManualEvent event;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu));
  std::uint32_t offset = 0;
  for (;;) {
    if (HandleSet(context.debugHandle)) return WriteDebugFile(context.debugHandle, bytes);
    if (context.writeHandle == INVALID_HANDLE_VALUE) {
      FCShowMessageBox(kPrinterNotReady);
      return false;
    }
    // GiveUp leaves the handle at 0, so after one failure the rest of the job fails here without
    // another box. In port mode too the handle must be set, although the transfers do not use it.
    if (!context.writeHandle) return false;

    const std::uint16_t mode = context.ioMode;
    if (mode != kIoModeAnnounced && mode != kIoModePipes && mode != kIoModePort) return GiveUp(context);
    DWORD timeout = kWriteTimeout;
    if (mode == kIoModeAnnounced) {
      // Each attempt announces just what is left, so a retry after 2000 of 5000 bytes announces
      // 3000.
      FCSendAnnounce(context, &overlapped, length - offset);
      timeout = kAnnouncedWriteTimeout;
    }
    DWORD written = 0;
    const bool done = FCWritePort(context, bytes.data() + offset, length - offset, &written, &overlapped, timeout);
    if (done && written == length - offset) return true;
    // For the pipes and the port a short write simply goes on behind what was moved. With
    // announced writes the device's status decides instead.
    if (done && written > 0 && mode != kIoModeAnnounced) {
      offset += written;  // a short write: the rest follows
      continue;
    }

    if (mode != kIoModeAnnounced) {
      if (mode == kIoModePipes) CancelIo(context.writeHandle);
      switch (FCReadStatusShort(context, &overlapped)) {
        case kStatusOffline:
          FCShowMessageBox(kPrinterOffline);
          return GiveUp(context);
        case kStatusPaperJam:
          FCShowMessageBox(kPaperJam);
          return GiveUp(context);
        case kStatusOutOfPaper:
          if (!FCWaitForPaper(context, &overlapped)) return GiveUp(context);
          continue;  // the refused write again: the device kept none of it
        case kStatusDoorOpen:
          // Every answer but Cancel repeats the write from the same offset.
          if (FCShowMessageBox(kDoorOpen) == IDCANCEL) return GiveUp(context);
          continue;
        default:
          return GiveUp(context);
      }
    }

    CancelIo(context.writeHandle);
    std::uint32_t accepted = 0;
    const std::uint32_t code = FCReadStatus(context, &overlapped, &accepted);
    switch (code) {
      case kStatusNoResponse:
        FCShowMessageBox(kNoResponse);
        return GiveUp(context);
      // With length 5000, offset 1000 and 1500 accepted, writing resumes at 2500.
      case kStatusOutOfPaper:
        if (!FCWaitForPaper(context, &overlapped)) {
          // Must come before GiveUp, which closes the handles the reset is sent through.
          FCSendReset(context, &overlapped);
          return GiveUp(context);
        }
        // Resume behind what the device took of this write; the status
        // query's answer is read, so that no stray reply is left for the
        // next status read.
        offset = std::min(length, offset + accepted);
        FCSendStatusQuery(context, &overlapped);
        FCReadStatus(context, &overlapped, nullptr);
        // The device took the whole write before the paper ran out; going round again would
        // announce and write 0 bytes.
        if (offset == length) return true;
        continue;
      case kStatusFatal:
        FCShowMessageBox(kCatastrophicError);
        return GiveUp(context);
      case kStatusPaperJam:
        FCShowMessageBox(kPaperJam);
        FCSendReset(context, &overlapped);
        return GiveUp(context);
      case kStatusOffline:
        FCShowMessageBox(kPrinterOffline);
        return GiveUp(context);
      // The count of a write that did not succeed is ignored and its data is sent again. After a
      // successful 2000 of 5000 bytes, only 3000 follow.
      case kStatusReady:
      case kStatusReadyBusy:
        // Again from where the device is: the bytes the transport moved
        // were taken.
        offset = std::min(length, offset + static_cast<std::uint32_t>(done ? written : 0));
        continue;
      case kStatusDoorOpen:
      case kStatusDeviceInUse:
        if (FCShowMessageBox(code == kStatusDoorOpen ? kDoorOpen : kDeviceInUse) == IDCANCEL) {
          FCSendReset(context, &overlapped);
          return GiveUp(context);
        }
        continue;
      // Covers the cartridge codes as well: they end the job without a box from here.
      default:
        return GiveUp(context);
    }
  }
}

}  // namespace mfp::vemodpp
