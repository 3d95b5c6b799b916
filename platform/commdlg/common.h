// What the file and print dialogs share: the thread's extended error and
// the owner a dialog may have.
#pragma once

#include "platform/commdlg/commdlg.h"
#include "platform/kernel/text.h"
#include "platform/module/resource.h"

namespace mfp::platform::commdlg {

void SetExtendedError(DWORD code);

// The owner when it is a window of this process, else none.
HWND LocalOwner(HWND owner);

}  // namespace mfp::platform::commdlg
