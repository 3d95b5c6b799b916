// The machine-wide desktop: window handles that are unique on the machine,
// the list of top-level windows of every process (in machine.db), and the
// delivery of messages, queries and scripted input to windows of other
// processes (through each window-owning process's socket).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/process_identity.h"
#include "platform/machine/control.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::user::desktop {

// The desktop window (the screen) has one fixed handle on every machine.
constexpr std::uint32_t kDesktopHandle = 0x40000010u;

// A new window handle, never handed out before on this machine.
HWND NewHandle();

// The machine's list of top-level windows follows this process's ones.
void List(const Window& w);
void Unlist(HWND hwnd);

// The process that owns a handle of another process, if it still lives.
using Owner = ProcessIdentity;
std::optional<Owner> ForeignOwner(HWND hwnd);
// ForeignOwner as found before for the handle's block, without asking the
// machine's database again nor whether the process still lives: for a
// caller whose link to that process tells it (a process that ended closed
// its end). Forget drops what was found, and the next call looks again.
std::optional<Owner> KnownForeignOwner(HWND hwnd);
void ForgetForeignOwner(HWND hwnd);
// This process (StartTimeOf and Alive: platform/kernel/process_identity.h).
inline const Owner& Self() { return SelfIdentity(); }
// A listed window comes to the top of the machine's z-order; false when the
// machine's list does not have it.
bool Raise(HWND hwnd);
// RegisterWindowMessage: one number per name on the machine.
UINT RegisterMessage(std::u16string_view name);

// A window of another process as its owner describes it.
struct Remote {
  WindowInfo info;
  std::vector<HWND> children;
};
std::optional<Remote> Describe(HWND hwnd);

// Messages to windows of other processes. Send waits at most `timeout`
// milliseconds of the platform clock; false when the window is gone, its
// process died or did not answer in time (the last error tells which).
bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode, DWORD timeout, LRESULT* result);
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool notify);
// Scripted input and rendering carried out by the window's own process.
bool Act(HWND hwnd, const std::string& action, const std::u16string& text, int number, std::string* error);

// Top-level windows of the other live processes of the machine, most
// recently raised first.
struct Listed {
  HWND hwnd{};
  Owner owner;
  DWORD threadId = 0;
  std::u16string className;
  std::u16string caption;
  DWORD style = 0;
  bool visible = false;
  RECT rect{};
};
std::vector<Listed> OtherTopLevelWindows();

// The default time-out of SendMessage to another process.
constexpr DWORD kSendTimeout = 10000;

// This process serves requests of others once it has a window.
void Serve();
// The calling process's first thread with windows waits for input.
void MarkInputIdle();
bool IsInputIdle(std::uint32_t pid);

}  // namespace mfp::platform::user::desktop
