/*
 * Turns Win32-style calls on device links into IRPs for the top of a device stack, and their
 * completions back into results, OVERLAPPED fields and last errors. Opening resolves a name to a
 * device, or to an alias over two pipes, and wraps a HostFile in a DeviceFile. A transfer becomes
 * a Request that holds its IRP, and RequestTop publishes the outcome when the IRP completes. While
 * in flight, a Request keeps itself and its HostFile alive, which puts the close IRP after the
 * last request. HostFile tracks requests weakly so that cancellation can find them.
 */
#include "platform/wdm/userio.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/wdm/host_impl.h"

namespace mfp::wdm {
namespace {

using platform::IoObject;

struct Request;

// A FILE_OBJECT opened on a device stack, shared by its handle and its
// requests in flight; IRP_MJ_CLOSE goes down when the last of them lets go.
class HostFile {
 public:
  // Takes a device reference that the destructor, or the close step it queues, gives back.
  // FileName counts bytes, so the 7 characters of \PIPE00 give a Length of 14, and an empty name
  // has a null Buffer.
  HostFile(PDEVICE_OBJECT top, std::u16string name, bool overlapped)
      : top_(top), name_(std::move(name)), overlapped_(overlapped), fo_(std::make_unique<FILE_OBJECT>()) {
    ReferenceDevice(top_);
    fo_->DeviceObject = top_;
    fo_->FileName.Buffer = name_.empty() ? nullptr : name_.data();
    fo_->FileName.Length = static_cast<USHORT>(name_.size() * sizeof(WCHAR));
    fo_->FileName.MaximumLength = fo_->FileName.Length;
  }
  // A file whose create failed gets no close IRP; only the device reference is returned. Otherwise
  // the close step takes over the FILE_OBJECT and that reference, because a queued run may come
  // after this destructor.
  ~HostFile() {
    if (!opened_) {
      DereferenceDevice(top_);
      return;
    }
    auto close = [top = top_, fo = std::shared_ptr<FILE_OBJECT>(std::move(fo_)), name = std::move(name_)]() {
      Send(top, fo.get(), IRP_MJ_CLOSE);
      if (HostImpl* host = InProcessHost()) host->FileClosed(top, name);
      DereferenceDevice(top);
    };
    // Send waits, which is not allowed at DISPATCH_LEVEL or above, and the last reference can be
    // dropped inside a completion at raised IRQL. A work item does the close then.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
      WorkItemQueue().Queue(std::move(close));
    } else {
      close();
    }
  }

  // A create, cleanup or close IRP, waited for.
  static NTSTATUS Send(PDEVICE_OBJECT top, PFILE_OBJECT fo, UCHAR major) {
    PIRP irp = AllocateHostIrp(top->StackSize);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    irp->Tail.Overlay.OriginalFileObject = fo;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = fo;
    return SendAndWait(top, irp);
  }

  NTSTATUS Open() {
    NTSTATUS s = Send(top_, fo_.get(), IRP_MJ_CREATE);
    opened_ = NT_SUCCESS(s);
    if (opened_) {
      if (HostImpl* host = InProcessHost()) host->FileOpened(top_, name_);
    }
    return s;
  }
  void Cleanup() { Send(top_, fo_.get(), IRP_MJ_CLEANUP); }

  PDEVICE_OBJECT top() const { return top_; }
  PFILE_OBJECT fo() const { return fo_.get(); }
  bool overlapped() const { return overlapped_; }

  void Track(const std::shared_ptr<Request>& r) {
    std::lock_guard lock(lock_);
    std::erase_if(requests_, [](const std::weak_ptr<Request>& w) { return w.expired(); });
    requests_.push_back(r);
  }
  std::vector<std::shared_ptr<Request>> RequestsOf(DWORD thread);

 private:
  PDEVICE_OBJECT top_;
  std::u16string name_;
  bool overlapped_;
  bool opened_ = false;
  std::unique_ptr<FILE_OBJECT> fo_;
  std::mutex lock_;
  // Weak, because a strong entry would form a cycle with Request::file and the file would never
  // close.
  std::vector<std::weak_ptr<Request>> requests_;
};

struct Request {
  std::shared_ptr<HostFile> file;
  PIRP irp = nullptr;
  PMDL mdl = nullptr;
  OVERLAPPED* overlapped = nullptr;
  DWORD thread = 0;
  KEVENT done;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  void* output = nullptr;
  ULONG outputLength = 0;
  std::atomic<bool> finished{false};
  LinkFile::Done callback;
  std::shared_ptr<Request> self;  // alive until its completion reaches the top

  // Also clears up a request that Prepare abandons halfway. The file member is released after this
  // body, so the IRP is gone before a last HostFile reference sends the close IRP.
  ~Request() {
    if (mdl) IoFreeMdl(mdl);
    if (irp) IoFreeIrp(irp);
  }
};

// Returns strong references, so an IRP that completes between this listing and IoCancelIrp is
// still allocated when the cancel reaches it. The lock is released before the caller cancels
// anything.
std::vector<std::shared_ptr<Request>> HostFile::RequestsOf(DWORD thread) {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<Request>> out;
  for (auto& w : requests_) {
    if (auto r = w.lock(); r && (thread == LinkFile::kAllThreads || r->thread == thread) && !r->finished) out.push_back(std::move(r));
  }
  return out;
}

void RequestTop(PIRP irp, void* context) {
  auto* r = static_cast<Request*>(context);
  // Breaks the self cycle yet holds the request until this function returns; a pending overlapped
  // call may have dropped its own reference already.
  std::shared_ptr<Request> keep = std::move(r->self);
  r->status = irp->IoStatus.Status;
  r->information = irp->IoStatus.Information;
  if (r->output && NT_SUCCESS(r->status) && irp->AssociatedIrp.SystemBuffer) {
    // A driver may report more than the caller's buffer holds: 64 bytes into an output of 16
    // copies and reports 16.
    r->information = std::min<ULONG_PTR>(r->information, r->outputLength);
    std::memcpy(r->output, irp->AssociatedIrp.SystemBuffer, r->information);
  }
  r->finished = true;
  if (r->callback) r->callback(r->status, r->information);
  if (OVERLAPPED* o = r->overlapped) {
    // The status goes in before the event is set, since a waiter woken by the event reads Internal
    // again.
    StoreOverlappedStatus(o, r->status, r->information);
    if (o->hEvent) SetEvent(o->hEvent);
  }
  KeSetEvent(&r->done, 0, FALSE);
}

// Prepare builds the request for both routes. Issue then gives the Win32 result on the calling
// thread, while Submit reports through a callback.
class DeviceFile final : public LinkFile {
 public:
  explicit DeviceFile(std::shared_ptr<HostFile> file) : file_(std::move(file)) {}
  ~DeviceFile() override = default;

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* o) override {
    return Issue(IRP_MJ_READ, buffer, size, 0, nullptr, 0, nullptr, 0, done, o);
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* o) override {
    return Issue(IRP_MJ_WRITE, const_cast<void*>(buffer), size, 0, nullptr, 0, nullptr, 0, done, o);
  }
  BOOL DeviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done,
                     OVERLAPPED* o) override {
    return Issue(IRP_MJ_DEVICE_CONTROL, nullptr, 0, code, in, inSize, out, outSize, done, o);
  }
  BOOL OverlappedResult(OVERLAPPED* o, DWORD* done, BOOL wait) override {
    return DeviceOverlappedResult(o, done, wait);
  }
  BOOL Cancel() override {
    CancelThread(GetCurrentThreadId());
    return TRUE;
  }
  void CancelThread(DWORD thread) override {
    for (auto& r : file_->RequestsOf(thread)) IoCancelIrp(r->irp);
  }
  // The exchange lets just one call send the cleanup IRP, even if two threads get here together.
  void OnHandleClosed() override {
    if (!cleaned_.exchange(true)) file_->Cleanup();
  }
  void Submit(UCHAR major, void* buffer, DWORD length, DWORD code, const void* in, DWORD inSize, void* out,
              DWORD outSize, DWORD thread, Done done) override {
    auto r = Prepare(major, buffer, length, code, in, inSize, out, outSize, thread, nullptr);
    if (!r.first) {
      done(r.second, 0);
      return;
    }
    // Set before the IRP goes down, because the driver may complete it inside IoCallDriver. The
    // return value of that call is not needed: RequestTop hands the final status to the callback.
    r.first->callback = std::move(done);
    IoCallDriver(file_->top(), r.first->irp);
  }

 private:
  // A request ready to go down, or null with the status that failed it.
  std::pair<std::shared_ptr<Request>, NTSTATUS> Prepare(UCHAR major, void* buffer, DWORD size, DWORD code,
                                                        const void* in, DWORD inSize, void* out, DWORD outSize,
                                                        DWORD thread, OVERLAPPED* o) {
    auto fail = [](NTSTATUS s) { return std::pair<std::shared_ptr<Request>, NTSTATUS>{nullptr, s}; };
    PDEVICE_OBJECT top = file_->top();
    auto r = std::make_shared<Request>();
    r->file = file_;
    r->thread = thread;
    r->overlapped = o;
    KeInitializeEvent(&r->done, NotificationEvent, FALSE);
    r->irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!r->irp) return fail(STATUS_INSUFFICIENT_RESOURCES);
    PIRP irp = r->irp;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file_->fo();
    irp->Tail.Overlay.OriginalFileObject = file_->fo();
    if (major == IRP_MJ_DEVICE_CONTROL) {
      next->Parameters.DeviceIoControl.IoControlCode = code;
      next->Parameters.DeviceIoControl.InputBufferLength = inSize;
      next->Parameters.DeviceIoControl.OutputBufferLength = outSize;
      // Input and output share one buffer of the larger size. With 8 bytes in and 64 out, 64 bytes
      // are allocated, the first 8 hold the input and the rest stay zero.
      DWORD bytes = std::max(inSize, outSize);
      if (bytes) {
        irp->AssociatedIrp.SystemBuffer = std::calloc(1, bytes);
        if (!irp->AssociatedIrp.SystemBuffer) return fail(STATUS_INSUFFICIENT_RESOURCES);
        RecordOf(irp)->ownsSystemBuffer = true;
        if (in && inSize) std::memcpy(irp->AssociatedIrp.SystemBuffer, in, inSize);
      }
      r->output = out;
      r->outputLength = out ? outSize : 0;
    } else {
      next->Parameters.Read.Length = size;  // Write.Length lies at the same place
      irp->UserBuffer = buffer;
      if (size) {
        // A transfer of zero bytes needs no buffer and goes down without an MDL.
        if (!buffer) return fail(STATUS_INVALID_PARAMETER);
        r->mdl = IoAllocateMdl(buffer, size, FALSE, FALSE, nullptr);
        if (!r->mdl) return fail(STATUS_INSUFFICIENT_RESOURCES);
        irp->MdlAddress = r->mdl;
      }
    }
    RecordOf(irp)->onTop = RequestTop;
    RecordOf(irp)->context = r.get();
    // Set after the last failure return: only a completion breaks this cycle, so an earlier
    // failure would leak the request. From here on the caller must send the IRP.
    r->self = r;
    file_->Track(r);
    return {r, STATUS_SUCCESS};
  }

  // Without an OVERLAPPED, or on a handle not opened for overlapped use, the call waits for the
  // end. With one, it returns early with ERROR_IO_PENDING only if the driver returned
  // STATUS_PENDING.
  BOOL Issue(UCHAR major, void* buffer, DWORD size, DWORD code, const void* in, DWORD inSize, void* out,
             DWORD outSize, DWORD* done, OVERLAPPED* o) {
    if (done) *done = 0;
    auto [r, failed] = Prepare(major, buffer, size, code, in, inSize, out, outSize, GetCurrentThreadId(),
                               file_->overlapped() ? o : nullptr);
    if (!r) return UserResult(failed, 0, done);
    if (r->overlapped) {
      // Must precede IoCallDriver; a request that completed at once would otherwise have its final
      // status overwritten by STATUS_PENDING.
      StoreOverlappedStatus(o, STATUS_PENDING, 0);
      if (o->hEvent) ResetEvent(o->hEvent);
    }
    NTSTATUS s = IoCallDriver(file_->top(), r->irp);
    if (r->overlapped && s == STATUS_PENDING) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    KeWaitForSingleObject(&r->done, Executive, UserMode, FALSE, nullptr);
    return UserResult(r->status, r->information, done);
  }

  std::shared_ptr<HostFile> file_;
  std::atomic<bool> cleaned_{false};
};

// One handle over the alias link: writes to the first pipe file, reads from
// the second.
class AliasFile final : public LinkFile {
 public:
  AliasFile(std::shared_ptr<LinkFile> out, std::shared_ptr<LinkFile> in) : out_(std::move(out)), in_(std::move(in)) {}
  void Submit(UCHAR major, void* buffer, DWORD length, DWORD code, const void* in, DWORD inSize, void* out,
              DWORD outSize, DWORD thread, Done done) override {
    (major == IRP_MJ_READ ? in_ : out_)->Submit(major, buffer, length, code, in, inSize, out, outSize, thread,
                                                std::move(done));
  }
  void CancelThread(DWORD thread) override {
    out_->CancelThread(thread);
    in_->CancelThread(thread);
  }
  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* o) override { return in_->Read(buffer, size, done, o); }
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* o) override {
    return out_->Write(buffer, size, done, o);
  }
  BOOL DeviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done,
                     OVERLAPPED* o) override {
    return out_->DeviceControl(code, in, inSize, out, outSize, done, o);
  }
  BOOL OverlappedResult(OVERLAPPED* o, DWORD* done, BOOL wait) override {
    return DeviceOverlappedResult(o, done, wait);
  }
  BOOL Cancel() override {
    out_->Cancel();
    in_->Cancel();
    return TRUE;
  }
  void OnHandleClosed() override {
    out_->OnHandleClosed();
    in_->OnHandleClosed();
  }

 private:
  std::shared_ptr<LinkFile> out_;
  std::shared_ptr<LinkFile> in_;
};

std::shared_ptr<LinkFile> OpenFile(HostImpl* host, PDEVICE_OBJECT pdo, std::u16string remainder, DWORD flags,
                                   DWORD* error) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
  // With nothing attached above the physical device there is no driver stack to open.
  if (top == pdo) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  (void)host;
  auto file = std::make_shared<HostFile>(top, std::move(remainder), (flags & FILE_FLAG_OVERLAPPED) != 0);
  NTSTATUS s = file->Open();
  if (!NT_SUCCESS(s)) {
    *error = RtlNtStatusToDosError(s);
    return nullptr;
  }
  return std::make_shared<DeviceFile>(std::move(file));
}

}  // namespace

// Stores the count first, then the status with release order. OverlappedStatus loads with acquire
// order, so whoever sees the final status also sees the count. Going through ULONG prevents sign
// extension: STATUS_CANCELLED is stored as 0xC0000120 with zero upper bits.
void StoreOverlappedStatus(OVERLAPPED* o, NTSTATUS status, ULONG_PTR information) {
  std::atomic_ref<ULONG_PTR>(o->InternalHigh).store(information, std::memory_order_relaxed);
  std::atomic_ref<ULONG_PTR>(o->Internal).store(static_cast<ULONG_PTR>(static_cast<ULONG>(status)),
                                                std::memory_order_release);
}

// STATUS_PENDING is not negative and would count as success here, so callers must deal with it
// first.
BOOL UserResult(NTSTATUS status, ULONG_PTR information, DWORD* done) {
  if (done) *done = static_cast<DWORD>(information);
  if (NT_SUCCESS(status)) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  SetLastError(RtlNtStatusToDosError(status));
  return FALSE;
}

NTSTATUS OverlappedStatus(OVERLAPPED* o) {
  return static_cast<NTSTATUS>(static_cast<ULONG>(std::atomic_ref<ULONG_PTR>(o->Internal).load(std::memory_order_acquire)));
}

BOOL DeviceOverlappedResult(OVERLAPPED* o, DWORD* done, BOOL wait) {
  auto status = [o] { return OverlappedStatus(o); };
  if (status() == STATUS_PENDING) {
    if (!wait) {
      if (done) *done = 0;
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // An event is the only thing to wait on here. The loop below checks the status again after
    // each wake, as the event alone does not prove that this request ended.
    if (!o->hEvent) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    while (status() == STATUS_PENDING) WaitForSingleObject(o->hEvent, INFINITE);
  }
  return UserResult(status(), std::atomic_ref<ULONG_PTR>(o->InternalHigh).load(std::memory_order_relaxed), done);
}

std::shared_ptr<LinkFile> OpenLocalLink(std::u16string_view name, DWORD access, DWORD flags, DWORD* error) {
  HostImpl* host = InProcessHost();
  if (!host) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  auto target = host->Resolve(name);
  if (!target) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (target->alias) {
    std::u16string base = target->target.substr(4);
    if (!target->remainder.empty()) return OpenLocalLink(base + target->remainder, access, flags, error);
    auto out = OpenLocalLink(base + u"\\PIPE00", access, flags, error);
    if (!out) return nullptr;
    auto in = OpenLocalLink(base + u"\\PIPE01", access, flags, error);
    if (!in) {
      // Dropping out alone would send its close IRP without the cleanup IRP that must come first.
      out->OnHandleClosed();
      return nullptr;
    }
    return std::make_shared<AliasFile>(std::move(out), std::move(in));
  }
  return OpenFile(host, target->pdo, target->remainder, flags, error);
}

namespace {
[[maybe_unused]] const bool g_registered = [] {
  platform::RegisterLinkOpener([](std::u16string_view name, DWORD access, DWORD flags,
                                  DWORD* error) -> std::shared_ptr<platform::IoObject> {
    // Asked at each open, so a host started after registration is still used.
    if (InProcessHost()) return OpenLocalLink(name, access, flags, error);
    return OpenRemoteLink(name, access, flags, error);
  });
  return true;
}();
}  // namespace

}  // namespace mfp::wdm
