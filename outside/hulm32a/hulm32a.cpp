// Hulm32a.dll: a stand-in for the printer driver interface's cartridge and
// alignment dialogs that the print monitor runs when a cartridge was
// changed. With the maintenance dialogs (HulmADV32.dll) in the system
// folder it hands both calls to them, as the driver's interface does.
// Without them the user answers boxes (the machine's scripted answers): the
// cartridge dialog asks whether the heads are to be aligned, the alignment
// dialog reports the values it keeps. Both take ten 32-bit arguments, of
// which the first three are read.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/wintypes.h"
#include "platform/user/user.h"

namespace {

using Maintenance = std::intptr_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                      std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);

// The maintenance dialogs' export of that name, when they are installed:
// its result, else nothing.
bool Forward(const char* name, LPCWSTR printer, LPCWSTR port, void* result, BOOL* answer) {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  HMODULE module = LoadLibraryA((std::string(folder) + "\\HulmADV32.dll").c_str());
  if (!module) return false;
  auto f = reinterpret_cast<Maintenance>(GetProcAddress(module, name));
  if (f) {
    *answer = f(reinterpret_cast<std::uintptr_t>(printer), reinterpret_cast<std::uintptr_t>(port),
                reinterpret_cast<std::uintptr_t>(result), 0, 0, 0, 0, 0, 0, 0) != 0;
  }
  FreeLibrary(module);
  return f != nullptr;
}

}  // namespace

extern "C" {

// result: the 8-byte cartridge install record (left type, right type, a
// reserved word, alignment needed; 16 bits each).
MFP_EXPORT BOOL WINAPI DoInstallCartridge(LPCWSTR printer, LPCWSTR port, void* result, DWORD, DWORD, DWORD, DWORD,
                                          DWORD, DWORD, DWORD) {
  if (!result) return FALSE;
  if (BOOL answer; Forward("DoInstallCartridge", printer, port, result, &answer)) return answer;
  const int answer = MessageBoxW(HWND{}, u"A new cartridge is installed.\n\nAlign the print heads now?",
                                 u"Cartridge Installation", MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST);
  const std::int16_t record[4] = {0, 0, 0, static_cast<std::int16_t>(answer == IDOK ? 1 : 0)};
  std::memcpy(result, record, sizeof record);
  return TRUE;
}

// result: the 12-byte alignment record (A, B, C, D, H, then a changed flag).
MFP_EXPORT BOOL WINAPI DoAlign(LPCWSTR printer, LPCWSTR port, void* result, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                               DWORD) {
  if (!result) return FALSE;
  if (BOOL answer; Forward("DoAlign", printer, port, result, &answer)) return answer;
  MessageBoxW(HWND{}, u"The print heads are aligned.", u"Print Head Alignment", MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
  const std::uint8_t record[12] = {15, 8, 15, 15, 15, 0};
  std::memcpy(result, record, sizeof record);
  return TRUE;
}

}  // extern "C"
