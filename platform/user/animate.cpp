// The animation control: a clip of the file system, its frames drawn one
// by one on the ticks of a timer of the control's thread.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/user/animate.h"
#include "platform/user/avi_clip.h"
#include "platform/user/controls.h"
#include "platform/user/paint.h"

namespace mfp::platform::user {
namespace {

constexpr UINT_PTR kFrameTimer = 1;
// Clips are a few frames of a small picture; a larger file is no clip.
constexpr DWORD kMaxClipBytes = 64u << 20;

// What one control remembers between messages. The range from..to includes both ends and is set by
// Play, which checks it against the clip first.
struct AnimateState : ControlState {
  std::optional<AviClip> clip;
  int from = 0;
  int to = 0;
  int remaining = 0;  // plays of the range still to come; -1: without end
  bool playing = false;
};

// Reads the whole file into memory, because the clip keeps the bytes and decodes frames from them
// later. Any failure, a short read included, gives no clip.
std::optional<AviClip> ReadClip(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, HANDLE{});
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD size = GetFileSize(file, nullptr);
  std::vector<std::uint8_t> bytes;
  DWORD got = 0;
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxClipBytes;
  if (ok) {
    bytes.resize(size);
    ok = ReadFile(file, bytes.data(), size, &got, nullptr) && got == size;
  }
  // Closed before the result is looked at, so the failing paths release the handle too.
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return AviClip::Parse(std::move(bytes), nullptr);
}

void Draw(HWND hwnd, const WindowPtr& w, const AnimateState& s, HDC dc) {
  bool centred = (w->style & ACS_CENTER) != 0;
  if (s.clip) {
    DrawAnimation(hwnd, dc, s.clip->info(), s.clip->bits(), centred);
  } else {
    DrawAnimation(hwnd, dc, nullptr, nullptr, centred);
  }
}

// Draws now, as the control draws from its own timer.
void Redraw(HWND hwnd, const WindowPtr& w, const AnimateState& s) {
  // A hidden control skips only the drawing; ShowFrame has already moved the clip, so the frame is
  // right when it is next painted.
  if (!IsWindowVisible(hwnd)) return;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  Draw(hwnd, w, s, dc);
  ReleaseDC(hwnd, dc);
}

// Needs a clip: the callers check for one first.
void ShowFrame(HWND hwnd, const WindowPtr& w, AnimateState& s, int frame) {
  s.clip->Seek(frame);
  Redraw(hwnd, w, s);
}

// The flag is cleared before the parent is told, so a parent that sends ACM_STOP from its ACN_STOP
// handler gets no second notice.
void Stop(HWND hwnd, const WindowPtr& w, AnimateState& s) {
  KillTimer(hwnd, kFrameTimer);
  if (!s.playing) return;
  s.playing = false;
  NotifyParent(w, ACN_STOP);
}

BOOL Play(HWND hwnd, const WindowPtr& w, AnimateState& s, int repeat, UINT from, UINT to) {
  if (!s.clip) return FALSE;
  int last = s.clip->frameCount() - 1;
  int first = static_cast<int>(from);
  int end = to == 0xFFFFu ? last : static_cast<int>(to);
  // Checked before Stop, so a refused request leaves a running play alone. With 10 frames last is
  // 9: 0 to 0xFFFF becomes 0 to 9, and a start at 10 is refused.
  if (first > last || end > last || first > end) return FALSE;
  Stop(hwnd, w, s);
  s.from = first;
  s.to = end;
  ShowFrame(hwnd, w, s, first);
  if (first == end) return TRUE;  // a seek
  // Any negative count means without end, and 0 still plays once.
  s.remaining = repeat < 0 ? -1 : std::max(repeat, 1);
  s.playing = true;
  SetTimer(hwnd, kFrameTimer, s.clip->millisecondsPerFrame(), nullptr);
  NotifyParent(w, ACN_START);
  return TRUE;
}

// Shows the next frame or ends the play. For frames 2 to 4 played twice, Play shows 2 and the
// ticks show 3, 4, 2, 3, 4; the tick after that brings remaining to 0 and stops, leaving frame 4
// in view.
void Tick(HWND hwnd, const WindowPtr& w, AnimateState& s) {
  if (!s.playing || !s.clip) return Stop(hwnd, w, s);
  int next = s.clip->current() + 1;
  if (next > s.to) {
    if (s.remaining > 0 && --s.remaining == 0) return Stop(hwnd, w, s);
    next = s.from;
  }
  ShowFrame(hwnd, w, s, next);
}

// The old clip is dropped before the new one is read, so a failed opening leaves the control
// empty. No path means close, which succeeds.
BOOL Open(HWND hwnd, const WindowPtr& w, AnimateState& s, std::optional<std::u16string> path) {
  Stop(hwnd, w, s);
  s.clip.reset();
  if (path) s.clip = ReadClip(*path);
  if (!s.clip) {
    Redraw(hwnd, w, s);
    return path ? FALSE : TRUE;
  }
  // Without ACS_CENTER the window takes the frames' size.
  if (!(w->style & ACS_CENTER)) {
    SetWindowPos(hwnd, HWND{}, 0, 0, s.clip->width(), s.clip->height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (w->style & ACS_AUTOPLAY) return Play(hwnd, w, s, -1, 0, 0xFFFFu);
  ShowFrame(hwnd, w, s, 0);
  return TRUE;
}

template <bool W>
LRESULT CALLBACK AnimateProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<AnimateState>(w);
  switch (m) {
    case ACM_OPENA:
    case ACM_OPENW: {
      // Only a file: a resource of a module is not looked for.
      if (lParam && IS_INTRESOURCE(lParam)) {
        // The request fails, but the clip that was open is still closed.
        Open(hwnd, w, s, std::nullopt);
        return FALSE;
      }
      std::optional<std::u16string> path;
      if (lParam) path = m == ACM_OPENW ? TextParam<true>(lParam) : TextParam<false>(lParam);
      return Open(hwnd, w, s, std::move(path));
    }
    case ACM_PLAY:
      // The cast through LONG turns a count of 0xFFFFFFFF back into -1 even where WPARAM is 64
      // bits wide.
      return Play(hwnd, w, s, static_cast<int>(static_cast<LONG>(wParam)), LOWORD(lParam), HIWORD(lParam));
    case ACM_STOP:
      Stop(hwnd, w, s);
      return TRUE;
    case ACM_ISPLAYING:
      return s.playing ? TRUE : FALSE;
    case WM_TIMER:
      if (wParam == kFrameTimer) Tick(hwnd, w, s);
      return 0;
    case WM_DESTROY:
      // Unlike Stop, this ends the play without sending ACN_STOP to the parent.
      KillTimer(hwnd, kFrameTimer);
      s.playing = false;
      return Default<W>(hwnd, m, wParam, lParam);
    case WM_ERASEBKGND:
      // Claims the erase as done, leaving the background to the painting code.
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) { Draw(hwnd, w, s, dc); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

}  // namespace

const ProcPair kAnimateProcs{&AnimateProc<false>, &AnimateProc<true>};

}  // namespace mfp::platform::user
