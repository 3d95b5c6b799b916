// rundll32.exe: runs an export of a DLL in the rundll32 form,
//   rundll32.exe <dll>,<entry> [command line for the entry]
// calling entry(no window, the DLL's instance, the rest of the line,
// SW_SHOWNORMAL). Exits 0 once the entry has returned, 1 when the DLL or
// the entry cannot be had.
#include <string>

#include "platform/kernel/kernel.h"

using RundllEntry = int(WINAPI*)(HWND, HINSTANCE, LPSTR, int);

int main() {
  std::string line = GetCommandLineA();
  // Past the program's own name.
  std::size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    at = line.find('"', 1);
    at = at == std::string::npos ? line.size() : at + 1;
  } else {
    at = line.find(' ');
    if (at == std::string::npos) at = line.size();
  }
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t end = line.find(' ', at);
  std::string target = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::string rest = end == std::string::npos ? std::string() : line.substr(end + 1);
  const std::size_t comma = target.find(',');
  if (comma == std::string::npos) return 1;
  const std::string dll = target.substr(0, comma), entry = target.substr(comma + 1);
  HMODULE module = LoadLibraryA(dll.c_str());
  if (!module) return 1;
  auto call = reinterpret_cast<RundllEntry>(GetProcAddress(module, entry.c_str()));
  if (!call) return 1;
  call(HWND{}, HINSTANCE(module), rest.data(), SW_SHOWNORMAL);
  FreeLibrary(module);
  return 0;
}
