// Hulm32a.dll: a stand-in for the printer driver interface's cartridge and
// alignment dialogs that the print monitor runs when a cartridge was
// changed. The user answers them as boxes (the machine's scripted answers):
// the cartridge dialog asks whether the heads are to be aligned, the
// alignment dialog reports the values it keeps. Both take ten 32-bit
// arguments, of which the first three are read.
#include <cstdint>
#include <cstring>

#include "platform/user.h"
#include "platform/wintypes.h"

extern "C" {

// result: the 8-byte cartridge install record (left type, right type, a
// reserved word, alignment needed; 16 bits each).
MFP_EXPORT BOOL WINAPI DoInstallCartridge(LPCWSTR, LPCWSTR, void* result, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                          DWORD) {
  if (!result) return FALSE;
  const int answer = MessageBoxW(HWND{}, u"A new cartridge is installed.\n\nAlign the print heads now?",
                                 u"Cartridge Installation", MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST);
  const std::int16_t record[4] = {0, 0, 0, static_cast<std::int16_t>(answer == IDOK ? 1 : 0)};
  std::memcpy(result, record, sizeof record);
  return TRUE;
}

// result: the 12-byte alignment record (A, B, C, D, H, then a changed flag).
MFP_EXPORT BOOL WINAPI DoAlign(LPCWSTR, LPCWSTR, void* result, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
  if (!result) return FALSE;
  MessageBoxW(HWND{}, u"The print heads are aligned.", u"Print Head Alignment", MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
  const std::uint8_t record[12] = {15, 8, 15, 15, 15, 0};
  std::memcpy(result, record, sizeof record);
  return TRUE;
}

}  // extern "C"
