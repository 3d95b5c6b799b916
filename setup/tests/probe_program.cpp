// Stands in for the programs the installer starts: appends its command line
// and current folder to C:\probe.log and ends with 0 (or with the number
// after "exit=" on its command line).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"

int main() {
  const char* line = GetCommandLineA();
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  std::string entry = std::string(line) + "|" + folder + "\n";
  // The test reads the log while it waits for it: an open that meets its
  // read is tried again.
  HANDLE log = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 5000 && log == INVALID_HANDLE_VALUE; ++i) {
    log = CreateFileA("C:\\probe.log", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) return 99;
    if (log == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (log == INVALID_HANDLE_VALUE) return 99;
  SetFilePointer(log, 0, nullptr, FILE_END);
  DWORD put = 0;
  WriteFile(log, entry.data(), static_cast<DWORD>(entry.size()), &put, nullptr);
  CloseHandle(log);
  const char* exit = std::strstr(line, "exit=");
  return exit ? std::atoi(exit + 5) : 0;
}
