// The scripted user's actions, by name, as the desktop carries them from
// another process: "click", "press" (number: the button's id), "type"
// (text), "choose" (text, or number: the index), "spin" (number: steps),
// "close".
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/user/user_internal.h"

namespace mfp::platform::user {

// On a window of this process (from any of its threads). With `deferred`,
// the checks are made now and the input is queued only when the caller
// runs *deferred (after answering the one who asked: the input may end
// this process).
bool LocalAct(HWND hwnd, const std::string& verb, const std::u16string& text, int number, std::string* error,
              std::function<bool()>* deferred = nullptr);
// On a window of any process of the machine.
bool Act(HWND hwnd, const std::string& verb, const std::u16string& text, int number, std::string* error);

// Paints a window of this process on its own thread and writes it as a PNG.
bool RenderOnOwnerThread(const WindowPtr& w, const std::filesystem::path& png, std::string* error);

// The index of a combo or list box item by its text, without regard to
// case (-1 when none), and the number of items.
int ListItemIndex(HWND hwnd, std::u16string_view text);
int ListItemCount(HWND hwnd);

}  // namespace mfp::platform::user
