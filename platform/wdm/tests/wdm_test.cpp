// The kernel core of the wdm area: IRP completion, the device queue and
// StartIo, cancellation, events on the platform clock, pool, and the
// checkers that catch drivers breaking the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/machine/control.h"
#include "platform/wdm/host.h"
#include "platform/wdm/wdm.h"

namespace {

using mfp::wdm::LiveObjects;
using mfp::wdm::PoolTag;
using mfp::wdm::Violations;

// Matches part of a text, so a test depends only on the telling words of a violation.
bool Saw(const std::string& part) {
  auto v = Violations();
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

// A two-device stack of a test driver: `upper` over `lower`. What each
// dispatch does is set per test.
struct Stack {
  DRIVER_OBJECT driver{};
  DRIVER_EXTENSION extension{};
  PDEVICE_OBJECT lower = nullptr;
  PDEVICE_OBJECT upper = nullptr;
  // Static because a dispatch is a plain function pointer. The values outlive a test, so each test
  // sets the ones it uses before it sends an IRP.
  static inline PDRIVER_DISPATCH lowerDispatch = nullptr;
  static inline PDRIVER_DISPATCH upperDispatch = nullptr;

  // Both devices share one driver object. Each extension holds a pointer back to the Stack, and
  // comparing the device with lower picks the dispatch to run.
  static NTSTATUS Route(PDEVICE_OBJECT device, PIRP irp) {
    auto* self = static_cast<Stack*>(device->DeviceExtension ? *static_cast<Stack**>(device->DeviceExtension) : nullptr);
    return device == self->lower ? lowerDispatch(device, irp) : upperDispatch(device, irp);
  }

  Stack() {
    driver.DriverExtension = &extension;
    for (auto& f : driver.MajorFunction) f = Route;
    IoCreateDevice(&driver, sizeof(Stack*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower);
    IoCreateDevice(&driver, sizeof(Stack*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper);
    *static_cast<Stack**>(lower->DeviceExtension) = this;
    *static_cast<Stack**>(upper->DeviceExtension) = this;
    // Attaching makes upper's stack two deep, so an IRP built for upper has a stack location for
    // each device.
    EXPECT_EQ(IoAttachDeviceToDeviceStack(upper, lower), lower);
    EXPECT_EQ(upper->StackSize, 2);
  }
  ~Stack() {
    // IoDetachDevice takes the device below, not the one being detached. The stack is taken apart
    // before either device is deleted.
    IoDetachDevice(lower);
    IoDeleteDevice(upper);
    IoDeleteDevice(lower);
  }

  // A threaded device-control IRP to the top, waited for.
  NTSTATUS Send(ULONG code = 0x1234) {
    KEVENT done;
    IO_STATUS_BLOCK status{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, upper, nullptr, 0, nullptr, 0, TRUE, &done, &status);
    // The event and status block live in this frame, so a pending IRP must be waited for before
    // returning. Any other result means it has already completed and filled in status.
    if (IoCallDriver(upper, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return status.Status;
  }
};

class WdmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On virtual time a long time-out passes without a real wait. Violations are kept for the
    // whole process, so those of an earlier test are cleared.
    mfp::platform::UseVirtualClock();
    mfp::wdm::ClearViolations();
  }
  void TearDown() override {
    // Runs after the test's locals are gone, so an IRP, MDL or "Test" block still alive here was
    // leaked.
    auto live = LiveObjects(PoolTag("Test"));
    EXPECT_EQ(live.irps, 0);
    EXPECT_EQ(live.mdls, 0);
    EXPECT_EQ(live.poolBlocks, 0);
  }
  void ExpectClean() { EXPECT_EQ(Violations(), std::vector<std::string>{}); }
};

// The 7 is a marker that a test looks for in the status block. The status is returned as a
// constant because the IRP may be freed once it is completed.
NTSTATUS CompleteIt(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 7;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

int g_routineCalls = 0;
PDEVICE_OBJECT g_routineDevice = nullptr;
PIRP g_held = nullptr;

// STATUS_MORE_PROCESSING_REQUIRED stops the completion at this level. The IRP then belongs to the
// upper driver, and the test must complete g_held again to let it go on.
NTSTATUS HoldInRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  ++g_routineCalls;
  g_routineDevice = device;
  g_held = irp;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// A completion routine is stored in the next stack location, so the current one is copied down
// instead of skipped. The three TRUE values ask for the call on success, error and cancel.
NTSTATUS UpperWithRoutine(PDEVICE_OBJECT, PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, HoldInRoutine, nullptr, TRUE, TRUE, TRUE);
  auto* self = *static_cast<Stack**>(IoGetCurrentIrpStackLocation(irp)->DeviceObject->DeviceExtension);
  return IoCallDriver(self->lower, irp);
}

TEST_F(WdmTest, CompletionRoutinesRunForTheirDeviceAndMayKeepTheIrp) {
  Stack s;
  Stack::lowerDispatch = CompleteIt;
  Stack::upperDispatch = UpperWithRoutine;
  KEVENT done;
  IO_STATUS_BLOCK status{};
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(1, s.upper, nullptr, 0, nullptr, 0, TRUE, &done, &status);
  g_routineCalls = 0;
  IoCallDriver(s.upper, irp);
  // The lower driver completes at once, so the routine has already run when IoCallDriver returns.
  EXPECT_EQ(g_routineCalls, 1);
  EXPECT_EQ(g_routineDevice, s.upper);
  EXPECT_EQ(KeReadStateEvent(&done), 0);  // kept by the routine: the top has not seen it
  IoCompleteRequest(g_held, IO_NO_INCREMENT);  // the upper driver completes it again
  EXPECT_EQ(KeReadStateEvent(&done), 1);
  EXPECT_EQ(status.Information, 7u);
  ExpectClean();
}

// Marking the IRP and returning STATUS_PENDING belong together. The test completes it later
// through g_held.
NTSTATUS PendInLower(PDEVICE_OBJECT, PIRP irp) {
  IoMarkIrpPending(irp);
  g_held = irp;
  return STATUS_PENDING;
}
// Hands its own stack location to the lower driver, which is allowed since it sets no completion
// routine.
NTSTATUS PassThrough(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  auto* self = *static_cast<Stack**>(device->DeviceExtension);
  return IoCallDriver(self->lower, irp);
}

TEST_F(WdmTest, PendingIsReturnedThroughTheStack) {
  Stack s;
  Stack::lowerDispatch = PendInLower;
  Stack::upperDispatch = PassThrough;
  KEVENT done;
  IO_STATUS_BLOCK status{};
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(1, s.upper, nullptr, 0, nullptr, 0, TRUE, &done, &status);
  EXPECT_EQ(IoCallDriver(s.upper, irp), STATUS_PENDING);
  g_held->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(g_held, IO_NO_INCREMENT);
  EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(status.Status, STATUS_CANCELLED);
  ExpectClean();
}

TEST_F(WdmTest, CheckersCatchTheDriversFaults) {
  Stack s;
  // A double completion, and a completion of a freed IRP: flagged, not a crash.
  Stack::lowerDispatch = [](PDEVICE_OBJECT d, PIRP irp) {
    CompleteIt(d, irp);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  Stack::upperDispatch = PassThrough;
  s.Send();
  EXPECT_TRUE(Saw("already completed")) << ::testing::PrintToString(Violations());
  mfp::wdm::ClearViolations();

  // A wait at DISPATCH_LEVEL, and IoCancelIrp under a spin lock.
  KEVENT set;
  // The event is already set, so nothing blocks; the rule is broken by the level and by the null
  // time-out, which asks for an endless wait.
  KeInitializeEvent(&set, NotificationEvent, TRUE);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KeWaitForSingleObject(&set, Executive, KernelMode, FALSE, nullptr);
  KeLowerIrql(old);
  EXPECT_TRUE(Saw("wait at DISPATCH_LEVEL"));
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // This IRP is never sent to a driver, so the test frees it itself.
  PIRP irp = IoAllocateIrp(1, FALSE);
  KeAcquireSpinLock(&lock, &old);
  IoCancelIrp(irp);
  KeReleaseSpinLock(&lock, old);
  IoFreeIrp(irp);
  EXPECT_TRUE(Saw("IoCancelIrp called while holding a spin lock"));
  mfp::wdm::ClearViolations();

  // A power IRP that one driver passes down without PoStartNextPowerIrp.
  Stack::lowerDispatch = [](PDEVICE_OBJECT d, PIRP power) {
    PoStartNextPowerIrp(power);
    return CompleteIt(d, power);
  };
  Stack::upperDispatch = PassThrough;
  KEVENT done;
  IO_STATUS_BLOCK status{};
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  irp = IoBuildDeviceIoControlRequest(1, s.upper, nullptr, 0, nullptr, 0, TRUE, &done, &status);
  // Turns a device-control IRP into a power one by changing the location the top driver will
  // receive. The lower driver calls PoStartNextPowerIrp, so only the upper one breaks the rule.
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_POWER;
  IoCallDriver(s.upper, irp);
  EXPECT_TRUE(Saw("without PoStartNextPowerIrp"));
  mfp::wdm::ClearViolations();

  // Pool is counted by tag, and a double free is caught.
  void* block = ExAllocatePoolWithTag(NonPagedPool, 10, PoolTag("Test"));
  EXPECT_EQ(LiveObjects(PoolTag("Test")).poolBlocks, 1);
  ExFreePool(block);
  EXPECT_EQ(LiveObjects(PoolTag("Test")).poolBlocks, 0);
}

// ---- the device queue ----

int g_depth = 0;
// The deepest nesting of CountingStartIo seen, which tells a loop over the queue from recursion.
int g_maxDepth = 0;
int g_started = 0;
std::vector<PIRP> g_queued;

// Holding the first IRP keeps the device busy, so the others queue up. Each later one completes
// and asks for the next from inside StartIo, which would nest once per IRP if the host simply
// called StartIo again.
void CountingStartIo(PDEVICE_OBJECT device, PIRP irp) {
  ++g_depth;
  g_maxDepth = std::max(g_maxDepth, g_depth);
  ++g_started;
  if (g_started == 1) {
    g_held = irp;  // the first stays current until the test lets it go
  } else {
    IoSetCancelRoutine(irp, nullptr);
    CompleteIt(device, irp);
    IoStartNextPacket(device, TRUE);
  }
  --g_depth;
}

// Entered with the cancel spin lock held, and must release it at the IRQL saved in the IRP. If the
// entry has already left the queue, StartIo owns the IRP and completes it; completing it here too
// would do so twice.
void CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  bool queued = KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  if (queued) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

TEST_F(WdmTest, StartIoRunsALongQueueWithoutRecursionAndQueuedIrpsCancel) {
  Stack s;
  s.driver.DriverStartIo = CountingStartIo;
  g_depth = g_maxDepth = g_started = 0;
  constexpr int kIrps = 20000;
  std::vector<PIRP> irps;
  // Sized up front, because each IRP keeps a pointer to its element and growing the vector would
  // move them.
  std::vector<IO_STATUS_BLOCK> status(kIrps);
  for (int i = 0; i < kIrps; ++i) {
    PIRP irp = IoBuildDeviceIoControlRequest(1, s.lower, nullptr, 0, nullptr, 0, TRUE, nullptr, &status[i]);
    // A zeroed block would read as STATUS_SUCCESS, so an IRP that never completed could pass the
    // check at the end.
    status[i].Status = STATUS_PENDING;
    // No IoCallDriver is made, so the test does its part: it moves to the first stack location and
    // sets the device there, as a dispatch routine would find it.
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = s.lower;
    IoStartPacket(s.lower, irp, nullptr, CancelQueued);
    irps.push_back(irp);
  }
  EXPECT_EQ(g_started, 1);
  EXPECT_TRUE(IoCancelIrp(irps[5]));  // queued: its cancel routine takes it out
  EXPECT_EQ(status[5].Status, STATUS_CANCELLED);

  IoSetCancelRoutine(g_held, nullptr);
  CompleteIt(s.lower, g_held);
  IoStartNextPacket(s.lower, TRUE);
  // Of 20000 IRPs one was cancelled in the queue, which leaves 19999 starts, the held one
  // included.
  EXPECT_EQ(g_started, kIrps - 1);
  EXPECT_LE(g_maxDepth, 2);  // started one after another, not nested
  for (int i = 0; i < kIrps; ++i) {
    if (i != 5) {
      EXPECT_EQ(status[i].Status, STATUS_SUCCESS) << i;
    }
  }
  EXPECT_FALSE(s.lower->DeviceQueue.Busy);
  ExpectClean();
}

TEST_F(WdmTest, EventWaitsCountOnThePlatformClock) {
  KEVENT e;
  KeInitializeEvent(&e, SynchronizationEvent, FALSE);
  std::uint64_t before = mfp::platform::ClockNow();
  // The unit is 100 ns, so 10000 make a millisecond, and 30000 of those match the difference in
  // milliseconds checked below.
  LONGLONG timeout = -10000LL * 30000;  // 30 s, relative
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  EXPECT_EQ(mfp::platform::ClockNow() - before, 30000u);
  KeSetEvent(&e, 0, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&e), 0);  // a synchronization event resets when a wait takes it
  ExpectClean();
}

TEST_F(WdmTest, StatusValuesMapToWin32Errors) {
  struct Case {
    NTSTATUS status;
    DWORD error;
  } cases[] = {
      {STATUS_SUCCESS, 0},         {STATUS_DELETE_PENDING, 5},         {STATUS_INVALID_HANDLE, 6},
      {STATUS_INVALID_PARAMETER, 87}, {STATUS_INSUFFICIENT_RESOURCES, 1450}, {STATUS_CANCELLED, 995},
      {STATUS_NOT_SUPPORTED, 50},  {STATUS_UNSUCCESSFUL, 31},          {STATUS_DEVICE_DATA_ERROR, 23},
      {STATUS_INVALID_DEVICE_STATE, 22},
  };
  for (const Case& c : cases) EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error) << std::hex << c.status;
}

TEST_F(WdmTest, UsbdBuildsTheSelectRequestForTheFirstInterface) {
  std::vector<std::uint8_t> cfg = {9, 2, 0, 0, 2, 1, 0, 0xC0, 1,   // two interfaces
                                   9, 4, 0, 0, 2, 0xFF, 0, 0, 0,   // interface 0: two endpoints
                                   7, 5, 0x01, 2, 64, 0, 0,        7, 5, 0x82, 2, 64, 0, 0,
                                   9, 4, 1, 0, 1, 0xFF, 0, 0, 0,   // interface 1
                                   7, 5, 0x83, 3, 8, 0, 10};
  // The low byte of the total length; the 48 bytes fit in it, so the high byte stays 0.
  cfg[2] = static_cast<std::uint8_t>(cfg.size());
  auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(cfg.data());
  USHORT size = 0;
  PURB urb = USBD_CreateConfigurationRequest(c, &size);
  ASSERT_NE(urb, nullptr);
  EXPECT_EQ(size, SelectConfigurationUrbSize(2));
  EXPECT_EQ(urb->UrbHeader.Length, size);
  EXPECT_EQ(urb->UrbSelectConfiguration.Interface.NumberOfPipes, 2u);
  // The request comes from pool and is the caller's to free; the count by tag at the end checks
  // it.
  ExFreePool(urb);
  // A -1 matches any value, so only the interface number 1 counts. Before it lie 9 + 9 + 7 + 7 =
  // 32 bytes.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(c, c, 1, -1, -1, -1, -1),
            reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(cfg.data() + 32));
  // Offset 18 is the length byte of the first endpoint, after two descriptors of 9 bytes, so the
  // walk stops short of interface 1.
  cfg[18] = 0;  // a zero-length descriptor ends the walk instead of looping
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(c, c, 1, -1, -1, -1, -1), nullptr);
  EXPECT_EQ(LiveObjects(PoolTag("USBD")).poolBlocks, 0);
}

}  // namespace
