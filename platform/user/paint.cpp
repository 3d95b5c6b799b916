// Painting: update regions and WM_PAINT, window DCs over each top-level
// window's backing bitmap, the nonclient frame and the looks of the
// built-in controls.
#include <algorithm>

#include "platform/user/controls.h"
#include "platform/user/paint.h"

namespace mfp::platform::user {

void Invalidate(const WindowPtr& w, const RECT* rect, bool erase, bool children) {
  std::vector<HWND> kids;
  DWORD thread;
  {
    Guard lock(UserLock());
    RECT client = ClientRectOf(*w);
    RECT add = rect ? *rect : client;
    IntersectRect(&add, &add, &client);
    if (!IsRectEmpty(&add) || !rect) {
      if (w->needsPaint) {
        UnionRect(&w->update, &w->update, &add);
      } else {
        w->update = add;
      }
      w->needsPaint = true;
      w->needsErase = w->needsErase || erase;
    }
    if (children) kids = w->children;
    thread = w->threadId;
  }
  WakeForPaint(thread);
  for (HWND c : kids) {
    if (auto child = Find(c)) Invalidate(child, nullptr, erase, true);
  }
}

void Validate(const WindowPtr& w, const RECT* rect) {
  Guard lock(UserLock());
  if (rect) {
    RECT left;
    if (SubtractRect(&left, &w->update, rect)) {
      w->update = left;
      return;
    }
  }
  w->needsPaint = false;
  w->needsErase = false;
  w->update = RECT{0, 0, 0, 0};
}

void PaintNow(const WindowPtr& w, bool children) {
  bool needs;
  std::vector<HWND> kids;
  {
    Guard lock(UserLock());
    needs = w->needsPaint && IsShowing(*w);
    kids = w->children;
  }
  if (needs) SendMessageW(w->hwnd, WM_PAINT, 0, 0);
  if (!children) return;
  // Children lower in the z-order first, so that upper ones paint over them.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (auto child = Find(*it)) PaintNow(child, true);
  }
}

void DefaultPaint(HWND hwnd) {
  PAINTSTRUCT ps;
  BeginPaint(hwnd, &ps);
  EndPaint(hwnd, &ps);
}

LRESULT EraseWithClassBrush(HWND, void*) { return 0; }
LRESULT ControlColour(UINT, WPARAM) { return 0; }

void PaintControl(HWND hwnd, const std::function<void(HDC)>& draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) draw(dc);
  EndPaint(hwnd, &ps);
}

void DrawButton(HWND, HDC, UINT, bool, bool) {}
void DrawStatic(HWND, HDC, HANDLE) {}
void DrawEdit(HWND, HDC, char16_t, int, int) {}
void DrawCombo(HWND, HDC) {}
void DrawList(HWND, HDC) {}
void DrawProgress(HWND, HDC, int, int, int, COLORREF, COLORREF) {}
void DrawUpDown(HWND, HDC) {}

HFONT DialogFont(std::u16string_view, int points, int* baseX, int* baseY) {
  int pixels = (points * 96 + 71) / 72;
  *baseY = pixels + pixels / 4;
  *baseX = *baseY / 2;
  return HFONT{};
}

bool RenderToPng(HWND, const std::filesystem::path&, std::string* error) {
  if (error) *error = "windows cannot be rendered yet";
  return false;
}

void DropSurface(HWND) {}

int Metric(Metrics m) {
  switch (m) {
    case Metrics::ScreenWidth: return 1024;
    case Metrics::ScreenHeight: return 768;
    case Metrics::FullScreenWidth: return 1024;
    case Metrics::FullScreenHeight: return 768 - 19 - 28;
    case Metrics::CaptionHeight: return 19;
    case Metrics::Border: return 1;
    case Metrics::DialogFrame: return 3;
    case Metrics::SizingFrame: return 4;
    case Metrics::Edge: return 2;
    case Metrics::MenuHeight: return 19;
    case Metrics::IconSize: return 32;
    case Metrics::SmallIconSize: return 16;
    case Metrics::ScrollBarWidth: return 16;
  }
  return 0;
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  auto w = Require(hwnd);
  if (!w || !ps) return HDC{};
  *ps = PAINTSTRUCT{};
  bool erase;
  {
    Guard lock(UserLock());
    ps->rcPaint = w->needsPaint ? w->update : RECT{0, 0, 0, 0};
    erase = w->needsErase;
  }
  Validate(w, nullptr);
  ps->fErase = erase ? TRUE : FALSE;
  return HDC{};
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }
HDC WINAPI GetDC(HWND) { return HDC{}; }
HDC WINAPI GetWindowDC(HWND) { return HDC{}; }
int WINAPI ReleaseDC(HWND, HDC) { return 1; }

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) return TRUE;
  auto w = Require(hwnd);
  if (!w) return FALSE;
  Invalidate(w, rect, erase != FALSE, false);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  Validate(w, rect);
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  Guard lock(UserLock());
  if (rect) *rect = w->needsPaint ? w->update : RECT{0, 0, 0, 0};
  return w->needsPaint && !IsRectEmpty(&w->update);
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  PaintNow(w, true);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  bool children = (flags & RDW_ALLCHILDREN) != 0;
  if (flags & RDW_INVALIDATE) Invalidate(w, rect, (flags & RDW_ERASE) != 0, children);
  if (flags & RDW_FRAME) {
    Guard lock(UserLock());
    w->needsFrame = true;
  }
  if (flags & RDW_VALIDATE) Validate(w, rect);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) PaintNow(w, children);
  return TRUE;
}

BOOL WINAPI DrawIcon(HDC, int, int, HICON icon) { return IconPixels(icon) ? TRUE : FALSE; }
BOOL WINAPI DrawIconEx(HDC, int, int, HICON icon, int, int, UINT, HBRUSH, UINT) {
  return IconPixels(icon) ? TRUE : FALSE;
}

}  // extern "C"
