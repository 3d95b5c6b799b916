// A helper of a shared header: inline, so each file that uses it emits a
// copy of its own, and the linker keeps one of them for every caller.
#pragma once

inline __attribute__((noinline)) int SharedSum(const int* values, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i] * 3;
  return sum;
}
