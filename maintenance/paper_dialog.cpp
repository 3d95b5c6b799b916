/*
 * Keeps a width and a length within their limits while the user types or steps them. The two
 * members are the state: they are clamped before the dialog appears, stepped by the spins, re-read
 * from the edits on Enter, and checked by the data exchange when the OK button closes the dialog.
 */
#include "maintenance/paper_dialog.h"

#include "maintenance/records.h"
#include "maintenance/translate_file.h"

namespace mfp::maintenance {

BEGIN_MESSAGE_MAP(CCustomPaperDlg, CDialog)
ON_BN_CLICKED(kOkButton, OnOkButton)
ON_NOTIFY(UDN_DELTAPOS, kPaperWidthSpin, OnWidthSpin)
ON_NOTIFY(UDN_DELTAPOS, kPaperLengthSpin, OnLengthSpin)
END_MESSAGE_MAP()

CCustomPaperDlg::CCustomPaperDlg() : CDialog(kCustomPaperDialog) {}

void CCustomPaperDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kPaperWidthEdit, width);
  DDV_MinMaxInt(dx, width, kWidthOk.low, kWidthOk.high);
  DDX_Text(dx, kPaperLengthEdit, length);
  DDV_MinMaxInt(dx, length, kLengthOk.low, kLengthOk.high);
}

void CCustomPaperDlg::ShowValues() {
  SetDlgItemInt(kPaperWidthEdit, static_cast<UINT>(width), TRUE);
  SetDlgItemInt(kPaperLengthEdit, static_cast<UINT>(length), TRUE);
  SendDlgItemMessage(kPaperWidthSpin, UDM_SETPOS32, 0, width);
  SendDlgItemMessage(kPaperLengthSpin, UDM_SETPOS32, 0, length);
}

BOOL CCustomPaperDlg::OnInitDialog() {
  // This precedes the base call, which runs DoDataExchange and copies the members into the edits.
  length = kLengthLimit.Clamp(length);
  width = kWidthLimit.Clamp(width);
  CDialog::OnInitDialog();
  SendDlgItemMessage(kPaperWidthSpin, UDM_SETBUDDY, static_cast<WPARAM>(::GetDlgItem(m_hWnd, kPaperWidthEdit).value));
  SendDlgItemMessage(kPaperLengthSpin, UDM_SETBUDDY, static_cast<WPARAM>(::GetDlgItem(m_hWnd, kPaperLengthEdit).value));
  SendDlgItemMessage(kPaperWidthSpin, UDM_SETRANGE32, static_cast<WPARAM>(kWidthSpin.low), kWidthSpin.high);
  SendDlgItemMessage(kPaperLengthSpin, UDM_SETRANGE32, static_cast<WPARAM>(kLengthSpin.low), kLengthSpin.high);
  ShowValues();
  Translation().TranslateWindow(m_hWnd);
  return TRUE;
}

void CCustomPaperDlg::Step(NMHDR* header, int& value, Range limit, LRESULT* result) {
  const auto* step = reinterpret_cast<const NMUPDOWN*>(header);
  // The step starts from the member, and a length of 297 stepped by 1 gives 298, clamped back to
  // 297. Both edits are then written here because the spins do not write them.
  value = limit.Clamp(value + step->iDelta);
  SetDlgItemInt(kPaperWidthEdit, static_cast<UINT>(width), TRUE);
  SetDlgItemInt(kPaperLengthEdit, static_cast<UINT>(length), TRUE);
  *result = 0;  // the spin moves
}

void CCustomPaperDlg::OnOK() {
  // Text that yields no number reads as 0 and so becomes 105 here, or 148 for the length.
  width = kWidthLimit.Clamp(static_cast<int>(GetDlgItemInt(kPaperWidthEdit, nullptr, TRUE)));
  length = kLengthLimit.Clamp(static_cast<int>(GetDlgItemInt(kPaperLengthEdit, nullptr, TRUE)));
  ShowValues();
}

}  // namespace mfp::maintenance
