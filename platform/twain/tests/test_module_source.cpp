// A data source for the source manager's tests: it names itself after the
// folder it was loaded from, opens unless that folder is "Refuses", and
// answers any other triplet with its data group as the return code.
#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "platform/twain/twain.h"

namespace {
bool g_open = false;
TW_UINT16 g_condition = TWCC_SUCCESS;

void Name(char* out) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(mfp::platform::ThisModule().instance, path, MAX_PATH);
  char* end = std::strrchr(path, '\\');
  if (end) *end = 0;
  const char* folder = std::strrchr(path, '\\');
  const char* name = folder ? folder + 1 : path;
  std::memcpy(out, name, std::min<std::size_t>(std::strlen(name), 33));
}
}  // namespace

MFP_EXPORT TW_UINT16 WINAPI DS_Entry(TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
    auto* id = static_cast<TW_IDENTITY*>(data);
    char name[34] = {};
    Name(name);
    if (msg == MSG_GET) {
      *id = TW_IDENTITY{};
      std::memcpy(id->ProductName, name, sizeof name);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_OPENDS) {
      if (std::strcmp(name, "Refuses") == 0) {
        g_condition = TWCC_OPERATIONERROR;
        return TWRC_FAILURE;
      }
      g_open = true;
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDS) {
      g_open = false;
      return TWRC_SUCCESS;
    }
  }
  if (dg == DG_CONTROL && dat == DAT_STATUS) {
    *static_cast<TW_STATUS*>(data) = TW_STATUS{g_condition, 0};
    return TWRC_SUCCESS;
  }
  return static_cast<TW_UINT16>(g_open ? 0x40 + dg : 0xEE);
}
