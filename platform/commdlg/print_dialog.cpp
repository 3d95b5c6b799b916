// The print dialog (PrintDlg), the default printer and the common dialogs'
// extended error.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/commdlg/common.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/machine/registry.h"
#include "platform/spooler/winspool.h"

namespace mfp::platform::commdlg {

namespace {
// Shows the print or print setup dialog for a PRINTDLGA record, keeps the user's default printer
// in the registry and holds the dialogs' last error per thread. RunPrintDialog checks the record,
// then takes the default queue at once or sorts the queues and runs the modal dialog; both ways
// end in Choose, which builds new global handles before it replaces the caller's. DefaultQueue
// serves the printer calls, the dialog's first selection and the default mark in DEVNAMES.
// RunPrintDialog clears the error on entry, so a cancelled dialog returns FALSE with the error
// still 0.
thread_local DWORD t_error = 0;
}  // namespace

void SetExtendedError(DWORD code) { t_error = code; }

// A null window, a dead one or one of another process gives a null owner, so the modal dialog
// never ties itself to, or disables, a window outside this process.
HWND LocalOwner(HWND owner) {
  DWORD process = 0;
  if (!owner || !GetWindowThreadProcessId(owner, &process) || process != GetCurrentProcessId()) return HWND{};
  return owner;
}

namespace {

constexpr const char16_t* kWindowsKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// Compares the whole name without regard to case and returns a copy, so the result does not depend
// on the list it came from.
std::optional<PrinterQueue> QueueNamed(std::u16string_view name) {
  for (auto& q : PrinterQueues())
    if (EqualsNoCase(q.name, name)) return q;
  return std::nullopt;
}

// The stored name counts only while a queue of that name exists. With "Office
// Laser,winspool,LPT1:" stored, the result is Office Laser; once that queue is deleted, the lowest
// name wins, and the stored value stays as it was.
std::optional<PrinterQueue> DefaultQueue() {
  HKEY k{};
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, KEY_READ, &k) == ERROR_SUCCESS) {
    char16_t device[512] = {};
    // One character is held back, so 1022 of the 1024 zeroed bytes can be filled and the text ends
    // in a null even if the stored value has none. A longer value makes the query fail and leads
    // to the fallback below.
    DWORD size = sizeof device - sizeof(char16_t);
    DWORD type = 0;
    LONG r = RegQueryValueExW(k, u"Device", nullptr, &type, reinterpret_cast<LPBYTE>(device), &size);
    RegCloseKey(k);
    if (r == ERROR_SUCCESS && type == REG_SZ) {
      std::u16string_view value(device);
      // Without a comma, find gives npos and the whole value is taken as the name.
      if (auto q = QueueNamed(value.substr(0, value.find(u',')))) return q;
    }
  }
  auto queues = PrinterQueues();
  if (queues.empty()) return std::nullopt;
  return *std::min_element(queues.begin(), queues.end(),
                           [](const auto& a, const auto& b) { return CompareNoCase(a.name, b.name) < 0; });
}

// Sizes count characters with the terminating null. A caller can pass a null buffer to learn the
// size and then call again; when there is no printer, *size is left unchanged.
template <class C>
BOOL GetDefaultImpl(C* buffer, LPDWORD size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto q = DefaultQueue();
  if (!q) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  std::basic_string<C> name = TextAs<C>(q->name);
  // The caller's room is saved before *size is overwritten with the need. For "Office Laser" and a
  // room of 4, *size becomes 13 and the call fails.
  const DWORD room = *size;
  *size = static_cast<DWORD>(name.size() + 1);
  if (!buffer || room < name.size() + 1) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  CopyTruncated<C>(name, buffer, room);
  return TRUE;
}

BOOL SetDefaultImpl(std::u16string_view name) {
  auto q = QueueNamed(name);
  if (!q) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  HKEY k{};
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return FALSE;
  // The queue's own spelling is stored, not the caller's: "office laser" is written as "Office
  // Laser". DefaultQueue cuts this text at the first comma.
  std::u16string value = q->name + u",winspool," + q->port;
  // The length is in bytes and includes the terminator: "Office Laser,winspool,LPT1:" has 27
  // characters, so 56 bytes are written.
  LONG r = RegSetValueExW(k, u"Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(r), FALSE);
}

// ---- Handles of a printer's settings and names ----

// The public part of a printer's settings, for a printer whose driver
// cannot be asked: letter paper, portrait, one copy, colour.
DEVMODEA DefaultMode(std::u16string_view device) {
  DEVMODEA m{};
  CopyTruncated<char>(Utf16ToAnsi(device), m.dmDeviceName, CCHDEVICENAME);
  m.dmSpecVersion = DM_SPECVERSION;
  m.dmSize = sizeof(DEVMODEA);
  // dmFields marks which members hold a value; the rest stay zero and unmarked. dmDriverExtra is
  // zero too, so the block is exactly dmSize long.
  m.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR;
  m.dmOrientation = DMORIENT_PORTRAIT;
  m.dmPaperSize = 1;  // letter
  m.dmCopies = 1;
  m.dmColor = DMCOLOR_COLOR;
  return m;
}

// The caller owns the new block; a null result means the allocation failed. The block is movable,
// so its bytes are reached through GlobalLock.
HGLOBAL CopyToGlobal(const void* bytes, std::size_t size) {
  HGLOBAL h = GlobalAlloc(GHND, size);
  if (!h) return h;
  std::memcpy(GlobalLock(h), bytes, size);
  GlobalUnlock(h);
  return h;
}

// The queue's device mode as its driver makes it (its defaults, merged with
// `given` when there is one), or nothing when the driver cannot be asked.
std::optional<std::string> DriverMode(const PrinterQueue& q, const DEVMODEA* given) {
  HANDLE printer{};
  if (!OpenPrinterW(q.name.c_str(), &printer, nullptr)) return std::nullopt;
  std::optional<std::string> mode;
  // With no output buffer and mode 0 the driver reports the bytes it needs, its private part
  // included. An error is negative and fails the test below, as does a size too small for the
  // public part.
  const LONG size = DocumentPropertiesA(HWND{}, printer, nullptr, nullptr, nullptr, 0);
  if (size >= static_cast<LONG>(sizeof(DEVMODEA))) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // DM_IN_BUFFER is passed only with a given mode; without it the driver writes its plain
    // defaults.
    if (DocumentPropertiesA(HWND{}, printer, nullptr, reinterpret_cast<DEVMODEA*>(bytes.data()),
                            const_cast<DEVMODEA*>(given), DM_OUT_BUFFER | (given ? DM_IN_BUFFER : 0u)) == IDOK) {
      mode = std::move(bytes);
    }
  }
  ClosePrinter(printer);
  return mode;
}

// The caller's settings when they name the queue (checked to lie within
// their block): kept whole when they carry the driver's part, else made
// whole by the driver. Otherwise the queue's own: the driver's, or the
// public part alone when the driver cannot be asked.
HGLOBAL ModeFor(const PrinterQueue& q, HGLOBAL given) {
  if (given) {
    const SIZE_T size = GlobalSize(given);
    const auto* m = static_cast<const DEVMODEA*>(GlobalLock(given));
    bool same = false;
    std::size_t total = 0;
    // dmDeviceName, dmSize and dmDriverExtra all lie before dmFields, so the block must reach that
    // far before they are read.
    if (m && size >= offsetof(DEVMODEA, dmFields)) {
      total = std::size_t{m->dmSize} + m->dmDriverExtra;
      std::string name(m->dmDeviceName, strnlen(m->dmDeviceName, CCHDEVICENAME));
      // The name field holds 31 characters and a null, so the queue's name is cut to 31 before the
      // comparison; a longer queue name could not match otherwise.
      same = total <= size && m->dmSize >= offsetof(DEVMODEA, dmFields) &&
             EqualsNoCase(AnsiToUtf16(name), std::u16string_view(q.name).substr(0, CCHDEVICENAME - 1));
    }
    std::optional<std::string> made;
    // m points into the caller's block, which therefore stays locked until the driver call and the
    // copy below are done.
    if (same && m->dmDriverExtra == 0) made = DriverMode(q, m);
    HGLOBAL copy = !same ? HGLOBAL{} : made ? CopyToGlobal(made->data(), made->size()) : CopyToGlobal(m, total);
    if (m) GlobalUnlock(given);
    // Returned even when the copy is null, so a lack of memory reaches Choose as a failure and is
    // not hidden by the queue's default settings.
    if (same) return copy;
  }
  if (auto made = DriverMode(q, nullptr)) return CopyToGlobal(made->data(), made->size());
  DEVMODEA m = DefaultMode(q.name);
  return CopyToGlobal(&m, sizeof m);
}

// Lays out the DEVNAMES header followed by three null-terminated strings, with offsets counted
// from the start of the block. The header takes 8 bytes, so for Office Laser on LPT1: the driver
// is at 8, the device at 17, the port at 30, and the block is 36 bytes long.
HGLOBAL NamesFor(const PrinterQueue& q, bool isDefault) {
  std::string driver = "winspool", device = Utf16ToAnsi(q.name), port = Utf16ToAnsi(q.port);
  std::vector<char> block(sizeof(DEVNAMES));
  DEVNAMES names{};
  auto add = [&](const std::string& text) {
    auto at = static_cast<WORD>(block.size());
    block.insert(block.end(), text.begin(), text.end());
    block.push_back('\0');
    return at;
  };
  names.wDriverOffset = add(driver);
  names.wDeviceOffset = add(device);
  names.wOutputOffset = add(port);
  names.wDefault = isDefault ? DN_DEFAULTPRN : 0;
  // The header goes in last, because its offsets are known only after the strings have been added.
  std::memcpy(block.data(), &names, sizeof names);
  return CopyToGlobal(block.data(), block.size());
}

// The device a DEVNAMES or DEVMODE handle names, read within its block.
std::u16string NamedDevice(HGLOBAL names, HGLOBAL mode) {
  std::u16string device;
  if (names) {
    const SIZE_T size = GlobalSize(names);
    const auto* bytes = static_cast<const char*>(GlobalLock(names));
    if (bytes && size > sizeof(DEVNAMES)) {
      DEVNAMES n;
      std::memcpy(&n, bytes, sizeof n);
      // The offset must point past the header and inside the block; strnlen then stops at the
      // block's end if the string has no null.
      if (n.wDeviceOffset >= sizeof(DEVNAMES) && n.wDeviceOffset < size)
        device = AnsiToUtf16(std::string(bytes + n.wDeviceOffset, strnlen(bytes + n.wDeviceOffset, size - n.wDeviceOffset)));
    }
    if (bytes) GlobalUnlock(names);
  }
  if (device.empty() && mode) {
    const SIZE_T size = GlobalSize(mode);
    const auto* m = static_cast<const DEVMODEA*>(GlobalLock(mode));
    if (m && size >= CCHDEVICENAME) device = AnsiToUtf16(std::string(m->dmDeviceName, strnlen(m->dmDeviceName, CCHDEVICENAME)));
    if (m) GlobalUnlock(mode);
  }
  return device;
}

// Fills the caller's record with the chosen printer; false when memory ran out.
bool Choose(PRINTDLGA* pd, const PrinterQueue& q) {
  // Both handles are built while the caller's are still alive: ModeFor reads pd->hDevMode, and a
  // failure must leave the record as it was. The old handles are freed only after both new ones
  // exist.
  auto def = DefaultQueue();
  HGLOBAL mode = ModeFor(q, pd->hDevMode);
  HGLOBAL names = NamesFor(q, def && EqualsNoCase(def->name, q.name));
  if (!mode || !names) {
    if (mode) GlobalFree(mode);
    if (names) GlobalFree(names);
    SetExtendedError(CDERR_MEMALLOCFAILURE);
    return false;
  }
  if (pd->hDevMode) GlobalFree(pd->hDevMode);
  if (pd->hDevNames) GlobalFree(pd->hDevNames);
  pd->hDevMode = mode;
  pd->hDevNames = names;
  if (pd->Flags & PD_RETURNDC) {
    const auto* m = static_cast<const DEVMODEA*>(GlobalLock(mode));
    // m points into the block, so the lock has to span this call.
    pd->hDC = CreateDCA("winspool", Utf16ToAnsi(q.name).c_str(), nullptr, m);
    GlobalUnlock(mode);
  }
  return true;
}

// ---- The dialog ----
namespace res = ::mfp::res;
constexpr int kCopies = 1154;
// The dialog procedure finds controls by these numbers: 1092 and kCopies are hidden for print
// setup, and ShowChoice fills the two empty texts.
constexpr res::DialogItem kPrintItems[] = {
    res::GroupBox(u"Printer", 1075, 7, 4, 224, 60),
    res::LText(u"Name:", 1093, 14, 18, 30, 8),
    res::ComboBox(MFP_PRINTDLG_PRINTER, 50, 16, 174, 80),
    res::LText(u"Type:", 1094, 14, 34, 30, 8),
    res::LText(u"", MFP_PRINTDLG_DRIVER, 50, 34, 174, 8),
    res::LText(u"Where:", 1098, 14, 46, 30, 8),
    res::LText(u"", MFP_PRINTDLG_PORT, 50, 46, 174, 8),
    res::LText(u"Number of copies:", 1092, 14, 72, 70, 8),
    res::EditText(kCopies, 90, 70, 30, 12).With(ES_NUMBER),
    res::DefPushButton(u"OK", IDOK, 238, 6, 50, 14),
    res::PushButton(u"Cancel", IDCANCEL, 238, 24, 50, 14),
};
constexpr res::DialogTemplate kPrintDialog = res::DialogResource::WithItems(
    res::Dialog(0, u"Print", 0, 0, 296, 90, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER)
        .Font(u"MS Sans Serif", 8),
    kPrintItems, std::size(kPrintItems));

// Lives on RunPrintDialog's stack for the length of the modal call. A position in the combo box is
// used as an index into queues, so the list must keep the order in which the names are added.
struct PrintDialog {
  PRINTDLGA* pd;
  std::vector<PrinterQueue> queues;
  std::size_t first = 0;
};

void ShowChoice(HWND hwnd, const PrintDialog& d) {
  LRESULT sel = SendDlgItemMessageW(hwnd, MFP_PRINTDLG_PRINTER, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives a negative value when nothing is selected; the two texts then stay as they
  // are.
  if (sel < 0 || static_cast<std::size_t>(sel) >= d.queues.size()) return;
  SetDlgItemTextW(hwnd, MFP_PRINTDLG_DRIVER, d.queues[static_cast<std::size_t>(sel)].driver.c_str());
  SetDlgItemTextW(hwnd, MFP_PRINTDLG_PORT, d.queues[static_cast<std::size_t>(sel)].port.c_str());
}

INT_PTR CALLBACK PrintDialogProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  if (m == WM_INITDIALOG) {
    auto* d = reinterpret_cast<PrintDialog*>(lParam);
    // Later messages do not carry the pointer. Until it is stored, the check below finds null and
    // leaves the message to the default handling.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    const bool setup = (d->pd->Flags & PD_PRINTSETUP) != 0;
    if (setup) {
      SetWindowTextW(hwnd, u"Print Setup");
      for (int id : {1092, kCopies}) ShowWindow(GetDlgItem(hwnd, id), SW_HIDE);
    }
    HWND list = GetDlgItem(hwnd, MFP_PRINTDLG_PRINTER);
    for (const auto& q : d->queues) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(q.name.c_str()));
    SendMessageW(list, CB_SETCURSEL, d->first, 0);
    SetDlgItemInt(hwnd, kCopies, std::max<WORD>(d->pd->nCopies, 1), FALSE);
    // Setting the selection from code sends no CBN_SELCHANGE, so the type and port are filled in
    // here.
    ShowChoice(hwnd, *d);
    return TRUE;
  }
  auto* d = reinterpret_cast<PrintDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!d || m != WM_COMMAND) return FALSE;
  const int id = LOWORD(wParam);
  if (id == MFP_PRINTDLG_PRINTER && HIWORD(wParam) == CBN_SELCHANGE) {
    ShowChoice(hwnd, *d);
  } else if (id == IDOK) {
    LRESULT sel = SendDlgItemMessageW(hwnd, MFP_PRINTDLG_PRINTER, CB_GETCURSEL, 0, 0);
    if (sel < 0) return TRUE;
    if (!(d->pd->Flags & PD_PRINTSETUP)) {
      BOOL ok = FALSE;
      UINT copies = GetDlgItemInt(hwnd, kCopies, &ok, FALSE);
      // An empty or unreadable field and a zero both give 1, and 12000 is cut to 9999, which fits
      // the WORD.
      d->pd->nCopies = static_cast<WORD>(ok && copies > 0 ? std::min(copies, 9999u) : 1u);
    }
    // IDABORT ends the dialog when Choose ran out of memory; RunPrintDialog then returns FALSE
    // with the error that Choose has set.
    EndDialog(hwnd, Choose(d->pd, d->queues[static_cast<std::size_t>(sel)]) ? IDOK : IDABORT);
  } else if (id == IDCANCEL) {
    EndDialog(hwnd, IDCANCEL);
  }
  return TRUE;
}

BOOL RunPrintDialog(PRINTDLGA* pd) {
  SetExtendedError(0);
  // The size is checked before any other member is read; a null record reports the same error.
  if (!pd || pd->lStructSize != sizeof(PRINTDLGA)) {
    SetExtendedError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if (pd->Flags & PD_RETURNDEFAULT) {
    // PD_RETURNDEFAULT wants both handles null on entry, so repeating the call with the handles of
    // the first one fails.
    if (pd->hDevMode || pd->hDevNames) {
      SetExtendedError(PDERR_RETDEFFAILURE);
      return FALSE;
    }
    auto q = DefaultQueue();
    if (!q) {
      SetExtendedError(PDERR_NODEFAULTPRN);
      return FALSE;
    }
    return Choose(pd, *q) ? TRUE : FALSE;
  }
  PrintDialog d{pd, PrinterQueues()};
  if (d.queues.empty()) {
    SetExtendedError(PDERR_NODEFAULTPRN);
    return FALSE;
  }
  std::sort(d.queues.begin(), d.queues.end(),
            [](const auto& a, const auto& b) { return CompareNoCase(a.name, b.name) < 0; });
  std::u16string wanted = NamedDevice(pd->hDevNames, pd->hDevMode);
  if (wanted.empty())
    if (auto def = DefaultQueue()) wanted = def->name;
  // A device mode holds at most 31 characters of the name.
  const bool cut = wanted.size() == CCHDEVICENAME - 1;
  // A wanted name of exactly 31 characters may be a cut one, so only the first 31 characters of
  // each queue are compared. The last match wins; with no match the selection stays at the first
  // queue.
  for (std::size_t i = 0; i < d.queues.size(); ++i)
    if (EqualsNoCase(cut ? std::u16string_view(d.queues[i].name).substr(0, wanted.size()) : d.queues[i].name, wanted))
      d.first = i;
  // This changes the caller's record before the dialog opens, so a zero count is 1 afterwards even
  // on Cancel.
  if (pd->nCopies == 0) pd->nCopies = 1;
  INT_PTR r = DialogBoxIndirectParamW(HINSTANCE{}, &kPrintDialog, LocalOwner(pd->hwndOwner), PrintDialogProc,
                                      reinterpret_cast<LPARAM>(&d));
  if (r == -1) SetExtendedError(CDERR_DIALOGFAILURE);
  return r == IDOK ? TRUE : FALSE;
}

}  // namespace
}  // namespace mfp::platform::commdlg

using namespace mfp::platform;
using namespace mfp::platform::commdlg;

extern "C" {

BOOL WINAPI PrintDlgA(LPPRINTDLGA pd) { return RunPrintDialog(pd); }
DWORD WINAPI CommDlgExtendedError() { return t_error; }

// The buffer's character type selects the template's form, so the size counts char here and
// char16_t in the W call.
BOOL WINAPI GetDefaultPrinterA(LPSTR buffer, LPDWORD size) { return GetDefaultImpl(buffer, size); }
BOOL WINAPI GetDefaultPrinterW(LPWSTR buffer, LPDWORD size) { return GetDefaultImpl(buffer, size); }
BOOL WINAPI SetDefaultPrinterA(LPCSTR name) { return name ? SetDefaultImpl(Wide(name)) : Fail(ERROR_INVALID_PARAMETER, FALSE); }
BOOL WINAPI SetDefaultPrinterW(LPCWSTR name) { return name ? SetDefaultImpl(Wide(name)) : Fail(ERROR_INVALID_PARAMETER, FALSE); }

}  // extern "C"
