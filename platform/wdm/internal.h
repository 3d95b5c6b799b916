// Shared inside the wdm area: the host's records behind IRPs and devices,
// the checkers, allocation faults and the host's worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/waits.h"
#include "platform/wdm/host.h"
#include "platform/wdm/wdm.h"

namespace mfp::wdm {

// A rule break seen by the host (see host.h, Violations).
void Violation(std::string text);
// Consumes one allocation at a site: false when a fault says it fails.
bool AllocationAllowedAt(FaultSite site);

// What the host keeps with each IRP, in the same block.
struct IrpRecord {
  // Called when the completion reaches the top of the stack, instead of the
  // default (threaded IRPs: status block, event, free). The owner frees the
  // IRP (or keeps it).
  void (*onTop)(PIRP irp, void* context) = nullptr;
  void* context = nullptr;
  PVOID outputBuffer = nullptr;  // METHOD_BUFFERED copy-back target
  ULONG outputLength = 0;
  int driverCalls = 0;           // IoCallDriver into a driver
  int powerStarts = 0;           // PoStartNextPowerIrp calls
  bool power = false;
  bool ownsSystemBuffer = false;
};
IrpRecord* RecordOf(PIRP irp);

// What the host keeps with each device object.
struct DeviceRecord {
  std::atomic<long> references{1};  // existence + open files + requests in flight
  bool deleted = false;
  ULONG extensionSize = 0;
  void* bus = nullptr;              // the bus's own record of a PDO
};
DeviceRecord* RecordOf(PDEVICE_OBJECT device);
void ReferenceDevice(PDEVICE_OBJECT device);
void DereferenceDevice(PDEVICE_OBJECT device);

// Links enabled by IoSetDeviceInterfaceState, served by the host.
class LinkTable;

// A queue of work served by one thread of the host: DPCs (at DISPATCH_LEVEL)
// or work items (at PASSIVE_LEVEL). The thread is a participant of the
// platform clock, so queued work keeps virtual time still.
class WorkQueue {
 public:
  explicit WorkQueue(KIRQL level);
  void Queue(std::function<void()> work);
  bool Idle();
  void WaitIdle();

 private:
  class Items;
  class IdleSignal;
  void Run();
  KIRQL level_;
  Items* items_;
  IdleSignal* idle_;
  std::deque<std::function<void()>> work_;  // engine lock
  bool running_ = false;                    // engine lock
};
WorkQueue& DpcQueue();
WorkQueue& WorkItemQueue();

// Thread-local IRQL and held spin locks.
int HeldSpinLocks();

// The top of the stack's completion for threaded IRPs of the host: set the
// status block and event, copy buffered output, free.
void FinishThreadedIrp(PIRP irp);

// An IRP of the system's own plug-and-play, power and file requests, which
// allocation faults do not reach (they model the drivers' failures).
PIRP AllocateHostIrp(CCHAR stackSize);

// Sends an IRP built by the host to the top of a device's stack and waits
// for it at PASSIVE_LEVEL. The IRP is freed; returns its status.
NTSTATUS SendAndWait(PDEVICE_OBJECT top, PIRP irp, ULONG_PTR* information = nullptr);

// Text of a UTF-16 UNICODE_STRING.
std::u16string ToU16(const UNICODE_STRING& s);
// A pool-allocated copy for a UNICODE_STRING the caller frees with
// RtlFreeUnicodeString.
bool MakeUnicodeString(std::u16string_view text, PUNICODE_STRING out);

}  // namespace mfp::wdm

namespace mfp::wdm {

// Walks a configuration descriptor of `total` bytes; false when a
// descriptor's length is 0 or crosses the end (then nothing past it is
// trusted).
struct DescriptorWalk {
  const std::uint8_t* begin;
  std::size_t total;
  template <class F>
  bool ForEach(F&& f) const {
    std::size_t at = 0;
    while (at + 2 <= total) {
      std::uint8_t length = begin[at];
      if (length < 2 || at + length > total) return false;
      if (!f(begin + at, length)) return true;
      at += length;
    }
    return at == total;
  }
};
// The endpoints of the first interface with alternate setting 0 (or of the
// interface descriptor given), in descriptor order.
std::vector<const USB_ENDPOINT_DESCRIPTOR*> InterfaceEndpoints(const USB_CONFIGURATION_DESCRIPTOR* cfg,
                                                               const USB_INTERFACE_DESCRIPTOR* iface);

}  // namespace mfp::wdm
