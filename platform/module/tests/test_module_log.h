// The test modules' log: each entry appended to C:\plain.log of the
// machine root.
#pragma once

#include "platform/kernel/kernel.h"

namespace mfp::testing {

inline void AppendToModuleLog(const char* what) {
  HANDLE h = CreateFileA("C:\\plain.log", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, HANDLE{});
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD put = 0;
  WriteFile(h, what, lstrlenA(what), &put, nullptr);
  CloseHandle(h);
}

}  // namespace mfp::testing
