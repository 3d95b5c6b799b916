// The class library's common dialogs: CFileDialog over GetOpenFileName and
// GetSaveFileName, in the ANSI form the system's programs use.
//
// The object is the hook's dialog (the common dialog's hidden child) while
// the dialog is open: OnInitDialog runs when it is made, and the
// notifications reach OnInitDone, OnTypeChange (m_ofn.nFilterIndex is the
// new type), OnFolderChange and OnFileNameOK (TRUE keeps the dialog open).
// GetPathName and GetFileName answer what the dialog shows while it is open,
// and the chosen file after DoModal.
#pragma once

#include <string>

#include "platform/afx/afxwin.h"
#include "platform/commdlg/commdlg.h"

class MFP_PLATFORM_API CFileDialog : public CDialog {
 public:
  // The filter is the class library's form: "Text (*.txt)|*.txt|All|*.*||".
  // (Inline: the dialog takes the resources of the module that makes it.)
  explicit CFileDialog(BOOL openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                       CWnd* parent = nullptr)
      : CDialog(0, parent), m_bOpenFileDialog(openFileDialog) {
    Prepare(defExt, fileName, flags, filter);
  }
  ~CFileDialog() override;

  INT_PTR DoModal() override;

  CStringA GetPathName() const;
  CStringA GetFileName() const;
  CStringA GetFileExt() const;
  CStringA GetFileTitle() const;
  CStringA GetFolderPath() const;
  void SetControlText(int id, const char* text);
  void HideControl(int id);
  void SetDefExt(const char* ext);

  OPENFILENAMEA m_ofn{};
  BOOL m_bOpenFileDialog;

 protected:
  virtual void OnInitDone() {}
  virtual void OnTypeChange() {}
  virtual void OnFolderChange() {}
  virtual BOOL OnFileNameOK() { return FALSE; }

 private:
  void Prepare(const char* defExt, const char* fileName, DWORD flags, const char* filter);
  static UINT_PTR CALLBACK Hook(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  CStringA Ask(UINT message) const;

  std::string filter_;
  std::string defExt_;
  char file_[MAX_PATH] = {};
  char title_[MAX_PATH] = {};
};
