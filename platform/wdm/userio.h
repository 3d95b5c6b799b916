// The user side of the I/O manager: handles on device links. CreateFile on
// "\\?\<link>[\<name>]" makes a file object and sends IRP_MJ_CREATE;
// ReadFile, WriteFile and DeviceIoControl become IRPs (direct I/O for reads
// and writes, a system buffer for device controls); CancelIo cancels the
// calling thread's IRPs of the handle; CloseHandle sends IRP_MJ_CLEANUP and,
// once no IRP of the file remains, IRP_MJ_CLOSE.
//
// The alias link under the USB printing class, opened bare, is one handle
// over two pipe files opened beneath it: writes go to "\PIPE00", reads come
// from "\PIPE01".
#pragma once

#include <memory>
#include <string_view>

#include "platform/src/files.h"

namespace mfp::wdm {

// Opens a link of the in-process host; null with the Win32 error.
std::shared_ptr<platform::IoObject> OpenLocalLink(std::u16string_view name, DWORD access, DWORD flags,
                                                  DWORD* error);

// The OVERLAPPED of a device request holds its NTSTATUS in Internal while
// the request is in flight (STATUS_PENDING) and after it ends.
BOOL DeviceOverlappedResult(OVERLAPPED* overlapped, DWORD* done, BOOL wait);

}  // namespace mfp::wdm
