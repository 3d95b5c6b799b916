/*
 * Turns pointers into 32-bit numbers and back through one table for the process. A token is a tag
 * over an index into a vector of pointers, so looking one up means checking the tag and reading
 * that slot. A reverse map keeps a single token per live pointer, and releasing empties the slot
 * for reuse. One mutex guards the three containers, which must change together.
 */
#include "platform/kernel/pointer_tokens.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace mfp::platform {

namespace {

// Tokens carry a tag in their high bits so that a small integer mistaken
// for one is refused.
constexpr DWORD kTag = 0x5A000000u;
constexpr DWORD kIndexMask = 0x00FFFFFFu;

struct TokenTable {
  std::mutex lock;
  std::vector<const void*> pointers;  // by token index; null = free
  std::vector<DWORD> freeIndexes;
  std::unordered_map<const void*, DWORD> tokens;
};

TokenTable& TheTokenTable() {
  static TokenTable table;
  return table;
}

}  // namespace

DWORD TokenForPointer(const void* pointer) {
  if (!pointer) return 0;
  TokenTable& t = TheTokenTable();
  std::lock_guard guard(t.lock);
  if (auto it = t.tokens.find(pointer); it != t.tokens.end()) return it->second;
  DWORD index;
  // The last freed index goes out first, so a released token's number can return for another
  // pointer.
  if (!t.freeIndexes.empty()) {
    index = t.freeIndexes.back();
    t.freeIndexes.pop_back();
    t.pointers[index] = pointer;
  } else {
    // Index 0x00FFFFFF is the last that fits below the tag; after it the answer is 0.
    if (t.pointers.size() > kIndexMask) return 0;
    index = static_cast<DWORD>(t.pointers.size());
    t.pointers.push_back(pointer);
  }
  DWORD token = kTag | index;
  t.tokens.emplace(pointer, token);
  return token;
}

void* PointerForToken(DWORD token) {
  if ((token & ~kIndexMask) != kTag) return nullptr;
  TokenTable& t = TheTokenTable();
  std::lock_guard guard(t.lock);
  DWORD index = token & kIndexMask;
  if (index >= t.pointers.size()) return nullptr;
  return const_cast<void*>(t.pointers[index]);
}

void ReleasePointerToken(DWORD token) {
  if ((token & ~kIndexMask) != kTag) return;
  TokenTable& t = TheTokenTable();
  std::lock_guard guard(t.lock);
  DWORD index = token & kIndexMask;
  if (index >= t.pointers.size() || !t.pointers[index]) return;
  t.tokens.erase(t.pointers[index]);
  t.pointers[index] = nullptr;
  t.freeIndexes.push_back(index);
}

}  // namespace mfp::platform
