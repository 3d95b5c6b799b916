// The acquisition protocol class of Dravel.dll, as the data source sees it:
// the object takes every DS_Entry call (Run) and calls the data source back
// through its interface. Dravel.dll builds the object in storage the data
// source provides (kTwain32Storage bytes) through its export
// "ConstructTWAIN32"; the data source destroys it through the virtual
// destructor before it lets the library go.
#pragma once

#include <cstddef>

#include "platform/twain.h"

namespace mfp::scanner {
class CTamraScanAppRoot;
}

class CTWAIN32 {
 public:
  virtual ~CTWAIN32() = default;
  virtual TW_UINT16 Run(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) = 0;
  virtual void NotifyXferReady() = 0;
  virtual void NotifyCloseDSReq() = 0;
  virtual void SetScanCancel() = 0;
};

inline constexpr std::size_t kTwain32Storage = 3923;

// Builds the protocol object for `root` in `storage` (of `size` bytes,
// aligned for any object); null when the storage is too small.
using ConstructTwain32Proc = CTWAIN32*(WINAPI*)(void* storage, DWORD size, mfp::scanner::CTamraScanAppRoot* root,
                                                 int flags);
