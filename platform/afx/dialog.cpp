// The class library's dialogs: CDialog over the dialog manager, and the
// data exchange between a dialog's controls and its members.
#include <cstdio>
#include <cstdlib>

#include "platform/afx/afxwin.h"
#include "platform/module/modules.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::detail {
// Runs template dialogs and moves values between their controls and members. MakeDialog hooks the
// object to the window being built; WM_INITDIALOG then leads to OnInitDialog, which loads the
// controls through UpdateData(FALSE), and OnOK saves them through UpdateData(TRUE). UpdateData
// passes one CDataExchange to DoDataExchange, where the DDX functions move values and the DDV
// functions check them. The exchange object remembers the control last prepared, so a check has to
// come straight after the exchange it belongs to. A rejected value shows a message, then Fail
// throws CUserException, which UpdateData turns into FALSE.
bool PreTranslate(MSG* msg);
}

namespace {

// The program's main window, the parent of a modal dialog that names none.
HWND MainWindowFor(const CWnd* dialog) {
  CWinApp* app = mfp::platform::ModuleAppOfProgram();
  CWnd* main = app ? app->m_pMainWnd : nullptr;
  // A dialog that is itself the main window must not become its own parent.
  return main && main != dialog && main->m_hWnd ? main->m_hWnd : HWND{};
}

void Tell(const char* text) {
  mfp::platform::detail::AppMessageBox(mfp::platform::ModuleAppOfProgram(), mfp::platform::detail::ToWide(text),
                                       MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

// The entries call virtual functions, so a derived dialog that overrides OnOK is reached without a
// map entry of its own.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::~CDialog() = default;

HWND CDialog::MakeDialog(bool modal) {
  const mfp::res::DialogTemplate* t = mfp::platform::user::FindDialogTemplate(m_hInst, m_nIDTemplate);
  if (!t) {
    std::fprintf(stderr, "dialog template %u not found in its module\n", m_nIDTemplate);
    return HWND{};
  }
  // A named parent wins, even one without a window yet; the main window stands in only for a modal
  // dialog.
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : modal ? MainWindowFor(this) : HWND{};
  // The hook has to be in place before creation so that the object already has its handle when
  // WM_INITDIALOG comes; it is cleared straight after, or a later unrelated window could be tied
  // to this dialog.
  HookNextWindow();
  HWND h = mfp::platform::user::CreateFromTemplate(m_hInst, *t, parent, nullptr, 0, m_bUnicode, modal);
  mfp::platform::user::SetCreateHook(nullptr, nullptr);
  // Creation can fail after the hook has stored the handle; without this the object would keep a
  // dead one.
  if (!h && m_hWnd) Detach();
  return h;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDTemplate = templateId;
  // A null parent keeps whatever m_pParentWnd already held.
  if (parent) m_pParentWnd = parent;
  return MakeDialog(false) ? TRUE : FALSE;
}

// Returns -1 when no window could be made, otherwise what the modal loop returns.
INT_PTR CDialog::DoModal() {
  HWND h = MakeDialog(true);
  if (!h) return -1;
  // Asked of the window, not of m_pParentWnd, because MakeDialog may have chosen the main window.
  HWND parent = ::GetParent(h);
  return mfp::platform::user::RunModal(h, parent, mfp::platform::detail::PreTranslate);
}

// WM_INITDIALOG goes to the virtual directly, ahead of the message map, and its result becomes the
// message's result.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(message, wParam, lParam);
}

// An override that fills lists must do so before calling this, since the exchange selects items by
// index or text and finds nothing in an empty list.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // On a rejected value the dialog stays open for the user to correct it.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// There is no rollback: a number that parses is stored before its range is checked, so with limits
// 1 to 99 an entry of 150 stays in the member though the result is FALSE. Exceptions other than
// CUserException pass through.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const CUserException&) {
    return FALSE;
  }
  return TRUE;
}

HWND CDataExchange::PrepareCtrl(int id) {
  m_idLastControl = id;
  m_bEditLastControl = FALSE;
  return ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
}

HWND CDataExchange::PrepareEditCtrl(int id) {
  HWND h = PrepareCtrl(id);
  // Set after PrepareCtrl, which clears the flag.
  m_bEditLastControl = TRUE;
  return h;
}

// Does not return. When saving, it first puts the focus on the last prepared control; the throw
// then skips the rest of DoDataExchange.
void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_idLastControl) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl);
    if (control) {
      ::SetFocus(control);
      // Selects the whole text, so that typing replaces the rejected entry.
      if (m_bEditLastControl) ::SendMessageW(control, EM_SETSEL, 0, -1);
    }
  }
  throw CUserException();
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // DoDataExchange runs on each load and save, but the control is subclassed once. Listed before
  // the other exchanges, it lets the object see the first text they set.
  if (control.m_hWnd) return;
  HWND h = dx->PrepareCtrl(id);
  if (h) control.SubclassWindow(h);
}

template <class C>
static void TextExchange(CDataExchange* dx, int id, CStringT<C>& value) {
  HWND h = dx->PrepareEditCtrl(id);
  // A missing control leaves the value as it was.
  if (!h) return;
  CWnd* w = CWnd::FromHandle(h);
  if (dx->m_bSaveAndValidate) {
    w->GetWindowText(value);
  } else {
    w->SetWindowText(static_cast<const C*>(value));
  }
}

void DDX_Text(CDataExchange* dx, int id, CStringA& value) { TextExchange(dx, id, value); }
void DDX_Text(CDataExchange* dx, int id, CStringW& value) { TextExchange(dx, id, value); }

// A number typed into an edit box: blanks around it, nothing else.
template <class T>
static void NumberExchange(CDataExchange* dx, int id, T& value, const char* format, const char* complaint,
                           T (*parse)(const char*, char**)) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (!dx->m_bSaveAndValidate) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    ::SetWindowTextA(h, text);
    return;
  }
  char text[64] = {};
  ::GetWindowTextA(h, text, sizeof text);
  const char* p = text;
  while (*p == ' ') ++p;
  char* end = nullptr;
  // The parsers set errno on overflow but do not clear it, so an old error would reject a good
  // number.
  errno = 0;
  T parsed = parse(p, &end);
  while (end && *end == ' ') ++end;
  // Empty text and "abc" leave end at p, "12x" leaves an "x" behind, and an overflow sets errno; "
  // 12 " passes.
  if (end == p || !end || *end || errno) {
    Tell(complaint);
    dx->Fail();
  }
  // Reached only for a good number, because Fail throws; otherwise the member keeps its old value.
  value = parsed;
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
  NumberExchange<int>(dx, id, value, "%d", "Please enter an integer.", [](const char* s, char** e) {
    long v = std::strtol(s, e, 10);
    // Where long has 64 bits, strtol accepts 3000000000, which no int can hold; ERANGE makes
    // NumberExchange reject it.
    if (v < INT32_MIN || v > INT32_MAX) errno = ERANGE;
    return static_cast<int>(v);
  });
}
void DDX_Text(CDataExchange* dx, int id, UINT& value) {
  NumberExchange<UINT>(dx, id, value, "%u", "Please enter a positive integer.", [](const char* s, char** e) {
    // strtoul would accept "-1" and wrap it to a huge value. Leaving the end at the start makes it
    // count as no number.
    if (*s == '-') {
      *e = const_cast<char*>(s);
      return 0u;
    }
    unsigned long v = std::strtoul(s, e, 10);
    if (v > UINT32_MAX) errno = ERANGE;
    return static_cast<UINT>(v);
  });
}
void DDX_Text(CDataExchange* dx, int id, long& value) {
  NumberExchange<long>(dx, id, value, "%ld", "Please enter an integer.",
                       [](const char* s, char** e) { return std::strtol(s, e, 10); });
}
void DDX_Text(CDataExchange* dx, int id, double& value) {
  // Fifteen digits show 0.1 as "0.1"; seventeen would show 0.10000000000000001.
  NumberExchange<double>(dx, id, value, "%.15g", "Please enter a number.",
                         [](const char* s, char** e) { return std::strtod(s, e); });
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(::SendMessageW(h, BM_GETCHECK, 0, 0));
  } else {
    ::SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

// The id names the first button of the group. With the second of three buttons checked the value
// is 1; with none checked it is -1, and loading -1 clears them.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND first = dx->PrepareCtrl(id);
  if (!first) return;
  if (dx->m_bSaveAndValidate) value = -1;
  int index = 0;
  for (HWND h = first; h; h = ::GetWindow(h, GW_HWNDNEXT), ++index) {
    // The first button normally carries WS_GROUP itself, so only a later one ends the group.
    if (h != first && (::GetWindowLongPtrA(h, GWL_STYLE) & WS_GROUP)) break;
    if (::SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
      if (dx->m_bSaveAndValidate) {
        if (::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
      } else {
        ::SendMessageW(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
      }
    }
  }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    // No selection reads as -1 (CB_ERR), and loading -1 clears the selection.
    index = static_cast<int>(::SendMessageW(h, CB_GETCURSEL, 0, 0));
  } else {
    ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

template <class C>
static void ComboStringExchange(CDataExchange* dx, int id, CStringT<C>& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  CWnd* w = CWnd::FromHandle(h);
  if (dx->m_bSaveAndValidate) {
    w->GetWindowText(value);
    return;
  }
  // Searches from the top for an item that begins with the text, ignoring case: "Ph" would select
  // "Photo". If none does, the text goes to the window itself.
  LRESULT found = sizeof(C) == 2 ? ::SendMessageW(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()))
                                 : ::SendMessageA(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
  if (found == CB_ERR) w->SetWindowText(value.GetString());
}

void DDX_CBString(CDataExchange* dx, int id, CStringA& value) { ComboStringExchange(dx, id, value); }
void DDX_CBString(CDataExchange* dx, int id, CStringW& value) { ComboStringExchange(dx, id, value); }

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    index = static_cast<int>(::SendMessageW(h, LB_GETCURSEL, 0, 0));
  } else {
    ::SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

// Checks on saving only, so an initial value out of range loads without complaint. The format must
// suit T, as both limits pass through variable arguments.
template <class T>
static void Range(CDataExchange* dx, T value, T minimum, T maximum, const char* format) {
  if (!dx->m_bSaveAndValidate || (value >= minimum && value <= maximum)) return;
  char text[128];
  std::snprintf(text, sizeof text, format, minimum, maximum);
  Tell(text);
  dx->Fail();
}

void DDV_MinMaxInt(CDataExchange* dx, int v, int lo, int hi) { Range(dx, v, lo, hi, "Please enter an integer between %d and %d."); }
void DDV_MinMaxUInt(CDataExchange* dx, UINT v, UINT lo, UINT hi) { Range(dx, v, lo, hi, "Please enter an integer between %u and %u."); }
void DDV_MinMaxLong(CDataExchange* dx, long v, long lo, long hi) { Range(dx, v, lo, hi, "Please enter an integer between %ld and %ld."); }
void DDV_MinMaxDouble(CDataExchange* dx, double v, double lo, double hi) { Range(dx, v, lo, hi, "Please enter a number between %g and %g."); }

// On loading it limits what can be typed into the edit control just prepared; on saving it checks
// the length, since the limit does not bind text set by the program. The count is in units of C:
// bytes for CStringA, UTF-16 units for CStringW.
template <class C>
static void MaxChars(CDataExchange* dx, const CStringT<C>& value, int count) {
  if (!dx->m_bSaveAndValidate) {
    if (dx->m_idLastControl && dx->m_bEditLastControl) {
      ::SendDlgItemMessageW(dx->m_pDlgWnd->m_hWnd, dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    }
    return;
  }
  if (value.GetLength() <= count) return;
  char text[96];
  std::snprintf(text, sizeof text, "Please enter no more than %d characters.", count);
  Tell(text);
  dx->Fail();
}

void DDV_MaxChars(CDataExchange* dx, const CStringA& value, int count) { MaxChars(dx, value, count); }
void DDV_MaxChars(CDataExchange* dx, const CStringW& value, int count) { MaxChars(dx, value, count); }
