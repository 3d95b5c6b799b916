// A program a destination can name: it appends its command line to the
// file "opened.txt" beside itself, so tests see what it was given.
#include <string>

#include "platform/kernel/kernel.h"

int main() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(HMODULE{}, path, MAX_PATH);
  std::string log(path, n < MAX_PATH ? n : 0);
  log = log.substr(0, log.find_last_of('\\') + 1) + "opened.txt";
  HANDLE out = CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  SetFilePointer(out, 0, nullptr, FILE_END);
  const std::string line = std::string(GetCommandLineA()) + "\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(out);
  return 0;
}
