// The program's two dialogs of its own: the save dialog of the file
// destination, which keeps the name's extension in step with the chosen
// file type and refuses a folder that cannot be written, and "Select DS",
// which lists the sources of the product family and records the chosen one
// for the next time a source is opened.
#pragma once

#include <string>

#include "outside/wendrik/twain_driver.h"
#include "platform/afx/afxdlgs.h"

namespace mfp::mfpapp {

inline constexpr UINT kSelectSourceTemplate = 130;
inline constexpr int kSourceList = 1000;
// The source named in this file is chosen first in "Select DS"; nothing of
// this system writes it.
inline constexpr const char* kPreselectionFile = "C:\\windows\\temp\\file.dat";

class CMyFileDialog final : public CFileDialog {
 public:
  // `set` is the filter set of the image's pixel type (0 black and white,
  // 1 grey, 2 colour), matching the filter text given.
  CMyFileDialog(BOOL openFileDialog, const char* defExt, const char* fileName, DWORD flags, const char* filter,
                CWnd* parent, int set)
      : CFileDialog(openFileDialog, defExt, fileName, flags, filter, parent), set_(set) {}

 protected:
  BOOL OnInitDialog() override;
  void OnTypeChange() override;
  BOOL OnFileNameOK() override;

 private:
  // Puts `fullPath` in the dialog's file buffer and `fileName` in its box.
  void ShowName(const std::string& fullPath, const std::string& fileName);

  CFont font_;
  int set_;
};

// The main dialog's source names and choice, which "Select DS" refreshes
// and changes.
struct SourceChoice {
  CTwainDriver* driver = nullptr;
  char (*names)[CTwainDriver::kNameBytes] = nullptr;  // kMaxNames of them
  std::string* chosen = nullptr;
};

class CSelectSourceDlg final : public CDialog {
 public:
  // Refreshes the names, filtered by the chosen source's name.
  CSelectSourceDlg(CWnd* parent, SourceChoice choice);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  std::string SourceName(int i) const;

  SourceChoice choice_;
  CComboBox list_;
};

}  // namespace mfp::mfpapp
