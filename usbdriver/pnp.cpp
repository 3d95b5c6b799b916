// Setup, plug and play and power of the driver: DriverEntry, AddDevice,
// starting (descriptors and the first interface), stop and removal, the I/O
// count that removal waits for, and the power states.
#include <cstring>

#include "usbdriver/driver.h"

namespace ospry {
namespace {

// This is no upper limit: StartUsbDevice reads again, with a buffer of wTotalLength bytes, when a
// configuration is longer.
constexpr ULONG kFirstConfigurationRead = 521;

// Wakes the waiter and stops completion at this driver. The IRP therefore still belongs to the
// waiting code: PassDownAndWait can read its status and leave it to be completed later, and
// AddDevice can free the one it allocated.
NTSTATUS SignalEventCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down with a copied stack location and no completion
// routine, and drops this dispatch's reference.
NTSTATUS PassDown(UsbDeviceExtension* ext, PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  NTSTATUS s = IoCallDriver(ext->lowerDevice, irp);
  // After IoCallDriver the IRP may already be completed and gone, so only the saved status and the
  // extension are used. The reference keeps HandleRemove from deleting the device before this
  // point.
  ReleaseIoReference(ext);
  return s;
}

// Like PassDown, but hands the lower driver this driver's own stack location instead of a copy,
// which works because no completion routine is set.
NTSTATUS PassDownSkipped(UsbDeviceExtension* ext, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS s = IoCallDriver(ext->lowerDevice, irp);
  ReleaseIoReference(ext);
  return s;
}

// Blocks until the lower drivers have finished with the IRP, then hands it back uncompleted. The
// caller still has to complete it and release the dispatch reference. The event is on this stack,
// so the function must not return before the completion routine has signalled it.
NTSTATUS PassDownAndWait(UsbDeviceExtension* ext, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalEventCompletion, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(ext->lowerDevice, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

// Reads descriptor index 0 of the given type into the caller's buffer. The length left in the URB
// after the request is the number of bytes transferred, which may be less than size. When the URB
// can't be allocated, returned is left unwritten, so check the status first.
NTSTATUS GetDescriptor(UsbDeviceExtension* ext, UCHAR type, void* buffer, ULONG size, ULONG* returned) {
  auto* urb = static_cast<PURB>(Allocate(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)));
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer, nullptr, size,
                               nullptr);
  NTSTATUS s = SendUsbRequest(ext, urb);
  *returned = urb->UrbControlDescriptorRequest.TransferBufferLength;
  Free(urb);
  return s;
}

// Frees what a start allocated; a restart begins from nothing.
void FreeConfiguration(UsbDeviceExtension* ext) {
  // The pointers are detached and the counts zeroed under the pipe lock, and the memory is freed
  // only after it is released. Code that looks under the lock sees either the whole pipe table or
  // none. Running this on an empty extension does nothing, as Free accepts null.
  KIRQL irql;
  KeAcquireSpinLock(&ext->pipeLock, &irql);
  ULONG* counts = ext->pipeOpenCounts;
  PUSBD_INTERFACE_INFORMATION info = ext->interfaceInformation;
  ext->pipeOpenCounts = nullptr;
  ext->interfaceInformation = nullptr;
  ext->pipeCount = 0;
  ext->openPipeCount = 0;
  KeReleaseSpinLock(&ext->pipeLock, irql);
  Free(counts);
  Free(info);
  Free(ext->deviceDescriptor);
  Free(ext->configurationDescriptor);
  ext->deviceDescriptor = nullptr;
  ext->configurationDescriptor = nullptr;
  ext->configurationHandle = nullptr;
}

// Builds a select-configuration URB from the descriptor, sends it, and keeps a copy of the
// interface with the pipe handles that the bus driver filled in. The extension changes only if
// both the request and the copy succeed.
NTSTATUS SelectFirstInterface(UsbDeviceExtension* ext, PUSB_CONFIGURATION_DESCRIPTOR cfg) {
  USHORT size = 0;
  PURB urb = USBD_CreateConfigurationRequest(cfg, &size);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  // The -1 arguments match any value, so this returns the first interface descriptor. It is used
  // only to refuse a configuration that has none.
  PUSB_INTERFACE_DESCRIPTOR iface = USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, -1, -1, -1);
  if (!iface) {
    ExFreePool(urb);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  USBD_INTERFACE_INFORMATION& info = urb->UrbSelectConfiguration.Interface;
  ULONG pipes = info.NumberOfPipes;
  // An interface without pipes still gets an array of one element, so a null pointer here can only
  // mean that memory ran out.
  auto* counts = static_cast<ULONG*>(Allocate(sizeof(ULONG) * (pipes ? pipes : 1)));
  if (!counts) {
    ExFreePool(urb);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  USBD_PIPE_INFORMATION* pipe = info.Pipes;
  // The transfer limit is an input of the request, so it must be in place for every pipe before
  // the URB is sent.
  for (ULONG i = 0; i < pipes; ++i) pipe[i].MaximumTransferSize = ext->stageSize;
  NTSTATUS s = SendUsbRequest(ext, urb);
  if (NT_SUCCESS(s)) {
    auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(Allocate(info.Length));
    if (!copy) {
      s = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      // The interface information lives inside the URB, which is freed below, so the extension
      // needs its own copy.
      std::memcpy(copy, &info, info.Length);
      ext->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
      KIRQL irql;
      KeAcquireSpinLock(&ext->pipeLock, &irql);
      ext->interfaceInformation = copy;
      ext->pipeOpenCounts = counts;
      ext->pipeCount = pipes;
      ext->openPipeCount = 0;
      // The start count changes under the same lock hold as the pipe table, so a reader holding
      // the lock never pairs new pipe handles with the old count.
      Store(ext->configuration, Load(ext->configuration) + 1);
      KeReleaseSpinLock(&ext->pipeLock, irql);
      // The extension now owns the array. With null here the common Free below does nothing; on
      // the failure paths it releases the array.
      counts = nullptr;
    }
  }
  Free(counts);
  ExFreePool(urb);
  return s;
}

// Reads the descriptors (which are the device's word, so their lengths are
// checked) and selects the first interface.
NTSTATUS StartUsbDevice(UsbDeviceExtension* ext) {
  // A start may follow a stop, which leaves the old descriptors and pipe table in place, so they
  // are dropped first.
  FreeConfiguration(ext);
  auto* device = static_cast<USB_DEVICE_DESCRIPTOR*>(Allocate(sizeof(USB_DEVICE_DESCRIPTOR)));
  if (!device) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG n = 0;
  NTSTATUS s = GetDescriptor(ext, USB_DEVICE_DESCRIPTOR_TYPE, device, sizeof(USB_DEVICE_DESCRIPTOR), &n);
  // A short read is refused as well as a wrong header, because the rest of the zeroed buffer would
  // otherwise pass for device data.
  if (NT_SUCCESS(s) && (n != sizeof(USB_DEVICE_DESCRIPTOR) || device->bLength != sizeof(USB_DEVICE_DESCRIPTOR) ||
                        device->bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)) {
    s = STATUS_DEVICE_DATA_ERROR;
  }
  if (!NT_SUCCESS(s)) {
    Free(device);
    return s;
  }
  ext->deviceDescriptor = device;

  ULONG size = kFirstConfigurationRead;
  PUSB_CONFIGURATION_DESCRIPTOR cfg = nullptr;
  // For a wTotalLength of 600 the first pass reads 521 bytes, sees 600 > 521, frees the buffer and
  // reads 600. Each repeat needs a strictly larger 16-bit length, so the loop ends even if the
  // device changes its answer.
  for (;;) {
    cfg = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(Allocate(size));
    if (!cfg) return STATUS_INSUFFICIENT_RESOURCES;
    s = GetDescriptor(ext, USB_CONFIGURATION_DESCRIPTOR_TYPE, cfg, size, &n);
    if (!NT_SUCCESS(s)) break;
    // The header must be complete before wTotalLength is read from it, and a count above the
    // buffer size can't be true.
    if (n < sizeof(USB_CONFIGURATION_DESCRIPTOR) || n > size) {
      s = STATUS_DEVICE_DATA_ERROR;
      break;
    }
    if (cfg->wTotalLength <= size) break;
    size = cfg->wTotalLength;  // longer than the first buffer: read it whole
    Free(cfg);
  }
  // The loop can end with fewer bytes than wTotalLength announces. That is tested before the walk,
  // so ConfigurationWellFormed gets only bytes that were really received.
  if (NT_SUCCESS(s) && (n < cfg->wTotalLength ||
                        !ConfigurationWellFormed(reinterpret_cast<const std::uint8_t*>(cfg), cfg->wTotalLength))) {
    s = STATUS_DEVICE_DATA_ERROR;
  }
  if (!NT_SUCCESS(s)) {
    Free(cfg);
    return s;
  }
  ext->configurationDescriptor = cfg;
  s = SelectFirstInterface(ext, cfg);
  // Set last, since IsDeviceReady reports true on the strength of this flag and the pipe table
  // must exist by then.
  if (NT_SUCCESS(s)) Store(ext->started, TRUE);
  return s;
}

// Selecting a null configuration descriptor puts the device in its unconfigured state. The pending
// stop ends here whatever the outcome, but started is cleared only when the device accepted the
// request. Descriptors and pipe table stay until the next start or the removal.
NTSTATUS UnconfigureDevice(UsbDeviceExtension* ext) {
  std::size_t size = SelectConfigurationUrbSize(0);
  auto* urb = static_cast<PURB>(Allocate(size));
  Store(ext->stopPending, FALSE);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  urb->UrbHeader.Length = static_cast<USHORT>(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
  NTSTATUS s = SendUsbRequest(ext, urb);
  Free(urb);
  if (NT_SUCCESS(s)) Store(ext->started, FALSE);
  return s;
}

// Aborts each pipe that has open files and then marks it closed. The first failure ends the loop,
// and that pipe and the later ones keep their counts.
NTSTATUS AbortOpenPipes(UsbDeviceExtension* ext) {
  if (!ext->interfaceInformation) return STATUS_SUCCESS;
  for (ULONG i = 0; i < ext->pipeCount; ++i) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->pipeLock, &irql);
    bool open = ext->pipeOpenCounts && ext->pipeOpenCounts[i] > 0;
    // SendUsbRequest waits, which is not allowed while holding a spin lock, so the lock is dropped
    // here and taken again for the update.
    KeReleaseSpinLock(&ext->pipeLock, irql);
    if (!open) continue;
    auto* urb = static_cast<PURB>(Allocate(sizeof(_URB_PIPE_REQUEST)));
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = ext->interfaceInformation->Pipes[i].PipeHandle;
    NTSTATUS s = SendUsbRequest(ext, urb);
    Free(urb);
    if (!NT_SUCCESS(s)) return s;
    KeAcquireSpinLock(&ext->pipeLock, &irql);
    // openPipeCount counts pipes, not files: a pipe with three open files goes from 3 to 0 and
    // lowers it by one. The count is tested again because it may have reached zero while the lock
    // was free.
    if (ext->pipeOpenCounts[i] > 0) --ext->openPipeCount;
    ext->pipeOpenCounts[i] = 0;
    KeReleaseSpinLock(&ext->pipeLock, irql);
  }
  return STATUS_SUCCESS;
}

void ReleaseDeviceResources(UsbDeviceExtension* ext) {
  // The interface is disabled first, so that nobody finds the device through it while its pipe
  // table is being freed.
  IoSetDeviceInterfaceState(&ext->link, FALSE);
  FreeConfiguration(ext);
}

// The removal and surprise-removal rows share their first steps; the
// entry reference is released here, once.
void BeginRemoval(UsbDeviceExtension* ext) {
  // The device's own reference, taken in AddDevice, still holds the count above zero here.
  ReleaseIoReference(ext);
  Store(ext->removed, TRUE);
  CancelStagedTransfers(ext);
  AbortOpenPipes(ext);
}

// Takes the count to zero and then tears the device down. With nothing else running it is 2 on
// entry, 1 after BeginRemoval and 0 after the second release, which sets noIoEvent. Any other
// holder delays the wait until it lets go. Nothing may use the extension after IoDeleteDevice.
NTSTATUS HandleRemove(PDEVICE_OBJECT device, UsbDeviceExtension* ext, PIRP irp) {
  BeginRemoval(ext);
  IoCopyCurrentIrpStackLocationToNext(irp);
  NTSTATUS s = IoCallDriver(ext->lowerDevice, irp);
  ReleaseIoReference(ext);  // the device's own reference
  KeWaitForSingleObject(&ext->noIoEvent, Executive, KernelMode, FALSE, nullptr);
  ReleaseDeviceResources(ext);
  IoDetachDevice(ext->lowerDevice);
  IoDeleteDevice(device);
  return s;
}

// ---- power ----

void DevicePowerRequestDone(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK) {
  auto* ext = static_cast<UsbDeviceExtension*>(context);
  Store(ext->selfPowerRequestPending, FALSE);
  // Uses the same test as RequestDevicePower, so the event is set for the requests that wait on
  // it. Lower numbers mean more power: with an idle state of D2 (3), a request for D0 (1) signals
  // and one for D2 does not.
  if (state.DeviceState < Load(ext->idlePowerState)) KeSetEvent(&ext->powerUpEvent, 0, FALSE);
  ReleaseIoReference(ext);
}

// Asks the power manager to send this device a set-power IRP, which comes back through
// DispatchPower. Powering up waits for the callback, so that path needs passive level; powering
// down returns at once.
NTSTATUS RequestDevicePower(UsbDeviceExtension* ext, DEVICE_POWER_STATE state) {
  if (Load(ext->devicePower) == state) return STATUS_SUCCESS;
  // This reference belongs to DevicePowerRequestDone, which releases it.
  AddIoReference(ext);
  Store(ext->selfPowerRequestPending, TRUE);
  bool up = state < Load(ext->idlePowerState);
  // Cleared before the request is made, because the callback may run before PoRequestPowerIrp
  // returns and its signal would be lost.
  if (up) KeClearEvent(&ext->powerUpEvent);
  POWER_STATE ps;
  ps.DeviceState = state;
  NTSTATUS s = PoRequestPowerIrp(ext->physicalDevice, IRP_MN_SET_POWER, ps, DevicePowerRequestDone, ext, nullptr);
  // Any other status means the callback will not run, so its flag and reference are undone here.
  if (s != STATUS_PENDING) {
    Store(ext->selfPowerRequestPending, FALSE);
    ReleaseIoReference(ext);
    return s;
  }
  if (up) KeWaitForSingleObject(&ext->powerUpEvent, Executive, KernelMode, FALSE, nullptr);
  return STATUS_SUCCESS;
}

// Runs when the device request made for a system power IRP is finished, and only then sends the
// held system IRP down. The reference released at the end is the one DispatchPower took when that
// IRP arrived.
void SystemPowerRequestDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
  auto* ext = static_cast<UsbDeviceExtension*>(context);
  PIRP irp = Load(ext->heldSystemPowerIrp);
  Store(ext->heldSystemPowerIrp, nullptr);
  PoStartNextPowerIrp(irp);
  IoCopyCurrentIrpStackLocationToNext(irp);
  PoCallDriver(ext->lowerDevice, irp);
  ReleaseIoReference(ext);
}

NTSTATUS DevicePowerUpDone(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  UsbDeviceExtension* ext = Ext(device);
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  Store(ext->devicePower, PowerDeviceD0);
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  ReleaseIoReference(ext);
  return STATUS_SUCCESS;
}

struct WakeWork {
  UsbDeviceExtension* ext;
  PIO_WORKITEM item;
};

// Runs on a system worker thread, where AdjustIdlePower may wait; it powers the device up only if
// a pipe is open. The reference goes last, since removal may delete the extension once it is
// released.
void WaitWakeWork(PDEVICE_OBJECT, PVOID context) {
  auto* work = static_cast<WakeWork*>(context);
  UsbDeviceExtension* ext = work->ext;
  AdjustIdlePower(ext, false);
  Store(ext->waitWakePending, FALSE);
  IoFreeWorkItem(work->item);
  Free(work);
  ReleaseIoReference(ext);
}

// Runs when the wait-wake IRP completes, with whatever status. The dispatch reference passes to
// the work item, or is released here if the item can't be created.
NTSTATUS WaitWakeDone(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  UsbDeviceExtension* ext = Ext(device);
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  // The power adjustment waits, so it runs at passive level.
  auto* work = static_cast<WakeWork*>(Allocate(sizeof(WakeWork)));
  PIO_WORKITEM item = work ? IoAllocateWorkItem(device) : nullptr;
  if (!item) {
    Free(work);
    Store(ext->waitWakePending, FALSE);
    ReleaseIoReference(ext);
    return STATUS_SUCCESS;
  }
  // Both fields must be filled before the item is queued, as WaitWakeWork may start at once on
  // another processor.
  work->ext = ext;
  work->item = item;
  IoQueueWorkItem(item, WaitWakeWork, DelayedWorkQueue, work);
  return STATUS_SUCCESS;
}

}  // namespace

// ---- shared helpers ----

void* Allocate(SIZE_T bytes) {
  void* p = ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag);
  if (p) std::memset(p, 0, bytes);
  return p;
}

void Free(void* block) {
  if (block) ExFreePool(block);
}

void AddIoReference(UsbDeviceExtension* ext) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->ioCountLock, &irql);
  ++ext->ioCount;
  KeReleaseSpinLock(&ext->ioCountLock, irql);
}

// Signals the two counts that have waiters: 1, where a query-remove may go on, and 0, where
// removal may delete the device. The events are set inside the lock, so their order follows that
// of the counts.
LONG ReleaseIoReference(UsbDeviceExtension* ext) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->ioCountLock, &irql);
  LONG n = --ext->ioCount;
  if (n == 1) KeSetEvent(&ext->oneLeftEvent, 0, FALSE);
  if (n == 0) KeSetEvent(&ext->noIoEvent, 0, FALSE);
  KeReleaseSpinLock(&ext->ioCountLock, irql);
  return n;
}

bool IsDeviceReady(const UsbDeviceExtension* ext) {
  return Load(ext->started) && !Load(ext->removed) && !Load(ext->removePending) && !Load(ext->stopPending);
}

// The argument travels in the stack location, where the USB stack expects the URB pointer. The I/O
// manager frees this IRP on completion, so after IoCallDriver only the local status block and the
// return value may be read.
NTSTATUS SendInternalRequest(UsbDeviceExtension* ext, ULONG code, PVOID argument) {
  KEVENT done;
  IO_STATUS_BLOCK status{};
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(code, ext->lowerDevice, nullptr, 0, nullptr, 0, TRUE, &done, &status);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
  NTSTATUS s = IoCallDriver(ext->lowerDevice, irp);
  if (s == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    s = status.Status;
  }
  return s;
}

NTSTATUS SendUsbRequest(UsbDeviceExtension* ext, PURB urb) {
  return SendInternalRequest(ext, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
}

NTSTATUS ResetPipe(UsbDeviceExtension* ext, PUSBD_PIPE_INFORMATION pipe) {
  auto* urb = static_cast<PURB>(Allocate(sizeof(_URB_PIPE_REQUEST)));
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
  urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
  NTSTATUS s = SendUsbRequest(ext, urb);
  Free(urb);
  return s;
}

// Changes the power state only when it fits the open pipes: down with none open, up with at least
// one. While a system power IRP is held or an own request is pending it does nothing and reports
// success.
NTSTATUS AdjustIdlePower(UsbDeviceExtension* ext, bool powerDown) {
  if (!IsDeviceReady(ext)) return STATUS_DELETE_PENDING;
  if (Load(ext->heldSystemPowerIrp) || Load(ext->selfPowerRequestPending)) return STATUS_SUCCESS;
  KIRQL irql;
  KeAcquireSpinLock(&ext->pipeLock, &irql);
  LONG open = ext->openPipeCount;
  KeReleaseSpinLock(&ext->pipeLock, irql);
  if ((powerDown && open > 0) || (!powerDown && open == 0)) return STATUS_SUCCESS;
  // PowerDeviceD1 to PowerDeviceD3 are 2 to 4. An idle state of 0, meaning none, or of D0 leaves
  // the device powered.
  if (Load(ext->idlePowerState) < PowerDeviceD1 || Load(ext->idlePowerState) > PowerDeviceD3) return STATUS_SUCCESS;
  return RequestDevicePower(ext, powerDown ? Load(ext->idlePowerState) : PowerDeviceD0);
}

// ---- entry points ----

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
  UNICODE_STRING link{};
  NTSTATUS s = IoRegisterDeviceInterface(physicalDevice, &kPipeDeviceInterface, nullptr, &link);
  if (!NT_SUCCESS(s)) return s;
  s = IoSetDeviceInterfaceState(&link, TRUE);
  if (!NT_SUCCESS(s)) {
    RtlFreeUnicodeString(&link);
    return s;
  }
  PDEVICE_OBJECT device = nullptr;
  s = IoCreateDevice(driver, sizeof(UsbDeviceExtension), nullptr, FILE_DEVICE_UNKNOWN,
                     FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
  if (!NT_SUCCESS(s)) {
    IoSetDeviceInterfaceState(&link, FALSE);
    RtlFreeUnicodeString(&link);
    return s;
  }
  UsbDeviceExtension* ext = Ext(device);
  ext->stageSize = kStageSize;
  std::size_t chars = link.Length / sizeof(WCHAR);
  // The limit of 255 characters leaves the last element of linkName zero, as IoCreateDevice clears
  // the extension.
  if (chars > 255) chars = 255;
  std::memcpy(ext->linkName, link.Buffer, chars * sizeof(WCHAR));
  ext->link.Buffer = ext->linkName;
  ext->link.Length = static_cast<USHORT>(chars * sizeof(WCHAR));
  ext->link.MaximumLength = sizeof ext->linkName;
  RtlFreeUnicodeString(&link);
  KeInitializeEvent(&ext->noIoEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->stagesDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->oneLeftEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->powerUpEvent, NotificationEvent, FALSE);
  KeInitializeSpinLock(&ext->ioCountLock);
  KeInitializeSpinLock(&ext->stageLock);
  KeInitializeSpinLock(&ext->pipeLock);
  InitializeListHead(&ext->stagedTransfers);
  InitializeListHead(&ext->singleTransfers);
  Store(ext->devicePower, PowerDeviceD0);  // a device that is added is working

  device->Flags &= ~DO_DEVICE_INITIALIZING;
  device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;

  ext->physicalDevice = physicalDevice;
  ext->lowerDevice = IoAttachDeviceToDeviceStack(device, physicalDevice);
  if (!ext->lowerDevice) {
    IoSetDeviceInterfaceState(&ext->link, FALSE);
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }

  // The capabilities, from the bus driver itself.
  ext->capabilities.Size = sizeof(DEVICE_CAPABILITIES);
  // Version 1 and all ones in Address and UINumber are what a capabilities query has to start
  // with; the bus driver overwrites what it knows.
  ext->capabilities.Version = 1;
  ext->capabilities.Address = 0xFFFFFFFF;
  ext->capabilities.UINumber = 0xFFFFFFFF;
  PIRP irp = IoAllocateIrp(physicalDevice->StackSize, FALSE);
  if (irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // A plug-and-play IRP must start as not supported, so that a driver which ignores it doesn't
    // appear to have answered.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = &ext->capabilities;
    IoSetCompletionRoutine(irp, SignalEventCompletion, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(physicalDevice, irp) == STATUS_PENDING) {
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    IoFreeIrp(irp);
  }
  Store(ext->idlePowerState, IdlePowerState(ext->capabilities));
  // The device's own reference: it keeps the count at 1 or more until HandleRemove gives it up.
  AddIoReference(ext);
  return STATUS_SUCCESS;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  UsbDeviceExtension* ext = Ext(device);
  AddIoReference(ext);
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  bool queryOrCancel = minor == IRP_MN_QUERY_REMOVE_DEVICE || minor == IRP_MN_CANCEL_REMOVE_DEVICE ||
                       minor == IRP_MN_QUERY_STOP_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE;
  // Before a start there is no pending state to set or clear, so the request only passes through.
  if (queryOrCancel && !Load(ext->started)) return PassDownSkipped(ext, irp);
  switch (minor) {
    case IRP_MN_START_DEVICE: {
      // The lower drivers must start first, because reading descriptors and selecting the
      // interface send requests through them.
      NTSTATUS s = PassDownAndWait(ext, irp);
      if (NT_SUCCESS(s)) s = StartUsbDevice(ext);
      Complete(irp, s);
      ReleaseIoReference(ext);
      return s;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
      // Set before the wait, so that IsDeviceReady already reports false while the remaining work
      // drains.
      Store(ext->removePending, TRUE);
      // Wait until nothing but the device's own reference and this
      // dispatch's is left.
      KeClearEvent(&ext->oneLeftEvent);
      // The event may still be set from an earlier drop to 1, hence the clear just before. With
      // one request in flight the count is 3: this release makes it 2 and waits for 1. With none
      // it goes from 2 to 1 and there is no wait. The reference is then taken again for PassDown
      // to release.
      if (ReleaseIoReference(ext) > 1) {
        KeWaitForSingleObject(&ext->oneLeftEvent, Executive, KernelMode, FALSE, nullptr);
      }
      AddIoReference(ext);
      return PassDown(ext, irp);
    case IRP_MN_REMOVE_DEVICE:
      return HandleRemove(device, ext, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      Store(ext->removePending, FALSE);
      return PassDown(ext, irp);
    case IRP_MN_STOP_DEVICE: {
      CancelStagedTransfers(ext);
      NTSTATUS s = UnconfigureDevice(ext);
      if (!NT_SUCCESS(s)) {
        Complete(irp, s);
        ReleaseIoReference(ext);
        return s;
      }
      return PassDown(ext, irp);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
      if (StagedTransfersInFlight(ext)) {
        Complete(irp, STATUS_UNSUCCESSFUL);
        ReleaseIoReference(ext);
        return STATUS_UNSUCCESSFUL;
      }
      Store(ext->stopPending, TRUE);
      return PassDown(ext, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
      Store(ext->stopPending, FALSE);
      return PassDown(ext, irp);
    case IRP_MN_SURPRISE_REMOVAL: {
      // BeginRemoval has already released the dispatch reference, so the IRP goes down without
      // PassDown, which would release it again. The device object stays until the remove request.
      BeginRemoval(ext);
      IoCopyCurrentIrpStackLocationToNext(irp);
      return IoCallDriver(ext->lowerDevice, irp);
    }
    default:
      return PassDown(ext, irp);
  }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  UsbDeviceExtension* ext = Ext(device);
  AddIoReference(ext);
  PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
  auto passDown = [&] {
    // PoStartNextPowerIrp must be called while the IRP's current stack location is still this
    // driver's, so it comes before the IRP goes down.
    PoStartNextPowerIrp(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    NTSTATUS s = PoCallDriver(ext->lowerDevice, irp);
    ReleaseIoReference(ext);
    return s;
  };
  switch (loc->MinorFunction) {
    case IRP_MN_WAIT_WAKE: {
      Store(ext->idlePowerState, ext->capabilities.DeviceWake);
      if (Load(ext->devicePower) == PowerDeviceD0 || ext->capabilities.DeviceWake > Load(ext->devicePower)) {
        PoStartNextPowerIrp(irp);
        Complete(irp, STATUS_INVALID_DEVICE_STATE);
        ReleaseIoReference(ext);
        return STATUS_INVALID_DEVICE_STATE;
      }
      Store(ext->waitWakePending, TRUE);
      IoMarkIrpPending(irp);
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, WaitWakeDone, nullptr, TRUE, TRUE, TRUE);
      PoStartNextPowerIrp(irp);
      PoCallDriver(ext->lowerDevice, irp);
      return STATUS_PENDING;  // the reference is released after the wake work
    }
    case IRP_MN_SET_POWER:
      if (loc->Parameters.Power.Type == SystemPowerState) {
        SYSTEM_POWER_STATE system = loc->Parameters.Power.State.SystemState;
        DEVICE_POWER_STATE target = PowerDeviceD3;
        if (system == PowerSystemWorking) {
          target = PowerDeviceD0;
        } else if (Load(ext->waitWakePending) && system < PowerSystemMaximum) {
          target = ext->capabilities.DeviceState[system];
        }
        if (target == Load(ext->devicePower)) return passDown();
        // Stored before the request, since SystemPowerRequestDone takes the IRP from here and may
        // run before PoRequestPowerIrp returns.
        Store(ext->heldSystemPowerIrp, irp);
        IoMarkIrpPending(irp);
        POWER_STATE ps;
        ps.DeviceState = target;
        NTSTATUS s = PoRequestPowerIrp(ext->physicalDevice, IRP_MN_SET_POWER, ps, SystemPowerRequestDone, ext,
                                       nullptr);
        // The callback will not run, so the system IRP goes down now. It was already marked
        // pending, so STATUS_PENDING is still the right return value.
        if (s != STATUS_PENDING) {
          Store(ext->heldSystemPowerIrp, nullptr);
          passDown();
        }
        return STATUS_PENDING;
      }
      if (loc->Parameters.Power.State.DeviceState == PowerDeviceD0) {
        // Recorded once the lower drivers have powered the device up.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, DevicePowerUpDone, nullptr, TRUE, TRUE, TRUE);
        return PoCallDriver(ext->lowerDevice, irp);
      }
      // A lower state is recorded before the IRP goes down, so the driver stops counting on full
      // power before the device loses it.
      Store(ext->devicePower, loc->Parameters.Power.State.DeviceState);
      return passDown();
    default:
      return passDown();
  }
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
  UsbDeviceExtension* ext = Ext(device);
  AddIoReference(ext);
  return PassDown(ext, irp);
}

}  // namespace ospry

namespace {
// Empty because HandleRemove frees what belongs to each device, but it must be set: Windows
// doesn't unload a driver without an unload routine.
void DriverUnload(PDRIVER_OBJECT) {}
}  // namespace

MFP_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  using namespace ospry;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_READ] = DispatchQueued;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchQueued;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchQueued;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->DriverStartIo = StartIo;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = DriverUnload;
  return STATUS_SUCCESS;
}
