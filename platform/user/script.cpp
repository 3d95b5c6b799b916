// The scripted user: clicks, key presses, typing and choices aimed at the
// thread that owns the window, actions queued for dialogs to come, and the
// transcript rows of the dialogs that appear.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/user/commctrl.h"
#include "platform/user/controls.h"
#include "platform/user/desktop.h"
#include "platform/user/paint.h"
#include "platform/user/script.h"
#include "platform/user/transcript.h"

namespace mfp::platform::user {
namespace {

// One queue for the whole process. Any thread may add to it while a dialog's thread takes from it,
// so `queue` is touched only with `lock` held. This lock is separate from UserLock.
struct ProcessActions {
  std::mutex lock;
  std::deque<DialogAction> queue;
};
ProcessActions& Actions() {
  // Allocated once and never freed, so a thread that still shows or queues something while the
  // process exits doesn't meet a destroyed mutex.
  static auto* actions = new ProcessActions;
  return *actions;
}

// Always returns false, so a check can fail and explain itself in one return statement. A null
// `error` drops the text.
bool Refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// The window is there for a user to act on: shown and enabled.
WindowPtr Reachable(HWND hwnd, std::string* error) {
  auto w = Find(hwnd);
  if (!w) {
    Refuse(error, "no such window");
    return nullptr;
  }
  if (!IsShowing(*w)) {
    Refuse(error, "the window is hidden");
    return nullptr;
  }
  Guard lock(UserLock());
  if (w->style & WS_DISABLED) {
    Refuse(error, "the window is disabled");
    return nullptr;
  }
  return w;
}

// Compares the address of the procedure table the class was built on, not the class name.
bool IsClass(const WindowPtr& w, const ProcPair& procs) { return w->cls->builtin == &procs; }

// Client coordinates packed as a mouse message carries them, x in the low word and y in the high:
// a 75 by 23 button gives (37, 11).
LPARAM Centre(const WindowPtr& w) {
  RECT c = ClientRectOf(*w);
  return MAKELONG(c.right / 2, c.bottom / 2);
}

std::string ControlText(int id) { return "no control " + std::to_string(id); }

}  // namespace

// Works in two stages: the checks run at once and fill `error`, and each verb leaves a closure in
// `act` that only queues work for the window's thread. True therefore means queued, or merely
// accepted when `deferred` is given, not that the window has handled it.
bool LocalAct(HWND hwnd, const std::string& verb, const std::u16string& text, int number, std::string* error,
              std::function<bool()>* deferred) {
  // `hwnd` is the dialog here. The button is looked up by id and clicked through a second call, so
  // the shown and enabled checks are made on the button itself.
  if (verb == "press") {
    HWND button = GetDlgItem(hwnd, number);
    if (!button || !Find(button)) return Refuse(error, ControlText(number));
    return LocalAct(button, "click", text, 0, error, deferred);
  }
  auto w = Reachable(hwnd, error);
  if (!w) return false;
  const DWORD thread = w->threadId;
  // Captures the thread id and handle by value, as the closure may run after this call has
  // returned and `w` is gone.
  auto input = [thread, hwnd](UINT message, WPARAM wParam, LPARAM lParam) {
    return QueuePosted(thread, MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
  };
  std::function<bool()> act;
  if (verb == "click") {
    LPARAM at = Centre(w);
    // The button-up is queued only if the button-down was. The point was computed during the
    // checks, so a deferred click uses the size the window had then.
    act = [input, at] { return input(WM_LBUTTONDOWN, MK_LBUTTON, at) && input(WM_LBUTTONUP, 0, at); };
  } else if (verb == "type") {
    if (!IsClass(w, kEditProcs)) return Refuse(error, "not an edit box");
    if (w->style & ES_READONLY) return Refuse(error, "the edit box is read-only");
    act = [hwnd, text] { return PostJob(hwnd, [hwnd, text] { TypeIntoEdit(hwnd, text); }); };
  } else if (verb == "choose") {
    if (!IsClass(w, kComboProcs) && !IsClass(w, kListProcs)) return Refuse(error, "not a combo or list box");
    // Text wins over the number. Without text the index must lie in 0 to count - 1: with three
    // items, 2 is accepted and 3 is refused as "no item 3".
    int index = number;
    if (!text.empty()) {
      index = ListItemIndex(hwnd, text);
      if (index < 0) return Refuse(error, "no item \"" + Utf16ToUtf8(text) + "\"");
    } else if (index < 0 || index >= ListItemCount(hwnd)) {
      return Refuse(error, "no item " + std::to_string(index));
    }
    act = [hwnd, index] { return PostJob(hwnd, [hwnd, index] { ChooseListItem(hwnd, index); }); };
  } else if (verb == "spin") {
    if (!IsClass(w, kUpDownProcs)) return Refuse(error, "not an up-down control");
    // A negative step count travels as its sign-extended bit pattern in the WPARAM.
    act = [input, number] { return input(kSpinStep, static_cast<WPARAM>(number), 0); };
  } else if (verb == "close") {
    act = [input] { return input(WM_SYSCOMMAND, SC_CLOSE, 0); };
  } else if (verb == "drag") {
    if (!IsClass(w, kTrackbarProcs)) return Refuse(error, "not a trackbar");
    act = [input, number] { return input(kTrackbarDrag, static_cast<WPARAM>(number), 0); };
  } else if (verb == "render") {
    // After the input queued before it, as the user would see the dialog then.
    act = [hwnd, text] {
      return PostJob(hwnd, [hwnd, text] {
        std::string why;
        // The caller has moved on by the time this job runs and its `error` may no longer exist,
        // so a failure goes to stderr.
        if (!RenderToPng(hwnd, Utf16ToUtf8(text), &why)) std::fprintf(stderr, "scripted user: render: %s\n", why.c_str());
      });
    };
  } else if (verb == "key") {
    if (number != VK_RETURN && number != VK_ESCAPE) return Refuse(error, "not Enter or Escape");
    act = [input, number] { return input(WM_KEYDOWN, static_cast<WPARAM>(number), 0); };
  } else {
    return Refuse(error, "unknown action " + verb);
  }
  // Only the checks have passed at this point. Whether the input could be queued is known from the
  // closure's own result.
  if (deferred) {
    *deferred = std::move(act);
    return true;
  }
  return act() || Refuse(error, "the window's thread is gone");
}

bool RenderOnOwnerThread(const WindowPtr& w, const std::filesystem::path& png, std::string* error) {
  if (w->threadId == GetCurrentThreadId()) return RenderToPng(w->hwnd, png, error);
  // The window's own thread paints it, as it would for its user.
  std::string why;
  // The job refers to `png`, `why` and `w` on this stack frame and is itself passed by address.
  // The send must therefore wait without a time limit: returning early would leave the other
  // thread with dangling references.
  std::function<LRESULT()> job = [&]() -> LRESULT { return RenderToPng(w->hwnd, png, &why) ? 1 : 0; };
  LRESULT done = 0;
  if (!SendToThread(w, kRunOnThread, 0, reinterpret_cast<LPARAM>(&job), true, INFINITE, &done)) {
    return Refuse(error, "the window's thread is gone");
  }
  if (!done) return Refuse(error, why);
  return true;
}

// A render of a local window is waited for, so its result is the real outcome, unlike the posted
// render in LocalAct. A handle this process doesn't know goes to the desktop.
bool Act(HWND hwnd, const std::string& verb, const std::u16string& text, int number, std::string* error) {
  if (verb == "render") {
    auto w = Find(hwnd);
    if (w) return RenderOnOwnerThread(w, Utf16ToUtf8(text), error);
  } else if (Find(hwnd)) {
    return LocalAct(hwnd, verb, text, number, error);
  }
  return desktop::Act(hwnd, verb, text, number, error);
}

// These strings must match the ones LocalAct compares, as RunQueuedActions passes them straight to
// it.
const char* VerbName(DialogAction::Verb v) {
  switch (v) {
    case DialogAction::Verb::Click: return "click";
    case DialogAction::Verb::Press: return "press";
    case DialogAction::Verb::Type: return "type";
    case DialogAction::Verb::Choose: return "choose";
    case DialogAction::Verb::Spin: return "spin";
    case DialogAction::Verb::Close: return "close";
    case DialogAction::Verb::Key: return "key";
    case DialogAction::Verb::Drag: return "drag";
    case DialogAction::Verb::Render: return "render";
  }
  return "?";
}

// A dialog as the transcript keeps it: its caption, and its controls'
// texts, one line each.
void Summary(const Window& w, std::u16string* caption, std::u16string* text) {
  Guard lock(UserLock());
  *caption = w.text;
  text->clear();
  for (HWND c : w.children) {
    auto child = Find(c);
    // Tests the child's own visible bit, so a control on a dialog that is itself hidden still
    // counts.
    if (!child || child->text.empty() || !(child->style & WS_VISIBLE)) continue;
    if (!text->empty()) *text += kControlSeparator;
    // The separator is never a text's own, so that no text can pass for
    // another control.
    std::u16string own = child->text;
    // Two controls with ids 1 and 2 give "1: OK", the separator, then "2: Cancel".
    std::replace(own.begin(), own.end(), kControlSeparator, u' ');
    *text += Utf8ToUtf16(std::to_string(static_cast<int>(child->id))) + u": " + own;
  }
}

void DialogTextChanged(const WindowPtr& w) {
  WindowPtr dialog = w;
  std::int64_t row = 0;
  {
    Guard lock(UserLock());
    // Climbs one level only: a change in a dialog or its direct child updates the row, one in a
    // deeper descendant doesn't.
    if (!dialog->dialog && dialog->parent) dialog = Find(dialog->parent);
    if (!dialog || !dialog->dialog) return;
    row = dialog->dialog->transcriptRow;
  }
  // 0 means not recorded yet and -1 that recording gave no row; neither has anything to update.
  if (row <= 0) return;
  std::u16string caption, text;
  Summary(*dialog, &caption, &text);
  UpdateDialogRecord(row, caption, text);
}

void DialogShown(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w || !w->dialog) return;
  std::u16string caption, text;
  UINT style;
  {
    Guard lock(UserLock());
    if (w->dialog->transcriptRow) return;  // shown before
    style = w->style;
  }
  Summary(*w, &caption, &text);
  std::int64_t row = RecordDialog(caption, text, style);
  {
    Guard lock(UserLock());
    // -1 stands in for a missing row so that the field is nonzero. Otherwise the next showing
    // would record the dialog and run its actions again.
    w->dialog->transcriptRow = row ? row : -1;
  }
  RunQueuedActions(hwnd, caption);
}

void RunQueuedActions(HWND hwnd, const std::u16string& caption) {
  std::vector<DialogAction> actions;
  {
    auto& queued = Actions();
    std::lock_guard lock(queued.lock);
    // The batch is moved out under the lock and carried out after it is released, so acting on the
    // dialog never holds up QueueDialogAction.
    actions = TakeDialogActions(queued.queue, caption);
  }
  // The machine's queue is asked only when this process had nothing for the caption.
  if (actions.empty()) actions = TakeMachineDialogActions(caption);
  for (const auto& a : actions) {
    std::string error;
    bool ok;
    // The four named verbs act on the dialog itself; the others first look up the control by id.
    switch (a.verb) {
      case DialogAction::Verb::Close: ok = LocalAct(hwnd, "close", u"", 0, &error); break;
      case DialogAction::Verb::Press: ok = LocalAct(hwnd, "press", u"", a.control, &error); break;
      case DialogAction::Verb::Key: ok = LocalAct(hwnd, "key", u"", a.number, &error); break;
      case DialogAction::Verb::Render: ok = LocalAct(hwnd, "render", a.text, 0, &error); break;
      default: {
        HWND control = GetDlgItem(hwnd, a.control);
        ok = control && LocalAct(control, VerbName(a.verb), a.text, a.number, &error);
        if (!control) error = ControlText(a.control);
        break;
      }
    }
    // A failed action is reported and the rest of the batch still runs.
    if (!ok) {
      std::fprintf(stderr, "scripted user: %s %d in \"%s\": %s\n", VerbName(a.verb), a.control,
                   Utf16ToUtf8(caption).c_str(), error.c_str());
    }
  }
  // A press or key that leaves the dialog open hands it to the actions
  // queued next, once the dialog's thread has handled it.
  if (actions.empty() || actions.back().verb == DialogAction::Verb::Close) return;
  // Only the last action counts: type then press looks for another batch, press then type doesn't.
  // The chain ends when a round finds no actions.
  if (actions.back().verb != DialogAction::Verb::Press && actions.back().verb != DialogAction::Verb::Key) return;
  PostJob(hwnd, [hwnd] {
    auto w = Find(hwnd);
    if (!w) return;
    std::u16string now, text;
    {
      Guard lock(UserLock());
      if (!w->dialog || w->dialog->ended) return;
    }
    // The caption is read afresh because the press may have changed it, and the next batch is
    // matched against the new one.
    Summary(*w, &now, &text);
    RunQueuedActions(hwnd, now);
  });
}

void DialogEnded(HWND hwnd, INT_PTR result) {
  auto w = Find(hwnd);
  if (!w || !w->dialog) return;
  std::int64_t row;
  {
    Guard lock(UserLock());
    row = w->dialog->transcriptRow;
  }
  RecordDialogAnswer(row, static_cast<int>(result));
}

}  // namespace mfp::platform::user

namespace mfp::platform {

using user::Act;

bool ClickControl(HWND control, std::string* error) { return Act(control, "click", u"", 0, error); }
bool PressButton(HWND dialog, int id, std::string* error) { return Act(dialog, "press", u"", id, error); }
bool TypeText(HWND edit, std::u16string_view text, std::string* error) {
  return Act(edit, "type", std::u16string(text), 0, error);
}
bool ChooseItem(HWND list, std::u16string_view item, std::string* error) {
  // LocalAct takes empty text to mean "go by number", so an empty item would otherwise be reported
  // as "no item -1".
  if (item.empty()) return user::Refuse(error, "no item text");
  return Act(list, "choose", std::u16string(item), -1, error);
}
bool ChooseItem(HWND list, int index, std::string* error) { return Act(list, "choose", u"", index, error); }
bool SpinControl(HWND updown, int steps, std::string* error) { return Act(updown, "spin", u"", steps, error); }
bool DragTrackbar(HWND trackbar, int position, std::string* error) {
  return Act(trackbar, "drag", u"", position, error);
}
bool PressKey(HWND dialog, int key, std::string* error) { return Act(dialog, "key", u"", key, error); }
bool CloseWindowAsUser(HWND window, std::string* error) { return Act(window, "close", u"", 0, error); }

// Doesn't wake a dialog already open: the action waits until RunQueuedActions next looks in the
// queue.
void QueueDialogAction(const DialogAction& action) {
  auto& queued = user::Actions();
  std::lock_guard lock(queued.lock);
  queued.queue.push_back(action);
}

}  // namespace mfp::platform

namespace mfp::platform {

bool RenderWindow(HWND window, const std::filesystem::path& png, std::string* error) {
  auto w = user::Find(window);
  // Not a window of this process, so the path crosses as UTF-16 text in the action's text
  // argument.
  if (!w) return user::Act(window, "render", Utf8ToUtf16(png.string()), 0, error);
  return user::RenderOnOwnerThread(w, png, error);
}

}  // namespace mfp::platform
