/*
 * Runs four head alignment dialogs from constant tables: the base class does the work, and each
 * subclass supplies only a dialog template and a table. Data exchange, spin setup and the Enter
 * key walk the same table, so an entry's edit, spin and value stay matched. The caller fills
 * values before DoModal and reads them after OK.
 */
#include "maintenance/align_dialogs.h"

#include "maintenance/records.h"
#include "maintenance/translate_file.h"

namespace mfp::maintenance {

namespace {
constexpr Range k30{0, 30};
constexpr Range k15{0, 15};
// Used only as the OK check of the two bidirectional dialogs: 0 is refused there, though the spin
// and Enter accept it.
constexpr Range kNonZero30{1, 30};

// The dialogs keep a span into these tables, not a copy, so the tables need static storage.
constexpr AlignField kAllFields[] = {
    {kValueA, kEditA, kSpinA, k30, k30, k30}, {kValueB, kEditB, kSpinB, k15, k15, k15},
    {kValueC, kEditC, kSpinC, k30, k30, k30}, {kValueD, kEditD, kSpinD, k30, k30, k30},
    {kValueH, kEditH, kSpinH, k30, k30, k30}};
constexpr AlignField kAbFields[] = {{kValueA, kEditAOfAb, kSpinA, std::nullopt, k30, k30},
                                    {kValueB, kEditB, kSpinB, std::nullopt, k15, k15}};
constexpr AlignField kColorBidiFields[] = {{kValueD, kEditColorBidi, kSpinBidi, kNonZero30, k30, k30}};
constexpr AlignField kBlackBidiFields[] = {{kValueC, kEditBlackBidi, kSpinBidi, kNonZero30, k30, k30}};
}  // namespace

CAlignDlg::CAlignDlg() : CAlignmentDialog(kAlignDialog, kAllFields) {}
CAlignABDlg::CAlignABDlg() : CAlignmentDialog(kAlignAbDialog, kAbFields) {}
CColorBidiDlg::CColorBidiDlg() : CAlignmentDialog(kColorBidiDialog, kColorBidiFields) {}
CBlackBidiDlg::CBlackBidiDlg() : CAlignmentDialog(kBlackBidiDialog, kBlackBidiFields) {}

BEGIN_MESSAGE_MAP(CAlignmentDialog, CDialog)
ON_BN_CLICKED(kOkButton, OnOkButton)
ON_BN_CLICKED(kCancelButton, OnCancelButton)
END_MESSAGE_MAP()

void CAlignmentDialog::DoDataExchange(CDataExchange* dx) {
  for (const AlignField& f : fields_) {
    DDX_Text(dx, f.edit, values[f.value]);
    // The range check directly follows the exchange of its own edit, because a failed check
    // returns the focus to the edit exchanged last.
    if (f.okRange) DDV_MinMaxInt(dx, values[f.value], f.okRange->low, f.okRange->high);
  }
}

void CAlignmentDialog::SetSpins() {
  for (const AlignField& f : fields_) {
    SendDlgItemMessage(f.spin, UDM_SETRANGE32, static_cast<WPARAM>(f.spinRange.low), f.spinRange.high);
    SendDlgItemMessage(f.spin, UDM_SETBUDDY, static_cast<WPARAM>(::GetDlgItem(m_hWnd, f.edit).value), 0);
    // The position goes last, since the spin limits it to the range in force.
    SendDlgItemMessage(f.spin, UDM_SETPOS32, 0, values[f.value]);
  }
}

BOOL CAlignmentDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetSpins();
  Translation().TranslateWindow(m_hWnd);
  return TRUE;
}

void CAlignmentDialog::OnOK() {
  for (const AlignField& f : fields_) {
    // Empty or non-numeric text reads as 0, and the sign is kept. With limits 0..30, 45 becomes 30
    // and -5 becomes 0.
    const int typed = static_cast<int>(GetDlgItemInt(f.edit, nullptr, TRUE));
    values[f.value] = f.enterRange.Clamp(typed);
    SetDlgItemInt(f.edit, static_cast<UINT>(values[f.value]), TRUE);
  }
  SetSpins();
}

}  // namespace mfp::maintenance
