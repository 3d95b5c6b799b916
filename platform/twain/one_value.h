// The application's side of a capability SET with a one-value container:
// the container in global memory, handed to the call and freed after it.
#pragma once

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/twain/twain.h"

namespace mfp::twain {

// `send` makes the DG_CONTROL / DAT_CAPABILITY / MSG_SET call with the
// capability record and returns its code.
template <class Send>
TW_UINT16 SetOneValue(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item, Send&& send) {
  HGLOBAL h = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
  if (!h) return TWRC_FAILURE;
  auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(h));
  one->ItemType = type;
  one->Item = item;
  GlobalUnlock(h);
  TW_CAPABILITY capability{cap, TWON_ONEVALUE, h};
  const TW_UINT16 rc = send(&capability);
  GlobalFree(h);
  return rc;
}

// A FIX32 value as the 32-bit item of a one-value container.
inline TW_UINT32 Fix32Item(TW_FIX32 value) {
  TW_UINT32 item = 0;
  std::memcpy(&item, &value, sizeof value);
  return item;
}
// And back.
inline TW_FIX32 Fix32FromItem(TW_UINT32 item) {
  TW_FIX32 value{};
  std::memcpy(&value, &item, sizeof value);
  return value;
}

}  // namespace mfp::twain
