// Pipe files and transfers: create, close and cleanup of pipe files, the
// queued reads and writes and StartIo, single and staged bulk transfers,
// and the device-control codes.
#include <cstring>

#include "usbdriver/driver.h"

namespace ospry {

struct TransferStage {
  PURB urb;
  PDEVICE_OBJECT device;
  PIRP irp;
  PMDL mdl;
  StagedTransfer* transfer;
  ULONG length;
  ULONG moved;
  NTSTATUS status;
};

// One staged request in flight. `references` counts what may still touch
// it: a bias held while the stages are sent, each stage sent down, the
// caller's cancel routine while it is set, and a canceller at work. Whoever
// drops the last completes the caller's request and frees it all.
struct StagedTransfer {
  LIST_ENTRY link;
  UsbDeviceExtension* ext;
  PDEVICE_OBJECT device;
  PIRP caller;
  PUSBD_PIPE_INFORMATION pipe;
  ULONG pipeNumber;
  bool read;
  LONG references;
  bool cancelRoutineHeld;
  bool cancelled;         // a cleanup of its file cancelled it
  ULONG planned;
  ULONG sent;
  bool stop;              // a read stage ended short: no later stage is sent
  NTSTATUS sendStatus;    // why stages were left unsent, if they were
  TransferStage stages[kMaxStages + 1];  // the extra zeroed entry ends the list
};

namespace {

void FillTransferUrb(PURB urb, PUSBD_PIPE_INFORMATION pipe, PMDL mdl, bool read) {
  auto& t = urb->UrbBulkOrInterruptTransfer;
  t.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  t.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  t.PipeHandle = pipe->PipeHandle;
  t.TransferFlags = read ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK;
  t.TransferBufferLength = mdl ? MmGetMdlByteCount(mdl) : 0;
  t.TransferBuffer = nullptr;
  t.TransferBufferMDL = mdl;
}

// A zeroed block of `bytes` whose start is the transfer's URB, filled.
void* AllocateTransfer(UsbDeviceExtension* ext, SIZE_T bytes, PUSBD_PIPE_INFORMATION pipe, PMDL mdl, bool read) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  void* block = Allocate(bytes);
  KeReleaseSpinLock(&ext->stageLock, irql);
  if (block) FillTransferUrb(static_cast<PURB>(block), pipe, mdl, read);
  return block;
}

PURB BuildTransferUrb(UsbDeviceExtension* ext, PUSBD_PIPE_INFORMATION pipe, PMDL mdl, bool read) {
  return static_cast<PURB>(AllocateTransfer(ext, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, mdl, read));
}

void SetSubmitUrb(PIRP irp, PURB urb) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
}

// ---- resets after a failed stage, at passive level ----

struct ResetWork {
  UsbDeviceExtension* ext;
  PIO_WORKITEM item;
  ULONG pipeNumber;
  ULONG configuration;
};

void ResetAfterFailure(PDEVICE_OBJECT, PVOID context) {
  auto* work = static_cast<ResetWork*>(context);
  UsbDeviceExtension* ext = work->ext;
  if (IsDeviceReady(ext) && Load(ext->configuration) == work->configuration && ext->interfaceInformation &&
      work->pipeNumber < ext->pipeCount) {
    if (!NT_SUCCESS(ResetPipe(ext, &ext->interfaceInformation->Pipes[work->pipeNumber]))) {
      ResetDeviceIfDisabled(ext);
    }
  }
  IoFreeWorkItem(work->item);
  Free(work);
  ReleaseIoReference(ext);
}

void QueueReset(PDEVICE_OBJECT device, UsbDeviceExtension* ext, ULONG pipeNumber) {
  auto* work = static_cast<ResetWork*>(Allocate(sizeof(ResetWork)));
  PIO_WORKITEM item = work ? IoAllocateWorkItem(device) : nullptr;
  if (!item) {
    Free(work);
    return;
  }
  *work = {ext, item, pipeNumber, Load(ext->configuration)};
  AddIoReference(ext);
  IoQueueWorkItem(item, ResetAfterFailure, DelayedWorkQueue, work);
}

// Whether a transfer that ended with `status` leaves its pipe to be reset:
// it failed, and not because it was cancelled (nothing is wrong with the
// pipe then) or because the device has gone (its pipes with it).
bool WantsPipeReset(NTSTATUS status) {
  return !NT_SUCCESS(status) && status != STATUS_CANCELLED && status != STATUS_DEVICE_NOT_CONNECTED;
}

// ---- staged transfers ----

void FinishStaged(StagedTransfer* t) {
  UsbDeviceExtension* ext = t->ext;
  // Only the contiguous prefix is reported: up to the first stage that
  // ended short or failed. The status is the first failing stage's.
  NTSTATUS status = STATUS_SUCCESS;
  ULONG moved = 0;
  bool contiguous = true;
  for (ULONG i = 0; i < t->sent; ++i) {
    TransferStage& s = t->stages[i];
    if (NT_SUCCESS(status) && !NT_SUCCESS(s.status)) status = s.status;
    if (contiguous) {
      if (NT_SUCCESS(s.status)) moved += s.moved;
      if (!NT_SUCCESS(s.status) || s.moved < s.length) contiguous = false;
    }
  }
  if (NT_SUCCESS(status) && !NT_SUCCESS(t->sendStatus)) status = t->sendStatus;
  for (ULONG i = 0; i < t->sent; ++i) {
    TransferStage& s = t->stages[i];
    if (s.irp) IoFreeIrp(s.irp);
    if (s.mdl) IoFreeMdl(s.mdl);
    Free(s.urb);
  }
  // A failed transfer resets its pipe, at passive level.
  if (WantsPipeReset(status) && IsDeviceReady(ext)) {
    QueueReset(t->device, ext, t->pipeNumber);
  }
  PIRP caller = t->caller;
  bool empty;
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  RemoveEntryList(&t->link);
  empty = IsListEmpty(&ext->stagedTransfers);
  KeReleaseSpinLock(&ext->stageLock, irql);
  Free(t);
  Complete(caller, status, moved);
  if (empty) KeSetEvent(&ext->stagesDoneEvent, 0, FALSE);
}

void ReleaseStaged(StagedTransfer* t) {
  UsbDeviceExtension* ext = t->ext;
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  LONG left = --t->references;
  if (left == 1 && t->cancelRoutineHeld && IoSetCancelRoutine(t->caller, nullptr)) {
    t->cancelRoutineHeld = false;  // taken back: the caller's request can no longer be cancelled
    left = --t->references;
  }
  KeReleaseSpinLock(&ext->stageLock, irql);
  if (left == 0) FinishStaged(t);
}

// Cancels the stages from `first` on that have been sent. The caller holds
// a reference; IoCancelIrp runs outside the stage lock.
void CancelStages(StagedTransfer* t, ULONG first) {
  KIRQL irql;
  KeAcquireSpinLock(&t->ext->stageLock, &irql);
  ULONG sent = t->sent;
  KeReleaseSpinLock(&t->ext->stageLock, irql);
  for (ULONG i = first; i < sent; ++i) IoCancelIrp(t->stages[i].irp);
}

NTSTATUS StageDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* stage = static_cast<TransferStage*>(context);
  StagedTransfer* t = stage->transfer;
  UsbDeviceExtension* ext = t->ext;
  stage->status = irp->IoStatus.Status;
  stage->moved = stage->urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
  bool endsRead = t->read && (!NT_SUCCESS(stage->status) || stage->moved < stage->length);
  ULONG index = static_cast<ULONG>(stage - t->stages);
  if (endsRead) {
    // A read that ended short here has no use for the later stages.
    KIRQL irql;
    KeAcquireSpinLock(&ext->stageLock, &irql);
    ++t->references;
    t->stop = true;
    KeReleaseSpinLock(&ext->stageLock, irql);
    CancelStages(t, index + 1);
    ReleaseStaged(t);
  }
  ReleaseIoReference(ext);
  ReleaseStaged(t);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the stage IRP is the driver's own
}

void CancelStagedRequest(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* t = static_cast<StagedTransfer*>(irp->Tail.Overlay.DriverContext[0]);
  CancelStages(t, 0);
  KIRQL irql;
  KeAcquireSpinLock(&t->ext->stageLock, &irql);
  t->cancelRoutineHeld = false;
  KeReleaseSpinLock(&t->ext->stageLock, irql);
  ReleaseStaged(t);
}

void SendStaged(PDEVICE_OBJECT device, UsbDeviceExtension* ext, PIRP irp, PUSBD_PIPE_INFORMATION pipe,
                ULONG pipeNumber, bool read, ULONG length) {
  auto plan = PlanStages(length, ext->stageSize);
  auto* t = static_cast<StagedTransfer*>(Allocate(sizeof(StagedTransfer)));
  if (!t) {
    Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    return;
  }
  t->ext = ext;
  t->device = device;
  t->caller = irp;
  t->pipe = pipe;
  t->pipeNumber = pipeNumber;
  t->read = read;
  t->planned = static_cast<ULONG>(plan.size());
  t->references = 1;  // the bias, dropped at the end of this function
  irp->Tail.Overlay.DriverContext[0] = t;
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  InsertTailList(&ext->stagedTransfers, &t->link);
  KeClearEvent(&ext->stagesDoneEvent);
  KeReleaseSpinLock(&ext->stageLock, irql);

  NTSTATUS status = STATUS_SUCCESS;
  auto* base = static_cast<char*>(MmGetMdlVirtualAddress(irp->MdlAddress));
  for (const Stage& planned : plan) {
    KeAcquireSpinLock(&ext->stageLock, &irql);
    const bool stop = t->stop, cancelled = t->cancelled;
    KeReleaseSpinLock(&ext->stageLock, irql);
    if (cancelled) status = STATUS_CANCELLED;  // its file's cleanup: no later stage goes down
    if (stop || cancelled) break;
    if (!IsDeviceReady(ext)) {
      status = STATUS_DELETE_PENDING;
      break;
    }
    TransferStage& s = t->stages[t->sent];
    s.device = device;
    s.transfer = t;
    s.length = planned.length;
    s.irp = IoAllocateIrp(static_cast<CCHAR>(ext->lowerDevice->StackSize + 1), FALSE);
    s.mdl = s.irp ? IoAllocateMdl(base + planned.offset, planned.length, FALSE, FALSE, nullptr) : nullptr;
    if (s.mdl) IoBuildPartialMdl(irp->MdlAddress, s.mdl, base + planned.offset, planned.length);
    s.urb = s.mdl ? BuildTransferUrb(ext, pipe, s.mdl, read) : nullptr;
    if (!s.urb) {
      if (s.mdl) IoFreeMdl(s.mdl);
      if (s.irp) IoFreeIrp(s.irp);
      s = TransferStage{};
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    IoSetNextIrpStackLocation(s.irp);  // the driver's own location above the lower driver's
    IoGetCurrentIrpStackLocation(s.irp)->DeviceObject = device;
    SetSubmitUrb(s.irp, s.urb);
    IoSetCompletionRoutine(s.irp, StageDone, &s, TRUE, TRUE, TRUE);
    s.status = STATUS_PENDING;
    // Counted before it goes down: its completion may run inside the call.
    KeAcquireSpinLock(&ext->stageLock, &irql);
    ++t->references;
    ++t->sent;
    KeReleaseSpinLock(&ext->stageLock, irql);
    AddIoReference(ext);
    NTSTATUS s2 = IoCallDriver(ext->lowerDevice, s.irp);
    if (!NT_SUCCESS(s2)) {
      status = s2;
      break;
    }
  }
  if (t->sent == 0) {
    KeAcquireSpinLock(&ext->stageLock, &irql);
    RemoveEntryList(&t->link);
    bool empty = IsListEmpty(&ext->stagedTransfers);
    KeReleaseSpinLock(&ext->stageLock, irql);
    Free(t);
    Complete(irp, status);
    if (empty) KeSetEvent(&ext->stagesDoneEvent, 0, FALSE);
    return;
  }
  t->sendStatus = status;
  if (!NT_SUCCESS(status)) {
    // Stages that were never sent: what was sent is cancelled, so that the
    // request ends with a failure and no gap goes unnoticed.
    CancelStages(t, 0);
  } else {
    // While its stages are down, cancelling the caller's request cancels them.
    KeAcquireSpinLock(&ext->stageLock, &irql);
    ++t->references;
    t->cancelRoutineHeld = true;
    IoSetCancelRoutine(irp, CancelStagedRequest);
    bool cancelled = irp->Cancel && IoSetCancelRoutine(irp, nullptr);
    if (cancelled) t->cancelRoutineHeld = false;
    KeReleaseSpinLock(&ext->stageLock, irql);
    if (cancelled) {
      CancelStages(t, 0);
      ReleaseStaged(t);
    }
  }
  ReleaseStaged(t);  // the bias; nothing of the request is touched after this
}

// ---- single transfers ----

// A single transfer sent down: its URB (first, so the block is freed as
// one) and what a cleanup needs to find it. `references` counts the
// transfer below and each canceller at work; the completion routine keeps
// the request from completing while a canceller holds it, and whoever drops
// the last reference completes it.
struct SingleTransfer {
  _URB_BULK_OR_INTERRUPT_TRANSFER urb;
  LIST_ENTRY link;
  UsbDeviceExtension* ext;
  PIRP irp;
  PFILE_OBJECT file;
  ULONG pipeNumber;
  LONG references;
};

// Drops a reference; false when others are left. The last one takes the
// transfer off the list and frees it.
bool DropSingle(SingleTransfer* t) {
  UsbDeviceExtension* ext = t->ext;
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  const LONG left = --t->references;
  if (left == 0) RemoveEntryList(&t->link);
  KeReleaseSpinLock(&ext->stageLock, irql);
  if (left != 0) return false;
  Free(t);
  ReleaseIoReference(ext);
  return true;
}

NTSTATUS SingleTransferDone(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* t = static_cast<SingleTransfer*>(context);
  UsbDeviceExtension* ext = Ext(device);
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  irp->IoStatus.Information = t->urb.TransferBufferLength;
  // A failed transfer resets its pipe, as a failed stage does: an endpoint
  // that halted takes the next transfer.
  if (WantsPipeReset(irp->IoStatus.Status) && IsDeviceReady(ext)) QueueReset(device, ext, t->pipeNumber);
  // A canceller still holds it: it completes the request when it lets go.
  return DropSingle(t) ? STATUS_SUCCESS : STATUS_MORE_PROCESSING_REQUIRED;
}

void SendSingle(UsbDeviceExtension* ext, PIRP irp, PUSBD_PIPE_INFORMATION pipe, ULONG pipeNumber, bool read) {
  auto* t = static_cast<SingleTransfer*>(AllocateTransfer(ext, sizeof(SingleTransfer), pipe, irp->MdlAddress, read));
  if (!t) {
    Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    return;
  }
  t->ext = ext;
  t->irp = irp;
  t->file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  t->pipeNumber = pipeNumber;
  t->references = 1;  // the transfer below
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  InsertTailList(&ext->singleTransfers, &t->link);
  KeReleaseSpinLock(&ext->stageLock, irql);
  SetSubmitUrb(irp, reinterpret_cast<PURB>(&t->urb));
  IoSetCompletionRoutine(irp, SingleTransferDone, t, TRUE, TRUE, TRUE);
  AddIoReference(ext);
  IoCallDriver(ext->lowerDevice, irp);
}

// Cancels every transfer of `file` that has been sent down, single or
// staged, so that none of them takes data meant for a later request.
void CancelTransfersOfFile(UsbDeviceExtension* ext, PFILE_OBJECT file) {
  constexpr ULONG kBatch = 64;
  SingleTransfer* singles[kBatch];
  StagedTransfer* staged[kBatch];
  for (;;) {
    ULONG s = 0, g = 0;
    bool more = false;
    KIRQL irql;
    KeAcquireSpinLock(&ext->stageLock, &irql);
    for (PLIST_ENTRY e = ext->singleTransfers.Flink; e != &ext->singleTransfers; e = e->Flink) {
      auto* t = CONTAINING_RECORD(e, SingleTransfer, link);
      if (t->file != file || t->irp->Cancel) continue;
      if (s == kBatch) {
        more = true;
        break;
      }
      ++t->references;
      singles[s++] = t;
    }
    for (PLIST_ENTRY e = ext->stagedTransfers.Flink; e != &ext->stagedTransfers; e = e->Flink) {
      auto* t = CONTAINING_RECORD(e, StagedTransfer, link);
      if (IoGetCurrentIrpStackLocation(t->caller)->FileObject != file || t->cancelled) continue;
      if (g == kBatch) {
        more = true;
        break;
      }
      t->cancelled = true;
      // Nothing of it down yet: its sender sees the mark before the first
      // stage goes and ends it itself.
      if (t->sent == 0) continue;
      ++t->references;
      staged[g++] = t;
    }
    KeReleaseSpinLock(&ext->stageLock, irql);
    for (ULONG i = 0; i < s; ++i) {
      PIRP irp = singles[i]->irp;
      IoCancelIrp(irp);  // marks it cancelled, so a later pass passes it over
      if (DropSingle(singles[i])) IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    for (ULONG i = 0; i < g; ++i) {
      CancelStages(staged[i], 0);
      ReleaseStaged(staged[i]);
    }
    if (!more) return;
  }
}

void StartTransfer(PDEVICE_OBJECT device, PIRP irp, bool read) {
  UsbDeviceExtension* ext = Ext(device);
  irp->IoStatus.Information = 0;
  if (!IsDeviceReady(ext)) {
    Complete(irp, STATUS_DELETE_PENDING);
    return;
  }
  bool stale = false;
  PUSBD_PIPE_INFORMATION pipe = PipeOfFile(ext, IoGetCurrentIrpStackLocation(irp)->FileObject, &stale);
  if (!pipe) {
    Complete(irp, STATUS_INVALID_HANDLE);
    return;
  }
  ULONG length = irp->MdlAddress ? MmGetMdlByteCount(irp->MdlAddress) : 0;
  ULONG number = static_cast<ULONG>(pipe - ext->interfaceInformation->Pipes);
  if (length <= ext->stageSize) {
    SendSingle(ext, irp, pipe, number, read);
    return;
  }
  if (length > kMaxTransfer) {
    Complete(irp, STATUS_INVALID_PARAMETER);
    return;
  }
  SendStaged(device, ext, irp, pipe, number, read, length);
}

// ---- device controls (at passive level, in the dispatch routine) ----

NTSTATUS GetPortStatus(UsbDeviceExtension* ext, ULONG* flags) {
  *flags = 0;
  return SendInternalRequest(ext, IOCTL_INTERNAL_USB_GET_PORT_STATUS, flags);
}

NTSTATUS ResetPort(UsbDeviceExtension* ext) { return SendInternalRequest(ext, IOCTL_INTERNAL_USB_RESET_PORT, nullptr); }

NTSTATUS HandleDeviceControl(UsbDeviceExtension* ext, PIRP irp) {
  if (!IsDeviceReady(ext)) return Complete(irp, STATUS_DELETE_PENDING);
  PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
  ULONG code = loc->Parameters.DeviceIoControl.IoControlCode;
  if (code == kIoctlGetConfigDescriptor) {
    PUSB_CONFIGURATION_DESCRIPTOR cfg = ext->configurationDescriptor;
    if (!cfg) return Complete(irp, STATUS_DEVICE_DATA_ERROR);
    ULONG length = cfg->wTotalLength;
    if (loc->Parameters.DeviceIoControl.OutputBufferLength < length || !irp->AssociatedIrp.SystemBuffer) {
      return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    std::memcpy(irp->AssociatedIrp.SystemBuffer, cfg, length);
    return Complete(irp, STATUS_SUCCESS, length);
  }
  if (code == kIoctlResetDevice) {
    ResetDeviceIfDisabled(ext);
    return Complete(irp, STATUS_SUCCESS);
  }
  if (code == kIoctlResetPipe) {
    PUSBD_PIPE_INFORMATION pipe = PipeOfFile(ext, loc->FileObject);
    if (!pipe) return Complete(irp, STATUS_INVALID_PARAMETER);
    ResetPipe(ext, pipe);
    return Complete(irp, STATUS_SUCCESS);
  }
  return Complete(irp, STATUS_INVALID_PARAMETER);
}

void CancelQueuedIrp(PDEVICE_OBJECT device, PIRP irp) {
  if (irp == device->CurrentIrp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);  // being started: StartIo sees the cancel flag
    return;
  }
  bool queued = KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  if (queued) {
    Complete(irp, STATUS_CANCELLED);
    ReleaseIoReference(Ext(device));  // the queued request's own
  }
}

}  // namespace

NTSTATUS ResetDeviceIfDisabled(UsbDeviceExtension* ext) {
  ULONG flags = 0;
  NTSTATUS s = GetPortStatus(ext, &flags);
  if (NT_SUCCESS(s) && (flags & USBD_PORT_CONNECTED) && !(flags & USBD_PORT_ENABLED)) s = ResetPort(ext);
  return s;
}

PUSBD_PIPE_INFORMATION PipeOfFile(UsbDeviceExtension* ext, PFILE_OBJECT file, bool* stale) {
  if (stale) *stale = false;
  if (!file || !file->FsContext) return nullptr;
  if (reinterpret_cast<ULONG_PTR>(file->FsContext2) != Load(ext->configuration)) {
    if (stale) *stale = true;
    return nullptr;
  }
  return static_cast<PUSBD_PIPE_INFORMATION>(file->FsContext);
}

bool StagedTransfersInFlight(UsbDeviceExtension* ext) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  bool any = !IsListEmpty(&ext->stagedTransfers);
  KeReleaseSpinLock(&ext->stageLock, irql);
  return any;
}

ULONG CancelStagedTransfers(UsbDeviceExtension* ext) {
  StagedTransfer* list[64];
  ULONG n = 0;
  KIRQL irql;
  KeAcquireSpinLock(&ext->stageLock, &irql);
  KeClearEvent(&ext->stagesDoneEvent);
  for (PLIST_ENTRY e = ext->stagedTransfers.Flink; e != &ext->stagedTransfers && n < 64; e = e->Flink) {
    auto* t = CONTAINING_RECORD(e, StagedTransfer, link);
    ++t->references;
    list[n++] = t;
  }
  bool empty = IsListEmpty(&ext->stagedTransfers);
  KeReleaseSpinLock(&ext->stageLock, irql);
  for (ULONG i = 0; i < n; ++i) {
    CancelStages(list[i], 0);
    ReleaseStaged(list[i]);
  }
  if (!empty) KeWaitForSingleObject(&ext->stagesDoneEvent, Executive, KernelMode, FALSE, nullptr);
  return n;
}

// ---- dispatch routines ----

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  UsbDeviceExtension* ext = Ext(device);
  AddIoReference(ext);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  NTSTATUS status = STATUS_SUCCESS;
  if (!IsDeviceReady(ext)) {
    status = STATUS_DELETE_PENDING;
  } else {
    file->FsContext = nullptr;
    file->FsContext2 = nullptr;
    if (file->FileName.Length != 0) {
      KIRQL irql;
      KeAcquireSpinLock(&ext->pipeLock, &irql);
      PipeName name = ParsePipeName(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR), ext->pipeCount);
      bool opened = false;
      if (name.kind == PipeName::NoNumber) {
        status = STATUS_INVALID_PARAMETER;
      } else if (name.kind == PipeName::NotAPipe || !ext->interfaceInformation) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        file->FsContext = &ext->interfaceInformation->Pipes[name.number];
        file->FsContext2 = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Load(ext->configuration)));
        if (ext->pipeOpenCounts[name.number]++ == 0) ++ext->openPipeCount;
        opened = true;
      }
      KeReleaseSpinLock(&ext->pipeLock, irql);
      if (opened) AdjustIdlePower(ext, false);  // the device is in D0 before the open completes
    }
  }
  Complete(irp, status);
  ReleaseIoReference(ext);
  return status;
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  UsbDeviceExtension* ext = Ext(device);
  AddIoReference(ext);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  PUSBD_PIPE_INFORMATION pipe = Load(ext->removed) ? nullptr : PipeOfFile(ext, file);
  if (pipe) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->pipeLock, &irql);
    if (ext->interfaceInformation && ext->pipeOpenCounts) {
      ULONG number = static_cast<ULONG>(pipe - ext->interfaceInformation->Pipes);
      if (number < ext->pipeCount && ext->pipeOpenCounts[number] > 0 && --ext->pipeOpenCounts[number] == 0) {
        --ext->openPipeCount;
      }
    }
    KeReleaseSpinLock(&ext->pipeLock, irql);
  }
  Complete(irp, STATUS_SUCCESS);
  if (pipe) AdjustIdlePower(ext, true);  // down to the idle state when no pipe stays open
  ReleaseIoReference(ext);
  return STATUS_SUCCESS;
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  UsbDeviceExtension* ext = Ext(device);
  AddIoReference(ext);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  for (;;) {
    PIRP found = nullptr;
    KDEVICE_QUEUE& q = device->DeviceQueue;
    for (PLIST_ENTRY e = q.DeviceListHead.Flink; e != &q.DeviceListHead; e = e->Flink) {
      auto* entry = CONTAINING_RECORD(e, KDEVICE_QUEUE_ENTRY, DeviceListEntry);
      PIRP queued = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
      if (IoGetCurrentIrpStackLocation(queued)->FileObject == file) {
        found = queued;
        break;
      }
    }
    if (!found || !KeRemoveEntryDeviceQueue(&q, &found->Tail.Overlay.DeviceQueueEntry)) break;
    found->Cancel = TRUE;
    IoSetCancelRoutine(found, nullptr);
    IoReleaseCancelSpinLock(irql);
    Complete(found, STATUS_CANCELLED);
    ReleaseIoReference(ext);  // the queued request's own
    IoAcquireCancelSpinLock(&irql);
  }
  PIRP current = device->CurrentIrp;
  bool cancelCurrent = current && IoGetCurrentIrpStackLocation(current)->FileObject == file;
  IoReleaseCancelSpinLock(irql);
  if (cancelCurrent) IoCancelIrp(current);
  // Nobody waits for what the file's transfers in flight would bring: they
  // are cancelled too, so the device's next reply goes to the next reader.
  CancelTransfersOfFile(ext, file);
  Complete(irp, STATUS_SUCCESS);
  ReleaseIoReference(ext);
  return STATUS_SUCCESS;
}

NTSTATUS DispatchQueued(PDEVICE_OBJECT device, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    // Device controls wait for USB requests: handled here, at passive level.
    UsbDeviceExtension* ext = Ext(device);
    AddIoReference(ext);
    NTSTATUS s = HandleDeviceControl(ext, irp);
    ReleaseIoReference(ext);
    return s;
  }
  // A queued read or write holds a reference from here until StartIo has
  // sent it down or it leaves the queue: a removal waits for it, so the
  // device below is never deleted under a transfer being started.
  AddIoReference(Ext(device));
  IoMarkIrpPending(irp);
  IoStartPacket(device, irp, nullptr, CancelQueuedIrp);
  return STATUS_PENDING;
}

void StartIo(PDEVICE_OBJECT device, PIRP irp) {
  UsbDeviceExtension* ext = Ext(device);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  bool cancelled = irp->Cancel;
  IoSetCancelRoutine(irp, nullptr);  // from here on the transfer's own paths cancel it
  IoReleaseCancelSpinLock(irql);
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  if (cancelled) {
    Complete(irp, STATUS_CANCELLED);
  } else if (major == IRP_MJ_READ) {
    StartTransfer(device, irp, true);
  } else if (major == IRP_MJ_WRITE) {
    StartTransfer(device, irp, false);
  } else {
    Complete(irp, STATUS_NOT_SUPPORTED);
  }
  IoStartNextPacket(device, TRUE);
  ReleaseIoReference(ext);  // the request's queued reference; a transfer in flight holds its own
}

}  // namespace ospry
