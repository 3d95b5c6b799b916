// An AVX2 file that reads the shared header without the baseline region:
// its copy of SharedSum is built for AVX2.
#include "tools/tests/vector_code/shared_sum.h"

int FastSum(const int* values, int count) { return SharedSum(values, count) + 2; }
