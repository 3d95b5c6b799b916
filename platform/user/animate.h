// The animation control ("SysAnimate32"): plays the frames of a silent AVI
// clip (uncompressed, or RLE8) in a child window. Frames advance by a
// timer of the control's thread, so they move on the platform's clock
// while that thread handles its messages; each new frame is drawn at once.
// Only files are opened (the name of a file, not a resource).
#pragma once

#include "platform/afx/afxwin.h"
#include "platform/user/user.h"

#define ANIMATE_CLASSA "SysAnimate32"
#define ANIMATE_CLASSW u"SysAnimate32"
#ifdef UNICODE
#define ANIMATE_CLASS ANIMATE_CLASSW
#else
#define ANIMATE_CLASS ANIMATE_CLASSA
#endif

#define ACS_CENTER 0x0001u       // the frame centred in the window, else at its top left
#define ACS_TRANSPARENT 0x0002u  // accepted; the background is the window's colour
#define ACS_AUTOPLAY 0x0004u     // plays from the first frame, repeating, once opened
#define ACS_TIMER 0x0008u        // accepted: frames always advance by a timer

#define ACM_OPENA (WM_USER + 100)
#define ACM_PLAY (WM_USER + 101)
#define ACM_STOP (WM_USER + 102)
#define ACM_OPENW (WM_USER + 103)
#define ACM_ISPLAYING (WM_USER + 104)
#ifdef UNICODE
#define ACM_OPEN ACM_OPENW
#else
#define ACM_OPEN ACM_OPENA
#endif

// Notifications to the parent (WM_COMMAND).
#define ACN_START 1
#define ACN_STOP 2

// Opens a clip file (null closes the clip).
inline BOOL Animate_Open(HWND hwnd, const char* file) {
  return static_cast<BOOL>(SendMessageA(hwnd, ACM_OPENA, 0, reinterpret_cast<LPARAM>(file)));
}
inline BOOL Animate_Open(HWND hwnd, const char16_t* file) {
  return static_cast<BOOL>(SendMessageW(hwnd, ACM_OPENW, 0, reinterpret_cast<LPARAM>(file)));
}
inline BOOL Animate_Close(HWND hwnd) { return Animate_Open(hwnd, static_cast<const char*>(nullptr)); }
// Frames `from` to `to` (0xFFFF: the last), `repeat` times (-1: forever).
inline BOOL Animate_Play(HWND hwnd, UINT from, UINT to, int repeat) {
  return static_cast<BOOL>(SendMessageA(hwnd, ACM_PLAY, static_cast<WPARAM>(static_cast<UINT>(repeat)),
                                        static_cast<LPARAM>(MAKELONG(from, to))));
}
inline BOOL Animate_Stop(HWND hwnd) { return static_cast<BOOL>(SendMessageA(hwnd, ACM_STOP, 0, 0)); }
inline BOOL Animate_Seek(HWND hwnd, UINT frame) { return Animate_Play(hwnd, frame, frame, 1); }
inline BOOL Animate_IsPlaying(HWND hwnd) { return static_cast<BOOL>(SendMessageA(hwnd, ACM_ISPLAYING, 0, 0)); }

class CAnimateCtrl : public CWnd {
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, _T("SysAnimate32"), _T(""), style, rect, parent, id);
  }
  BOOL Open(const char* file) { return Animate_Open(m_hWnd, file); }
  BOOL Open(const char16_t* file) { return Animate_Open(m_hWnd, file); }
  BOOL Play(UINT from, UINT to, UINT repeat) { return Animate_Play(m_hWnd, from, to, static_cast<int>(repeat)); }
  BOOL Stop() { return Animate_Stop(m_hWnd); }
  BOOL Close() { return Animate_Close(m_hWnd); }
  BOOL Seek(UINT frame) { return Animate_Seek(m_hWnd, frame); }
  BOOL IsPlaying() const { return m_hWnd ? Animate_IsPlaying(m_hWnd) : FALSE; }
};
