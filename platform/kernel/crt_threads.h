// The C run-time's threads: _beginthread and _beginthreadex start a thread
// of the platform (as CreateThread does, so it takes part in the clock).
// _beginthread's thread closes its own handle when its procedure returns, so
// the handle it returns is only good while the thread runs; _beginthreadex's
// stays the caller's to close. Both return -1 (_beginthread) or 0
// (_beginthreadex) when the thread cannot be made, also when the
// platform's allocations are made to fail (the run-time's per-thread block
// is an allocation).
#pragma once

#include <cstdint>

#include "platform/kernel/wintypes.h"

extern "C" {

MFP_PLATFORM_API std::uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* argument);
MFP_PLATFORM_API std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*),
                                               void* argument, unsigned flags, unsigned* threadId);

}  // extern "C"
