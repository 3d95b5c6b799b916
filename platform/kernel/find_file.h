// File searches and short path names.
//
// FindFirstFile lists the entries of one folder of the machine whose names
// match the last component of the pattern: '*' any run of characters, '?'
// any one, letters without regard to case, "*.*" every name. A folder other
// than a drive's root lists "." and ".." first, as the original does; the
// other names follow in the order of their letters, without regard to case.
// The search sees the folder as it was at FindFirstFile.
//
// This file system keeps no 8.3 names: cAlternateFileName is empty and
// GetShortPathName hands an existing path back as it was given.
#pragma once

#include <cstddef>

#include "platform/kernel/kernel.h"
#include "platform/kernel/wintypes.h"

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592);

using PWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
#ifdef UNICODE
using WIN32_FIND_DATA = WIN32_FIND_DATAW;
#else
using WIN32_FIND_DATA = WIN32_FIND_DATAA;
#endif
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;

extern "C" {

// INVALID_HANDLE_VALUE when nothing matches (ERROR_FILE_NOT_FOUND) or the
// folder does not exist (ERROR_PATH_NOT_FOUND).
MFP_PLATFORM_API HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found);
MFP_PLATFORM_API HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
MFP_PLATFORM_API BOOL WINAPI FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found);
MFP_PLATFORM_API BOOL WINAPI FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found);
MFP_PLATFORM_API BOOL WINAPI FindClose(HANDLE search);

// The length copied (without the NUL) when it fits, else the size needed
// (with it); 0 when the path does not exist. `shortPath` may be `longPath`.
MFP_PLATFORM_API DWORD WINAPI GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);
MFP_PLATFORM_API DWORD WINAPI GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size);

}  // extern "C"

inline HANDLE FindFirstFile(LPCSTR p, LPWIN32_FIND_DATAA f) { return FindFirstFileA(p, f); }
inline HANDLE FindFirstFile(LPCWSTR p, LPWIN32_FIND_DATAW f) { return FindFirstFileW(p, f); }
inline BOOL FindNextFile(HANDLE h, LPWIN32_FIND_DATAA f) { return FindNextFileA(h, f); }
inline BOOL FindNextFile(HANDLE h, LPWIN32_FIND_DATAW f) { return FindNextFileW(h, f); }
inline DWORD GetShortPathName(LPCSTR l, LPSTR s, DWORD n) { return GetShortPathNameA(l, s, n); }
inline DWORD GetShortPathName(LPCWSTR l, LPWSTR s, DWORD n) { return GetShortPathNameW(l, s, n); }
