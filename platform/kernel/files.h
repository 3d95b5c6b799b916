// File handles: disk files with Windows share modes, pipes, the standard
// handles, and a hook through which devices (\\.\ names) provide handles.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/handles.h"
#include "platform/kernel/kernel.h"

namespace mfp::platform {

// What every file handle can do. Devices derive from it and may complete
// overlapped requests later; files and pipes complete them at once.
class IoObject : public KernelObject {
 public:
  IoObject() : KernelObject(ObjectKind::File) {}
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
  virtual DWORD Type() const { return FILE_TYPE_UNKNOWN; }
  // Disk files only.
  virtual bool Seek(LONGLONG distance, DWORD method, LONGLONG* position) {
    (void)distance, (void)method, (void)position;
    return false;
  }
  virtual bool Size(LONGLONG* size) {
    (void)size;
    return false;
  }
  virtual bool Truncate() { return false; }
  virtual bool Flush() { return true; }
  // Overlapped completion (devices).
  virtual BOOL OverlappedResult(OVERLAPPED* overlapped, DWORD* done, BOOL wait);
  virtual BOOL Cancel() { return TRUE; }
  // DeviceIoControl (devices).
  virtual BOOL DeviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done,
                             OVERLAPPED* overlapped) {
    (void)code, (void)in, (void)inSize, (void)out, (void)outSize, (void)done, (void)overlapped;
    SetError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // The host descriptor behind the handle, for a child's standard handles.
  virtual int NativeFd() const { return -1; }
};

// A handler for device names "\\.\<name>": returns the device's handle
// object, or null with the error in *error (ERROR_FILE_NOT_FOUND when the
// name is not its own).
using DeviceOpener =
    std::function<std::shared_ptr<IoObject>(std::u16string_view name, DWORD access, DWORD flags, DWORD* error)>;
void RegisterDeviceOpener(DeviceOpener opener);
// The handler for device-interface links "\\?\<link>[\<name>]" (the wdm
// area): gets the name after "\\?\".
void RegisterLinkOpener(DeviceOpener opener);

// Opens a disk file as CreateFile does (used by CreateFile, CopyFile and
// the platform's own readers).
std::shared_ptr<IoObject> OpenDiskFile(std::u16string_view path, DWORD access, DWORD share, DWORD disposition,
                                       DWORD flags, DWORD* error);

// The one whole-file reader: a file of the Windows tree (opened for reading
// with FILE_SHARE_READ | FILE_SHARE_WRITE) into memory. A file of more than
// `limit` bytes is refused with ERROR_FILE_TOO_LARGE before any of it is
// read, and so is one that grows past the limit while it is read; other
// failures give the Win32 error of the open or the read.
bool ReadWholeFile(std::u16string_view path, std::string* bytes, DWORD* error, std::size_t limit);

}  // namespace mfp::platform
