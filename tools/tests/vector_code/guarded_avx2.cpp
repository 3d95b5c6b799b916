// An AVX2 file that reads the shared header inside the baseline region, as
// the kernels do.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include "tools/tests/vector_code/shared_sum.h"
MFP_BASELINE_CODE_END

int FastSum(const int* values, int count) { return SharedSum(values, count) + 2; }
