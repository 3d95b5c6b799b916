// The shared library itself: every export is defined in rastil_core, which
// is linked whole. This file keeps the header's prototypes and the
// definitions in step at build time.
#include "imaging/rastil.h"

static_assert(sizeof(ImageOpResult) == 1, "results are returned as one byte");
