// 32-bit stand-ins for pointers. Fixed records shared with other modules
// keep 32-bit fields where a pointer or a callback address stood; on a
// 64-bit host such a field holds a token issued here, which every module
// of the process turns back into the pointer.
#pragma once

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

// A nonzero token for `pointer` (0 for a null pointer). Asking again for
// the same pointer gives the same token until it is released.
MFP_PLATFORM_API DWORD TokenForPointer(const void* pointer);
// The pointer of a token, or null for 0, an unknown or a released token.
MFP_PLATFORM_API void* PointerForToken(DWORD token);
// Forgets a token (and its pointer's mapping).
MFP_PLATFORM_API void ReleasePointerToken(DWORD token);

template <class T>
T* PointerFromToken(DWORD token) {
  return static_cast<T*>(PointerForToken(token));
}

}  // namespace mfp::platform
