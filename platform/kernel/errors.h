// The calling thread's last error, and helpers that set it on the way out.
#pragma once

#include <string>

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

void SetError(DWORD code);
DWORD LastError();

// Sets the last error and returns `result`: `return Fail(ERROR_X, FALSE);`.
template <class T>
T Fail(DWORD code, T result) {
  SetError(code);
  return result;
}

// The Win32 error for a host errno value.
DWORD ErrorFromErrno(int error);

// "error N: what it means" in the words of messages ("error N" for a code
// without a text), for reasons shown to users.
MFP_PLATFORM_API std::string DescribeError(DWORD code);

}  // namespace mfp::platform
