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

#include <functional>
#include <memory>
#include <string_view>

#include "platform/kernel/files.h"
#include "platform/wdm/wdm.h"

namespace mfp::wdm {

// A handle on a link: a pipe file, a device file or the alias over two
// pipe files. Submit is the asynchronous form the kernel host's service
// uses for its remote callers: `done` runs once, maybe inside the call.
class LinkFile : public platform::IoObject {
 public:
  using Done = std::function<void(NTSTATUS status, ULONG_PTR information)>;
  virtual void Submit(UCHAR major, void* buffer, DWORD length, DWORD code, const void* in, DWORD inSize, void* out,
                      DWORD outSize, DWORD thread, Done done) = 0;
  // Cancels the requests that a thread (of this or a remote process) issued;
  // kAllThreads: every request of the handle.
  virtual void CancelThread(DWORD thread) = 0;
  static constexpr DWORD kAllThreads = 0xFFFFFFFF;
};

// Opens a link of the in-process host; null with the Win32 error.
std::shared_ptr<LinkFile> OpenLocalLink(std::u16string_view name, DWORD access, DWORD flags,
                                                  DWORD* error);

// Opens a link of the machine's kernel host process (platform/wdm/remote.h).
std::shared_ptr<platform::IoObject> OpenRemoteLink(std::u16string_view name, DWORD access, DWORD flags,
                                                   DWORD* error);

// The OVERLAPPED of a device request holds its NTSTATUS in Internal while
// the request is in flight (STATUS_PENDING) and after it ends.
BOOL DeviceOverlappedResult(OVERLAPPED* overlapped, DWORD* done, BOOL wait);
void StoreOverlappedStatus(OVERLAPPED* overlapped, NTSTATUS status, ULONG_PTR information);
NTSTATUS OverlappedStatus(OVERLAPPED* overlapped);
// A request's end as the Win32 call reports it: TRUE, or FALSE with the
// status's Win32 error.
BOOL UserResult(NTSTATUS status, ULONG_PTR information, DWORD* done);

}  // namespace mfp::wdm
