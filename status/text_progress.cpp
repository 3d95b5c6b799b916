/*
 * Paints a progress bar with its text and repaints it as the position moves. SetPos, which
 * PBM_SETPOS also reaches, stores the position and forces a paint when the filled width differs
 * from lastWidth_. OnPaint works out the split again and draws into a CMemDC, whose destructor
 * copies the finished picture to the paint DC. A text set with WM_SETTEXT replaces the percentage
 * until an empty one is set.
 */
#include "status/text_progress.h"

namespace mfp::status {

CMemDC::CMemDC(CDC* target) : target_(target) {
  m_bPrinting = target->IsPrinting();
  if (m_bPrinting) {
    m_hDC = target->m_hDC;
    return;
  }
  target->GetClipBox(&rect_);
  CreateCompatibleDC(target);
  // Made from the target and not from this DC: a new memory DC holds a monochrome bitmap, and one
  // compatible with that would lose the colours.
  bitmap_.CreateCompatibleBitmap(target, rect_.Width(), rect_.Height());
  old_ = SelectObject(&bitmap_);
  // Callers keep using the target's coordinates: with a clip box starting at x 30, client x 30
  // lands in bitmap column 0.
  SetWindowOrg(rect_.left, rect_.top);
}

CMemDC::~CMemDC() {
  if (m_bPrinting) {
    Detach();  // the printing DC is the caller's
    return;
  }
  target_->BitBlt(rect_.left, rect_.top, rect_.Width(), rect_.Height(), this, rect_.left, rect_.top, SRCCOPY);
  // bitmap_ must no longer be selected in a DC when its own destructor deletes it.
  SelectObject(old_);
}

BEGIN_MESSAGE_MAP(CTextProgressCtrl, CProgressCtrl)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_SIZE()
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_MESSAGE(WM_GETTEXT, OnGetText)
ON_MESSAGE(PBM_GETPOS, OnGetPos)
ON_MESSAGE(PBM_SETPOS, OnSetPosMessage)
END_MESSAGE_MAP()

CTextProgressCtrl::CTextProgressCtrl()
    : barColour_(GetSysColor(COLOR_HIGHLIGHT)),
      backColour_(GetSysColor(COLOR_WINDOW)),
      textOnBackColour_(GetSysColor(COLOR_HIGHLIGHT)),
      textOnBarColour_(GetSysColor(COLOR_WINDOW)) {}

// In a client 50 pixels wide, positions 50 and 51 of 0..100 both fill 25 pixels, so the second
// call draws nothing.
int CTextProgressCtrl::SetPos(int position) {
  int old = position_;
  position_ = position;
  if (!m_hWnd) return -1;
  CRect client;
  GetClientRect(&client);
  int width = upper_ == lower_ ? 0
                               : static_cast<int>(static_cast<double>(position_ - lower_) / (upper_ - lower_) *
                                                  client.Width());
  if (width != lastWidth_) {
    lastWidth_ = width;
    RedrawWindow(nullptr, HRGN{}, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
  }
  return old;
}

BOOL CTextProgressCtrl::OnEraseBkgnd(CDC*) { return TRUE; }

void CTextProgressCtrl::OnSize(UINT type, int cx, int cy) {
  CProgressCtrl::OnSize(type, cx, cy);
  // No position within the range has the width -1, so the next SetPos repaints even if the new
  // width equals the old.
  lastWidth_ = -1;
}

void CTextProgressCtrl::OnPaint() {
  // Created before the range test, because even an early return must validate the window, or
  // WM_PAINT keeps coming.
  CPaintDC paint(this);
  if (lower_ >= upper_) return;
  const double f = static_cast<double>(position_ - lower_) / (upper_ - lower_);
  CRect c;
  GetClientRect(&c);
  const int split = c.left + static_cast<int>((c.right - c.left) * f);

  CMemDC dc(&paint);
  dc.FillSolidRect(c.left, c.top, split - c.left, c.Height(), barColour_);
  dc.FillSolidRect(split, c.top, c.right - split, c.Height(), backColour_);
  if (!showText_) return;
  CString text = customText_;
  if (text.IsEmpty()) text.Format(_T("%d%%"), static_cast<int>(f * 100));
  HFONT font(static_cast<std::uint32_t>(SendMessage(WM_GETFONT)));
  HGDIOBJ oldFont = font ? dc.SelectObject(HGDIOBJ(font)) : HGDIOBJ{};
  dc.SetBkMode(TRANSPARENT);
  // The clip regions are in device units; the memory DC's origin is the
  // clip box's corner.
  CPoint origin = dc.GetWindowOrg();
  CRgn region;
  region.CreateRectRgn(c.left - origin.x, c.top - origin.y, split - origin.x, c.bottom - origin.y);
  dc.SelectClipRgn(&region);
  dc.SetTextColor(textOnBarColour_);
  dc.DrawText(text, &c, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // SelectClipRgn works on a copy, so the same region object can be reshaped for the second pass.
  region.SetRectRgn(split - origin.x, c.top - origin.y, c.right - origin.x, c.bottom - origin.y);
  dc.SelectClipRgn(&region);
  dc.SetTextColor(textOnBackColour_);
  dc.DrawText(text, &c, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  dc.SelectClipRgn(nullptr);
  if (font) dc.SelectObject(oldFont);
}

LRESULT CTextProgressCtrl::OnSetText(WPARAM, LPARAM lParam) {
  LRESULT result = Default();
  CString text(lParam ? reinterpret_cast<LPCTSTR>(lParam) : _T(""));
  if (text != customText_) {
    customText_ = text;
    Invalidate();
  }
  return result;
}

// At most size - 1 characters and a terminating NUL; the characters copied.
LRESULT CTextProgressCtrl::OnGetText(WPARAM size, LPARAM buffer) {
  if (size == 0 || !buffer) return 0;
  auto* out = reinterpret_cast<TCHAR*>(buffer);
  // size counts the NUL: with 5, "Loading" gives "Load" and the result 4. The zero test above
  // keeps size - 1 from wrapping.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(customText_.GetLength()), size - 1);
  std::copy_n(customText_.GetString(), n, out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

// The common control's messages agree with SetPos.
LRESULT CTextProgressCtrl::OnGetPos(WPARAM, LPARAM) { return position_; }
LRESULT CTextProgressCtrl::OnSetPosMessage(WPARAM position, LPARAM) {
  return SetPos(static_cast<int>(static_cast<LONG>(position)));
}

}  // namespace mfp::status
