// The custom paper size dialog: width and length in millimetres, each with
// an edit and a spin.
#pragma once

#include "maintenance/align_dialogs.h"
#include "platform/afx/afxwin.h"

namespace mfp::maintenance {

class CCustomPaperDlg : public CDialog {
 public:
  static constexpr Range kWidthOk{105, 256}, kWidthSpin{105, 216}, kWidthLimit{105, 256};
  static constexpr Range kLengthOk{148, 297}, kLengthSpin{148, 297}, kLengthLimit{148, 297};

  CCustomPaperDlg();
  int width = 0;   // mm
  int length = 0;  // mm

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Enter: both values limited and written back; the dialog stays open.
  void OnOK() override;
  void OnOkButton() { CDialog::OnOK(); }
  void OnWidthSpin(NMHDR* header, LRESULT* result) { Step(header, width, kWidthLimit, result); }
  void OnLengthSpin(NMHDR* header, LRESULT* result) { Step(header, length, kLengthLimit, result); }
  DECLARE_MESSAGE_MAP()

 private:
  void Step(NMHDR* header, int& value, Range limit, LRESULT* result);
  void ShowValues();
};

}  // namespace mfp::maintenance
