// The process-wide table of GDI objects and the references DCs hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/errors.h"

namespace mfp::gdi {

// Every GDI object, DCs included. `selections` counts the DC states (current
// and saved) that hold the object; such an object cannot be deleted.
class Object {
 public:
  explicit Object(DWORD type) : type_(type) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  DWORD type() const { return type_; }
  bool stock() const { return stock_; }
  void MarkStock() { stock_ = true; }
  std::atomic<int> selections{0};

 private:
  DWORD type_;
  bool stock_ = false;
};

// Handles are 0x80000000 | generation << 20 | slot: slots are reused once
// freed, with a new generation, so a long-lived process (the spooler's
// print monitor creates brushes per record) never runs out, and a stale
// handle fails unless 2048 objects have lived in its slot since.
class ObjectTable {
 public:
  static ObjectTable& Get();

  std::uint32_t Insert(std::shared_ptr<Object> object);
  std::shared_ptr<Object> Find(std::uint32_t handle) const;
  // Removes and returns the object (null for an unknown handle).
  std::shared_ptr<Object> Remove(std::uint32_t handle);

 private:
  struct Slot {
    std::shared_ptr<Object> object;
    std::uint32_t generation = 0;
  };
  const Slot* Locate(std::uint32_t handle) const;  // with the lock held

  static constexpr std::uint32_t kSlotBits = 20;
  static constexpr std::uint32_t kFirstSlot = 16;
  static constexpr std::uint32_t kSlotLimit = (1u << kSlotBits) - 1;  // 0xFFFFFFFF stays invalid

  mutable std::mutex lock_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
};

template <class T>
std::shared_ptr<T> Find(std::uint32_t handle, DWORD type) {
  auto object = ObjectTable::Get().Find(handle);
  if (!object || object->type() != type) return nullptr;
  return std::static_pointer_cast<T>(object);
}

template <class T, class H>
std::shared_ptr<T> Find(H handle, DWORD type) {
  return Find<T>(handle.value, type);
}

// Adds a new object to the table; a null handle (and ERROR_NOT_ENOUGH_MEMORY)
// when the table is full.
template <class H>
H Add(std::shared_ptr<Object> object) {
  std::uint32_t id = ObjectTable::Get().Insert(std::move(object));
  if (!id) platform::SetError(ERROR_NOT_ENOUGH_MEMORY);
  return H(id);
}

// A DC state's hold on an object: counted while it lives.
template <class T>
class Held {
 public:
  Held() = default;
  Held(std::shared_ptr<T> object, std::uint32_t handle) : object_(std::move(object)), handle_(handle) { Take(); }
  Held(const Held& other) : object_(other.object_), handle_(other.handle_) { Take(); }
  Held& operator=(const Held& other) {
    if (this != &other) {
      Drop();
      object_ = other.object_;
      handle_ = other.handle_;
      Take();
    }
    return *this;
  }
  ~Held() { Drop(); }

  T* get() const { return object_.get(); }
  T* operator->() const { return object_.get(); }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  std::uint32_t handle() const { return handle_; }
  const std::shared_ptr<T>& shared() const { return object_; }

 private:
  void Take() {
    if (object_) ++object_->selections;
  }
  void Drop() {
    if (object_) --object_->selections;
  }
  std::shared_ptr<T> object_;
  std::uint32_t handle_ = 0;
};

// The stock objects, made at first use and never deleted.
struct StockObject {
  std::shared_ptr<Object> object;
  std::uint32_t handle = 0;
};
StockObject Stock(int index);
// The 1 x 1 monochrome bitmap every new memory DC holds.
StockObject StockBitmap();

}  // namespace mfp::gdi
