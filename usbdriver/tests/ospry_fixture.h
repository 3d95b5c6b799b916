// A machine with the driver installed, an in-process kernel host and the
// simulated device plugged in; every test ends with the host's checks (no
// rule broken, no pool, IRP or MDL left).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/usb_face.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/testing/machine_fixture.h"
#include "platform/wdm/host.h"
#include "usbdriver/ospry.h"

namespace ospry::testing {

// Gives each test a fresh simulated machine: SetUp installs the driver file and starts the host, a
// test plugs a device face and talks to it through Win32 handles, and TearDown stops the host and
// counts what is left. Plug or PlugFace must come first, because the links, the faults and the URB
// log hang on the id they store. Links are read from the registry rather than built, then Open
// turns them into handles that TearDown closes. Requests run either whole (Write, Read) or in two
// halves (StartWrite or StartRead, then Finish), so that a test can act while one is in flight.
inline constexpr char kDriverPath[] = "C:\\WINNT\\system32\\drivers\\2kscan.sy_";

// An overlapped request's OVERLAPPED and event.
struct Io {
  OVERLAPPED ov{};
  // Manual reset, so the event stays signalled after a test has waited on it; with an auto-reset
  // event that wait would use the signal up, and a later GetOverlappedResult could block.
  Io() { ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr); }
  ~Io() { CloseHandle(ov.hEvent); }
  // The I/O manager writes to this very OVERLAPPED while the request runs, so the object must stay
  // where it is until the request ends; a copy would also close the event twice.
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
  // Internal holds the request's NTSTATUS in a pointer-sized field; the casts keep its low 32 bits
  // and restore the sign, so that the comparison works in 64-bit builds too.
  bool pending() const { return static_cast<NTSTATUS>(static_cast<ULONG>(ov.Internal)) == STATUS_PENDING; }
};

// The member order matters: Write and Read fill this by position, as {ok, bytes, error}. error is
// 0 when ok is true.
struct Outcome {
  bool ok = false;
  DWORD bytes = 0;
  DWORD error = 0;
};

class OspryTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    mfp::wdm::ClearViolations();
    machine_.Install(mfp::testing::BinDir() / "2kscan.sy_", kDriverPath);
    host_ = &mfp::wdm::KernelHost::StartInProcess();
  }

  // Handles are closed while the host still runs, since an open file holds its device object. The
  // counts come after the host has stopped, when a block still alive is a leak and not work in
  // progress.
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    handles_.clear();
    mfp::wdm::KernelHost::StopInProcess();
    mfp::wdm::ClearAllocationFaults();
    EXPECT_EQ(mfp::wdm::Violations(), std::vector<std::string>{});
    auto live = mfp::wdm::LiveObjects(kPoolTag);
    EXPECT_EQ(live.poolBlocks, 0) << "pool blocks tagged \"Wdm \" left";
    EXPECT_EQ(mfp::wdm::LiveObjects(mfp::wdm::PoolTag("USBD")).poolBlocks, 0);
    // The system's own blocks: link names handed to the driver, device
    // extensions (freed with their device object once nothing holds it).
    EXPECT_EQ(mfp::wdm::LiveObjects(0).poolBlocks, 0) << "link names or device objects left";
    EXPECT_EQ(live.irps, 0) << "IRPs left";
    EXPECT_EQ(live.mdls, 0) << "MDLs left";
    EXPECT_EQ(live.workItems, 0) << "work items left";
  }

  // Plugs a device; its intake answers as given (echo by default).
  int Plug(mfp::device::UsbFaceOptions options = {}, std::shared_ptr<mfp::device::UsbIntake> intake = nullptr,
           DEVICE_CAPABILITIES caps = {}, bool mayFail = false) {
    if (!intake) intake = std::make_shared<mfp::device::EchoIntake>();
    face_ = std::make_shared<mfp::device::UsbFace>(std::move(options), std::move(intake));
    std::string error;
    mfp::wdm::PlugOptions plug;
    plug.driverPath = kDriverPath;
    plug.capabilities = caps;
    id_ = host_->Plug(face_, plug, &error);
    // A positive id says the device is on the bus, not that its driver started:
    // BadDescriptorsFailTheStart gets an id and then finds "start failed".
    if (!mayFail) {
      EXPECT_GT(id_, 0) << error;
    }
    if (id_ > 0) face_->SetPort(host_->Port(id_));
    return id_;
  }

  // Plugs a face made elsewhere (the simulated printer's).
  void PlugFace(std::shared_ptr<mfp::device::UsbFace> face) {
    face_ = std::move(face);
    std::string error;
    mfp::wdm::PlugOptions plug;
    plug.driverPath = kDriverPath;
    id_ = host_->Plug(face_, plug, &error);
    ASSERT_GT(id_, 0) << error;
    face_->SetPort(host_->Port(id_));
  }

  // The first device stands for the one under test, so a test keeps one plugged at a time. With
  // none plugged the result is a default DeviceStatus.
  mfp::wdm::DeviceStatus Status() {
    auto all = host_->Status();
    return all.empty() ? mfp::wdm::DeviceStatus{} : all.front();
  }

  // The device's own link ("\\?\USB#VID_...#{4798...}"), from the registry.
  std::string OwnLink() { return LinkUnder(ospry::kPipeDeviceInterface); }
  std::string AliasLink() { return LinkUnder(mfp::wdm::kUsbPrintClass); }
  std::string LinkUnder(const GUID& guid);
  // Gives 1 for a published link, 0 for one withdrawn, and 0xFFFFFFFF when the keys or the value
  // are missing.
  DWORD Linked(const GUID& guid);

  // CreateFile on a link plus a name; INVALID_HANDLE_VALUE on failure, the
  // error in *error. Handles are closed at the end of the test.
  HANDLE Open(const std::string& path, DWORD* error = nullptr, bool overlapped = true) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL : 0, HANDLE{});
    // The error is read straight after CreateFileA, before another call can change it, and set to
    // 0 on success.
    if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  HANDLE Pipe(int n) { return Open(OwnLink() + (n == 0 ? "\\PIPE00" : "\\PIPE01")); }
  void Close(HANDLE h) {
    // Taken off the list first, or TearDown would close the same handle a second time.
    std::erase(handles_, h);
    EXPECT_TRUE(CloseHandle(h));
  }

  // Starts an overlapped request, which must pend.
  void StartWrite(HANDLE h, const void* data, DWORD n, Io& io) {
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(h, data, n, &done, &io.ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  void StartRead(HANDLE h, void* data, DWORD n, Io& io) {
    DWORD done = 0;
    EXPECT_FALSE(ReadFile(h, data, n, &done, &io.ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  // Waits without a time limit: a request that nothing completes hangs the test here, so release,
  // cancel or answer it first.
  Outcome Finish(HANDLE h, Io& io) {
    Outcome o;
    o.ok = GetOverlappedResult(h, &io.ov, &o.bytes, TRUE) != FALSE;
    o.error = o.ok ? 0 : GetLastError();
    return o;
  }
  // A whole request: started, then waited for (or failed at once).
  Outcome Write(HANDLE h, const void* data, DWORD n) {
    Io io;
    DWORD done = 0;
    if (WriteFile(h, data, n, &done, &io.ov)) return {true, done, 0};
    // A refusal at once never reaches Finish, as there is no pending request to wait for.
    if (GetLastError() != ERROR_IO_PENDING) return {false, done, GetLastError()};
    return Finish(h, io);
  }
  Outcome Read(HANDLE h, void* data, DWORD n) {
    Io io;
    DWORD done = 0;
    if (ReadFile(h, data, n, &done, &io.ov)) return {true, done, 0};
    if (GetLastError() != ERROR_IO_PENDING) return {false, done, GetLastError()};
    return Finish(h, io);
  }

  void Hold(bool on) {
    // The current faults are read, changed and written back, so that others a test has set stay in
    // force.
    auto f = host_->Faults(id_);
    f.holdCompletions = on;
    host_->SetFaults(id_, f);
  }
  std::vector<mfp::wdm::KernelHost::UrbRecord> BulkLog() {
    std::vector<mfp::wdm::KernelHost::UrbRecord> out;
    for (auto& r : host_->UrbLog(id_)) {
      // Descriptor reads and other requests are left out, so a test can count stages by comparing
      // the size before and after a transfer.
      if (r.function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) out.push_back(r);
    }
    return out;
  }

  mfp::wdm::KernelHost* host_ = nullptr;
  std::shared_ptr<mfp::device::UsbFace> face_;
  int id_ = 0;
  std::vector<HANDLE> handles_;
};

// Looks at the first subkey (index 0) of the interface class and reads SymbolicLink below its "#"
// key. When a key or the value is missing the result is empty, and opening a name built on it then
// fails.
inline std::string OspryTest::LinkUnder(const GUID& guid) {
  std::string classKey = "System\\CurrentControlSet\\Control\\DeviceClasses\\" + mfp::wdm::GuidText(guid);
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
  char name[512];
  DWORD size = sizeof name;
  std::string link;
  if (RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    HKEY hash;
    if (RegOpenKeyExA(k, (std::string(name) + "\\#").c_str(), 0, KEY_READ, &hash) == ERROR_SUCCESS) {
      char value[512];
      DWORD bytes = sizeof value;
      DWORD type = 0;
      if (RegQueryValueExA(hash, "SymbolicLink", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) ==
          ERROR_SUCCESS) {
        link = value;
      }
      RegCloseKey(hash);
    }
  }
  RegCloseKey(k);
  return link;
}

inline DWORD OspryTest::Linked(const GUID& guid) {
  std::string classKey = "System\\CurrentControlSet\\Control\\DeviceClasses\\" + mfp::wdm::GuidText(guid);
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFF;
  char name[512];
  DWORD size = sizeof name;
  DWORD linked = 0xFFFFFFFF;
  if (RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    HKEY control;
    if (RegOpenKeyExA(k, (std::string(name) + "\\#\\Control").c_str(), 0, KEY_READ, &control) == ERROR_SUCCESS) {
      DWORD bytes = sizeof linked;
      // The result needs no check: a query that fails leaves linked at 0xFFFFFFFF.
      RegQueryValueExA(control, "Linked", nullptr, nullptr, reinterpret_cast<BYTE*>(&linked), &bytes);
      RegCloseKey(control);
    }
  }
  RegCloseKey(k);
  return linked;
}

}  // namespace ospry::testing
