/*
 * Runs two dialogs: a save dialog that keeps the file name in step with the chosen file type, and
 * a list of scanner sources. The file dialog leaves the decisions about names to NameForType and
 * ConfirmName and shows their result. The source dialog asks the driver for its names when
 * constructed, lists them when it opens, and on OK puts the pick into the caller's string and into
 * source.dat.
 */
#include "mfpapp/dialogs.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel/kernel.h"

#include "mfpapp/app_text.h"
#include "mfpapp/delivery_rules.h"
#include "mfpapp/file_dialog_rules.h"
#include "mfpapp/transfer_loop.h"
#include "platform/module/resource.h"

using namespace mfp::res;

namespace mfp::mfpapp {
namespace {

// The combo box has no CBS_SORT style: entries keep the order they were added in, and OnOK relies
// on that when it uses the selected position as an index into the names.
MFP_DIALOG(kSelectSourceDialog,
           Dialog(kSelectSourceTemplate, u"Select DS", 0, 0, 187, 106,
                  DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU)
               .Font(u"System", 10),
           ComboBox(kSourceList, 15, 13, 107, 69, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
           DefPushButton(u"OK", IDOK, 130, 7, 50, 14), PushButton(u"Cancel", IDCANCEL, 130, 24, 50, 14));

BOOL CALLBACK SetFontEnumProc(HWND window, LPARAM font) {
  ::SendMessageA(window, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
  return TRUE;
}

}  // namespace

BOOL CMyFileDialog::OnInitDialog() {
  CFileDialog::OnInitDialog();
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  // WM_SETFONT hands over a handle, not a copy, so the font is held in a member and has to outlive
  // the controls that use it.
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) &&
      font_.CreateFontIndirect(&metrics.lfMenuFont)) {
    // This object is the hook's child; the file dialog is its parent.
    const HWND dialog = ::GetParent(m_hWnd);
    const auto font = static_cast<LPARAM>(static_cast<HFONT>(font_).value);
    ::SendMessageA(dialog, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    ::EnumChildWindows(dialog, &SetFontEnumProc, font);
  }
  ::SetForegroundWindow(::GetParent(m_hWnd));
  return TRUE;
}

void CMyFileDialog::ShowName(const std::string& fullPath, const std::string& fileName) {
  // Both places need the name: lpstrFile is the dialog's result buffer, the control is what the
  // user sees. A path too long for nMaxFile is cut.
  std::snprintf(m_ofn.lpstrFile, m_ofn.nMaxFile, "%s", fullPath.c_str());
  SetControlText(MFP_FILEDLG_NAME, fileName.c_str());
}

void CMyFileDialog::OnTypeChange() {
  const std::string name =
      NameForType(set_, static_cast<int>(m_ofn.nFilterIndex), static_cast<const char*>(GetFileName()));
  ShowName(name, name);
}

BOOL CMyFileDialog::OnFileNameOK() {
  // TRUE keeps the dialog open and FALSE lets it close, so only an accepted name gets through,
  // after it is written back in its final form.
  const Confirmation c = ConfirmName(set_, static_cast<int>(m_ofn.nFilterIndex), static_cast<const char*>(GetPathName()));
  switch (c.result) {
    case Confirmation::KeepOpen:
      return TRUE;
    case Confirmation::InvalidDirectory:
      AfxMessageBox(LoadText(kTextInvalidDirectory).c_str(), MB_OK);
      return TRUE;
    case Confirmation::Accept:
      ShowName(c.fullPath, c.fileName);
      return FALSE;
  }
  return TRUE;
}

CSelectSourceDlg::CSelectSourceDlg(CWnd* parent, SourceChoice choice)
    : CDialog(kSelectSourceTemplate, parent), choice_(choice) {
  choice_.driver->GetAllDriverName(choice_.names, choice_.chosen->c_str());
}

std::string CSelectSourceDlg::SourceName(int i) const {
  const char* name = choice_.names[i];
  return std::string(name, strnlen(name, CTwainDriver::kNameBytes));
}

void CSelectSourceDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kSourceList, list_);
}

BOOL CSelectSourceDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  list_.ResetContent();
  for (int i = 0; i < CTwainDriver::kMaxNames; ++i) {
    const std::string name = SourceName(i);
    if (name.empty()) break;
    list_.AddString(name.c_str());
  }
  // The name to preselect: the first 34 bytes of the file, else the
  // product's own source.
  char first[kSourceNameBytes + 1] = {};
  HANDLE file = CreateFileA(kPreselectionFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD read = 0;
    if (!ReadFile(file, first, kSourceNameBytes, &read, nullptr)) read = 0;
    // The buffer is one byte longer than the largest read, so even a full 34 bytes leave room for
    // this terminator.
    first[read] = '\0';
    CloseHandle(file);
  }
  const char* preselect = first[0] ? first : kDefaultSource;
  list_.SetCurSel(list_.FindStringExact(-1, preselect));  // none found: nothing selected
  return TRUE;
}

void CSelectSourceDlg::OnOK() {
  const int index = list_.GetCurSel();
  // With nothing selected the index is -1: the chosen name and the stored file stay as they were,
  // and the dialog still ends with IDOK.
  if (index >= 0 && index < CTwainDriver::kMaxNames) {
    *choice_.chosen = SourceName(index);
    WriteStoredSource(*choice_.chosen);  // a file that cannot be made is left unwritten
  }
  EndDialog(IDOK);
}

}  // namespace mfp::mfpapp
