// Version information of files. A deliverable carries its version block
// in its own bytes (platform/kernel/version_resource.h, which mfp_deliverable
// builds into each one): one language and code page pair and its strings.
// A file without the block has no version information.
#pragma once

#include "platform/kernel/wintypes.h"

extern "C" {
// The size of the file's version block, 0 when it has none (or cannot be
// read). `handle` is set to 0.
MFP_PLATFORM_API DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);
MFP_PLATFORM_API BOOL WINAPI GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
// "\VarFileInfo\Translation": the pairs, 4 bytes each (language, code
// page); "\StringFileInfo\llllcccc\Name": a string of that pair. The
// pointer points into the block.
MFP_PLATFORM_API BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);
}
