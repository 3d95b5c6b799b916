// The kernel host: the I/O, plug-and-play and power managers of the wdm
// area, the drivers they load, the simulated USB bus and the devices plugged
// into it, and the device links that CreateFile opens.
//
// A process has at most one kernel host. Unit tests run one in their own
// process (KernelHost::StartInProcess); otherwise CreateFile on a device
// link reaches the machine's kernel host process through its socket (see
// platform/wdm/remote.h), which runs the same host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wdm/wdm.h"

namespace mfp::wdm {

// ---- The device side of the simulated bus ----
// What a simulated USB device offers the bus: its descriptors and its bulk
// endpoints. The bus calls these with its own lock held, on any thread; an
// implementation must not call back into the bus from them.
class UsbFunction {
 public:
  virtual ~UsbFunction() = default;
  // The 18-byte device descriptor and the whole configuration descriptor
  // (interfaces, endpoints, class descriptors), as the device reports them;
  // they may be malformed on purpose.
  virtual std::vector<std::uint8_t> DeviceDescriptor() = 0;
  virtual std::vector<std::uint8_t> ConfigurationDescriptor() = 0;
  virtual std::string SerialNumber() = 0;

  struct OutResult {
    bool stalled = false;
    // The device cannot take data now (it answers NAK): the transfer waits,
    // and transfers after it on the pipe wait behind it, until the device
    // says it is ready again (UsbPort::OutReady); then it is offered again.
    bool waiting = false;
    std::size_t accepted = 0;  // fewer than offered: a short transfer
  };
  // A bulk OUT transfer to an endpoint (address without the direction bit).
  virtual OutResult BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) = 0;

  struct InResult {
    bool stalled = false;
    bool ready = false;       // false: no data yet, the transfer waits
    std::size_t length = 0;   // bytes written into the buffer
  };
  // A bulk IN transfer from an endpoint (address with the direction bit):
  // copies at most buffer.size() bytes of the next reply.
  virtual InResult BulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer) = 0;
  // A pipe reset clears the endpoint's stall.
  virtual void ResetEndpoint(std::uint8_t endpoint) { (void)endpoint; }
  // The host set the device's power state (D0 working, D1 to D3 asleep).
  virtual void PowerChanged(DEVICE_POWER_STATE state) { (void)state; }
  // The device is off the bus: its UsbPort is no longer there.
  virtual void Unplugged() {}
};

// The bus's handle on a plugged device, given to the device so that data it
// produces on its own (not in answer to an OUT transfer) reaches waiting IN
// transfers. Must not be called from inside a UsbFunction call.
class UsbPort {
 public:
  virtual ~UsbPort() = default;
  virtual void InDataReady() = 0;
  // The device can take OUT data again: transfers that wait on a NAK are
  // offered again.
  virtual void OutReady() = 0;
};

// Test controls of the bus for one device.
struct BusFaults {
  bool holdCompletions = false;       // finished transfers wait for ReleaseHeld
  bool asyncCompletion = false;       // completions run on the DPC thread, not inline
  long unplugAfterTransfers = -1;     // the Nth next bulk transfer never ends: the device is pulled out
  std::uint16_t failUrbFunction = 0;  // with failUrbCount > 0: the Nth next URB of that function fails
  long failUrbCount = 0;
  NTSTATUS startStatus = STATUS_SUCCESS;  // how the bus answers IRP_MN_START_DEVICE
  ULONG portStatus = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
};

// ---- Allocation faults ----
enum class FaultSite { Pool, Irp, Mdl, IoctlRequest, ConfigRequest, WorkItem, kCount };
// The nth next allocation at that site fails (1 = the next one), once.
MFP_PLATFORM_API void FailAllocation(FaultSite site, long nth);
MFP_PLATFORM_API void ClearAllocationFaults();
// Whether a fault set for the site has not been reached yet.
MFP_PLATFORM_API bool AllocationFaultPending(FaultSite site);

// ---- Checkers ----
// Rule breaks seen by the host: a wait at DISPATCH_LEVEL, IoCancelIrp under
// a spin lock, a double completion, a power IRP without PoStartNextPowerIrp,
// a recursive spin lock, a request completed with STATUS_PENDING.
MFP_PLATFORM_API std::vector<std::string> Violations();
MFP_PLATFORM_API void ClearViolations();
struct Leaks {
  long poolBlocks = 0;  // blocks of the given tag still allocated
  long irps = 0;
  long mdls = 0;
  long workItems = 0;
};
MFP_PLATFORM_API Leaks LiveObjects(ULONG poolTag);
constexpr ULONG PoolTag(const char (&t)[5]) {
  return static_cast<ULONG>(static_cast<unsigned char>(t[0])) | static_cast<ULONG>(static_cast<unsigned char>(t[1])) << 8 |
         static_cast<ULONG>(static_cast<unsigned char>(t[2])) << 16 | static_cast<ULONG>(static_cast<unsigned char>(t[3])) << 24;
}

// ---- The host ----
struct PlugOptions {
  // The driver file (a Windows path under the machine root). Empty: bound by
  // hardware id through the INF files in <Windows>\Inf.
  std::string driverPath;
  DEVICE_CAPABILITIES capabilities{};  // zero Size: the bus's defaults
};

struct DeviceStatus {
  int id = 0;
  std::string hardwareId;  // USB\VID_vvvv&PID_pppp
  std::string serial;
  std::string driver;      // the loaded driver file, or "" when none bound
  std::string stack;       // "started", "stopped", "removed", "no driver", "start failed"
  int devicePower = 0;     // 1..4 = D0..D3, as the bus sees the device
  int systemPower = 1;     // 1 = S0 ... 6 = S5
  std::vector<std::string> links;  // enabled links, with their state
  int openFiles = 0;
  std::vector<std::string> openNames;  // names opened after the link ("\PIPE00", "")
  long transfers = 0;      // bulk transfers seen by the bus
  long pipeResets = 0;
  long portResets = 0;
  BusFaults faults;
};

class MFP_PLATFORM_API KernelHost {
 public:
  // The in-process host of this process, made at the first call; device
  // links opened by CreateFile in this process then resolve here.
  static KernelHost& StartInProcess();
  // The host of this process, or null when none was started.
  static KernelHost* Current();
  // Ends the in-process host: unplugs every device and unloads the drivers.
  static void StopInProcess();

  virtual ~KernelHost() = default;

  // Plugs a device into the bus: a PDO, the driver bound to it by hardware
  // id (or the one named), AddDevice and IRP_MN_START_DEVICE. Returns the
  // device's id (> 0), or 0 with a message when no device could be made.
  // A device without a driver, or whose start failed, stays plugged.
  virtual int Plug(std::shared_ptr<UsbFunction> function, const PlugOptions& options, std::string* error) = 0;
  // Pulls the device out: surprise removal, then removal (orderly: query-
  // remove first, which the driver may refuse).
  virtual NTSTATUS Unplug(int id, bool surprise = true) = 0;
  virtual UsbPort* Port(int id) = 0;

  // Plug-and-play requests to the top of the device's stack, waited for.
  virtual NTSTATUS SendPnp(int id, UCHAR minor) = 0;
  // System power: IRP_MN_SET_POWER for a system state (1 = S0 ... 6 = S5)
  // to every device's stack, waited for.
  virtual NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state) = 0;
  // Arms wait-wake on the device (IRP_MN_WAIT_WAKE from the power policy
  // owner): the driver's answer, STATUS_PENDING when armed.
  virtual NTSTATUS ArmWaitWake(int id) = 0;
  // The device signals wake: an armed wait-wake completes with success.
  virtual void SignalWake(int id) = 0;

  virtual BusFaults Faults(int id) = 0;
  virtual void SetFaults(int id, const BusFaults& faults) = 0;
  // Completes the transfers held while holdCompletions was on.
  virtual void ReleaseHeld(int id) = 0;
  // The URBs the bus received, in order (function and, for bulk transfers,
  // pipe index, length and flags), for tests.
  struct UrbRecord {
    std::uint16_t function = 0;
    int pipe = -1;
    ULONG length = 0;
    ULONG flags = 0;
    std::uintptr_t buffer = 0;
  };
  virtual std::vector<UrbRecord> UrbLog(int id) = 0;

  virtual std::vector<DeviceStatus> Status() = 0;
  // Waits until no completion, DPC or work item of the host is running or
  // queued (tests).
  virtual void Drain() = 0;
};

// The USB printing device-interface class, under which the device's alias
// link is published for the print monitor.
inline constexpr GUID kUsbPrintClass = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
MFP_PLATFORM_API std::string GuidText(const GUID& guid);  // "{xxxxxxxx-...}" in lower case

}  // namespace mfp::wdm
