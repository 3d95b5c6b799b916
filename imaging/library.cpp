// The library's entry point and its page-granular work memory.
#include "imaging/common.h"
#include "platform/kernel.h"

namespace rastil {

PageBuffer PageBuffer::Commit(std::size_t bytes) noexcept {
  PageBuffer buffer;
  buffer.data_ = VirtualAlloc(nullptr, bytes == 0 ? 1 : bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  return buffer;
}

void PageBuffer::Release() noexcept {
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
}

}  // namespace rastil

// Loading and unloading need no work, so loading never fails.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
