// Dravel.dll: the acquisition protocol class, built in the data source's
// storage.
#include <new>

#include "outside/dravel/protocol.h"

static_assert(sizeof(mfp::dravel::Twain32) <= kTwain32Storage);

MFP_EXPORT CTWAIN32* WINAPI ConstructTWAIN32(void* storage, DWORD size, mfp::scanner::CTamraScanAppRoot* root,
                                             int /*flags*/) {
  if (!storage || size < sizeof(mfp::dravel::Twain32) || !root) return nullptr;
  return new (storage) mfp::dravel::Twain32(root);
}
