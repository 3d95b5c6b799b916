// The journal's renderer table: each call's writer for 1-up and poster
// pages and for N-up sheets, the same writer in the portrait and the
// landscape slot (it reads the job's orientation itself).
#include "journal/renderers.h"

namespace mfp::journal {

const Renderers& Win98Renderers() {
  static const Renderers renderers{
      {BitBltPoster, BitBltPoster, BitBltNUp, BitBltNUp, BitBltNUp, BitBltNUp},
      {OutputPoster, OutputPoster, OutputNUp, OutputNUp, OutputNUp, OutputNUp},
      {TextOneUp, TextOneUp, TextNUp, TextNUp, TextNUp, TextNUp},
      {DibPoster, DibPoster, DibNUp, DibNUp, DibNUp, DibNUp},
      {StretchDibPoster, StretchDibPoster, StretchDibNUp, StretchDibNUp, StretchDibNUp, StretchDibNUp},
      DevStretchBltRenderer,
      DevStretchBltRenderer,
  };
  return renderers;
}

}  // namespace mfp::journal
