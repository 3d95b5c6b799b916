/*
 * Counts each thread's CoInitialize calls not yet undone; an extra CoUninitialize leaves the count
 * at zero.
 */
#include "platform/shell/com.h"

namespace {
thread_local int comCount = 0;
}

namespace mfp::platform {
int ComInitCount() { return comCount; }
}  // namespace mfp::platform

extern "C" {

HRESULT WINAPI CoInitialize(LPVOID) { return comCount++ == 0 ? S_OK : S_FALSE; }
void WINAPI CoUninitialize() {
  if (comCount > 0) --comCount;
}

}  // extern "C"
