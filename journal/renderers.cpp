// The renderers that turn the drawing calls into band records. None is
// bound yet: the drawing exports accept every call and record nothing.
#include "journal/win98_journal.h"

namespace mfp::journal {

const Renderers& Win98Renderers() {
  static const Renderers renderers{};
  return renderers;
}

}  // namespace mfp::journal
