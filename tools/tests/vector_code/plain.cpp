/*
 * Adds 1 to SharedSum: {1, 2} gives 3 + 6 + 1 = 10.
 */
#include "tools/tests/vector_code/shared_sum.h"

int PlainSum(const int* values, int count) { return SharedSum(values, count) + 1; }
