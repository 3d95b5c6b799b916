// The platform layer's Win32 interface, as one include.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/wintypes.h"
#include "platform/machine/registry.h"
#include "platform/spooler/winspool.h"
#include "platform/user/user.h"
