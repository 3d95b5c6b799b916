// The print status window's progress bar: a two-colour bar with a centred
// text (the percentage, or a text of the caller's) whose colours swap
// exactly where the bar's edge crosses it. It paints through an off-screen
// DC and redraws only when the filled width in pixels changes.
#pragma once

#include "platform/afx/afxwin.h"

namespace mfp::status {

// A DC over a paint DC's clip box: drawing goes to a compatible bitmap
// that is copied to the paint DC when this object goes; a printing DC is
// drawn on directly.
class CMemDC : public CDC {
 public:
  explicit CMemDC(CDC* target);
  ~CMemDC() override;

 private:
  CDC* target_;
  CBitmap bitmap_;
  CBitmap* old_ = nullptr;
  CRect rect_;
};

class CTextProgressCtrl : public CProgressCtrl {
 public:
  CTextProgressCtrl();

  // Stores the position; redraws at once when the filled width changed.
  // The previous position, or -1 when the control has no window.
  int SetPos(int position);
  void SetBarColour(COLORREF colour) { barColour_ = colour; }

  int position() const { return position_; }
  int lastWidth() const { return lastWidth_; }

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnGetText(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnGetPos(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnSetPosMessage(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  int position_ = 0;
  int upper_ = 100;
  int lower_ = 0;
  CString customText_;
  bool showText_ = true;
  int lastWidth_ = -1;
  COLORREF barColour_;
  COLORREF backColour_;
  COLORREF textOnBackColour_;
  COLORREF textOnBarColour_;
};

}  // namespace mfp::status
