// The device lock: a machine-wide lock on the device, held by keeping the
// lock file "khmbllcu.ifl" of the system folder open without sharing.
// Callers load "vantil.dll" from the system folder and bind the exports by
// name with these types.
#pragma once

#include "platform/kernel/wintypes.h"

// Takes the lock within `seconds` (at most 300): 1 when this process now
// holds it, 0 when it was not granted (held elsewhere, already held by this
// process, or the lock file is missing).
using RqstResFn = WORD(WINAPI*)(WORD seconds);
// Gives the lock up if this process holds it; always 1.
using RlsResFn = WORD(WINAPI*)();

MFP_EXPORT WORD WINAPI RqstRes(WORD seconds);
MFP_EXPORT WORD WINAPI RlsRes();
