// Colour management (ICM): the folder of the machine's colour profiles.
#pragma once

#include "platform/wintypes.h"

extern "C" {
// <system folder>\spool\drivers\color, made when it is missing. `size` is in
// bytes; too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and *size
// holds what is needed. Only the local machine (machine null or empty).
MFP_PLATFORM_API BOOL WINAPI GetColorDirectoryA(LPCSTR machine, LPSTR buffer, LPDWORD size);
}
