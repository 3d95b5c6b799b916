// The common dialogs: the file dialog (GetOpenFileName, GetSaveFileName) and
// the print dialog (PrintDlg), with the default printer of the machine.
//
// The file dialog ("Open" or "Save As", or lpstrTitle) shows the folder, the
// files of the folder that match the chosen type, the file name box
// (control 1152) and the type list (control 1136); the scripted user types
// a name, chooses a type and presses OK or Cancel. It starts in
// lpstrInitialDir, else the folder of lpstrFile, else the current
// directory. OK takes the name relative to the shown folder (or as a full
// path); a name of an existing folder opens that folder. With a default
// extension and a name without one, the chosen type's extension (or the
// default one when the type has none of its own) is added. A missing
// folder, a missing file with OFN_FILEMUSTEXIST, and an existing file that
// the user does not want to replace (OFN_OVERWRITEPROMPT) are told in a box
// and keep the dialog open. The path is then in lpstrFile (and the name in
// lpstrFileTitle) when the hook is told CDN_FILEOK; a nonzero
// DWLP_MSGRESULT keeps the dialog open, else it ends with the path as it is
// in lpstrFile then. Without OFN_NOCHANGEDIR the folder becomes the
// current directory.
//
// A hook (OFN_ENABLEHOOK) runs in the explorer form: its dialog is an empty,
// hidden child of the file dialog, gets WM_INITDIALOG with the
// OPENFILENAME's address and the notifications (WM_NOTIFY with OFNOTIFY:
// CDN_INITDONE, CDN_TYPECHANGE with nFilterIndex already the new one,
// CDN_FOLDERCHANGE, CDN_FILEOK), and sends the CDM_ messages to its parent.
// Their texts are in the character set of the call (A or W).
//
// An owner of another process is not an owner here: the dialog then has
// none.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/kernel/wintypes.h"
#include "platform/spooler/devmode.h"
#include "platform/user/user.h"

// ---- File dialog ----
#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_SHOWHELP 0x00000010u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_NOVALIDATE 0x00000100u
#define OFN_EXTENSIONDIFFERENT 0x00000400u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u

#define CDN_FIRST (0U - 601U)
#define CDN_INITDONE (CDN_FIRST - 0U)
#define CDN_SELCHANGE (CDN_FIRST - 1U)
#define CDN_FOLDERCHANGE (CDN_FIRST - 2U)
#define CDN_HELP (CDN_FIRST - 4U)
#define CDN_FILEOK (CDN_FIRST - 5U)
#define CDN_TYPECHANGE (CDN_FIRST - 6U)

// Sent to the file dialog (the hook's parent). GETSPEC, GETFILEPATH and
// GETFOLDERPATH copy into lParam's buffer of wParam characters and return
// the length with the NUL (the size needed when it does not fit, nothing
// copied), or a negative number on failure.
#define CDM_FIRST (WM_USER + 100)
#define CDM_GETSPEC (CDM_FIRST + 0)
#define CDM_GETFILEPATH (CDM_FIRST + 1)
#define CDM_GETFOLDERPATH (CDM_FIRST + 2)
#define CDM_SETCONTROLTEXT (CDM_FIRST + 4)  // wParam: the control's id; lParam: the text
#define CDM_HIDECONTROL (CDM_FIRST + 5)
#define CDM_SETDEFEXT (CDM_FIRST + 6)

// Controls of the file dialog.
#define MFP_FILEDLG_NAME 1152      // the file name box
#define MFP_FILEDLG_TYPE 1136      // the type list
#define MFP_FILEDLG_FILES 1120     // the files of the folder
#define MFP_FILEDLG_FOLDER 1088    // the folder's path

using LPOFNHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

template <class C>
struct OpenFileNameT {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const C* lpstrFilter;  // pairs of a description and patterns (";" between), each ending in NUL; a NUL ends it
  C* lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  C* lpstrFile;
  DWORD nMaxFile;
  C* lpstrFileTitle;
  DWORD nMaxFileTitle;
  const C* lpstrInitialDir;
  const C* lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  const C* lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  const C* lpTemplateName;
};
using OPENFILENAMEA = OpenFileNameT<CHAR>;
using OPENFILENAMEW = OpenFileNameT<WCHAR>;
using LPOPENFILENAMEA = OPENFILENAMEA*;
using LPOPENFILENAMEW = OPENFILENAMEW*;

struct OFNOTIFYA {
  NMHDR hdr;
  LPOPENFILENAMEA lpOFN;
  LPSTR pszFile;
};
struct OFNOTIFYW {
  NMHDR hdr;
  LPOPENFILENAMEW lpOFN;
  LPWSTR pszFile;
};
using LPOFNOTIFYA = OFNOTIFYA*;
using LPOFNOTIFYW = OFNOTIFYW*;

// ---- Print dialog ----
#define PD_ALLPAGES 0x00000000u
#define PD_SELECTION 0x00000001u
#define PD_PAGENUMS 0x00000002u
#define PD_NOSELECTION 0x00000004u
#define PD_NOPAGENUMS 0x00000008u
#define PD_COLLATE 0x00000010u
#define PD_PRINTTOFILE 0x00000020u
#define PD_PRINTSETUP 0x00000040u
#define PD_RETURNDC 0x00000100u
#define PD_RETURNDEFAULT 0x00000400u
#define PD_HIDEPRINTTOFILE 0x00100000u
#define PD_USEDEVMODECOPIESANDCOLLATE 0x00040000u

#define DN_DEFAULTPRN 0x0001

// Controls of the print dialog.
#define MFP_PRINTDLG_PRINTER 1136  // the printer list
#define MFP_PRINTDLG_DRIVER 1095   // the chosen printer's driver
#define MFP_PRINTDLG_PORT 1099     // and port

struct PRINTDLGA {
  DWORD lStructSize;
  HWND hwndOwner;
  HGLOBAL hDevMode;   // a DEVMODEA (dmSize + dmDriverExtra bytes)
  HGLOBAL hDevNames;  // a DEVNAMES
  HDC hDC;
  DWORD Flags;
  WORD nFromPage;
  WORD nToPage;
  WORD nMinPage;
  WORD nMaxPage;
  WORD nCopies;
  HINSTANCE hInstance;
  LPARAM lCustData;
  void* lpfnPrintHook;
  void* lpfnSetupHook;
  LPCSTR lpPrintTemplateName;
  LPCSTR lpSetupTemplateName;
  HGLOBAL hPrintTemplate;
  HGLOBAL hSetupTemplate;
};
using LPPRINTDLGA = PRINTDLGA*;

// The names of a printer: offsets (in characters from the start of the
// block) of the driver ("winspool"), the device and the port, each NUL
// ended, after the header.
struct DEVNAMES {
  WORD wDriverOffset;
  WORD wDeviceOffset;
  WORD wOutputOffset;
  WORD wDefault;
};
static_assert(sizeof(DEVNAMES) == 8);
using LPDEVNAMES = DEVNAMES*;

// ---- Errors (CommDlgExtendedError) ----
#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define CDERR_MEMALLOCFAILURE 0x0009u
#define CDERR_DIALOGFAILURE 0xFFFFu
#define PDERR_NODEFAULTPRN 0x1008u
#define PDERR_RETDEFFAILURE 0x1009u
#define FNERR_INVALIDFILENAME 0x3002u
#define FNERR_BUFFERTOOSMALL 0x3003u

extern "C" {

// TRUE with the path chosen; FALSE for Cancel (CommDlgExtendedError 0) or
// a failure (its code; FNERR_BUFFERTOOSMALL with the size needed in the
// first two bytes of lpstrFile).
MFP_PLATFORM_API BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn);
MFP_PLATFORM_API BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW ofn);
MFP_PLATFORM_API BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn);
MFP_PLATFORM_API BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW ofn);

// PD_RETURNDEFAULT: the default printer's DEVMODE and DEVNAMES without a
// window (hDevMode and hDevNames must be null); PDERR_NODEFAULTPRN when
// the machine has no printer. Otherwise the "Print Setup" (PD_PRINTSETUP)
// or "Print" dialog lists the machine's printers, the one named by
// hDevNames or hDevMode chosen first (else the default); OK replaces the
// handles with the chosen printer's (its settings kept from hDevMode when it
// names that printer) and, with PD_RETURNDC, makes its DC.
MFP_PLATFORM_API BOOL WINAPI PrintDlgA(LPPRINTDLGA pd);

// The last common dialog's error of this thread (0: none, or Cancel).
MFP_PLATFORM_API DWORD WINAPI CommDlgExtendedError();

// The default printer: the queue named by the "Device" value ("name,
// winspool,port") of the key
// HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows
// while that queue exists, else the first queue by name. The
// length with the NUL goes to *size; FALSE with ERROR_FILE_NOT_FOUND when
// the machine has no printer, ERROR_INSUFFICIENT_BUFFER when it does not
// fit.
MFP_PLATFORM_API BOOL WINAPI GetDefaultPrinterA(LPSTR buffer, LPDWORD size);
MFP_PLATFORM_API BOOL WINAPI GetDefaultPrinterW(LPWSTR buffer, LPDWORD size);
// FALSE with ERROR_INVALID_PRINTER_NAME for a queue the machine lacks.
MFP_PLATFORM_API BOOL WINAPI SetDefaultPrinterA(LPCSTR name);
MFP_PLATFORM_API BOOL WINAPI SetDefaultPrinterW(LPCWSTR name);

}  // extern "C"

#ifdef UNICODE
using OPENFILENAME = OPENFILENAMEW;
using OFNOTIFY = OFNOTIFYW;
#else
using OPENFILENAME = OPENFILENAMEA;
using OFNOTIFY = OFNOTIFYA;
#endif
using PRINTDLG = PRINTDLGA;
inline BOOL GetOpenFileName(LPOPENFILENAMEA o) { return GetOpenFileNameA(o); }
inline BOOL GetOpenFileName(LPOPENFILENAMEW o) { return GetOpenFileNameW(o); }
inline BOOL GetSaveFileName(LPOPENFILENAMEA o) { return GetSaveFileNameA(o); }
inline BOOL GetSaveFileName(LPOPENFILENAMEW o) { return GetSaveFileNameW(o); }
inline BOOL PrintDlg(LPPRINTDLGA p) { return PrintDlgA(p); }
