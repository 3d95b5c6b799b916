/*
 * Holds the calling thread's last error, translates errno values into Windows error codes, and
 * keeps the process-wide table that turns handle numbers into kernel objects. The table shares
 * ownership of its objects: Find gives the caller a reference of its own, so an object in use
 * outlives the removal of its handle. Each table operation takes the lock for itself; CloseHandle
 * strings Find, OnHandleClosed and Remove together without holding it in between.
 */
#include "platform/kernel/handles.h"

#include <cerrno>

#include "platform/kernel/kernel.h"

namespace mfp::platform {
namespace {
thread_local DWORD t_lastError = 0;
}

void SetError(DWORD code) { t_lastError = code; }
DWORD LastError() { return t_lastError; }

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:  // a final symbolic link, never followed
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EBUSY: return ERROR_BUSY;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    // An unlisted errno still becomes an error, so a failure never reads as ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

HandleTable& HandleTable::Get() {
  static auto* table = new HandleTable;  // never destroyed: module detach at exit still closes handles
  return *table;
}

std::uint32_t HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(lock_);
  // Numbers rise by 4 and are not used again, so a stale handle cannot come to name a newer
  // object. Once they run out the result is 0, and the caller has to report the error.
  if (next_ >= 0x40000000u) return 0;
  std::uint32_t id = next_;
  next_ += 4;
  objects_.emplace(id, std::move(object));
  return id;
}

std::shared_ptr<KernelObject> HandleTable::Find(std::uint32_t id) const {
  std::lock_guard lock(lock_);
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> HandleTable::Remove(std::uint32_t id) {
  std::lock_guard lock(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  // The reference is handed to the caller, so an object that dies with its handle is destroyed
  // after the lock is released and its destructor may use the table.
  auto object = std::move(it->second);
  objects_.erase(it);
  return object;
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

DWORD WINAPI GetLastError() { return LastError(); }
void WINAPI SetLastError(DWORD code) { SetError(code); }

}  // extern "C"

extern "C" BOOL WINAPI CloseHandle(HANDLE handle) {
  if (handle == (HANDLE)-1 || handle == (HANDLE)-2) return TRUE;  // the current process and thread
  auto& table = HandleTable::Get();
  auto object = table.Find(handle.value);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  switch (object->kind()) {
    case ObjectKind::Module:
    case ObjectKind::RegistryKey:
    case ObjectKind::Printer:
      return Fail(ERROR_INVALID_HANDLE, FALSE);  // FreeLibrary, RegCloseKey, ClosePrinter
    default:
      break;
  }
  // Runs while the handle can still be found and with the table unlocked. `object` keeps the
  // object alive past Remove until this function returns.
  object->OnHandleClosed();
  table.Remove(handle.value);
  return TRUE;
}
