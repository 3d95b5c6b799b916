// Halftoning of ink planes into bit planes. Until the renderers exist every
// start is refused, so callers skip the step as they do for any refused
// combination.
#include "color/huetone.h"

MFP_EXPORT HalftonePageContext* WINAPI lxHalftoneStartPage(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                           std::int32_t, const void*) {
  return nullptr;
}

MFP_EXPORT BOOL WINAPI lxHalftoneConvert(HalftonePageContext*, const std::uint8_t*, std::uint8_t*, std::int32_t,
                                         std::int32_t, std::int32_t) {
  return 1;
}

MFP_EXPORT void WINAPI lxHalftoneEndPage(HalftonePageContext*) {}
