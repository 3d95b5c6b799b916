// The program's texts and its single-instance guard.
#pragma once

#include <string>

#include "platform/kernel/win32.h"

namespace mfp::mfpapp {

// Text `id` of the string table through the message catalogue, within 128
// bytes; a translation that does not fit shows the original text.
std::string LoadText(UINT id);
// Text `id` as the string table holds it.
std::string RawText(UINT id);

// True when another instance holds the program's mutex. The first caller
// keeps the mutex (released, but open) for the life of the process.
bool IsAlreadyRunning();

}  // namespace mfp::mfpapp
