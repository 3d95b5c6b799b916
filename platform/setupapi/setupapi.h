// The setup library's source list and disk prompt.
//
// The system's list of installation sources is the multi-string
// "Installation Sources" under HKLM\Software\Microsoft\Windows\CurrentVersion\Setup;
// the user's is the same value under HKCU. The disk prompt is a dialog
// (its caption the prompt's title) with the path in an edit box
// (kDiskPromptPathId) and OK, Cancel and, without IDF_NOSKIP, Skip File:
// the scripted user types a path and presses OK, or presses Cancel.
#pragma once

#include "platform/kernel/wintypes.h"

#define SRCLIST_TEMPORARY 0x00000001u
#define SRCLIST_NOBROWSE 0x00000002u
#define SRCLIST_SYSTEM 0x00000010u
#define SRCLIST_USER 0x00000020u
#define SRCLIST_SYSIFADMIN 0x00000040u
#define SRCLIST_SUBDIRS 0x00000100u
#define SRCLIST_APPEND 0x00000200u
#define SRCLIST_NOSTRIPPLATFORM 0x00000400u

#define IDF_NOBROWSE 0x00000001u
#define IDF_NOSKIP 0x00000002u
#define IDF_NODETAILS 0x00000004u
#define IDF_NOCOMPRESSED 0x00000008u

#define DPROMPT_SUCCESS 0u
#define DPROMPT_CANCEL 1u
#define DPROMPT_SKIPFILE 2u
#define DPROMPT_BUFFERTOOSMALL 3u
#define DPROMPT_OUTOFMEMORY 4u

namespace mfp::platform {
inline constexpr int kDiskPromptPathId = 1003;
inline constexpr int kDiskPromptSkipId = 1004;
}  // namespace mfp::platform

extern "C" {
// The sources of the system list (SRCLIST_SYSTEM), the user's
// (SRCLIST_USER), or both (neither flag: the user's first), in order.
// The list is freed with SetupFreeSourceListA.
MFP_PLATFORM_API BOOL WINAPI SetupQuerySourceListA(DWORD flags, PCSTR** list, PUINT count);
MFP_PLATFORM_API BOOL WINAPI SetupFreeSourceListA(PCSTR** list, UINT count);
// Adds a source to the end of the system or user list (or, with
// SRCLIST_APPEND unset, to its front); an existing entry is moved.
MFP_PLATFORM_API BOOL WINAPI SetupAddToSourceListA(DWORD flags, PCSTR source);
// Asks for the disk that holds `sourceFile`; the path the user gave goes
// into `pathBuffer` (`pathSize` characters) on DPROMPT_SUCCESS, and
// *required receives the characters it needs, with the NUL.
MFP_PLATFORM_API UINT WINAPI SetupCopyErrorA(HWND owner, PCSTR title, PCSTR diskName, PCSTR pathToSource,
                                             PCSTR sourceFile, PCSTR targetPathFile, UINT win32ErrorCode,
                                             DWORD style, PSTR pathBuffer, DWORD pathSize, PDWORD required);
}
