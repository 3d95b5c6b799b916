// The driver model of the platform's kernel host: what a kernel-mode driver
// (a shared object exporting DriverEntry) sees. The I/O manager with its
// request packets (IRPs) and stack locations, completion and pending, the
// device queue and StartIo, cancellation; pool with tags, memory descriptor
// lists, events, spin locks and per-thread IRQL, work items; the power and
// plug-and-play managers' requests; device interfaces; the USB driver
// interface (URBs and the USBD helpers).
//
// Drivers run inside the kernel host (platform/wdm/host.h), in the process of
// the test that hosts it or in the machine's kernel host process. Records
// that cross between a driver and the host use natural 64-bit layouts: a URB's
// Length is checked against sizeof, never against a 32-bit size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/wintypes.h"

// ---- Status values ----
using NTSTATUS = LONG;
// Only the sign bit matters: 0xC... values are negative and fail, while STATUS_PENDING (0x103)
// passes, so code that must tell pending from done compares with it explicitly.
#define NT_SUCCESS(s) (static_cast<NTSTATUS>(s) >= 0)
#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
#define STATUS_PENDING static_cast<NTSTATUS>(0x00000103)
#define STATUS_UNSUCCESSFUL static_cast<NTSTATUS>(0xC0000001)
#define STATUS_NOT_IMPLEMENTED static_cast<NTSTATUS>(0xC0000002)
#define STATUS_INVALID_HANDLE static_cast<NTSTATUS>(0xC0000008)
#define STATUS_INVALID_DEVICE_REQUEST static_cast<NTSTATUS>(0xC0000010)
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000D)
#define STATUS_NO_SUCH_DEVICE static_cast<NTSTATUS>(0xC000000E)
// Returned by a completion routine to halt the completion there; the driver then owns the IRP
// again and has to complete or free it.
#define STATUS_MORE_PROCESSING_REQUIRED static_cast<NTSTATUS>(0xC0000016)
#define STATUS_ACCESS_DENIED static_cast<NTSTATUS>(0xC0000022)
#define STATUS_BUFFER_TOO_SMALL static_cast<NTSTATUS>(0xC0000023)
#define STATUS_OBJECT_NAME_NOT_FOUND static_cast<NTSTATUS>(0xC0000034)
#define STATUS_DELETE_PENDING static_cast<NTSTATUS>(0xC0000056)
#define STATUS_INSUFFICIENT_RESOURCES static_cast<NTSTATUS>(0xC000009A)
#define STATUS_DEVICE_DATA_ERROR static_cast<NTSTATUS>(0xC000009C)
#define STATUS_DEVICE_NOT_CONNECTED static_cast<NTSTATUS>(0xC000009D)
#define STATUS_NOT_SUPPORTED static_cast<NTSTATUS>(0xC00000BB)
#define STATUS_CANCELLED static_cast<NTSTATUS>(0xC0000120)
#define STATUS_INVALID_DEVICE_STATE static_cast<NTSTATUS>(0xC0000184)
#define STATUS_IO_TIMEOUT static_cast<NTSTATUS>(0xC00000B5)
#define STATUS_DEVICE_REMOVED static_cast<NTSTATUS>(0xC00002B6)

// ---- Basic kernel types ----
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
using CCHAR = char;
using PULONG = ULONG*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PWCHAR = WCHAR*;
using USBD_STATUS = LONG;

// Buffer need not end in a NUL, so the character count comes from Length / 2 and never from a
// search for the terminator.
struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminating NUL
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
using LPGUID = GUID*;
using LPCGUID = const GUID*;

// Links of a circular list, embedded in the records they join. The head is a LIST_ENTRY too, so no
// link in an initialised list is null.
struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// Steps back from an embedded field to its record: a field at offset 0x10 found at 0x1010 belongs
// to a record at 0x1000.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// An empty head points at itself. A merely zeroed head does not count as empty and must go through
// here first.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// head->Blink is the old tail and is replaced last. In an empty list it is the head itself, so
// head->Blink->Flink sets the head's own Flink.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  entry->Blink = head->Blink;
  entry->Flink = head;
  head->Blink->Flink = entry;
  head->Blink = entry;
}
// Returns true when the list is left empty, because both neighbours were then the head. The entry
// keeps its old links, so removing it twice would write through stale neighbours.
inline bool RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list this returns the head itself, not null; check IsListEmpty before treating the
// result as an entry.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// Dispatcher objects: events only. The state lives in the record itself, so
// an event needs no teardown.
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
struct KEVENT {
  LONG Type;
  volatile LONG SignalState;
};
using PKEVENT = KEVENT*;
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE_VALUES { KernelMode = 0, UserMode = 1 };
using KPROCESSOR_MODE = CCHAR;
#define IO_NO_INCREMENT 0

// ---- Pool ----
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

// ---- Memory descriptor lists ----
// Direct I/O: an MDL describes the caller's buffer (no copy). A partial MDL
// describes part of another MDL's buffer.
struct MDL {
  MDL* Next;
  MDL* Parent;  // the MDL a partial MDL was built from, else null
  PVOID StartVa;
  ULONG ByteCount;
  ULONG Flags;
};
using PMDL = MDL*;
inline ULONG MmGetMdlByteCount(const MDL* mdl) { return mdl->ByteCount; }
inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) { return mdl->StartVa; }
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
// No mapping takes place: the result is the pointer MmGetMdlVirtualAddress gives, and the priority
// is ignored.
inline PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, int) { return mdl->StartVa; }

// ---- Objects ----
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct FILE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;
using PFILE_OBJECT = FILE_OBJECT*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_STARTIO = void (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT device, PIRP irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0E
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0F
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1B
// Highest major code, not a count: DRIVER_OBJECT::MajorFunction adds one and has 0x1B + 1 = 28
// slots.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1B

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_SURPRISE_REMOVAL 0x17
// Minor codes have meaning only beside a major code: 0x00 is IRP_MN_START_DEVICE under IRP_MJ_PNP
// but IRP_MN_WAIT_WAKE under IRP_MJ_POWER.
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

// These bits go into IO_STACK_LOCATION::Control. The three invoke bits choose the outcomes for
// which the location's completion routine runs.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define DO_DIRECT_IO 0x00000010
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080

#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
// The method takes bits 0-1, the function 2-13, the access 14-15 and the device type the bits from
// 16. CTL_CODE(0x22, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS) gives 0x220000 | 0x2004 = 0x222004;
// a function above 0xFFF would spill into the access bits.
#define CTL_CODE(type, function, method, access) (((type) << 16) | ((access) << 14) | ((function) << 2) | (method))

struct KDEVICE_QUEUE_ENTRY {
  LIST_ENTRY DeviceListEntry;
  ULONG SortKey;
  BOOLEAN Inserted;
};
using PKDEVICE_QUEUE_ENTRY = KDEVICE_QUEUE_ENTRY*;

struct KDEVICE_QUEUE {
  LIST_ENTRY DeviceListHead;
  KSPIN_LOCK Lock;
  BOOLEAN Busy;
};
using PKDEVICE_QUEUE = KDEVICE_QUEUE*;

enum SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7
};
// Larger values mean less power: D0 is fully on and D3 is off, so a test for a deeper state uses
// greater-than.
enum DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5
};
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
// The union does not say which member is set; POWER_STATE_TYPE beside it does. The value 4 reads
// as PowerSystemSleeping3 one way and as PowerDeviceD3 the other.
union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};

struct DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG Flags;  // DeviceD1, DeviceD2, LockSupported, ... as bits
  ULONG Address;
  ULONG UINumber;
  DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
};
static_assert(sizeof(DEVICE_CAPABILITIES) == 64);
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

struct DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
  PDEVICE_OBJECT DeviceObject;  // the driver's devices, linked by NextDevice
  DRIVER_EXTENSION* DriverExtension;
  UNICODE_STRING DriverName;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// Two separate chains run through a device: NextDevice joins the devices of one driver,
// AttachedDevice leads up the stack, across drivers. IRPs enter at the top and travel down.
struct DEVICE_OBJECT {
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;  // the device attached above this one
  PIRP CurrentIrp;
  ULONG Flags;
  PVOID DeviceExtension;
  ULONG DeviceType;
  // Stack locations an IRP sent to this device needs; senders pass it to IoAllocateIrp.
  CCHAR StackSize;
  KDEVICE_QUEUE DeviceQueue;
  PVOID HostPrivate;  // the kernel host's own record of the device
};

struct FILE_OBJECT {
  PDEVICE_OBJECT DeviceObject;
  UNICODE_STRING FileName;  // what follows the link, e.g. "\PIPE00"; empty for the device itself
  PVOID FsContext;
  PVOID FsContext2;
  PVOID HostPrivate;
};

// One driver's share of an IRP. Each device in the stack gets its own location, so a driver fills
// in the next one before passing the request down.
struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // MajorFunction decides which member is valid. Read and Write have the same layout, but the
  // first ULONG of DeviceIoControl is the output length, so reading through the wrong member gives
  // a plausible yet wrong number.
  union {
    struct {
      ULONG Length;
      ULONG Key;
      LONGLONG ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LONGLONG ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      SYSTEM_POWER_STATE PowerState;
    } WaitWake;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      ULONG ShutdownType;
    } Power;
    // Overlays the others in pointer-sized steps. Argument1 covers both DeviceIoControl lengths,
    // while Argument2 begins at offset 8 and would overwrite IoControlCode.
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // Belongs to the driver above: IoSetCompletionRoutine stores a caller's routine in the location
  // of the driver it calls.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
  USHORT Size;
  PMDL MdlAddress;
  union {
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  CCHAR StackCount;
  CCHAR CurrentLocation;
  BOOLEAN PendingReturned;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  PDRIVER_CANCEL volatile CancelRoutine;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PVOID UserBuffer;
  struct {
    struct {
      // The queue entry shares its storage with DriverContext, so a driver must not write
      // DriverContext while the IRP sits in a device queue.
      union {
        KDEVICE_QUEUE_ENTRY DeviceQueueEntry;
        PVOID DriverContext[4];
      };
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  PVOID HostPrivate;  // the kernel host's bookkeeping of the request
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
// Locations are used from the high end downwards, so the next driver's location is one below. It
// must exist: at the lowest location the result lies outside the IRP's stack.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
// A dispatch routine that marks the IRP must return STATUS_PENDING, and must mark it before
// another thread can complete it.
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION from = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION to = IoGetNextIrpStackLocation(irp);
  *to = *from;
  // The copied routine and flags were set by the driver above; left in place, that driver's
  // routine would run once for each location.
  to->CompletionRoutine = nullptr;
  to->Context = nullptr;
  to->Control = 0;
}
// Undoes in advance the step that IoCallDriver makes: location 2 becomes 3, then 2 again, so the
// lower driver sees this same location. Setting a completion routine after a skip would overwrite
// the one the driver above stored there.
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  ++irp->CurrentLocation;
  ++irp->Tail.Overlay.CurrentStackLocation;
}
// The three flags are independent; with all of them false the routine is stored but not called.
// Control is rebuilt from zero, so earlier flags in that location are lost.
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                                   BOOLEAN onError, BOOLEAN onCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT device, PVOID context);
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };

using PREQUEST_POWER_COMPLETE = void (*)(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE state,
                                         PVOID context, PIO_STATUS_BLOCK ioStatus);

// ---- USB: descriptors, URBs, internal device controls ----
#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Bytes of the whole block, this header included: one interface with two endpoints gives 9 + 9 +
  // 2 * 7 = 32. The walks over a configuration take it as their limit.
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};
// Needs the packing: two-byte alignment for wTotalLength would otherwise pad the 9 bytes to 10.
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  // Alternate settings are separate descriptors that repeat bInterfaceNumber, so the two fields
  // together identify one.
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
#pragma pack(pop)
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;

#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05
// Applied to bEndpointAddress: 0x81 is endpoint 1 towards the host, 0x01 is endpoint 1 towards the
// device.
#define USB_ENDPOINT_DIRECTION_MASK 0x80

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;
enum USBD_PIPE_TYPE { UsbdPipeTypeControl = 0, UsbdPipeTypeIsochronous = 1, UsbdPipeTypeBulk = 2, UsbdPipeTypeInterrupt = 3 };

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

struct USBD_INTERFACE_INFORMATION {
  USHORT Length;  // bytes, with every pipe's record
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  // Declared with one element but followed by as many records as NumberOfPipes says, so sizeof is
  // too small from two pipes on. Use UsbdInterfaceInformationSize.
  USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;
// The size of an interface record with n pipes.
constexpr std::size_t UsbdInterfaceInformationSize(std::size_t pipes) {
  // Zero pipes still get room for one record, so the result is never below sizeof. At 24 bytes for
  // the fixed part and 24 for each pipe, 0 and 1 pipes give 48 and 2 give 72.
  return offsetof(USBD_INTERFACE_INFORMATION, Pipes) + (pipes ? pipes : 1) * sizeof(USBD_PIPE_INFORMATION);
}

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL

#define USBD_TRANSFER_DIRECTION_IN 0x00000001
#define USBD_SHORT_TRANSFER_OK 0x00000002

#define USBD_STATUS_SUCCESS static_cast<USBD_STATUS>(0x00000000)
#define USBD_STATUS_STALL_PID static_cast<USBD_STATUS>(0xC0000004)
#define USBD_STATUS_DEV_NOT_RESPONDING static_cast<USBD_STATUS>(0xC0000005)
#define USBD_STATUS_INVALID_PARAMETER static_cast<USBD_STATUS>(0x80000300)
#define USBD_STATUS_INVALID_PIPE_HANDLE static_cast<USBD_STATUS>(0x80000600)
#define USBD_STATUS_CANCELED static_cast<USBD_STATUS>(0xC0010000)
#define USBD_STATUS_DEVICE_GONE static_cast<USBD_STATUS>(0xC0007000)
#define USBD_SUCCESS(s) (static_cast<USBD_STATUS>(s) >= 0)

struct _URB_HEADER {
  USHORT Length;
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};
struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;  // and its pipes, then further interfaces
};
struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: the request; out: the bytes moved
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PVOID UrbLink;
};
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;  // in: the size; out: the bytes returned
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PVOID UrbLink;
  UCHAR Reserved1[8];
  USHORT Reserved2;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved3;
};
// sizeof(URB) covers a select-configuration request with one pipe at most; larger ones need a
// block of SelectConfigurationUrbSize bytes.
union URB {
  // Each variant begins with the same header, so Function can be read here before the variant is
  // known.
  _URB_HEADER UrbHeader;
  _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
  _URB_PIPE_REQUEST UrbPipeRequest;
  _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
  _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
};
using PURB = URB*;

// The size of a select-configuration URB for one interface with n pipes
// (no descriptor: the unconfigure request).
constexpr std::size_t SelectConfigurationUrbSize(std::size_t pipes) {
  return offsetof(_URB_SELECT_CONFIGURATION, Interface) + UsbdInterfaceInformationSize(pipes);
}

// length is the size of the URB itself and bufferLength that of the data buffer. Fields not named
// here, Status and the reserved ones included, keep what the memory held, so clear the URB
// beforehand if that matters.
inline void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, PVOID buffer, PMDL mdl, ULONG bufferLength,
                                         PURB link) {
  urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  urb->UrbHeader.Length = length;
  urb->UrbControlDescriptorRequest.TransferBufferLength = bufferLength;
  urb->UrbControlDescriptorRequest.TransferBufferMDL = mdl;
  urb->UrbControlDescriptorRequest.TransferBuffer = buffer;
  urb->UrbControlDescriptorRequest.DescriptorType = descriptorType;
  urb->UrbControlDescriptorRequest.Index = index;
  urb->UrbControlDescriptorRequest.LanguageId = languageId;
  urb->UrbControlDescriptorRequest.UrbLink = link;
}

#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
// In CTL_CODE terms these are device type 0x22, method 3 and functions 0, 1 and 4: 0x13 is (4 <<
// 2) | 3. They travel under IRP_MJ_INTERNAL_DEVICE_CONTROL.
#define IOCTL_INTERNAL_USB_SUBMIT_URB 0x00220003
#define IOCTL_INTERNAL_USB_RESET_PORT 0x00220007
#define IOCTL_INTERNAL_USB_GET_PORT_STATUS 0x00220013
#define USBD_PORT_ENABLED 0x00000001
#define USBD_PORT_CONNECTED 0x00000002

// ---- Functions of the kernel host ----
extern "C" {

// IRQL of the calling thread.
MFP_PLATFORM_API KIRQL KeGetCurrentIrql();
MFP_PLATFORM_API void KeRaiseIrql(KIRQL level, PKIRQL oldLevel);
MFP_PLATFORM_API void KeLowerIrql(KIRQL level);

MFP_PLATFORM_API void KeInitializeSpinLock(PKSPIN_LOCK lock);
// Raises the thread to DISPATCH_LEVEL and stores the former level, which the matching release
// needs to restore it.
MFP_PLATFORM_API void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
MFP_PLATFORM_API void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);

// A notification event stays signalled until it is cleared; a synchronization event lets one
// waiter through and resets itself.
MFP_PLATFORM_API void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
MFP_PLATFORM_API LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
MFP_PLATFORM_API void KeClearEvent(PKEVENT event);
MFP_PLATFORM_API LONG KeResetEvent(PKEVENT event);
MFP_PLATFORM_API LONG KeReadStateEvent(PKEVENT event);
// Timeout in 100 ns units, negative = relative; null waits for ever. Waits
// count on the platform clock.
MFP_PLATFORM_API NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                                BOOLEAN alertable, const LONGLONG* timeout);
// Not negative, so NT_SUCCESS accepts it; a wait with a timeout has to compare the result with
// this value.
#define STATUS_TIMEOUT static_cast<NTSTATUS>(0x00000102)

MFP_PLATFORM_API PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
MFP_PLATFORM_API PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
MFP_PLATFORM_API void ExFreePool(PVOID block);
MFP_PLATFORM_API void ExFreePoolWithTag(PVOID block, ULONG tag);

MFP_PLATFORM_API NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                                         ULONG type, ULONG characteristics, BOOLEAN exclusive,
                                         PDEVICE_OBJECT* device);
MFP_PLATFORM_API void IoDeleteDevice(PDEVICE_OBJECT device);
// Returns the device that was on top before. The driver keeps it, as IRPs passed down go there and
// not necessarily to target.
MFP_PLATFORM_API PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
MFP_PLATFORM_API void IoDetachDevice(PDEVICE_OBJECT lower);
MFP_PLATFORM_API PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);

MFP_PLATFORM_API PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
MFP_PLATFORM_API void IoFreeIrp(PIRP irp);
MFP_PLATFORM_API void IoSetNextIrpStackLocation(PIRP irp);
// After this call the IRP belongs to the lower driver and may already be completed and freed; do
// not touch it unless something is known to keep it allocated.
MFP_PLATFORM_API NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
MFP_PLATFORM_API void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
MFP_PLATFORM_API PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputLength,
                                                    PVOID output, ULONG outputLength, BOOLEAN internal,
                                                    PKEVENT event, PIO_STATUS_BLOCK ioStatus);

// Sets Cancel and calls the cancel routine if there is one; without a routine the request simply
// goes on until the driver looks at Cancel.
MFP_PLATFORM_API BOOLEAN IoCancelIrp(PIRP irp);
MFP_PLATFORM_API void IoAcquireCancelSpinLock(PKIRQL irql);
MFP_PLATFORM_API void IoReleaseCancelSpinLock(KIRQL irql);
// Returns the routine it replaced. Null when clearing means a cancel has already taken the
// routine, and the cancel routine then completes the IRP.
MFP_PLATFORM_API PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);

MFP_PLATFORM_API void IoStartPacket(PDEVICE_OBJECT device, PIRP irp, PULONG key, PDRIVER_CANCEL cancel);
MFP_PLATFORM_API void IoStartNextPacket(PDEVICE_OBJECT device, BOOLEAN cancelable);
MFP_PLATFORM_API BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry);

MFP_PLATFORM_API PMDL IoAllocateMdl(PVOID address, ULONG length, BOOLEAN secondary, BOOLEAN chargeQuota, PIRP irp);
MFP_PLATFORM_API void IoBuildPartialMdl(PMDL source, PMDL target, PVOID address, ULONG length);
MFP_PLATFORM_API void IoFreeMdl(PMDL mdl);

MFP_PLATFORM_API PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
MFP_PLATFORM_API void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue,
                                      PVOID context);
MFP_PLATFORM_API void IoFreeWorkItem(PIO_WORKITEM item);

MFP_PLATFORM_API NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDevice, const GUID* interfaceClass,
                                                    PUNICODE_STRING referenceString, PUNICODE_STRING link);
MFP_PLATFORM_API NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable);

MFP_PLATFORM_API void PoStartNextPowerIrp(PIRP irp);
MFP_PLATFORM_API NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
MFP_PLATFORM_API NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE state,
                                            PREQUEST_POWER_COMPLETE complete, PVOID context, PIRP* irp);
MFP_PLATFORM_API POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);

MFP_PLATFORM_API void RtlFreeUnicodeString(PUNICODE_STRING string);
// Points string at source without copying, so source must outlive it and RtlFreeUnicodeString must
// not be used on it.
MFP_PLATFORM_API void RtlInitUnicodeString(PUNICODE_STRING string, PCWSTR source);
MFP_PLATFORM_API ULONG RtlNtStatusToDosError(NTSTATUS status);

// USBD library.
MFP_PLATFORM_API PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSHORT size);
MFP_PLATFORM_API PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR configuration, PVOID start, LONG interfaceNumber, LONG alternateSetting,
    LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol);

}  // extern "C"

inline void RtlZeroMemory(void* p, SIZE_T n) { __builtin_memset(p, 0, n); }
// Plain memcpy: the two ranges must not overlap.
inline void RtlCopyMemory(void* to, const void* from, SIZE_T n) { __builtin_memcpy(to, from, n); }
