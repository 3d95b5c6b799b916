// The user area's process-wide state: window classes, windows, thread
// message queues, and the helpers the user area's files share.
//
// Locking: one recursive lock (UserLock) guards classes, windows and menus;
// the wait engine's lock guards the message queues (so that a change wakes
// waiters). The user lock may be taken before the engine lock, never the
// other way round, and neither is held while a window procedure runs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/text.h"
#include "platform/kernel/waits.h"
#include "platform/user/user.h"

namespace mfp::res {
struct DialogTemplate;
}

namespace mfp::platform::user {

std::recursive_mutex& UserLock();
using Guard = std::lock_guard<std::recursive_mutex>;

// ---- Classes ----
// A built-in class's procedure in its two character sets: the same code,
// reading text parameters as ANSI or UTF-16.
struct ProcPair {
  WNDPROC ansi;
  WNDPROC wide;
};

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  bool unicode = false;
  const ProcPair* builtin = nullptr;
  int classExtra = 0;
  int windowExtra = 0;
  HINSTANCE instance{};
  HICON icon{}, iconSmall{};
  HCURSOR cursor{};
  HBRUSH background{};
  std::u16string menuName;
  std::vector<std::uint8_t> extra;
  bool system = false;  // registered by the platform, found from every module
};

// The class `name` as CreateWindow finds it for `instance`.
std::shared_ptr<WindowClass> FindClass(std::u16string_view name, HINSTANCE instance);
void RegisterSystemClasses();
// The dialog manager's class (#32770).
extern const char16_t kDialogClass[];

// ---- Windows ----
// A built-in control's own data (text lists, positions, check state).
struct ControlState {
  virtual ~ControlState() = default;
};

struct DialogState;

struct Window {
  HWND hwnd{};
  DWORD threadId = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  bool unicode = false;               // the character set of proc
  const ProcPair* builtin = nullptr;  // proc is one of these
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent{};  // child windows only
  HWND owner{};   // top-level windows only
  UINT_PTR id = 0;
  HMENU menu{};  // top-level windows only
  HINSTANCE instance{};
  std::u16string text;
  RECT rect{};  // in the parent's client area, or on the screen
  std::vector<HWND> children;  // top of the z-order first
  LONG_PTR userData = 0;
  std::vector<std::uint8_t> extra;
  std::vector<std::pair<std::u16string, HANDLE>> props;
  HICON iconBig{}, iconSmall{};
  HFONT font{};  // WM_SETFONT of windows that keep no font of their own
  bool iconic = false;
  bool zoomed = false;
  // Painting.
  bool needsPaint = false;
  bool needsErase = false;
  bool needsFrame = false;
  RECT update{};  // client coordinates
  std::unique_ptr<ControlState> control;
  std::unique_ptr<DialogState> dialog;
  bool destroying = false;
  bool listed = false;  // in the machine's list of top-level windows
  std::uint64_t created = 0;  // creation order
};
using WindowPtr = std::shared_ptr<Window>;

// The window behind a handle of this process, or null.
WindowPtr Find(HWND hwnd);
// The same, or null with ERROR_INVALID_WINDOW_HANDLE.
WindowPtr Require(HWND hwnd);
// All windows of this process, in creation order.
std::vector<WindowPtr> AllWindows();
// Windows made by a thread, in creation order.
std::vector<WindowPtr> WindowsOfThread(DWORD threadId);

bool IsTopLevel(const Window& w);
// The window and all its parents are visible.
bool IsShowing(const Window& w);
// The top-level window above a window (itself for a top-level one).
WindowPtr TopLevelOf(const WindowPtr& w);

// Nonclient frame of a window: the distance of each client edge from the
// window edge.
RECT FrameInsets(DWORD style, DWORD exStyle, bool hasMenu, bool topLevel);
RECT ClientRectOf(const Window& w);  // client coordinates: {0, 0, cx, cy}
// The window's client origin, and its own corner, in screen coordinates.
POINT ClientOriginOnScreen(const Window& w);
POINT WindowCornerOnScreen(const Window& w);
// Metrics of the screen and the window frames.
enum class Metrics {
  ScreenWidth,
  ScreenHeight,
  FullScreenWidth,   // the work area's client width
  FullScreenHeight,  // ... and height
  CaptionHeight,
  Border,
  DialogFrame,
  SizingFrame,
  Edge,
  MenuHeight,
  IconSize,
  SmallIconSize,
  ScrollBarWidth,
};
int Metric(Metrics metric);

// The text a window keeps (WM_SETTEXT, WM_GETTEXT of DefWindowProc); the
// top-level window's caption also goes to the machine's window list.
void StoreText(const WindowPtr& w, std::u16string text);

// Creation: the class library subclasses a window before its first message.
using CreateHook = void (*)(HWND, void* context);
void SetCreateHook(CreateHook hook, void* context);

HWND Create(DWORD exStyle, std::u16string_view className, const std::u16string* windowName, DWORD style, int x,
            int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param, bool unicode,
            const void* nameAsGiven);

// ---- Procedures and character sets ----
// A platform message that runs a job on the window's thread (scripted
// input, rendering, requests of other processes): lParam points to a
// std::function<LRESULT()>. Above the range of real message numbers.
constexpr UINT kRunOnThread = 0x10001u;
// The same for a posted job: lParam is a heap std::function<void()> that
// the window's thread runs once and deletes (dropped with the window).
constexpr UINT kRunPostedJob = 0x10002u;
bool PostJob(HWND hwnd, std::function<void()> job);
// Calls a procedure of a given character set with a message from a caller
// of another, converting the text that standard messages carry.
LRESULT CallProc(WNDPROC proc, bool procUnicode, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 bool callerUnicode);
// The window's procedure as a caller of the given character set sees it
// (GetWindowLongPtr): itself, its built-in twin, or a handle that only
// CallWindowProc understands.
WNDPROC ProcForCaller(const Window& w, bool unicode);
// Sets the window's procedure from a caller of the given character set.
void SetProc(Window& w, WNDPROC proc, bool unicode);
// Runs the window's procedure on this thread (the caller owns the window).
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool callerUnicode);
// A message that carries a pointer (text, a record): it cannot be posted and
// crosses processes only where the desktop copies it.
bool CarriesPointer(UINT message);
// A message whose lParam is a string going in (WM_SETTEXT, CB_ADDSTRING, ...).
bool CarriesTextIn(UINT message);
inline bool IsControlColourMessage(UINT m) { return m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC; }


// The default procedure (DefWindowProc) in the caller's character set.
LRESULT DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode);

// ---- Message queues ----
struct SentMessage {
  HWND hwnd{};
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool unicode = false;
  bool notify = false;  // no reply expected (SendNotifyMessage)
  bool done = false;
  LRESULT result = 0;
  // Called on the receiving thread once the message is handled (the
  // desktop's reply to another process).
  std::function<void(LRESULT)> onDone;
};

// A notification for another thread: handled in order with the sent
// messages, without an answer.
std::shared_ptr<SentMessage> Notification(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode);

// Sends to a window of another thread of this process. False when the
// thread is gone or the time-out passed.
bool SendToThread(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam, bool unicode, DWORD timeout,
                  LRESULT* result);
// Queues a message for another thread; `sent` messages run before posted
// ones. False when the thread has no queue.
bool QueueSent(DWORD threadId, std::shared_ptr<SentMessage> message);
bool QueuePosted(DWORD threadId, const MSG& msg);
// Handles the messages sent to this thread by others.
void HandleSentMessages();
// The caller's queue exists from its first window or message call.
void EnsureQueue();
// Signalled while messages sent to the calling thread wait to be handled.
std::unique_ptr<Waitable> IncomingSentWait();
// A window of the thread needs painting.
void WakeForPaint(DWORD threadId);
// Drops what a destroyed window left in its thread's queue (posted
// messages, timers).
void ForgetWindow(DWORD threadId, HWND hwnd);
// Called when a thread that has a queue ends: its windows go away.
void ThreadQueueEnded(DWORD threadId);
// Removes a window and its children without a message (their thread ended).
void DropWindow(const WindowPtr& w);

// Focus and activation of the calling thread.
HWND FocusOf(DWORD threadId);
void SetFocusOf(DWORD threadId, HWND focus);

// ---- Painting ----
void Invalidate(const WindowPtr& w, const RECT* rect, bool erase, bool children);
void Validate(const WindowPtr& w, const RECT* rect);
// Paints invalid windows of the thread now, parents first (UpdateWindow).
void PaintNow(const WindowPtr& w, bool children);
// What DefWindowProc does for WM_PAINT, WM_ERASEBKGND and WM_CTLCOLOR...
void DefaultPaint(HWND hwnd);
LRESULT EraseWithClassBrush(HWND hwnd, WPARAM hdc);
// Draws a window's nonclient area now when it is stale.
void PaintStaleFrame(const WindowPtr& w);
LRESULT ControlColour(UINT message, WPARAM hdc);

// ---- Dialogs ----
struct DialogState {
  DLGPROC proc = nullptr;
  bool procUnicode = false;
  LRESULT msgResult = 0;
  LONG_PTR user = 0;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  int defaultId = IDOK;
  HFONT font{};
  int baseX = 0;  // dialog base units of its font
  int baseY = 0;
  UINT templateId = 0;
  HINSTANCE instance{};
  std::int64_t transcriptRow = 0;
};
// Whether a window of the dialog class (or made from a template).
bool IsDialog(const Window& w);
HWND CreateFromTemplate(HINSTANCE instance, const res::DialogTemplate& dialog, HWND parent, DLGPROC proc,
                        LPARAM param, bool unicode, bool modal);
// The modal loop; `filter` sees each message first and may take it.
INT_PTR RunModal(HWND dialog, HWND parent, bool (*filter)(MSG*) = nullptr);
const res::DialogTemplate* FindDialogTemplate(HINSTANCE instance, UINT id);

// ---- Menus ----
void DestroyMenuOfWindow(HMENU menu);
int MenuBarHeight(HMENU menu);
// The texts and flags of a menu bar's items, for painting it.
std::vector<std::pair<std::u16string, UINT>> MenuBarItems(HMENU menu);

// ---- Icons ----
// An icon's pixels: 0xAARRGGBB, rows from the top; alpha 0 is transparent.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
std::shared_ptr<const IconImage> IconPixels(HICON icon);

// ---- Scripted user and transcript ----
// A dialog appeared: queued actions for it run, and the transcript records it.
void DialogShown(HWND dialog);
// Carries out the next actions queued for a dialog of this caption.
void RunQueuedActions(HWND dialog, const std::u16string& caption);
void DialogEnded(HWND dialog, INT_PTR result);
// A text of a shown dialog (its caption or a control's) changed: the
// transcript keeps what the user sees last.
void DialogTextChanged(const WindowPtr& w);

}  // namespace mfp::platform::user
