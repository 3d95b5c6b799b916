// The kernel core of the wdm area: IRQL and spin locks, events on the
// platform clock, tagged pool, IRPs and their completion, cancellation, the
// device queue and StartIo, MDLs, work items, device objects, and the
// checkers that watch the drivers' use of them.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <unordered_set>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/wdm/internal.h"

namespace mfp::wdm {
namespace {

using platform::WaitEngine;
using platform::Waitable;

// Each simulated thread has its own level, as each processor would. Nothing is masked by it: the
// level exists so that the checkers can spot calls made at the wrong one.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local int t_spinLocks = 0;
// Set while RunStartIo is on this thread's stack. IoStartNextPacket compares it with its device
// and then leaves the next IRP in t_nextIrp instead of calling StartIo again.
thread_local PDEVICE_OBJECT t_startIoDevice = nullptr;
thread_local PIRP t_nextIrp = nullptr;

// The kernel thread id, fetched once per thread. It is never zero, so a zero spin lock word can
// mean "free" and any other value names the holder.
ULONG_PTR ThreadTag() {
  thread_local ULONG_PTR tag = static_cast<ULONG_PTR>(::syscall(SYS_gettid));
  return tag;
}

// One lock guards everything here. It is not recursive, so code that holds it must append to
// violations directly rather than call Violation().
struct Checks {
  std::mutex lock;
  std::vector<std::string> violations;
  std::map<ULONG, long> pool;  // blocks per tag
  std::unordered_set<PIRP> irps;
  long mdls = 0;
  long workItems = 0;
  long failAt[static_cast<int>(FaultSite::kCount)] = {};
};
// Created on first use and never destroyed, so detached worker threads can still reach it while
// the process exits.
Checks& CheckState() {
  static auto* s = new Checks;
  return *s;
}

KSPIN_LOCK g_cancelLock = 0;

// Pool blocks carry their tag and size before the caller's bytes.
struct alignas(16) PoolHeader {
  // The struct is a multiple of 16 bytes long, so the caller's bytes, which start right after it,
  // keep a 16-byte offset from the start of the block.
  ULONG tag;
  ULONG magic;
  SIZE_T size;
};
constexpr ULONG kPoolMagic = 0x6c6f6f50;  // "Pool"
constexpr ULONG kFreedMagic = 0x65657246;

// Takes the lock by swapping a zero word for this thread's tag. The IRQL is left alone, so callers
// raise it themselves or go through KeAcquireSpinLock.
void AcquireRaw(PKSPIN_LOCK lock) {
  const ULONG_PTR self = ThreadTag();
  std::atomic_ref<ULONG_PTR> word(*lock);
  // A relaxed load is enough: only this thread ever writes its own tag, so it cannot see that
  // value by accident.
  if (word.load(std::memory_order_relaxed) == self) {
    Violation("spin lock acquired twice by one thread");
    std::fprintf(stderr, "wdm: recursive spin lock: the thread would deadlock\n");
    std::abort();
  }
  for (;;) {
    // A failed exchange overwrites expected with the holder's tag, so it must be zeroed again on
    // every turn.
    ULONG_PTR expected = 0;
    if (word.compare_exchange_weak(expected, self, std::memory_order_acquire)) break;
    sched_yield();
  }
  ++t_spinLocks;
}

// The count of held locks belongs to the thread, so a lock has to be released on the thread that
// took it. Cancel routines keep to this, since IoCancelIrp calls them on the thread that holds the
// cancel lock.
void ReleaseRaw(PKSPIN_LOCK lock) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  word.store(0, std::memory_order_release);
  --t_spinLocks;
}

// An event's wait goes through the platform's wait engine, so that its
// time-out counts on the platform clock.
class EventWait final : public Waitable {
 public:
  explicit EventWait(PKEVENT event) : Waitable(platform::ObjectKind::Other), event_(event) {}
  bool IsSignaled(DWORD) const override { return event_->SignalState != 0; }
  // A synchronization event lets one waiter through and resets itself, while a notification event
  // stays signaled for everyone. Unacquire puts back what this took.
  platform::AcquireResult Acquire(DWORD) override {
    if (event_->Type == SynchronizationEvent) event_->SignalState = 0;
    return platform::AcquireResult::Acquired;
  }
  void Unacquire(DWORD) override {
    if (event_->Type == SynchronizationEvent) event_->SignalState = 1;
  }

 private:
  PKEVENT event_;
};

// The host's record and the IRP share one allocation. IoFreeIrp steps back from the IRP to the
// start of this block, so the IRP's address alone is enough to free it.
struct IrpBlock {
  IrpRecord record;
  IRP irp;
  // stack locations follow
};

// Finds the first stack location behind the IRP, padded to its alignment. With an alignment of 8
// and an IRP size that leaves 4 over, the padding is (8 - 4) % 8 = 4; with nothing over, the outer
// modulo turns 8 into 0. AllocateHostIrp computes the same padding, so both must change together.
IO_STACK_LOCATION* Stack(PIRP irp) {
  return reinterpret_cast<IO_STACK_LOCATION*>(reinterpret_cast<char*>(irp) + sizeof(IRP) +
                                              (alignof(IO_STACK_LOCATION) - sizeof(IRP) % alignof(IO_STACK_LOCATION)) %
                                                  alignof(IO_STACK_LOCATION));
}

// Looks the pointer up without following it, so it can be asked about an IRP that was already
// freed.
bool IrpLive(PIRP irp) {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  return s.irps.count(irp) != 0;
}

}  // namespace

// ---- checkers and faults ----

void Violation(std::string text) {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  if (std::getenv("MFP_WDM_TRACE")) std::fprintf(stderr, "wdm violation: %s\n", text.c_str());
  s.violations.push_back(std::move(text));
}

// Counts down to a single failure. With failAt set to 3, the first two calls leave 2 and 1 and are
// allowed, the third reaches 0 and is refused, and later calls pass again because zero means no
// fault is armed.
bool AllocationAllowedAt(FaultSite site) {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  long& n = s.failAt[static_cast<int>(site)];
  if (n <= 0) return true;
  return --n != 0;
}

void FailAllocation(FaultSite site, long nth) {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  s.failAt[static_cast<int>(site)] = nth;
}

bool AllocationFaultPending(FaultSite site) {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  return s.failAt[static_cast<int>(site)] > 0;
}

void ClearAllocationFaults() {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  for (long& n : s.failAt) n = 0;
}

std::vector<std::string> Violations() {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  return s.violations;
}

void ClearViolations() {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  s.violations.clear();
}

// Only the pool count is per tag; IRPs, MDLs and work items are totals over all drivers. The
// lookup uses find so that asking about an unknown tag adds no entry.
Leaks LiveObjects(ULONG poolTag) {
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  Leaks l;
  auto it = s.pool.find(poolTag);
  l.poolBlocks = it == s.pool.end() ? 0 : it->second;
  l.irps = static_cast<long>(s.irps.size());
  l.mdls = s.mdls;
  l.workItems = s.workItems;
  return l;
}

int HeldSpinLocks() { return t_spinLocks; }

IrpRecord* RecordOf(PIRP irp) { return static_cast<IrpRecord*>(irp->HostPrivate); }
DeviceRecord* RecordOf(PDEVICE_OBJECT device) { return static_cast<DeviceRecord*>(device->HostPrivate); }

std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::u16string ToU16(const UNICODE_STRING& s) {
  if (!s.Buffer) return {};
  return std::u16string(s.Buffer, s.Length / sizeof(WCHAR));
}

// Text of three characters gives Length 6 and MaximumLength 8, as the terminator is counted only
// in the latter. On failure out is left untouched. The buffer is pool, so RtlFreeUnicodeString can
// release it.
bool MakeUnicodeString(std::u16string_view text, PUNICODE_STRING out) {
  // The system's own strings: untagged, so that the drivers' pool balance
  // shows only their own blocks.
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, (text.size() + 1) * sizeof(WCHAR), 0));
  if (!buffer) return false;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  out->Buffer = buffer;
  out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  out->MaximumLength = static_cast<USHORT>(out->Length + sizeof(WCHAR));
  return true;
}

// ---- work queues ----

class WorkQueue::Items final : public Waitable {
 public:
  explicit Items(WorkQueue* q) : Waitable(platform::ObjectKind::Other), q_(q) {}
  bool IsSignaled(DWORD) const override { return !q_->work_.empty(); }

 private:
  WorkQueue* q_;
};

class WorkQueue::IdleSignal final : public Waitable {
 public:
  explicit IdleSignal(WorkQueue* q) : Waitable(platform::ObjectKind::Other), q_(q) {}
  // An empty queue is not enough, because the last job leaves the queue before it runs.
  bool IsSignaled(DWORD) const override { return q_->work_.empty() && !q_->running_; }

 private:
  WorkQueue* q_;
};

WorkQueue::WorkQueue(KIRQL level) : level_(level), items_(new Items(this)), idle_(new IdleSignal(this)) {
  // The thread is detached and keeps using this object, so a queue must live as long as the
  // process. It starts in the body, after the members it reads have been set.
  std::thread([this] { Run(); }).detach();
}

// The push and the notification happen under the engine's mutex, the same one that guards the
// worker's check for work, so a wake-up cannot be lost between them.
void WorkQueue::Queue(std::function<void()> work) {
  auto& engine = WaitEngine::Get();
  std::lock_guard lock(engine.mutex());
  work_.push_back(std::move(work));
  engine.NotifyLocked();
}

bool WorkQueue::Idle() {
  std::lock_guard lock(WaitEngine::Get().mutex());
  return work_.empty() && !running_;
}

// Must not be called from a job of the same queue: running_ stays true until that job returns, so
// the wait would never end.
void WorkQueue::WaitIdle() {
  Waitable* w = idle_;
  WaitEngine::Get().Wait({&w, 1}, false, INFINITE);
}

void WorkQueue::Run() {
  auto& engine = WaitEngine::Get();
  engine.Join();
  Waitable* w = items_;
  for (;;) {
    engine.Wait({&w, 1}, false, INFINITE);
    std::function<void()> work;
    {
      std::lock_guard lock(engine.mutex());
      // The wait and this block take the mutex separately, so the queue is checked again before
      // front() is used.
      if (work_.empty()) continue;
      work = std::move(work_.front());
      work_.pop_front();
      // Set under the same lock as the pop, so that Idle() cannot see an empty queue and no
      // running job while this one is about to start.
      running_ = true;
    }
    // The job runs without the engine's mutex, because it may queue more work or set events, which
    // take that mutex. It sees the queue's level: DISPATCH_LEVEL for DPCs, so a blocking wait
    // there is reported.
    t_irql = level_;
    work();
    t_irql = PASSIVE_LEVEL;
    if (t_spinLocks != 0) Violation("a DPC or work item returned holding a spin lock");
    std::lock_guard lock(engine.mutex());
    running_ = false;
    engine.NotifyLocked();
  }
}

WorkQueue& DpcQueue() {
  static auto* q = new WorkQueue(DISPATCH_LEVEL);
  return *q;
}

WorkQueue& WorkItemQueue() {
  static auto* q = new WorkQueue(PASSIVE_LEVEL);
  return *q;
}

// ---- threaded IRPs of the host ----

void FinishThreadedIrp(PIRP irp) {
  IrpRecord* rec = RecordOf(irp);
  if (rec->outputBuffer && irp->AssociatedIrp.SystemBuffer && NT_SUCCESS(irp->IoStatus.Status)) {
    // Information is the driver's claim and may exceed the caller's buffer: a driver that reports
    // 64 bytes for a 16-byte buffer gets 16 copied.
    ULONG n = static_cast<ULONG>(std::min<ULONG_PTR>(irp->IoStatus.Information, rec->outputLength));
    std::memcpy(rec->outputBuffer, irp->AssociatedIrp.SystemBuffer, n);
  }
  if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
  // Read before IoFreeIrp, which destroys the IRP that holds the pointer.
  PKEVENT event = irp->UserEvent;
  IoFreeIrp(irp);
  if (event) KeSetEvent(event, 0, FALSE);
}

namespace {
struct WaitContext {
  KEVENT done;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
};
// The context lives on the stack of SendAndWait, which may return once the event is set, so
// setting it has to be the last access.
void WaitTop(PIRP irp, void* context) {
  auto* w = static_cast<WaitContext*>(context);
  w->status = irp->IoStatus.Status;
  w->information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  KeSetEvent(&w->done, 0, FALSE);
}
}  // namespace

// Sends the IRP and blocks until it has completed past its top. WaitTop frees it, so the caller
// must not touch it afterwards. The wait has no time-out, so it belongs below DISPATCH_LEVEL with
// no spin lock held.
NTSTATUS SendAndWait(PDEVICE_OBJECT top, PIRP irp, ULONG_PTR* information) {
  WaitContext w;
  KeInitializeEvent(&w.done, NotificationEvent, FALSE);
  RecordOf(irp)->onTop = WaitTop;
  RecordOf(irp)->context = &w;
  // The return value is not needed, because the final status arrives through WaitTop. If the IRP
  // completes before this call returns, the notification event stays set and the wait ends at
  // once.
  IoCallDriver(top, irp);
  KeWaitForSingleObject(&w.done, Executive, KernelMode, FALSE, nullptr);
  if (information) *information = w.information;
  return w.status;
}

void ReferenceDevice(PDEVICE_OBJECT device) { RecordOf(device)->references.fetch_add(1); }

// Frees the device when the last reference goes. Queued work items and power requests hold
// references too, so this can happen well after IoDeleteDevice.
void DereferenceDevice(PDEVICE_OBJECT device) {
  DeviceRecord* rec = RecordOf(device);
  if (rec->references.fetch_sub(1) != 1) return;
  auto& s = CheckState();
  {
    std::lock_guard lock(s.lock);
    if (rec->extensionSize) --s.pool[0];  // the extension is system memory
  }
  std::free(device->DeviceExtension);
  delete rec;
  delete device;
}

}  // namespace mfp::wdm

using namespace mfp::wdm;

extern "C" {

// ---- IRQL and spin locks ----

KIRQL KeGetCurrentIrql() { return t_irql; }

// A wrong direction is only recorded and the level is set regardless, so the driver under test
// carries on. KeLowerIrql behaves the same way.
void KeRaiseIrql(KIRQL level, PKIRQL oldLevel) {
  if (level < t_irql) Violation("KeRaiseIrql to a lower level");
  *oldLevel = t_irql;
  t_irql = level;
}

void KeLowerIrql(KIRQL level) {
  if (level > t_irql) Violation("KeLowerIrql to a higher level");
  t_irql = level;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  AcquireRaw(lock);
}

// newIrql must be the level that the matching acquire stored. With nested locks, release in
// reverse order, or the thread drops below DISPATCH_LEVEL while it still holds one.
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  ReleaseRaw(lock);
  KeLowerIrql(newIrql);
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&g_cancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

// ---- events ----

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Type = type;
  event->SignalState = state ? 1 : 0;
}

// The state changes under the engine's mutex, so a waiter cannot test the event, miss the change
// and then sleep. The return value is the state before the call, nonzero if it was already set.
LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
  auto& engine = WaitEngine::Get();
  std::lock_guard lock(engine.mutex());
  LONG previous = event->SignalState;
  event->SignalState = 1;
  engine.NotifyLocked();
  return previous;
}

void KeClearEvent(PKEVENT event) {
  std::lock_guard lock(WaitEngine::Get().mutex());
  event->SignalState = 0;
}

LONG KeResetEvent(PKEVENT event) {
  std::lock_guard lock(WaitEngine::Get().mutex());
  LONG previous = event->SignalState;
  event->SignalState = 0;
  return previous;
}

LONG KeReadStateEvent(PKEVENT event) {
  std::lock_guard lock(WaitEngine::Get().mutex());
  return event->SignalState;
}

// The object is taken to be a KEVENT, the one kind of object supported here. A time-out of zero
// only polls, so it is allowed at DISPATCH_LEVEL and under a spin lock.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, const LONGLONG* timeout) {
  if (t_irql >= DISPATCH_LEVEL && (!timeout || *timeout != 0)) Violation("wait at DISPATCH_LEVEL");
  if (t_spinLocks > 0 && (!timeout || *timeout != 0)) Violation("wait while holding a spin lock");
  DWORD ms = INFINITE;
  if (timeout) {
    LONGLONG t = *timeout < 0 ? -*timeout : *timeout;  // absolute times are taken as relative here
    // Converts units of 100 ns to milliseconds, rounding up so that a short wait does not become a
    // poll: 15000 gives 2, 1 gives 1 and 0 stays 0. The cap at INFINITE - 1 keeps a very long
    // time-out finite.
    ms = static_cast<DWORD>(std::min<LONGLONG>((t + 9999) / 10000, INFINITE - 1));
  }
  EventWait w(static_cast<PKEVENT>(object));
  Waitable* list[1] = {&w};
  DWORD r = WaitEngine::Get().Wait(list, false, ms);
  return r == WAIT_TIMEOUT ? STATUS_TIMEOUT : STATUS_SUCCESS;
}

// ---- pool ----

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG tag) {
  if (!AllocationAllowedAt(FaultSite::Pool)) return nullptr;
  void* block = std::malloc(sizeof(PoolHeader) + bytes);
  if (!block) return nullptr;
  auto* h = static_cast<PoolHeader*>(block);
  h->tag = tag;
  h->magic = kPoolMagic;
  h->size = bytes;
  auto& s = CheckState();
  {
    std::lock_guard lock(s.lock);
    ++s.pool[tag];
  }
  return h + 1;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) { return ExAllocatePoolWithTag(type, bytes, PoolTag("None")); }

// The count is lowered under the tag stored in the header, so the balance is right even when
// ExFreePoolWithTag is given a different tag.
void ExFreePool(PVOID block) {
  if (!block) {
    Violation("ExFreePool of a null block");
    return;
  }
  auto* h = static_cast<PoolHeader*>(block) - 1;
  if (h->magic != kPoolMagic) {
    Violation(h->magic == kFreedMagic ? "pool block freed twice" : "ExFreePool of memory that is not pool");
    return;
  }
  h->magic = kFreedMagic;
  auto& s = CheckState();
  {
    std::lock_guard lock(s.lock);
    --s.pool[h->tag];
  }
  std::free(h);
}

void ExFreePoolWithTag(PVOID block, ULONG) { ExFreePool(block); }

// ---- IRPs ----

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  if (stackSize < 1 || !AllocationAllowedAt(FaultSite::Irp)) return nullptr;
  return AllocateHostIrp(stackSize);
}

}  // extern "C"

namespace mfp::wdm {
PIRP AllocateHostIrp(CCHAR stackSize) {
  if (stackSize < 1) return nullptr;
  std::size_t irpBytes = sizeof(IRP) + (alignof(IO_STACK_LOCATION) - sizeof(IRP) % alignof(IO_STACK_LOCATION)) %
                                           alignof(IO_STACK_LOCATION);
  std::size_t bytes = offsetof(IrpBlock, irp) + irpBytes + static_cast<std::size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
  bytes = std::max(bytes, sizeof(IrpBlock));
  // aligned_alloc needs a size that is a multiple of the alignment.
  bytes = (bytes + alignof(IrpBlock) - 1) / alignof(IrpBlock) * alignof(IrpBlock);
  auto* raw = static_cast<char*>(std::aligned_alloc(alignof(IrpBlock), bytes));
  if (!raw) return nullptr;
  std::memset(raw, 0, bytes);
  auto* block = new (raw) IrpBlock;
  PIRP irp = &block->irp;
  irp->HostPrivate = &block->record;
  irp->Size = static_cast<USHORT>(bytes);
  irp->StackCount = stackSize;
  // The IRP starts one past its last location, owned by no driver yet. With a stack size of 2 this
  // is 3, and each IoCallDriver moves it down, to 2 and then to 1.
  irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = Stack(irp) + stackSize;
  irp->IoStatus.Status = STATUS_SUCCESS;
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  s.irps.insert(irp);
  return irp;
}
}  // namespace mfp::wdm

extern "C" {

void IoFreeIrp(PIRP irp) {
  auto& s = CheckState();
  {
    std::lock_guard lock(s.lock);
    if (!s.irps.erase(irp)) {
      // Appended directly because the checker lock is already held here.
      s.violations.push_back("IoFreeIrp of an IRP that is not live");
      return;
    }
  }
  IrpRecord* rec = RecordOf(irp);
  // Only a buffer that IoBuildDeviceIoControlRequest allocated is freed; one that a driver put
  // there remains the driver's.
  if (rec->ownsSystemBuffer && irp->AssociatedIrp.SystemBuffer) std::free(irp->AssociatedIrp.SystemBuffer);
  if (irp->CancelRoutine) Violation("IRP freed with a cancel routine set");
  auto* block = reinterpret_cast<IrpBlock*>(reinterpret_cast<char*>(irp) - offsetof(IrpBlock, irp));
  block->~IrpBlock();
  std::free(block);
}

void IoSetNextIrpStackLocation(PIRP irp) {
  --irp->CurrentLocation;
  --irp->Tail.Overlay.CurrentStackLocation;
}

// Moves the IRP down one location and runs the dispatch routine of the device's driver on the
// caller's thread. Location 1 is the lowest, so a call made from there is refused.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  if (irp->CurrentLocation <= 1) {
    Violation("IoCallDriver with no stack location left");
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
  // Remembered for the way back: IoCompleteRequest and IoCancelIrp read the device from the
  // location.
  loc->DeviceObject = device;
  IrpRecord* rec = RecordOf(irp);
  ++rec->driverCalls;
  if (loc->MajorFunction == IRP_MJ_POWER) rec->power = true;
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[loc->MajorFunction];
  // The IRP may be completed and freed by the time dispatch returns, so only the returned status
  // is used after this.
  NTSTATUS status = dispatch(device, irp);
  return status;
}

// Walks the IRP back up its stack, running the completion routine stored in each location. With
// two locations and CurrentLocation at 1, the loop handles 1 and 2 and ends at 3, past the top,
// where the IRP is handed to its owner.
void IoCompleteRequest(PIRP irp, CCHAR) {
  if (!IrpLive(irp)) {
    Violation("IoCompleteRequest of an IRP that was already completed and freed");
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) Violation("IRP completed with STATUS_PENDING");
  if (irp->CancelRoutine) Violation("IRP completed with its cancel routine still set");
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
    irp->PendingReturned = (loc->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = loc->CompletionRoutine;
    PVOID context = loc->Context;
    UCHAR control = loc->Control;
    // Cleared before the routine runs, so that it is not called again when a driver holds the IRP
    // back and completes it later.
    loc->CompletionRoutine = nullptr;
    loc->Context = nullptr;
    loc->Control = 0;
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
    // A completion routine belongs to the driver that set it, one location higher than where it is
    // stored, so it gets that driver's device. At the top there is no such location and it gets
    // null.
    PDEVICE_OBJECT above =
        irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    NTSTATUS status = irp->IoStatus.Status;
    bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                              (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                              (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The driver has taken the IRP back and may already have freed it, so nothing may touch it
      // here. Its next IoCompleteRequest resumes from the location reached now.
      if (routine(above, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // With no routine to do it, the pending mark is carried up by hand, so that the driver above
      // still sees PendingReturned. A routine that does run has to mark the IRP itself.
      IoMarkIrpPending(irp);
    }
  }
  IrpRecord* rec = RecordOf(irp);
  // Each driver that received the power IRP owes one PoStartNextPowerIrp: three calls need at
  // least three starts.
  if (rec->power && rec->powerStarts < rec->driverCalls) {
    Violation("power IRP completed without PoStartNextPowerIrp in every driver");
  }
  if (rec->onTop) {
    rec->onTop(irp, rec->context);
  } else if (irp->UserEvent || irp->UserIosb) {
    FinishThreadedIrp(irp);
  } else {
    Violation("IRP completed past its top with no owner (a double completion)");
  }
}

PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputLength, PVOID output,
                                   ULONG outputLength, BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  if (!AllocationAllowedAt(FaultSite::IoctlRequest)) return nullptr;
  // This allocation passes the Irp fault site as well, so a fault armed at either site makes the
  // build fail.
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  IrpRecord* rec = RecordOf(irp);
  // Buffered requests use one buffer for both directions, so it takes the larger size: 8 bytes in
  // and 32 out give 32. FinishThreadedIrp copies the output back from it.
  ULONG bufferLength = std::max(inputLength, outputLength);
  if ((code & 3) == METHOD_BUFFERED && bufferLength > 0) {
    irp->AssociatedIrp.SystemBuffer = std::malloc(bufferLength);
    if (!irp->AssociatedIrp.SystemBuffer) {
      IoFreeIrp(irp);
      return nullptr;
    }
    rec->ownsSystemBuffer = true;
    if (input && inputLength) std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
    rec->outputBuffer = output;
    rec->outputLength = outputLength;
  }
  irp->UserEvent = event;
  irp->UserIosb = ioStatus;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  return irp;
}

// ---- cancellation ----

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  std::atomic_ref<PDRIVER_CANCEL> slot(const_cast<PDRIVER_CANCEL&>(irp->CancelRoutine));
  return slot.exchange(routine);
}

BOOLEAN IoCancelIrp(PIRP irp) {
  if (t_spinLocks > 0) Violation("IoCancelIrp called while holding a spin lock");
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is taken, so a driver that installs its routine too late can still find
  // the flag. When no routine is set, the flag is all that the cancel leaves behind.
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine has to release the cancel lock with this level. It may also complete the IRP, so
  // the IRP is not touched after the call.
  irp->CancelIrql = irql;
  PDEVICE_OBJECT device = irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                                                   : nullptr;
  routine(device, irp);  // releases the cancel lock
  return TRUE;
}

// ---- the device queue and StartIo ----

namespace {
// Feeds IRPs to StartIo in a loop. If each StartIo finishes at once and calls IoStartNextPacket, a
// long queue still uses one level of stack.
void RunStartIo(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Saved and restored because a StartIo routine may start a packet on another device, which
  // enters this function again on the same thread.
  PDEVICE_OBJECT outerDevice = t_startIoDevice;
  PIRP outerNext = t_nextIrp;
  t_startIoDevice = device;
  while (irp) {
    t_nextIrp = nullptr;
    device->DriverObject->DriverStartIo(device, irp);
    irp = t_nextIrp;  // started by IoStartNextPacket from inside StartIo: run here, not recursively
  }
  t_startIoDevice = outerDevice;
  t_nextIrp = outerNext;
  KeLowerIrql(old);
}
}  // namespace

// Starts the IRP at once when the device is idle, otherwise queues it. Busy stays set until
// IoStartNextPacket finds the queue empty, so a driver must call that after every packet or the
// queued ones never start.
void IoStartPacket(PDEVICE_OBJECT device, PIRP irp, PULONG key, PDRIVER_CANCEL cancel) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KIRQL cancelIrql;
  // The cancel lock covers both setting the routine and queueing, so a cancel cannot run while the
  // IRP is only half queued. The queue lock is taken inside it, and other code must keep that
  // order.
  IoAcquireCancelSpinLock(&cancelIrql);
  if (cancel) irp->CancelRoutine = cancel;
  KDEVICE_QUEUE& q = device->DeviceQueue;
  bool start = false;
  AcquireRaw(&q.Lock);
  if (!q.Busy) {
    q.Busy = TRUE;
    start = true;
  } else {
    irp->Tail.Overlay.DeviceQueueEntry.SortKey = key ? *key : 0;
    InsertTailList(&q.DeviceListHead, &irp->Tail.Overlay.DeviceQueueEntry.DeviceListEntry);
    irp->Tail.Overlay.DeviceQueueEntry.Inserted = TRUE;
  }
  ReleaseRaw(&q.Lock);
  if (start) {
    // Set before the cancel lock is released, so a cancel routine can tell the current IRP from a
    // queued one.
    device->CurrentIrp = irp;
    IoReleaseCancelSpinLock(cancelIrql);
    RunStartIo(device, irp);
  } else if (irp->Cancel) {
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine) {
      irp->CancelIrql = cancelIrql;
      routine(device, irp);
    } else {
      IoReleaseCancelSpinLock(cancelIrql);
    }
  } else {
    IoReleaseCancelSpinLock(cancelIrql);
  }
  KeLowerIrql(old);
}

// Takes the next queued IRP or marks the device idle. The IRP's cancel routine is still set when
// StartIo receives it, so StartIo has to clear it before completing the IRP.
void IoStartNextPacket(PDEVICE_OBJECT device, BOOLEAN cancelable) {
  KIRQL cancelIrql = 0;
  if (cancelable) IoAcquireCancelSpinLock(&cancelIrql);
  device->CurrentIrp = nullptr;
  KDEVICE_QUEUE& q = device->DeviceQueue;
  PIRP irp = nullptr;
  AcquireRaw(&q.Lock);
  if (IsListEmpty(&q.DeviceListHead)) {
    q.Busy = FALSE;
  } else {
    PLIST_ENTRY e = RemoveHeadList(&q.DeviceListHead);
    auto* entry = CONTAINING_RECORD(e, KDEVICE_QUEUE_ENTRY, DeviceListEntry);
    entry->Inserted = FALSE;
    irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
  }
  ReleaseRaw(&q.Lock);
  if (irp) device->CurrentIrp = irp;
  if (cancelable) IoReleaseCancelSpinLock(cancelIrql);
  if (!irp) return;
  // Called from inside this device's StartIo, so the IRP is left for the loop in RunStartIo to
  // pick up.
  if (t_startIoDevice == device) {
    t_nextIrp = irp;
  } else {
    RunStartIo(device, irp);
  }
}

// Inserted changes only under the queue lock, so either this call or IoStartNextPacket gets the
// entry. FALSE means that it had already left the queue.
BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry) {
  AcquireRaw(&queue->Lock);
  BOOLEAN was = entry->Inserted;
  if (was) {
    RemoveEntryList(&entry->DeviceListEntry);
    entry->Inserted = FALSE;
  }
  ReleaseRaw(&queue->Lock);
  return was;
}

// ---- MDLs ----

PMDL IoAllocateMdl(PVOID address, ULONG length, BOOLEAN, BOOLEAN, PIRP irp) {
  if (!AllocationAllowedAt(FaultSite::Mdl)) return nullptr;
  auto* mdl = new (std::nothrow) MDL{};
  if (!mdl) return nullptr;
  mdl->StartVa = address;
  mdl->ByteCount = length;
  // Replaces whatever MDL the IRP had; nothing is chained. IoFreeMdl does not clear this pointer,
  // so the caller has to.
  if (irp) irp->MdlAddress = mdl;
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  ++s.mdls;
  return mdl;
}

void IoBuildPartialMdl(PMDL source, PMDL target, PVOID address, ULONG length) {
  auto* begin = static_cast<char*>(source->StartVa);
  auto* at = static_cast<char*>(address);
  // With a source of 512 bytes, 20 bytes from offset 500 would end at 520 and be reported. The
  // target then describes zero bytes.
  if (at < begin || at + length > begin + source->ByteCount) {
    Violation("IoBuildPartialMdl outside the source MDL");
    length = 0;
  }
  target->Parent = source;
  target->StartVa = address;
  target->ByteCount = length;
}

void IoFreeMdl(PMDL mdl) {
  if (!mdl) return;
  delete mdl;
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  --s.mdls;
}

// ---- work items ----

struct IO_WORKITEM {
  PDEVICE_OBJECT device;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
  if (!AllocationAllowedAt(FaultSite::WorkItem)) return nullptr;
  auto* item = new (std::nothrow) IO_WORKITEM{device};
  if (!item) return nullptr;
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  ++s.workItems;
  return item;
}

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
  // Read now and captured by value, so the routine may free the work item while it runs.
  PDEVICE_OBJECT device = item->device;
  ReferenceDevice(device);  // the device object outlives a queued item, as on the original
  WorkItemQueue().Queue([device, routine, context] {
    routine(device, context);
    DereferenceDevice(device);
  });
}

void IoFreeWorkItem(PIO_WORKITEM item) {
  delete item;
  auto& s = CheckState();
  std::lock_guard lock(s.lock);
  --s.workItems;
}

// ---- device objects ----

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING, ULONG type, ULONG,
                        BOOLEAN, PDEVICE_OBJECT* result) {
  *result = nullptr;
  if (!AllocationAllowedAt(FaultSite::Pool)) return STATUS_INSUFFICIENT_RESOURCES;
  auto* device = new (std::nothrow) DEVICE_OBJECT{};
  auto* rec = new (std::nothrow) DeviceRecord;
  void* extension = extensionSize ? std::calloc(1, extensionSize) : nullptr;
  if (!device || !rec || (extensionSize && !extension)) {
    delete device;
    delete rec;
    std::free(extension);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (extensionSize) {
    auto& s = CheckState();
    std::lock_guard lock(s.lock);
    // Matches the decrement in DereferenceDevice. Tag 0 keeps extensions out of the drivers' own
    // pool balance.
    ++s.pool[0];
  }
  rec->extensionSize = extensionSize;
  device->DriverObject = driver;
  device->DeviceExtension = extension;
  device->DeviceType = type;
  device->StackSize = 1;
  device->Flags = DO_DEVICE_INITIALIZING;
  device->HostPrivate = rec;
  InitializeListHead(&device->DeviceQueue.DeviceListHead);
  device->NextDevice = driver->DeviceObject;
  driver->DeviceObject = device;
  *result = device;
  return STATUS_SUCCESS;
}

// Unlinks the device and drops a reference; the memory stays until work items and power requests
// let go of theirs.
void IoDeleteDevice(PDEVICE_OBJECT device) {
  DeviceRecord* rec = RecordOf(device);
  if (rec->deleted) {
    Violation("IoDeleteDevice twice");
    return;
  }
  rec->deleted = true;
  if (device->AttachedDevice) Violation("IoDeleteDevice of a device that still has a device attached above it");
  // Walks the links rather than the devices, so the head of the list needs no special case.
  for (PDEVICE_OBJECT* p = &device->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice) {
    if (*p == device) {
      *p = device->NextDevice;
      break;
    }
  }
  DereferenceDevice(device);
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

// Attaches on top of the whole stack, not just above target, and returns the device that source
// must send its IRPs to. StackSize grows by one per layer (1, 2, 3), so an IRP sized for the top
// has a location for each driver. Null means that the top device is already deleted.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(target);
  if (RecordOf(top)->deleted) return nullptr;
  top->AttachedDevice = source;
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

void IoDetachDevice(PDEVICE_OBJECT lower) { lower->AttachedDevice = nullptr; }

// ---- power ----

void PoStartNextPowerIrp(PIRP irp) { ++RecordOf(irp)->powerStarts; }

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }

namespace {
struct PowerRequest {
  PREQUEST_POWER_COMPLETE complete;
  PVOID context;
  PDEVICE_OBJECT device;
  UCHAR minor;
  POWER_STATE state;
};
// The callback runs while the IRP and the device are still alive; only then is the reference from
// PoRequestPowerIrp dropped.
void PowerRequestTop(PIRP irp, void* context) {
  auto* r = static_cast<PowerRequest*>(context);
  IO_STATUS_BLOCK status = irp->IoStatus;
  if (r->complete) r->complete(r->device, r->minor, r->state, r->context, &status);
  DereferenceDevice(r->device);
  delete r;
  IoFreeIrp(irp);
}
}  // namespace

// Sends a power IRP to the top of the device's stack. Once it is sent the result is
// STATUS_PENDING, even if the IRP has already completed, and the outcome reaches the caller only
// through the callback.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE complete,
                           PVOID context, PIRP* result) {
  if (result) *result = nullptr;
  if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER && minor != IRP_MN_WAIT_WAKE) {
    return STATUS_INVALID_PARAMETER;
  }
  PDEVICE_OBJECT top = IoGetAttachedDevice(device);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  auto* r = new (std::nothrow) PowerRequest{complete, context, device, minor, state};
  if (!r) {
    IoFreeIrp(irp);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ReferenceDevice(device);
  RecordOf(irp)->onTop = PowerRequestTop;
  RecordOf(irp)->context = r;
  // The status that remains if no driver in the stack handles the request.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_POWER;
  next->MinorFunction = minor;
  if (minor == IRP_MN_WAIT_WAKE) {
    next->Parameters.WaitWake.PowerState = state.SystemState;
  } else {
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = state;
  }
  // Stored before the send, because the IRP may complete and be freed during it. The pointer is
  // good only until completion, for instance to cancel a wait-wake.
  if (result) *result = irp;
  IoCallDriver(top, irp);
  return STATUS_PENDING;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT, POWER_STATE_TYPE, POWER_STATE state) { return state; }

// ---- strings and status ----

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  if (string->Buffer) ExFreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

// Points at the source without copying it, so the source must outlive the string, and the result
// must not go to RtlFreeUnicodeString. A null source gives an empty string with zero lengths.
void RtlInitUnicodeString(PUNICODE_STRING string, PCWSTR source) {
  std::size_t n = source ? mfp::platform::CStrLen(source) : 0;
  string->Buffer = const_cast<PWSTR>(source);
  string->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  string->MaximumLength = static_cast<USHORT>(source ? string->Length + sizeof(WCHAR) : 0);
}

// Several statuses share one error, such as STATUS_NOT_IMPLEMENTED and
// STATUS_INVALID_DEVICE_REQUEST, so the mapping cannot be reversed. A status not listed becomes
// ERROR_MR_MID_NOT_FOUND.
ULONG RtlNtStatusToDosError(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_PENDING: return ERROR_IO_PENDING;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_SUCH_DEVICE: return ERROR_FILE_NOT_FOUND;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_DELETE_PENDING: return ERROR_ACCESS_DENIED;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_DEVICE_DATA_ERROR: return ERROR_CRC;
    case STATUS_DEVICE_NOT_CONNECTED: return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_INVALID_DEVICE_STATE: return ERROR_BAD_COMMAND;
    case STATUS_IO_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case STATUS_DEVICE_REMOVED: return ERROR_DEVICE_REMOVED;
    case STATUS_TIMEOUT: return ERROR_TIMEOUT;
    default: return ERROR_MR_MID_NOT_FOUND;
  }
}

}  // extern "C"
