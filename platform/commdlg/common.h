// What the file and print dialogs share: the thread's extended error, text
// in the caller's character set, and the owner a dialog may have.
#pragma once

#include <string>
#include <string_view>

#include "platform/commdlg.h"
#include "platform/resource.h"
#include "platform/src/text.h"

namespace mfp::platform::commdlg {

void SetExtendedError(DWORD code);

// The owner when it is a window of this process, else none.
HWND LocalOwner(HWND owner);

template <class C>
std::u16string In(const C* text) {
  return Wide(text);
}

// Copies into a caller's buffer of `size` characters with the NUL; false
// (nothing copied) when it does not fit.
template <class C>
bool Out(std::u16string_view text, C* buffer, DWORD size) {
  std::basic_string<C> out = TextAs<C>(text);
  if (!buffer || out.size() + 1 > size) return false;
  CopyTruncated<C>(out, buffer, size);
  return true;
}

}  // namespace mfp::platform::commdlg
