// The component object model's start and end for a thread. Nothing of COM
// beyond them is used by the system; the platform counts the calls so that
// a module's missing or extra uninitialise can be seen.
#pragma once

#include "platform/kernel/wintypes.h"

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)

extern "C" {
// S_OK the first time on a thread, S_FALSE after (each needs its uninitialise).
MFP_PLATFORM_API HRESULT WINAPI CoInitialize(LPVOID reserved);
MFP_PLATFORM_API void WINAPI CoUninitialize();
}

namespace mfp::platform {
// How many CoInitialize calls of the calling thread are not yet undone.
MFP_PLATFORM_API int ComInitCount();
}
