// The underlying USB port monitor (see usb_port_monitor.h).
#include "platform/spooler/usb_port_monitor.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/wdm/remote.h"

namespace mfp::platform {
namespace {

constexpr const char16_t* kPrintClassKey =
    u"System\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
constexpr const char16_t* kPortNumberValue = u"Port Number";
constexpr DWORD kDefaultWriteTimeout = 8000;
constexpr DWORD kDefaultReadTimeout = 5000;

// "USBnnn" in any letter case, nnn from 001: the number, else 0.
DWORD PortNumberOf(const char16_t* name) {
  if (!name) return 0;
  std::u16string n(name);
  if (n.size() != 6) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::towupper(static_cast<wint_t>(n[i])) != static_cast<wint_t>(u"USB"[i])) return 0;
  DWORD number = 0;
  for (int i = 3; i < 6; ++i) {
    if (n[i] < u'0' || n[i] > u'9') return 0;
    number = number * 10 + static_cast<DWORD>(n[i] - u'0');
  }
  return number;
}

std::optional<DWORD> DwordValue(HKEY key, const char16_t* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

std::u16string StringValue(HKEY key, const char16_t* name) {
  char16_t buffer[600]{};
  DWORD type = 0, size = sizeof buffer - sizeof(char16_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::u16string(buffer, std::char_traits<char16_t>::length(buffer));
}

struct Interface {
  std::u16string subKey;
  std::u16string link;
  bool linked = false;
  DWORD port = 0;  // 0: none given yet
};

// The interfaces of the USB printing class, in enumeration order.
std::vector<Interface> Interfaces() {
  std::vector<Interface> all;
  RegistryKey root(HKEY_LOCAL_MACHINE, kPrintClassKey);
  if (!root) return all;
  for (DWORD i = 0;; ++i) {
    char16_t name[300];
    DWORD size = 300;
    if (RegEnumKeyExW(root.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Interface itf;
    itf.subKey = std::u16string(kPrintClassKey) + u"\\" + std::u16string(name, size);
    RegistryKey control(HKEY_LOCAL_MACHINE, (itf.subKey + u"\\#\\Control").c_str());
    itf.linked = control && DwordValue(control.get(), u"Linked").value_or(0) == 1;
    RegistryKey hash(HKEY_LOCAL_MACHINE, (itf.subKey + u"\\#").c_str());
    if (hash) itf.link = StringValue(hash.get(), u"SymbolicLink");
    RegistryKey parameters(HKEY_LOCAL_MACHINE, (itf.subKey + u"\\#\\Device Parameters").c_str());
    if (parameters) itf.port = DwordValue(parameters.get(), kPortNumberValue).value_or(0);
    all.push_back(std::move(itf));
  }
  return all;
}

// Gives every linked interface without a port number the next free one.
void NumberPorts(std::vector<Interface>& all) {
  DWORD next = 1;
  for (const Interface& i : all) next = std::max(next, i.port + 1);
  for (Interface& i : all) {
    if (i.port || !i.linked || i.link.empty()) continue;
    HKEY key{};
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (i.subKey + u"\\#\\Device Parameters").c_str(), 0, nullptr, 0,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      continue;
    DWORD value = next;
    if (RegSetValueExW(key, kPortNumberValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
        ERROR_SUCCESS)
      i.port = next++;
    RegCloseKey(key);
  }
}

}  // namespace

std::u16string UsbPortLink(DWORD number) {
  std::vector<Interface> all = Interfaces();
  NumberPorts(all);
  for (const Interface& i : all)
    if (i.port == number && i.linked) return i.link;
  return {};
}

namespace {

class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Why each port's device went away during its document, by port number.
std::mutex g_lossLock;
std::map<DWORD, std::u16string> g_losses;

class Port final : public KernelObject {
 public:
  explicit Port(DWORD number) : KernelObject(ObjectKind::Other), number_(number) {
    timeouts_.ReadTotalTimeoutConstant = kDefaultReadTimeout;
    timeouts_.WriteTotalTimeoutConstant = kDefaultWriteTimeout;
  }
  ~Port() override { CloseDevice(); }

  // Opens the device for a document: always a fresh handle, so that a
  // device pulled out and plugged in again since the last document (whose
  // old handle only fails) is the one written to.
  bool OpenDevice() {
    std::lock_guard lock(lock_);
    CloseDeviceLocked();
    {
      std::lock_guard loss(g_lossLock);
      g_losses.erase(number_);
    }
    hostsEnded_ = wdm::KernelHostsEnded();
    std::u16string link = UsbPortLink(number_);
    if (link.empty()) {
      SetError(ERROR_DEVICE_NOT_CONNECTED);
      return false;
    }
    HANDLE h = CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    device_ = h;
    gone_ = false;
    return true;
  }
  void CloseDevice() {
    std::lock_guard lock(lock_);
    CloseDeviceLocked();
  }
  void SetTimeouts(const COMMTIMEOUTS& t) {
    std::lock_guard lock(lock_);
    timeouts_ = t;
  }

  // One overlapped request within its time-out. True with the bytes moved
  // (at least one, or the request done); false with 0 and the last error.
  bool Transfer(bool write, LPBYTE buffer, DWORD size, LPDWORD moved) {
    HANDLE device;
    DWORD timeout;
    std::uint64_t hostsEnded;
    {
      std::lock_guard lock(lock_);
      device = device_;
      hostsEnded = hostsEnded_;
      const COMMTIMEOUTS& t = timeouts_;
      const unsigned long long total =
          write ? t.WriteTotalTimeoutConstant + static_cast<unsigned long long>(t.WriteTotalTimeoutMultiplier) * size
                : t.ReadTotalTimeoutConstant + static_cast<unsigned long long>(t.ReadTotalTimeoutMultiplier) * size;
      timeout = total == 0 ? INFINITE : static_cast<DWORD>(std::min<unsigned long long>(total, INFINITE - 1));
    }
    if (moved) *moved = 0;
    if (!device || device == INVALID_HANDLE_VALUE) {
      SetError(ERROR_DEVICE_NOT_CONNECTED);
      return false;
    }
    Event event;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD done = 0;
    BOOL ok = write ? WriteFile(device, buffer, size, &done, &ov) : ReadFile(device, buffer, size, &done, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(event.get(), timeout) != WAIT_OBJECT_0) CancelIo(device);
      ok = GetOverlappedResult(device, &ov, &done, TRUE);
      if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) {
        if (moved) *moved = done;
        if (done) return true;
        SetError(ERROR_TIMEOUT);
        return false;
      }
    }
    if (!ok) {
      const DWORD error = GetLastError();
      if (error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_INVALID_HANDLE) {
        std::lock_guard lock(lock_);
        gone_ = true;
      }
      // A device that went away (a removed device's requests are refused
      // as a deleted file's are) is named for the document's reason.
      if (error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_ACCESS_DENIED) {
        std::lock_guard loss(g_lossLock);
        g_losses.try_emplace(
            number_, wdm::KernelHostsEnded() != hostsEnded ? u"the kernel host ended" : u"the printer was unplugged");
      }
      SetError(error);
      return false;
    }
    if (moved) *moved = done;
    return true;
  }

 private:
  void CloseDeviceLocked() {
    if (device_ && device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    device_ = {};
  }

  std::mutex lock_;
  DWORD number_;
  HANDLE device_{};
  bool gone_ = false;
  COMMTIMEOUTS timeouts_{};
  std::uint64_t hostsEnded_ = 0;  // as the document started
};

}  // namespace

std::u16string UsbPortLoss(std::u16string_view port) {
  const DWORD number = PortNumberOf(std::u16string(port).c_str());
  std::lock_guard lock(g_lossLock);
  const auto it = g_losses.find(number);
  return it == g_losses.end() ? std::u16string() : it->second;
}

namespace {

std::shared_ptr<Port> PortOf(HANDLE port) { return Resolve<Port>(port, ObjectKind::Other); }

BOOL WINAPI OpenUsbPort(LPWSTR name, PHANDLE handle) {
  if (!handle) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *handle = {};
  const DWORD number = PortNumberOf(name);
  if (!number) {
    SetError(ERROR_INVALID_NAME);
    return FALSE;
  }
  // The device is opened for each document, at StartDocPort.
  auto port = std::make_shared<Port>(number);
  *handle = HANDLE(HandleTable::Get().Insert(port));
  return TRUE;
}

BOOL WINAPI StartUsbDocPort(HANDLE handle, LPWSTR, DWORD jobId, DWORD, LPBYTE) {
  auto port = PortOf(handle);
  if (!port) return FALSE;
  // The device readied as the job's command asked, now that its turn has
  // come (a device that is not there fails the open below).
  const std::string setup = spooler::DeviceSetupOfJob(jobId);
  for (std::size_t at = 0; at < setup.size();) {
    const std::size_t end = std::min(setup.find('\n', at), setup.size());
    std::string text;
    if (end > at) wdm::KernelHostControl(setup.substr(at, end - at), &text);
    at = end + 1;
  }
  return port->OpenDevice() ? TRUE : FALSE;
}

// WritePort and ReadPort: the count zeroed first, a buffer asked of any
// transfer that moves bytes.
BOOL TransferOnPort(HANDLE handle, bool write, LPBYTE buffer, DWORD size, LPDWORD moved) {
  if (moved) *moved = 0;
  auto port = PortOf(handle);
  if (!port) return FALSE;
  if (!buffer && size) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return port->Transfer(write, buffer, size, moved) ? TRUE : FALSE;
}

BOOL WINAPI WriteUsbPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
  return TransferOnPort(handle, true, buffer, size, written);
}

BOOL WINAPI ReadUsbPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
  return TransferOnPort(handle, false, buffer, size, read);
}

BOOL WINAPI EndUsbDocPort(HANDLE handle) {
  auto port = PortOf(handle);
  if (!port) return FALSE;
  port->CloseDevice();
  return TRUE;
}

BOOL WINAPI CloseUsbPort(HANDLE handle) {
  auto port = PortOf(handle);
  if (!port) return FALSE;
  HandleTable::Get().Remove(handle.value);
  port->CloseDevice();
  return TRUE;
}

BOOL WINAPI SetUsbPortTimeOuts(HANDLE handle, LPCOMMTIMEOUTS timeouts, DWORD) {
  auto port = PortOf(handle);
  if (!port) return FALSE;
  if (!timeouts) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  port->SetTimeouts(*timeouts);
  return TRUE;
}

}  // namespace
}  // namespace mfp::platform

extern "C" MFP_PLATFORM_API LPMONITOR WINAPI UsbPortMonitorTable() {
  using namespace mfp::platform;
  static MONITOR table = [] {
    MONITOR t{};
    t.pfnOpenPort = OpenUsbPort;
    t.pfnStartDocPort = StartUsbDocPort;
    t.pfnWritePort = WriteUsbPort;
    t.pfnReadPort = ReadUsbPort;
    t.pfnEndDocPort = EndUsbDocPort;
    t.pfnClosePort = CloseUsbPort;
    t.pfnSetPortTimeOuts = SetUsbPortTimeOuts;
    return t;
  }();
  return &table;
}
