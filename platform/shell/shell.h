// The shell: special folders and ShellExecute.
//
// Special folders. The documents folder (CSIDL_PERSONAL) is the "Personal"
// value of HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell
// Folders when it is set, else C:\My Documents on Windows 98 and
// C:\Documents and Settings\User\My Documents on Windows 2000; the desktop
// folder (CSIDL_DESKTOPDIRECTORY) is the "Desktop" value, else the Windows
// folder's Desktop (98) or the profile's (2000). A folder asked for is made
// when it is missing, as a new profile has it. Item lists come from the
// shell's allocator (SHGetMalloc) and go back to it.
//
// ShellExecute opens a file: a program (".exe", or a name without an
// extension) is started with the parameters as its command line's rest, a
// bare program name found first under App Paths (the default value of
// HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\<name>),
// then as CreateProcess finds it; any other file is opened with the command of its type (HKCR\.ext names
// the type, HKCR\<type>\shell\open\command holds the command, "%1" the
// file). The result is above 32 on success; failures give the small codes
// below (0 when memory ran out) and leave the last error set.
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/kernel/wintypes.h"

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_NOINTERFACE ((HRESULT)0x80004002)

#define CSIDL_PERSONAL 0x0005
#define CSIDL_DESKTOPDIRECTORY 0x0010

#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155
#endif

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// The shell's allocator, a COM-style interface (identity is not asked for:
// QueryInterface answers E_NOINTERFACE).
struct IMalloc {
  virtual HRESULT QueryInterface(const void* iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void* Alloc(SIZE_T bytes) = 0;
  virtual void* Realloc(void* block, SIZE_T bytes) = 0;
  virtual void Free(void* block) = 0;
  virtual SIZE_T GetSize(void* block) = 0;
  virtual int DidAlloc(void* block) = 0;
  virtual void HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};
using LPMALLOC = IMalloc*;

// ShellExecuteEx: the same, with the started program's process handle when
// SEE_MASK_NOCLOSEPROCESS asks for it (null when a program was not started).
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // the ShellExecute result
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;

extern "C" {

MFP_PLATFORM_API HRESULT WINAPI SHGetMalloc(LPMALLOC* allocator);
// S_OK with an item list that the caller frees through SHGetMalloc's
// allocator; E_INVALIDARG for a folder this machine does not have.
MFP_PLATFORM_API HRESULT WINAPI SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
// FALSE when the list names no file-system folder or its path does not fit
// MAX_PATH characters.
MFP_PLATFORM_API BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);
MFP_PLATFORM_API BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);

// Verbs: null or "open". The owner is not used (no window is shown).
MFP_PLATFORM_API HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                                LPCSTR directory, INT show);
MFP_PLATFORM_API HINSTANCE WINAPI ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                                LPCWSTR directory, INT show);
// FALSE with the last error set when the file was not opened.
MFP_PLATFORM_API BOOL WINAPI ShellExecuteExA(LPSHELLEXECUTEINFOA info);

}  // extern "C"

inline BOOL SHGetPathFromIDList(LPCITEMIDLIST l, LPSTR p) { return SHGetPathFromIDListA(l, p); }
inline BOOL SHGetPathFromIDList(LPCITEMIDLIST l, LPWSTR p) { return SHGetPathFromIDListW(l, p); }
inline HINSTANCE ShellExecute(HWND o, LPCSTR v, LPCSTR f, LPCSTR p, LPCSTR d, INT s) {
  return ShellExecuteA(o, v, f, p, d, s);
}
inline HINSTANCE ShellExecute(HWND o, LPCWSTR v, LPCWSTR f, LPCWSTR p, LPCWSTR d, INT s) {
  return ShellExecuteW(o, v, f, p, d, s);
}
