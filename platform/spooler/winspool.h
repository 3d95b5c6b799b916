// The spooler, client side: printer queues of the machine, RAW jobs spooled
// into files, job information and job control.
//
// Printer queues live in the machine database (added with
// mfp::platform::AddPrinterQueue, platform/machine/control.h) and are reflected in
// the registry under HKLM\System\CurrentControlSet\Control\Print\Printers;
// their names compare without regard to case. A job's data goes to
// <machine root>/spool/<id>.SPL while its record (printer, document, status,
// pages, size, time submitted) stays in the machine database. Job ids are
// machine-wide and only ever increase. A finished job stays queued with its
// spool file until it is deleted; the monitor host that despools it through
// the print monitor comes with the print monitor.
//
// Every function has its A and W forms where it takes or returns text; the
// un-suffixed name is an overload on the string arguments. Failures set the
// last error as the original does: ERROR_INVALID_PRINTER_NAME for a printer
// that does not exist, ERROR_INVALID_HANDLE for a handle that is not a
// printer's, ERROR_INVALID_DATATYPE for a datatype other than "RAW" and
// the graphics journal's (kJournalDatatype below),
// ERROR_SPL_NO_STARTDOC for page and write calls outside a document,
// ERROR_INVALID_PARAMETER for a job id the printer does not have,
// ERROR_INSUFFICIENT_BUFFER (with the size needed) for a short buffer.
//
// Device modes. A handle opened with a device mode in its defaults gives it
// to every document started on it; a job's level-2 information carries it
// (pDevMode, null for a job without one), public and private part, in the
// form of the call that asks.
//
// Driver hooks. A printer whose driver names a configuration file (the
// record of a version-3 or version-2 driver, AddPrinterDriver or
// platform::RegisterPrinterDriver) has the documents whose data is the
// graphics journal (datatype kJournalDatatype: what the graphics half of the
// driver writes for GDI) pass through that file's spooler hooks, as the
// Windows 2000 spooler runs them; RAW documents never do. The module, loaded
// from the printer driver folder's version-2 subfolder (where the drivers'
// files are installed here), gets
// DrvSplStartDoc when a document starts (0 fails the start), DrvSplStartPage
// and DrvSplEndPage with each page, every WritePrinter of the document's
// writer in DrvSplWritePrinter, and DrvSplEndDoc and DrvSplClose when the
// document ends (DrvSplAbort and DrvSplClose when it is aborted or its
// handle closed). What the hooks themselves write with WritePrinter on the
// handle they were given is the job's data. The hooks run in the process and
// on the thread of the document's writer. A missing hook does what the
// spooler does without one. A failed write of the job's data fails the
// document: EndDocPrinter then deletes the job and returns FALSE, so that no
// job stays queued with a part of its data.
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/kernel/wintypes.h"

#include "platform/spooler/devmode.h"

using ACCESS_MASK = DWORD;
using PSECURITY_DESCRIPTOR = void*;

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124
#endif
#ifndef ERROR_PRINT_CANCELLED
#define ERROR_PRINT_CANCELLED 63
#endif
#ifndef ERROR_INVALID_PRINT_MONITOR
#define ERROR_INVALID_PRINT_MONITOR 3007
#endif
#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3003
#endif

// The datatype of a document whose data is a printer's graphics journal,
// written by the graphics half of its driver. The job's data is what the
// driver's spooler hooks make of it, or the journal as written on a printer
// whose driver has none; either way the job goes to the port as a RAW job.
inline constexpr char kJournalDatatypeA[] = "JOURNAL";
inline constexpr char16_t kJournalDatatypeW[] = u"JOURNAL";

// ---- Access ----
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS 0x000F000Cu

struct PRINTER_DEFAULTSA {
  LPSTR pDatatype;  // null, "RAW" or kJournalDatatypeA: the datatype of documents started on the handle
  DEVMODEA* pDevMode;
  ACCESS_MASK DesiredAccess;
};
struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  DEVMODEW* pDevMode;
  ACCESS_MASK DesiredAccess;
};
using LPPRINTER_DEFAULTSA = PRINTER_DEFAULTSA*;
using LPPRINTER_DEFAULTSW = PRINTER_DEFAULTSW*;

struct DOC_INFO_1A {
  LPSTR pDocName;
  LPSTR pOutputFile;  // null: the printer's port; else the job's data goes to this file
  LPSTR pDatatype;    // null (the handle's datatype), "RAW" or kJournalDatatypeA
};
struct DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
};

// ---- Jobs ----
#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PAPEROUT 0x00000040u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200u
#define JOB_STATUS_USER_INTERVENTION 0x00000400u
#define JOB_STATUS_RESTART 0x00000800u
#define JOB_STATUS_COMPLETE 0x00001000u

#define JOB_CONTROL_PAUSE 1u
#define JOB_CONTROL_RESUME 2u
#define JOB_CONTROL_CANCEL 3u
#define JOB_CONTROL_RESTART 4u
#define JOB_CONTROL_DELETE 5u

#define DEF_PRIORITY 1u

struct JOB_INFO_1A {
  DWORD JobId;
  LPSTR pPrinterName;
  LPSTR pMachineName;
  LPSTR pUserName;
  LPSTR pDocument;
  LPSTR pDatatype;
  LPSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;  // place in the printer's queue, from 1
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;  // UTC
};
struct JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
};

struct JOB_INFO_2A {
  DWORD JobId;
  LPSTR pPrinterName;
  LPSTR pMachineName;
  LPSTR pUserName;
  LPSTR pDocument;
  LPSTR pNotifyName;
  LPSTR pDatatype;
  LPSTR pPrintProcessor;
  LPSTR pParameters;
  LPSTR pDriverName;
  DEVMODEA* pDevMode;  // null until device modes come with printer data
  LPSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;  // bytes spooled
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
};
struct JOB_INFO_2W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pNotifyName;
  LPWSTR pDatatype;
  LPWSTR pPrintProcessor;
  LPWSTR pParameters;
  LPWSTR pDriverName;
  DEVMODEW* pDevMode;
  LPWSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
};

#ifdef UNICODE
using PRINTER_DEFAULTS = PRINTER_DEFAULTSW;
using DOC_INFO_1 = DOC_INFO_1W;
using JOB_INFO_1 = JOB_INFO_1W;
using JOB_INFO_2 = JOB_INFO_2W;
#else
using PRINTER_DEFAULTS = PRINTER_DEFAULTSA;
using DOC_INFO_1 = DOC_INFO_1A;
using JOB_INFO_1 = JOB_INFO_1A;
using JOB_INFO_2 = JOB_INFO_2A;
#endif
using LPPRINTER_DEFAULTS = PRINTER_DEFAULTS*;

// ---- Port monitors ----
// The function table a port monitor hands the spooler (and a language
// monitor the port monitor below it): 17 entries in this order.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct MONITOR {
  BOOL(WINAPI* pfnEnumPorts)(LPWSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned);
  BOOL(WINAPI* pfnOpenPort)(LPWSTR name, PHANDLE port);
  BOOL(WINAPI* pfnOpenPortEx)(LPWSTR portName, LPWSTR printerName, PHANDLE port, MONITOR* monitor);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
  BOOL(WINAPI* pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE port);
  BOOL(WINAPI* pfnClosePort)(HANDLE port);
  BOOL(WINAPI* pfnAddPort)(LPWSTR name, HWND window, LPWSTR monitorName);
  BOOL(WINAPI* pfnAddPortEx)(LPWSTR name, DWORD level, LPBYTE buffer, LPWSTR monitorName);
  BOOL(WINAPI* pfnConfigurePort)(LPWSTR name, HWND window, LPWSTR portName);
  BOOL(WINAPI* pfnDeletePort)(LPWSTR name, HWND window, LPWSTR portName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE port, DWORD controlId, LPWSTR valueName, LPWSTR inBuffer,
                                          DWORD inSize, LPWSTR outBuffer, DWORD outSize, LPDWORD returned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);
  BOOL(WINAPI* pfnXcvOpenPort)(LPCWSTR object, DWORD grantedAccess, PHANDLE xcv);
  DWORD(WINAPI* pfnXcvDataPort)(HANDLE xcv, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output,
                                DWORD outputSize, PDWORD outputNeeded);
  BOOL(WINAPI* pfnXcvClosePort)(HANDLE xcv);
};
using LPMONITOR = MONITOR*;
static_assert(sizeof(MONITOR) == 17 * sizeof(void*));

struct MONITOREX {
  DWORD dwMonitorSize;
  MONITOR Monitor;
};
using LPMONITOREX = MONITOREX*;

extern "C" {

// A handle of the printer `name` (any letter case). `defaults` may be null.
MFP_PLATFORM_API BOOL WINAPI OpenPrinterA(LPCSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSA defaults);
MFP_PLATFORM_API BOOL WINAPI OpenPrinterW(LPCWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
// A document still open on the handle is aborted: its job is deleted.
MFP_PLATFORM_API BOOL WINAPI ClosePrinter(HANDLE printer);

// Level 1 (DOC_INFO_1). Returns the new job's id, or 0.
MFP_PLATFORM_API DWORD WINAPI StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE docInfo);
MFP_PLATFORM_API DWORD WINAPI StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo);
MFP_PLATFORM_API BOOL WINAPI StartPagePrinter(HANDLE printer);
MFP_PLATFORM_API BOOL WINAPI EndPagePrinter(HANDLE printer);
// Appends to the open document, inside or outside a page. Fails with
// ERROR_PRINT_CANCELLED once the job has been cancelled.
MFP_PLATFORM_API BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written);
// Ends the document: the job is complete and stays queued (or, with an
// output file, its data is written there and the job leaves the queue).
MFP_PLATFORM_API BOOL WINAPI EndDocPrinter(HANDLE printer);
// Deletes the open document's job and its data.
MFP_PLATFORM_API BOOL WINAPI AbortPrinter(HANDLE printer);

// Levels 1 and 2. Strings are placed in the buffer after the structures.
MFP_PLATFORM_API BOOL WINAPI GetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size,
                                     LPDWORD needed);
MFP_PLATFORM_API BOOL WINAPI GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size,
                                     LPDWORD needed);
// The printer's jobs from queue place `firstJob` (from 0), at most `count`.
MFP_PLATFORM_API BOOL WINAPI EnumJobsA(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer,
                                       DWORD size, LPDWORD needed, LPDWORD returned);
MFP_PLATFORM_API BOOL WINAPI EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer,
                                       DWORD size, LPDWORD needed, LPDWORD returned);
// Level 0 with a JOB_CONTROL_ command: PAUSE, RESUME, CANCEL and DELETE (the
// job and its data go; a job still being spooled goes when its writer next
// writes or ends it; a job being printed is stopped and goes when its port
// has let it go, except that a DELETE by the process that prints it or the
// one that wrote it ends it as printed, or as failed when it failed),
// RESTART (printed again from its first page). Level 1 with a JOB_INFO_1:
// its status text (pStatus, why the job failed), the error bits of its
// Status (ERROR, OFFLINE, PAPEROUT, USER_INTERVENTION, BLOCKED_DEVQ) and,
// when not 0, its PagesPrinted, as a job's monitor reports them; a job that
// ends with its ERROR bit set stays in its queue in error until removed.
MFP_PLATFORM_API BOOL WINAPI SetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command);
MFP_PLATFORM_API BOOL WINAPI SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command);

// Printer data: named registry values of the queue. Both return a Win32
// error: ERROR_FILE_NOT_FOUND for a value never set, ERROR_MORE_DATA (with
// the size needed) for a short buffer, ERROR_INVALID_HANDLE for a handle
// that is not a printer's.
MFP_PLATFORM_API DWORD WINAPI GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                                              DWORD size, LPDWORD needed);
MFP_PLATFORM_API DWORD WINAPI SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, LPBYTE data,
                                              DWORD size);

// The printer driver's device mode for documents on the printer, as its
// driver makes it: the public part and the driver's own part after it. The
// driver is asked through the document-properties entry of its graphics
// module (DrvDocumentProperties below; the module a printer DC loads,
// platform/gdi/printdc.h). With mode 0: the size of the whole device mode in
// the form of the call. With DM_OUT_BUFFER: the driver's defaults (merged,
// with DM_IN_BUFFER, with the fields `in` flags and with its own part when
// `in` carries it) written to `out`, which holds that size; IDOK. DM_IN_PROMPT
// shows no dialog here. Failures give a negative value with the last error:
// ERROR_INVALID_HANDLE (no printer handle), ERROR_UNKNOWN_PRINTER_DRIVER (no
// driver to ask), ERROR_INVALID_PARAMETER (an input whose sizes cannot be
// right).
MFP_PLATFORM_API LONG WINAPI DocumentPropertiesA(HWND window, HANDLE printer, LPSTR deviceName, DEVMODEA* out,
                                                 DEVMODEA* in, DWORD mode);
MFP_PLATFORM_API LONG WINAPI DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out,
                                                 DEVMODEW* in, DWORD mode);

}  // extern "C"

#define DM_UPDATE 1u
#define DM_COPY 2u
#define DM_PROMPT 4u
#define DM_MODIFY 8u
#define DM_OUT_BUFFER DM_COPY
#define DM_IN_PROMPT DM_PROMPT
#define DM_IN_BUFFER DM_MODIFY

// The document-properties entry of a printer driver, as DocumentPropertiesW
// calls it: the same arguments and results, the device name being the
// printer's.
using PFN_DrvDocumentProperties = LONG(WINAPI*)(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out,
                                                DEVMODEW* in, DWORD mode);

// ---- Installing printers, drivers and monitors ----
// Level 3 of a printer driver: its files are names in the printer driver
// folder (or full paths, of which the file name is kept).
struct DRIVER_INFO_3A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
  LPSTR pHelpFile;
  LPSTR pDependentFiles;  // names, each ending in a NUL, then a NUL
  LPSTR pMonitorName;
  LPSTR pDefaultDataType;
};
struct MONITOR_INFO_2A {
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDLLName;
};
struct PRINTER_INFO_2A {
  LPSTR pServerName;
  LPSTR pPrinterName;
  LPSTR pShareName;
  LPSTR pPortName;
  LPSTR pDriverName;
  LPSTR pComment;
  LPSTR pLocation;
  LPVOID pDevMode;
  LPSTR pSepFile;
  LPSTR pPrintProcessor;
  LPSTR pDatatype;
  LPSTR pParameters;
  LPVOID pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};

extern "C" {
// Records the driver under the key
// HKLM\System\CurrentControlSet\Control\Print\Environments\<environment>\Drivers
// (and Version-<n> below it on the NT
// environments), with the values the spooler keeps: "Version", "Driver",
// "Data File", "Configuration File", "Help File", "Dependent Files",
// "Monitor", "Datatype". Only the local server; level 3 only.
MFP_PLATFORM_API BOOL WINAPI AddPrinterDriverA(LPSTR server, DWORD level, LPBYTE info);
// Level 2: HKLM\System\CurrentControlSet\Control\Print\Monitors\<name>,
// value "Driver" (the monitor's DLL). ERROR_PRINT_MONITOR_ALREADY_INSTALLED
// when it exists.
MFP_PLATFORM_API BOOL WINAPI AddMonitorA(LPSTR server, DWORD level, LPBYTE info);
// Level 2: the queue pPrinterName on pPortName with pDriverName, whose
// language monitor is the driver's (its "Monitor"); a handle of the new
// printer, or null (ERROR_PRINTER_ALREADY_EXISTS, ...).
MFP_PLATFORM_API HANDLE WINAPI AddPrinterA(LPSTR server, DWORD level, LPBYTE info);
}  // extern "C"

// ---- Spooler hooks of a printer driver ----
// The handle a DrvSplStartDoc returns is the driver's own; the spooler only
// passes it back.
using PFN_DrvSplStartDoc = HANDLE(WINAPI*)(HANDLE printer, DWORD jobId);
using PFN_DrvSplStartPage = BOOL(WINAPI*)(HANDLE driverHandle);
using PFN_DrvSplWritePrinter = BOOL(WINAPI*)(HANDLE driverHandle, LPVOID buffer, DWORD size, LPDWORD written);
using PFN_DrvSplEndPage = BOOL(WINAPI*)(HANDLE driverHandle);
using PFN_DrvSplEndDoc = void(WINAPI*)(HANDLE driverHandle);
using PFN_DrvSplClose = void(WINAPI*)(HANDLE driverHandle);
using PFN_DrvSplAbort = BOOL(WINAPI*)(HANDLE driverHandle);

// ---- Un-suffixed names ----
inline BOOL OpenPrinter(LPCSTR n, LPHANDLE h, LPPRINTER_DEFAULTSA d) { return OpenPrinterA(n, h, d); }
inline BOOL OpenPrinter(LPCWSTR n, LPHANDLE h, LPPRINTER_DEFAULTSW d) { return OpenPrinterW(n, h, d); }
inline BOOL OpenPrinter(LPCSTR n, LPHANDLE h, std::nullptr_t) { return OpenPrinterA(n, h, nullptr); }
inline BOOL OpenPrinter(LPCWSTR n, LPHANDLE h, std::nullptr_t) { return OpenPrinterW(n, h, nullptr); }
inline DWORD GetPrinterData(HANDLE h, LPCWSTR n, LPDWORD t, LPBYTE d, DWORD s, LPDWORD needed) {
  return GetPrinterDataW(h, n, t, d, s, needed);
}
inline DWORD SetPrinterData(HANDLE h, LPCWSTR n, DWORD t, LPBYTE d, DWORD s) { return SetPrinterDataW(h, n, t, d, s); }
// The document structure says which form is meant.
inline DWORD StartDocPrinter(HANDLE h, DWORD level, DOC_INFO_1A* info) {
  return StartDocPrinterA(h, level, reinterpret_cast<LPBYTE>(info));
}
inline DWORD StartDocPrinter(HANDLE h, DWORD level, DOC_INFO_1W* info) {
  return StartDocPrinterW(h, level, reinterpret_cast<LPBYTE>(info));
}
#ifdef UNICODE
inline DWORD StartDocPrinter(HANDLE h, DWORD level, LPBYTE info) { return StartDocPrinterW(h, level, info); }
inline BOOL GetJob(HANDLE h, DWORD id, DWORD level, LPBYTE b, DWORD n, LPDWORD needed) {
  return GetJobW(h, id, level, b, n, needed);
}
inline BOOL EnumJobs(HANDLE h, DWORD first, DWORD count, DWORD level, LPBYTE b, DWORD n, LPDWORD needed,
                     LPDWORD returned) {
  return EnumJobsW(h, first, count, level, b, n, needed, returned);
}
inline BOOL SetJob(HANDLE h, DWORD id, DWORD level, LPBYTE job, DWORD command) {
  return SetJobW(h, id, level, job, command);
}
#else
inline DWORD StartDocPrinter(HANDLE h, DWORD level, LPBYTE info) { return StartDocPrinterA(h, level, info); }
inline BOOL GetJob(HANDLE h, DWORD id, DWORD level, LPBYTE b, DWORD n, LPDWORD needed) {
  return GetJobA(h, id, level, b, n, needed);
}
inline BOOL EnumJobs(HANDLE h, DWORD first, DWORD count, DWORD level, LPBYTE b, DWORD n, LPDWORD needed,
                     LPDWORD returned) {
  return EnumJobsA(h, first, count, level, b, n, needed, returned);
}
inline BOOL SetJob(HANDLE h, DWORD id, DWORD level, LPBYTE job, DWORD command) {
  return SetJobA(h, id, level, job, command);
}
#endif
