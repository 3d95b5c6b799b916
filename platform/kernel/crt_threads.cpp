// _beginthread and _beginthreadex over CreateThread.
#include "platform/kernel/crt_threads.h"

#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"

namespace {

struct PlainStart {
  void (*start)(void*);
  void* argument;
  HANDLE self;
};

// The thread is made suspended, so its own handle is known before it runs.
DWORD WINAPI RunPlain(LPVOID parameter) {
  std::unique_ptr<PlainStart> s(static_cast<PlainStart*>(parameter));
  // The block is owned by this thread from here on and freed when RunPlain returns.
  s->start(s->argument);
  CloseHandle(s->self);
  return 0;
}

struct ExStart {
  unsigned (*start)(void*);
  void* argument;
};

DWORD WINAPI RunEx(LPVOID parameter) {
  std::unique_ptr<ExStart> s(static_cast<ExStart*>(parameter));
  return s->start(s->argument);
}

}  // namespace

extern "C" {

std::uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* argument) {
  if (!start || !mfp::platform::AllocationAllowed()) return static_cast<std::uintptr_t>(-1);
  auto s = std::make_unique<PlainStart>(PlainStart{start, argument, {}});
  HANDLE h = CreateThread(nullptr, stackSize, RunPlain, s.get(), CREATE_SUSPENDED, nullptr);
  if (!h) return static_cast<std::uintptr_t>(-1);
  // The handle is stored before the thread is resumed, so RunPlain can read it without a lock.
  // Ownership passes to the thread here; on the failure path above, `s` still frees the block.
  s.release()->self = h;
  ResumeThread(h);
  return static_cast<std::uintptr_t>(h.value);
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* argument, unsigned flags,
                              unsigned* threadId) {
  if (!start || !mfp::platform::AllocationAllowed()) return 0;
  auto s = std::make_unique<ExStart>(ExStart{start, argument});
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, stackSize, RunEx, s.get(), flags & CREATE_SUSPENDED, &id);
  if (!h) return 0;
  // Unless it was made suspended, the thread may already have run and freed the block, so the
  // pointer is only let go here and not read again. The handle is not given to the thread, as
  // RunEx leaves closing it to the caller.
  s.release();
  if (threadId) *threadId = id;
  return static_cast<std::uintptr_t>(h.value);
}

}  // extern "C"
