/*
 * Starts the program named in an ini file that lies beside this executable and shares its name,
 * then waits for it to end. The ini's path is made from the process's own command line, and its
 * Path entry in section Location is run as a command. Either failure is shown in a box and
 * returned as a nonzero code.
 */
#include "setup/ini_launch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/user/user.h"

namespace mfp::setup {

char* IniPathFromCommandLine(char* line) {
  std::size_t end = std::strlen(line);
  // Blanks after the name are cut whether or not a quote closes it.
  while (end > 0 && line[end - 1] == ' ') line[--end] = 0;
  if (end > 0 && line[end - 1] == '"') line[--end] = 0;
  // Searches from the end, so an earlier "exe" in a folder name is left alone: "C:\exe\Setup.EXE"
  // gives C:\exe\Setup.ini, its opening quote skipped on return.
  for (std::size_t at = end; at >= 3; --at) {
    char* e = line + at - 3;
    if ((e[0] | 0x20) == 'e' && (e[1] | 0x20) == 'x' && (e[2] | 0x20) == 'e') {
      std::memcpy(e, "ini", 3);
      break;
    }
  }
  return line[0] == '"' ? line + 1 : line;
}

DWORD ReportLastError(const char* caption, DWORD fallback) {
  const DWORD code = GetLastError();
  LPSTR text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  const char* shown = text ? text : "";
  // 33 covers "Error", up to ten digits, ": " and the closing zero, 18 in all.
  std::vector<char> box(std::strlen(shown) + 33, 0);
  std::snprintf(box.data(), box.size(), "Error%lu: %s", static_cast<unsigned long>(code), shown);
  MessageBoxA(HWND{}, box.data(), caption, MB_SETFOREGROUND | MB_ICONERROR);
  if (text) LocalFree(static_cast<LPVOID>(text));
  // The fallback keeps a failure from returning 0, which means success.
  return code != 0 ? code : fallback;
}

DWORD IniLaunch() {
  const char* ini = IniPathFromCommandLine(GetCommandLineA());
  char command[MAX_PATH] = {};
  if (GetPrivateProfileStringA("Location", "Path", nullptr, command, MAX_PATH, ini) == 0) {
    return ReportLastError("Read ini file fail", ERROR_FILE_NOT_FOUND);
  }
  STARTUPINFOA startup{};
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return ReportLastError("Create process fail", 1);
  }
  // The program's own exit code is not passed on.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return 0;
}

}  // namespace mfp::setup
