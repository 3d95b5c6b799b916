// The machine-wide desktop, its link half: messages, queries and scripted
// input for windows of other processes.
#include "platform/user/desktop.h"

namespace mfp::platform::user::desktop {

std::optional<Remote> Describe(HWND) { return std::nullopt; }
bool Send(HWND, UINT, WPARAM, LPARAM, bool, DWORD, LRESULT*) { return Fail(ERROR_INVALID_WINDOW_HANDLE, false); }
bool Post(HWND, UINT, WPARAM, LPARAM, bool) { return Fail(ERROR_INVALID_WINDOW_HANDLE, false); }
bool Act(HWND, const std::string&, const std::u16string&, int, std::string* error) {
  if (error) *error = "no such window";
  return false;
}
void Serve() {}

}  // namespace mfp::platform::user::desktop
