// The cartridge change dialog: the user says which cartridge now sits in
// each slot; OK checks that against the device, clears the ink dot
// counters of a slot that got a new cartridge and advises an alignment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/afx/afxwin.h"

namespace mfp::maintenance {

class CInstallCartridgeDlg : public CDialog {
 public:
  CInstallCartridgeDlg();
  ~CInstallCartridgeDlg() override;

  std::uint8_t detectedLeft = 20, detectedRight = 20;  // what the device reports
  std::uint8_t selectedLeft = 20, selectedRight = 20;  // what the user says
  std::string prompt;
  const char16_t* printer = nullptr;
  const char16_t* port = nullptr;
  std::int16_t alignmentNeeded = 100;
  HMODULE monitor{};
  int leftRadio = -1;   // index in the group from 1134
  int rightRadio = -1;  // index in the group from 1136

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnCancel() override;
  void OnOkButton();
  void OnCancelButton() { OnCancel(); }
  void OnHelp();
  void OnRadio(UINT id);
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  HBITMAP picture_{};
};

// The picture of the two cartridge slots (bitmap 265), 24-bit, made when
// the dialog starts.
HBITMAP MakeCartridgePicture();

}  // namespace mfp::maintenance
