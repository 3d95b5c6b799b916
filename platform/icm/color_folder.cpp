// The colour directory of the machine.
#include <cstring>
#include <string>

#include "platform/icm/icm.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"

extern "C" {

BOOL WINAPI GetColorDirectoryA(LPCSTR machine, LPSTR buffer, LPDWORD size) {
  using mfp::platform::Fail;
  if (!size || (machine && *machine)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  char system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  std::string folder = std::string(system, n) + "\\spool\\drivers\\color";
  // Each level of the folder, as the system has it from its installation.
  for (std::size_t at = folder.find('\\', 3); ; at = folder.find('\\', at + 1)) {
    CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
    if (at == std::string::npos) break;
  }
  const DWORD needed = static_cast<DWORD>(folder.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(buffer, folder.c_str(), needed);
  *size = needed;
  return TRUE;
}

}  // extern "C"
