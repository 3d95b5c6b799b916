// The device link of the print monitor: it finds the device among the
// interfaces of the USB printing class, opens its link, moves bytes to and
// from it with time-outs (directly on the link's handles, or through the
// port monitor below the monitor), takes the machine-wide device lock of
// vantil.dll around device work and holds the busy marker in the temporary
// folder for the length of a job or a maintenance call.
//
// The link state is one per process, shared by the job engine, the
// maintenance functions and the copy functions; the cartridge dialogs run
// the maintenance functions inside a job, so the lock binding is counted
// and the route is saved and restored around them (SavedRoute).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/wintypes.h"
#include "platform/spooler/winspool.h"

namespace mfp::monitor {

// The device model of the link found last (`DeviceModel`).
enum DeviceModel : int { kModelNone = 0, kModelK880 = 1, kModelK770 = 2, kModelEngine = 3 };

// The routes of the device transfers (`DirectIo`).
enum DirectIoRoute : int { kRoutePortMonitor = 0, kRouteDirect = 1 };

// The port monitor's time-outs while a job holds the port.
inline constexpr DWORD kPortReadTimeout = 5000;
inline constexpr DWORD kPortWriteTimeout = 8000;
// The pause between two looks at a device that is not ready yet.
inline constexpr DWORD kReadyPollPause = 500;

// Whether h is an open handle: neither null nor INVALID_HANDLE_VALUE.
inline bool IsHandle(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != HANDLE{}; }

struct LinkState {
  int directIo = kRoutePortMonitor;
  int deviceModel = kModelNone;
  // A copy job or a copier document holds the device: the transactions
  // neither take nor release the device lock.
  int deviceHeld = 0;
  MONITOR portMonitorTable{};
  bool havePortMonitor = false;
  HANDLE portHandle = INVALID_HANDLE_VALUE;
};
LinkState& Link();

// What the cartridge dialogs may change under a job, put back afterwards.
class SavedRoute {
 public:
  SavedRoute() : directIo_(Link().directIo), model_(Link().deviceModel) {}
  ~SavedRoute() {
    Link().directIo = directIo_;
    Link().deviceModel = model_;
  }
  SavedRoute(const SavedRoute&) = delete;
  SavedRoute& operator=(const SavedRoute&) = delete;

 private:
  int directIo_;
  int model_;
};

// 1 Windows 95, 2 NT 4, 3 Windows 98, 4 Me, 5 NT 5 (2000, XP), else 0.
int GetOsClass();

// The 25-character link prefix ("\\?\usb#vid_vvvv&pid_pppp") of a model.
std::u16string HardwareIdOf(int model);

// The symbolic link of the last linked interface of a supported device under
// the USB printing class; sets Link().deviceModel. False when none.
bool FindPrinterDevice(std::u16string* link);

// Opens the device's link for overlapped reading and writing (DirectIo := 1);
// INVALID_HANDLE_VALUE when no device is linked or it cannot be opened. The
// pipe name says which handle it is meant as; the link is opened as it is.
HANDLE OpenDevicePipe(const char16_t* pipeName);

// One overlapped transfer with a time-out on the overlapped's event: FALSE
// on an error or a time-out (the request is cancelled then). The read
// zero-fills the buffer first.
BOOL ReadWithTimeout(HANDLE handle, void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped, DWORD ms);
BOOL WriteWithTimeout(HANDLE handle, const void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped, DWORD ms);

// The routed transfers: the handle directly (DirectIo 1) or the port
// monitor's ReadPort/WritePort, which apply their own time-outs (DirectIo 0).
BOOL DevRead(HANDLE handle, void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped, DWORD ms);
BOOL DevWrite(HANDLE handle, const void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped, DWORD ms);

// An overlapped with its own manual-reset event, closed with it, for the
// transfers above.
class Overlapped {
 public:
  Overlapped();
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  OVERLAPPED* get() { return &o_; }

 private:
  OVERLAPPED o_{};
};

// The device lock library <system>\vantil.dll, counted: every successful
// Load is matched by one Free, and the binding lasts until the last Free.
// A missing library shows the box "<path> isn't exist!".
bool LoadDeviceLock();
void FreeDeviceLock();
// RqstRes(30) == 1; false without a loaded library.
bool AcquireDevice();
// RlsRes; true without a loaded library.
bool ReleaseDevice();

// The device lock for a stretch of device work, unless the device is held
// (then nothing is taken or released).
class DeviceLockScope {
 public:
  DeviceLockScope() : held_(Link().deviceHeld != 0), ok_(held_ || AcquireDevice()) {}
  ~DeviceLockScope() {
    if (ok_ && !held_) ReleaseDevice();
  }
  DeviceLockScope(const DeviceLockScope&) = delete;
  DeviceLockScope& operator=(const DeviceLockScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool held_;
  bool ok_;
};

// The busy marker "~AAK770~.tmp" in the temporary folder, opened without
// sharing: false while anyone holds it (this process too).
bool CreateLockFile();
// Closes and deletes the marker when this process holds it; otherwise does
// nothing, so another holder's marker is never deleted.
void DeleteLockFile();
bool MarkerHeld();

// True when another job of the printer is printing, or the printer handle is
// not valid.
bool IsPrinterBusy(HANDLE printer, DWORD ownJobId);

}  // namespace mfp::monitor
