/*
 * Supplies the program's message texts, translated through the catalogue when it yields one and
 * otherwise straight from the executable's string table, and detects a second running instance by
 * a named mutex.
 */
#include "mfpapp/app_text.h"

#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "platform/user/user.h"
#include "scanner/message_catalog.h"

MFP_STRING_TABLE({1, u"Software\\Kestrom\\TamraScan-MFP770\\V1.03"}, {2, u"TamraMFP.exe"}, {4, u"Dest"},
                 {5, u"DstID"}, {7, u"Accept Data Error"}, {8, u"Not enough memory"}, {10, u"No Printer"},
                 {11, u"Printer Error"}, {12, u"Temp file error"}, {13, u"Write file error"},
                 {14, u"Open Application Error!"}, {15, u"Invalid Directory"}, {16, u"Tam77_00"},
                 {17, u"Error! %s is not found!"});

namespace mfp::mfpapp {

std::string RawText(UINT id) {
  char buffer[260] = {};
  const int n = LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string LoadText(UINT id) {
  char buffer[128] = {};
  if (scanner::TheMessageCatalog().LoadString(id, buffer, sizeof buffer) > 0) return buffer;
  return RawText(id);
}

bool IsAlreadyRunning() {
  static HANDLE mutex = nullptr;
  HANDLE h = CreateMutexA(nullptr, TRUE, "TamraMFP");
  // CreateMutexA succeeds for an existing mutex too; only the last error tells the two cases
  // apart, so it is read before another call can overwrite it.
  const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!h) return false;
  if (exists) {
    CloseHandle(h);
    return true;
  }
  ReleaseMutex(h);
  // The open handle keeps the mutex's name in existence; if it were closed, a second instance
  // would pass as the first.
  if (!mutex) mutex = h;
  else CloseHandle(h);
  return false;
}

}  // namespace mfp::mfpapp
