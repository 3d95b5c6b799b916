// The process-wide handle table: every kernel object, module and registry
// key a caller holds is a small 32-bit id in it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/errors.h"
#include "platform/kernel/wintypes.h"

namespace mfp::platform {

enum class ObjectKind : std::uint8_t {
  File,
  Event,
  Mutex,
  Semaphore,
  Thread,
  Process,
  Module,
  RegistryKey,
  Printer,
  Global,
  FileSearch,
  Other,
};

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  ObjectKind kind() const { return kind_; }
  // CloseHandle of a handle to this object (before the table lets it go):
  // device files start their cleanup here.
  virtual void OnHandleClosed() {}

 private:
  ObjectKind kind_;
};

// Ids are multiples of 4 below 0x40000000 and are never reused in a
// process, so a stale handle fails instead of reaching a new object. Window
// handles (machine-wide) and the predefined registry keys (0x8000000x) lie
// outside this range; -1 and -2 are the current process and thread.
class HandleTable {
 public:
  static HandleTable& Get();

  std::uint32_t Insert(std::shared_ptr<KernelObject> object);
  std::shared_ptr<KernelObject> Find(std::uint32_t id) const;
  std::shared_ptr<KernelObject> Remove(std::uint32_t id);

  template <class T>
  std::shared_ptr<T> FindAs(std::uint32_t id, ObjectKind kind) const {
    auto object = Find(id);
    if (!object || object->kind() != kind) return nullptr;
    return std::static_pointer_cast<T>(object);
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::uint32_t, std::shared_ptr<KernelObject>> objects_;
  std::uint32_t next_ = 4;
};

// The object behind a handle of a given kind, or null with
// ERROR_INVALID_HANDLE as the last error.
template <class T, class H>
std::shared_ptr<T> Resolve(H handle, ObjectKind kind) {
  auto object = HandleTable::Get().FindAs<T>(handle.value, kind);
  if (!object) SetError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace mfp::platform
