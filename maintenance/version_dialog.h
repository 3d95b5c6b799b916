// The driver file versions: the FileVersion of each of the driver's main
// files, one line each.
#pragma once

#include <string>

#include "platform/afx/afxwin.h"

namespace mfp::maintenance {

class CDriverVersionDlg : public CDialog {
 public:
  CDriverVersionDlg();
  // "name:  version\n" per file; a file without version information adds
  // only its name and ":  ".
  static std::string VersionList();

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  void OnOkButton() { EndDialog(IDOK); }
  DECLARE_MESSAGE_MAP()

 private:
  std::string list_;
};

}  // namespace mfp::maintenance
