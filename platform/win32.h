// The platform layer's Win32 interface, as one include.
#pragma once

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/user.h"
#include "platform/winspool.h"
#include "platform/wintypes.h"
