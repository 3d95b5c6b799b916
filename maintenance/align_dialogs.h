// The head alignment dialogs: the user reads the numbers off the printed
// alignment page and enters them. Each dialog shows some of the five
// alignment values (A horizontal, B vertical, C black bidirectional, D
// colour bidirectional, H horizontal at draft resolution).
#pragma once

#include <array>
#include <optional>
#include <span>

#include "platform/afx/afxwin.h"

namespace mfp::maintenance {

enum AlignValue { kValueA, kValueB, kValueC, kValueD, kValueH, kAlignValueCount };

struct Range {
  int low, high;
  int Clamp(int v) const { return v < low ? low : v > high ? high : v; }
};

// One value of a dialog: its edit and spin, the check of the OK button
// (none: any number), the spin's range and the Enter key's limits.
struct AlignField {
  AlignValue value;
  int edit;
  int spin;
  std::optional<Range> okRange;
  Range spinRange;
  Range enterRange;
};

class CAlignmentDialog : public CDialog {
 public:
  CAlignmentDialog(UINT templateId, std::span<const AlignField> fields) : CDialog(templateId), fields_(fields) {}

  std::span<const AlignField> fields() const { return fields_; }
  // The dialog's values, by AlignValue (those it does not show stay 0).
  std::array<int, kAlignValueCount> values{};

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Enter: the values limited, written back, the spins moved; the dialog
  // stays open.
  void OnOK() override;
  void OnOkButton() { CDialog::OnOK(); }
  void OnCancelButton() { CDialog::OnCancel(); }
  void SetSpins();
  DECLARE_MESSAGE_MAP()

 private:
  std::span<const AlignField> fields_;
};

class CAlignDlg : public CAlignmentDialog {
 public:
  CAlignDlg();
};
class CAlignABDlg : public CAlignmentDialog {
 public:
  CAlignABDlg();
};
class CColorBidiDlg : public CAlignmentDialog {
 public:
  CColorBidiDlg();
};
class CBlackBidiDlg : public CAlignmentDialog {
 public:
  CBlackBidiDlg();
};

}  // namespace mfp::maintenance
