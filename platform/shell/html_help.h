// Compiled-HTML help. The machine has no help viewer: every call that
// would open a help file is a note in the machine's transcript, captioned
// "HtmlHelp", whose text names the file and the command's data, e.g.
// "C:\WINNT\system32\K770\VEMOhelp.chm context 19".
#pragma once

#include "platform/kernel/wintypes.h"

#define HH_DISPLAY_TOPIC 0x0000u
#define HH_DISPLAY_TOC 0x0001u
#define HH_HELP_CONTEXT 0x000Fu
#define HH_CLOSE_ALL 0x0012u

extern "C" {
// The help window's handle; null here, as no viewer opens.
MFP_PLATFORM_API HWND WINAPI HtmlHelpA(HWND owner, LPCSTR file, UINT command, DWORD_PTR data);
}
