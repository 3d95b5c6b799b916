// The library's entry point and its page-granular work memory.
#include <atomic>
#include <cstring>
#include <mutex>

#include "imaging/common.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"

namespace rastil {

namespace {

// Buffers given back, kept for the next Commit of the same size. The band
// exports build the same tables and work rows for every band of a page,
// and a fresh mapping costs two system calls and a page fault per page
// (hundreds of microseconds a page on some virtual machines), more than
// scaling a band of 16 rows. A few megabytes at most stay mapped.
class SpareBuffers {
 public:
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kLargest = std::size_t{2} << 20;

  ~SpareBuffers() {
    for (std::size_t i = 0; i < count_; ++i) VirtualFree(slots_[i].data, 0, MEM_RELEASE);
  }
  // A kept buffer of `bytes` (whole pages), or null.
  void* Take(std::size_t bytes) {
    std::lock_guard hold(lock_);
    for (std::size_t i = count_; i-- > 0;) {
      if (slots_[i].bytes != bytes) continue;
      void* data = slots_[i].data;
      slots_[i] = slots_[--count_];
      return data;
    }
    return nullptr;
  }
  // Keeps the buffer; false when it is too large or every slot is taken.
  bool Keep(void* data, std::size_t bytes) {
    if (bytes > kLargest) return false;
    std::lock_guard hold(lock_);
    if (count_ == kSlots) return false;
    slots_[count_++] = Slot{data, bytes};
    return true;
  }

 private:
  struct Slot {
    void* data;
    std::size_t bytes;
  };
  std::mutex lock_;
  std::size_t count_ = 0;
  Slot slots_[kSlots] = {};
};

// Made by the first buffer given back, which VirtualAlloc made: the
// platform's own records of its mappings then exist already, so they are
// destroyed after these buffers are released at exit.
std::atomic<bool> g_sparesMade{false};

SpareBuffers& Spares() {
  static SpareBuffers spares;
  g_sparesMade.store(true, std::memory_order_release);
  return spares;
}

constexpr std::size_t kPage = 4096;

}  // namespace

PageBuffer PageBuffer::Commit(std::size_t bytes) noexcept {
  PageBuffer buffer;
  const std::size_t pages = bytes == 0 ? kPage : (bytes + kPage - 1) / kPage * kPage;
  void* kept = g_sparesMade.load(std::memory_order_acquire) ? Spares().Take(pages) : nullptr;
  if (kept) {
    // As VirtualAlloc would: subject to the allocation hook, and zeroed.
    if (!mfp::platform::AllocationAllowed()) {
      if (!Spares().Keep(kept, pages)) VirtualFree(kept, 0, MEM_RELEASE);
      return buffer;
    }
    std::memset(kept, 0, pages);
    buffer.data_ = kept;
  } else {
    buffer.data_ = VirtualAlloc(nullptr, pages, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  if (buffer.data_) buffer.bytes_ = pages;
  return buffer;
}

void PageBuffer::Release() noexcept {
  if (data_ != nullptr && !Spares().Keep(data_, bytes_)) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  bytes_ = 0;
}

}  // namespace rastil

// Loading and unloading need no work, so loading never fails.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
