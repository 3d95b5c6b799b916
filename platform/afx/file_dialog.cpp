// CFileDialog: the hook that makes the object the file dialog's child and
// turns its notifications into the overridables.
#include "platform/afx/afxdlgs.h"

#include <cstring>

// Runs the common open and save dialogs and lets the object follow them while they show. Prepare
// points m_ofn at buffers inside the object, so the object must stay in place from then on.
// DoModal passes its own address in lCustData; Hook picks it up at WM_INITDIALOG, attaches the
// object and turns later notifications into virtual calls. While attached, the name getters ask
// the live dialog; afterwards GetPathName and those built on GetFileName read the result left in
// m_ofn.
void CFileDialog::Prepare(const char* defExt, const char* fileName, DWORD flags, const char* filter) {
  m_bUnicode = false;
  if (filter) {
    filter_ = filter;
    for (char& c : filter_)
      if (c == '|') c = '\0';
    // With the string's own terminator this gives the two NULs that end the list, even for
    // "Text|*.txt" without closing bars.
    filter_.push_back('\0');
  }
  if (defExt) defExt_ = defExt;
  if (fileName) std::strncpy(file_, fileName, MAX_PATH - 1);
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK;
  // Taken after the last change to filter_, because growing the string may move its buffer.
  m_ofn.lpstrFilter = filter ? filter_.c_str() : nullptr;
  m_ofn.nFilterIndex = 1;
  m_ofn.lpstrFile = file_;
  m_ofn.nMaxFile = MAX_PATH;
  m_ofn.lpstrFileTitle = title_;
  m_ofn.nMaxFileTitle = MAX_PATH;
  m_ofn.lpstrDefExt = defExt ? defExt_.c_str() : nullptr;
  m_ofn.lpfnHook = &CFileDialog::Hook;
}

CFileDialog::~CFileDialog() {
  // CWnd's destructor would destroy a window still attached, so the handle is dropped first.
  if (m_hWnd) Detach();  // the common dialog owns its windows
}

INT_PTR CFileDialog::DoModal() {
  m_ofn.hwndOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : HWND{};
  m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
  BOOL ok = m_bOpenFileDialog ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
  // Ends the live state, so the getters turn to m_ofn.
  if (m_hWnd) Detach();
  // An error in the common dialog also comes back as IDCANCEL.
  return ok ? IDOK : IDCANCEL;
}

UINT_PTR CALLBACK CFileDialog::Hook(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CFileDialog*>(reinterpret_cast<LPOPENFILENAMEA>(lParam)->lCustData);
    // Attached, not subclassed: messages keep arriving through this hook, not through WindowProc.
    self->Attach(hwnd);
    return self->OnInitDialog();
  }
  auto* self = dynamic_cast<CFileDialog*>(CWnd::FromHandlePermanent(hwnd));
  // Messages sent before WM_INITDIALOG find no object yet.
  if (!self) return 0;
  if (message == WM_NCDESTROY) {
    self->Detach();
    return 0;
  }
  if (message != WM_NOTIFY) return 0;
  switch (reinterpret_cast<LPOFNOTIFYA>(lParam)->hdr.code) {
    case CDN_INITDONE:
      self->OnInitDone();
      return TRUE;
    case CDN_TYPECHANGE:
      self->OnTypeChange();
      return TRUE;
    case CDN_FOLDERCHANGE:
      self->OnFolderChange();
      return TRUE;
    // A nonzero message result keeps the dialog open, so OnFileNameOK returns nonzero to refuse
    // the name.
    case CDN_FILEOK:
      ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, self->OnFileNameOK() ? 1 : 0);
      return TRUE;
    default:
      return 0;
  }
}

CStringA CFileDialog::Ask(UINT message) const {
  char buffer[MAX_PATH * 2] = {};
  // The hook's window is a child of the real dialog, so the question goes to its parent. The
  // answer is the size needed, negative on failure; one larger than the buffer yields an empty
  // string, not a cut path.
  LRESULT n = ::SendMessageA(::GetParent(m_hWnd), message, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return n > 0 && static_cast<std::size_t>(n) <= sizeof buffer ? CStringA(buffer) : CStringA();
}

CStringA CFileDialog::GetPathName() const {
  return m_hWnd && ::IsWindow(m_hWnd) ? Ask(CDM_GETFILEPATH) : CStringA(m_ofn.lpstrFile);
}

CStringA CFileDialog::GetFileName() const {
  if (m_hWnd && ::IsWindow(m_hWnd)) return Ask(CDM_GETSPEC);
  const char* slash = std::strrchr(m_ofn.lpstrFile, '\\');
  return CStringA(slash ? slash + 1 : m_ofn.lpstrFile);
}

CStringA CFileDialog::GetFileExt() const {
  CStringA name = GetFileName();
  int dot = name.ReverseFind('.');
  // "a.tar.gz" gives "gz", and a name without a dot gives an empty string; GetFileTitle splits at
  // the same dot and gives "a.tar".
  return dot < 0 ? CStringA() : name.Mid(dot + 1);
}

CStringA CFileDialog::GetFileTitle() const {
  CStringA name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot < 0 ? name : name.Left(dot);
}

CStringA CFileDialog::GetFolderPath() const {
  // Empty unless the dialog is showing.
  return m_hWnd && ::IsWindow(m_hWnd) ? Ask(CDM_GETFOLDERPATH) : CStringA();
}

void CFileDialog::SetControlText(int id, const char* text) {
  ::SendMessageA(::GetParent(m_hWnd), CDM_SETCONTROLTEXT, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(text));
}

void CFileDialog::HideControl(int id) { ::SendMessageA(::GetParent(m_hWnd), CDM_HIDECONTROL, static_cast<WPARAM>(id), 0); }

void CFileDialog::SetDefExt(const char* ext) {
  ::SendMessageA(::GetParent(m_hWnd), CDM_SETDEFEXT, 0, reinterpret_cast<LPARAM>(ext));
}
