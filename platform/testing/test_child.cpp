// The program that tests start as a second process: each command (first
// argument) does one thing another process would do, and reports on its
// standard output; commands that hold something wait for a line on
// standard input before they let go.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

void Say(const std::string& line) {
  std::string data = line + "\n";
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
}

std::string Hear() {
  std::string line;
  char c;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  return line;
}

using RqstResFn = WORD(WINAPI*)(WORD);
using RlsResFn = WORD(WINAPI*)();

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "exit" && argc > 2) return std::atoi(argv[2]);
  if (command == "echo-command-line") {
    Say(GetCommandLineA());
    return 0;
  }
  if (command == "hold-file" && argc > 2) {
    HANDLE h = CreateFileA(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, HANDLE{});
    Say(h == INVALID_HANDLE_VALUE ? "failed " + std::to_string(GetLastError()) : "holding");
    Hear();
    return 0;
  }
  if (command == "hold-mutex" && argc > 2) {
    HANDLE m = CreateMutexA(nullptr, FALSE, argv[2]);
    DWORD r = WaitForSingleObject(m, 0);
    Say(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? "holding" : "failed");
    Hear();
    if (argc > 3 && std::strcmp(argv[3], "release") == 0) ReleaseMutex(m);
    return 0;
  }
  if (command == "load" && argc > 2) {
    // Loads a module and ends without freeing it: the end detaches it.
    HMODULE h = LoadLibraryA(argv[2]);
    Say(h ? "loaded" : "failed " + std::to_string(GetLastError()));
    return 0;
  }
  if (command == "lock" && argc > 3) {
    // Takes the device lock of the library at argv[2] with a time-out of
    // argv[3] seconds, then holds it until told: "release", "unload" or
    // "exit" (which ends the process with the lock held).
    HMODULE h = LoadLibraryA(argv[2]);
    auto rqst = h ? reinterpret_cast<RqstResFn>(GetProcAddress(h, "RqstRes")) : nullptr;
    auto rls = h ? reinterpret_cast<RlsResFn>(GetProcAddress(h, "RlsRes")) : nullptr;
    if (!rqst || !rls) {
      Say("failed");
      return 1;
    }
    Say("granted " + std::to_string(rqst(static_cast<WORD>(std::atoi(argv[3])))));
    std::string how = Hear();
    if (how == "release") {
      rls();
    } else if (how == "unload") {
      FreeLibrary(h);
    } else {
      std::_Exit(0);  // no detach: the end of the process alone frees the lock
    }
    Say("released");
    Hear();
    return 0;
  }
  if (command == "wait-stdin") {
    Hear();
    return 0;
  }
  return 2;
}
