// The program that tests start as a second process: each command (first
// argument) does one thing another process would do, and reports on its
// standard output; commands that hold something wait for a line on
// standard input before they let go.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel/win32.h"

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

// ---- A program with a window, for the desktop's tests ----
// WM_USER + 1 answers twice its wParam; WM_USER + 2 records its wParam,
// WM_USER + 3 answers the recorded values as decimal digits; WM_USER + 9
// hangs until a line "release" comes in, and so does the message given
// after the caption, if any; WM_COPYDATA answers the sum of its bytes plus
// dwData; a click on the button says "clicked".
HANDLE g_release{};
std::string g_recorded;
UINT g_hangOn = 0;

LRESULT CALLBACK ChildWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_hangOn && m == g_hangOn) {
    Say("hung");
    WaitForSingleObject(g_release, INFINITE);
    return 0;
  }
  switch (m) {
    case WM_USER + 1:
      return static_cast<LRESULT>(w * 2);
    case WM_USER + 2:
      g_recorded += std::to_string(w);
      return 0;
    case WM_USER + 3:
      return std::atoll(g_recorded.c_str());
    case WM_USER + 9:
      Say("hung");
      WaitForSingleObject(g_release, INFINITE);
      return 9;
    case WM_COPYDATA: {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(l);
      LRESULT sum = static_cast<LRESULT>(copy->dwData);
      for (DWORD i = 0; i < copy->cbData; ++i) sum += static_cast<const unsigned char*>(copy->lpData)[i];
      return sum;
    }
    case WM_COMMAND:
      if (HIWORD(w) == BN_CLICKED) Say("clicked " + std::to_string(LOWORD(w)));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

int WindowProgram(const char* caption) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ChildWindowProc;
  wc.lpszClassName = "ChildWindow";
  wc.hbrBackground = GetSysColorBrush(COLOR_3DFACE);
  RegisterClassA(&wc);
  g_release = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWND h = CreateWindowExA(0, "ChildWindow", caption, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 10,
                           240, 120, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
  CreateWindowExA(0, "BUTTON", "Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 24, h, HMENU(77), HINSTANCE{},
                  nullptr);
  Say("ready " + std::to_string(h.value));
  // Lines from the test: "release" ends a hang, "register NAME" answers
  // the message number, "quit" closes the window.
  std::thread input([h] {
    for (std::string line = Hear(); !line.empty(); line = Hear()) {
      if (line == "release") {
        SetEvent(g_release);
      } else if (line.rfind("register ", 0) == 0) {
        Say("number " + std::to_string(RegisterWindowMessageA(line.c_str() + 9)));
      } else if (line == "quit") {
        PostMessageA(h, WM_CLOSE, 0, 0);
        return;
      }
    }
  });
  MSG msg;
  while (GetMessageA(&msg, HWND{}, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  input.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "exit" && argc > 2) return std::atoi(argv[2]);
  if (command == "echo-command-line") {
    Say(GetCommandLineA());
    return 0;
  }
  if (command == "touch" && argc > 2) {  // makes an empty file
    HANDLE h = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, HANDLE{});
    if (h == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(h);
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
  if (command == "window" && argc > 2) {
    if (argc > 3) g_hangOn = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    return WindowProgram(argv[2]);
  }
  if (command == "wait-stdin") {
    Hear();
    return 0;
  }
  if (command == "idle") {  // until the process is ended
    for (;;) ::pause();
  }
  return 2;
}
