// The exchange between the default scan job and the protocol class's
// capability store: what the source pushes when it opens (the bed, the
// resolution limits, the job's values) and what it takes back from the
// negotiated capabilities before it is enabled.
#pragma once

#include <cstdint>

#include "outside/dravel/twain32.h"
#include "scanner/scan_job_record.h"

namespace mfp::scanner {

// The scanner as the find command reported it.
struct BedFacts {
  float width = 0;   // inches
  float height = 0;
  std::uint16_t opticalDpi = 0;
};

// The bed, the native and the limiting resolutions, then the job's values
// in the order the store takes them.
void PushJobToCaps(CTWAIN32& protocol, const ScanJobRecord& job, const BedFacts& bed);

// Into `job` what the application negotiated (or every value, when the
// store says the driver's settings count as set); `first` is the store's
// first record as it was when the pull began, the source of what a
// refused or unknown value leaves.
void PullCapsToJob(CTWAIN32& protocol, const ScanJobRecord& first, ScanJobRecord* job);

// The row size an image's information announces: 3 bytes a pixel for a
// packed transfer, else rows of whole 32-bit words.
std::uint32_t BytesPerLine(const TW_IMAGEINFO& info, bool packed);

}  // namespace mfp::scanner
