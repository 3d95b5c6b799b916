// Processor identification and the fast-path switch. Built without any -m
// flag, so it runs on every x86-64 processor before a kernel is chosen.
#include <cpuid.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "imaging/common.h"

namespace rastil {
namespace {

// The identification instruction exists when bit 21 of the flags register
// can be toggled.
bool CanIdentify() noexcept {
  constexpr unsigned long kIdFlag = 1ul << 21;
  unsigned long before = 0;
  unsigned long after = 0;
  asm volatile(
      "pushfq\n\t"
      "pop %0\n\t"
      "mov %0, %1\n\t"
      "xor %2, %1\n\t"
      "push %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "pop %1\n\t"
      "push %0\n\t"
      "popfq"
      : "=&r"(before), "=&r"(after)
      : "r"(kIdFlag)
      : "cc");
  return ((before ^ after) & kIdFlag) != 0;
}

struct Features {
  bool sse2 = false;
  bool avx2 = false;
};

Features Identify() noexcept {
  Features f;
  if (!CanIdentify()) return f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.sse2 = (edx >> 26) & 1u;
  bool osAvx = ((ecx >> 27) & 1u) && ((ecx >> 28) & 1u);
  if (osAvx) {
    unsigned xcrLow = 0, xcrHigh = 0;
    asm volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    osAvx = (xcrLow & 0x6u) == 0x6u;  // the OS saves XMM and YMM state
  }
  if (osAvx && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) f.avx2 = (ebx >> 5) & 1u;
  return f;
}

bool Disabled(const char* list, std::string_view name) noexcept {
  std::string_view rest(list);
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of(", ");
    std::string_view word = rest.substr(0, end);
    if (word.size() == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < word.size(); ++i)
        same = same && std::tolower(static_cast<unsigned char>(word[i])) == name[i];
      if (same) return true;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

FastPaths ApplyDisableList(FastPaths offered, const char* disableList) noexcept {
  if (disableList == nullptr) return offered;
  bool allOff = Disabled(disableList, "sse2") || Disabled(disableList, "mmx") || Disabled(disableList, "simd") ||
                Disabled(disableList, "all");
  if (allOff) return FastPaths{};
  if (Disabled(disableList, "avx2")) offered.avx2 = false;
  return offered;
}

const FastPaths& EnabledFastPaths() noexcept {
  static const FastPaths paths = [] {
    Features f = Identify();
    FastPaths offered{f.sse2, f.sse2 && f.avx2};
    return ApplyDisableList(offered, std::getenv("RASTIL_DISABLE"));
  }();
  return paths;
}

int IsMmxAvailable() noexcept {
  // The switch is read once; the processor is asked on every call (leaf 1
  // only: under a hypervisor every identification traps).
  if (!EnabledFastPaths().sse2 || !CanIdentify()) return 0;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return (edx >> 23) & 1u;
}

}  // namespace rastil
