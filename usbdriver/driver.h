// Inside the driver: the device extension and the routines that the
// plug-and-play, power, pipe-file and transfer parts share.
#pragma once

#include <atomic>

#include "usbdriver/ospry.h"

namespace ospry {

struct StagedTransfer;

struct UsbDeviceExtension {
  PDEVICE_OBJECT lowerDevice;
  PDEVICE_OBJECT physicalDevice;
  DEVICE_POWER_STATE devicePower;
  USBD_CONFIGURATION_HANDLE configurationHandle;
  PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor;  // wTotalLength bytes, owned
  USB_DEVICE_DESCRIPTOR* deviceDescriptor;               // 18 bytes, owned
  PUSBD_INTERFACE_INFORMATION interfaceInformation;      // owned copy
  DEVICE_CAPABILITIES capabilities;
  PIRP heldSystemPowerIrp;
  LIST_ENTRY stagedTransfers;  // staged transfers in flight (stage lock)
  LIST_ENTRY singleTransfers;  // single transfers sent down (stage lock)
  KEVENT noIoEvent;
  KEVENT stagesDoneEvent;
  KEVENT oneLeftEvent;
  KEVENT powerUpEvent;
  KSPIN_LOCK ioCountLock;
  LONG ioCount;
  LONG openPipeCount;    // pipes with at least one open file (pipe lock)
  ULONG* pipeOpenCounts; // open files per pipe, owned (pipe lock)
  ULONG pipeCount;
  ULONG configuration;   // counts starts: files of an earlier start are refused
  WCHAR linkName[256];
  UNICODE_STRING link;
  UCHAR removed;
  UCHAR removePending;
  UCHAR stopPending;
  UCHAR started;
  UCHAR waitWakePending;
  UCHAR selfPowerRequestPending;
  DEVICE_POWER_STATE idlePowerState;
  ULONG stageSize;
  KSPIN_LOCK stageLock;
  KSPIN_LOCK pipeLock;
};

// The state flags, the device power state and the held system request are
// read on any thread while plug-and-play and power requests change them.
template <class T>
T Load(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <class T, class V>
void Store(T& field, V value) {
  std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_release);
}

inline UsbDeviceExtension* Ext(PDEVICE_OBJECT device) {
  return static_cast<UsbDeviceExtension*>(device->DeviceExtension);
}

// Completes an IRP with its status and information and returns the status.
inline NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void* Allocate(SIZE_T bytes);  // zeroed non-paged pool, tag "Wdm "
void Free(void* block);

void AddIoReference(UsbDeviceExtension* ext);
LONG ReleaseIoReference(UsbDeviceExtension* ext);
bool IsDeviceReady(const UsbDeviceExtension* ext);
// An internal device control to the lower driver, waited for (passive level).
NTSTATUS SendInternalRequest(UsbDeviceExtension* ext, ULONG code, PVOID argument);
NTSTATUS SendUsbRequest(UsbDeviceExtension* ext, PURB urb);
NTSTATUS ResetPipe(UsbDeviceExtension* ext, PUSBD_PIPE_INFORMATION pipe);
NTSTATUS ResetDeviceIfDisabled(UsbDeviceExtension* ext);
NTSTATUS AdjustIdlePower(UsbDeviceExtension* ext, bool powerDown);
// Cancels the stages of every staged transfer in flight and waits for them.
ULONG CancelStagedTransfers(UsbDeviceExtension* ext);
bool StagedTransfersInFlight(UsbDeviceExtension* ext);

// The pipe of a file, or null for the device handle or a file opened before
// the device was last started (its pipe handles are stale).
PUSBD_PIPE_INFORMATION PipeOfFile(UsbDeviceExtension* ext, PFILE_OBJECT file, bool* stale = nullptr);

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchQueued(PDEVICE_OBJECT device, PIRP irp);
void StartIo(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);

}  // namespace ospry
