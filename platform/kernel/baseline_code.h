// A region of a file built with a wider instruction set (an *_avx2.cpp
// kernel) in which the code is built for the baseline processor, for the
// shared headers such a file reads: an inline helper or template they
// define and the file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. GCC and clang each have their own
// pragma for it.
//
//   #include "platform/kernel/baseline_code.h"
//   MFP_BASELINE_CODE_BEGIN
//   #include "imaging/common.h"
//   MFP_BASELINE_CODE_END
//   #include <immintrin.h>
#pragma once

#if defined(__clang__)
#define MFP_BASELINE_CODE_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"no-avx\"))), apply_to = function)")
#define MFP_BASELINE_CODE_END _Pragma("clang attribute pop")
#else
#define MFP_BASELINE_CODE_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"no-avx\")")
#define MFP_BASELINE_CODE_END _Pragma("GCC pop_options")
#endif
