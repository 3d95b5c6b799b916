// The Windows 98 journal's record writers, one per drawing call and page
// layout; each reads the job's orientation itself (Win98Renderers() binds
// the same writer to the portrait and the landscape slot). `layout` is 1
// for the 1-up and poster writers, 2, 4 or 6 for the N-up ones.
#pragma once

#include "journal/win98_journal.h"

namespace mfp::journal {

// Images (records 76, 80, 81).
DWORD BitBltPoster(Win98Job& job, const BitBltCall& call, unsigned layout);
DWORD BitBltNUp(Win98Job& job, const BitBltCall& call, unsigned layout);
DWORD DibPoster(Win98Job& job, const DibCall& call, unsigned layout);
DWORD DibNUp(Win98Job& job, const DibCall& call, unsigned layout);
DWORD StretchDibPoster(Win98Job& job, const StretchDibCall& call, unsigned layout);
DWORD StretchDibNUp(Win98Job& job, const StretchDibCall& call, unsigned layout);
DWORD DevStretchBltRenderer(Win98Job& job, const DevStretchBltCall& call, unsigned layout);

// Output: polylines, scan lines and poly-scan-lines (records 4 and 5).
DWORD OutputPoster(Win98Job& job, const OutputCall& call, unsigned layout);
DWORD OutputNUp(Win98Job& job, const OutputCall& call, unsigned layout);

// Text (record 84).
DWORD TextOneUp(Win98Job& job, const TextCall& call, unsigned layout);
DWORD TextNUp(Win98Job& job, const TextCall& call, unsigned layout);

}  // namespace mfp::journal
