// Sample records and band spool jobs built with the journal's own writer:
// one valid payload of every record type and shape the two journals write,
// and whole streams made of them. Used by the tests and as the seed streams
// of the reader's fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "platform/kernel/wintypes.h"

namespace mfp::journal::testing {

using Bytes = std::vector<std::uint8_t>;

// A4 portrait at `resolution`, margins of 5 mm, printer "MFP Printer".
JobSettings SampleSettings(std::uint16_t resolution = 300);

struct SamplePayload {
  std::string name;
  std::uint16_t type;
  Bytes data;
};
std::vector<SamplePayload> SamplePayloads();

// A pen polyline record of `segments` (x1, y1, x2, y2 each).
Bytes PolylinePayload(const std::vector<std::array<std::int32_t, 4>>& segments);

// A stream with the header of `settings` and one page per entry, each page
// cut into bands of the settings and holding the given records in band 0.
Bytes StreamOf(const JobSettings& settings, const std::vector<std::vector<SamplePayload>>& pages);

// A few complete, valid streams (no page, an empty page, every record type,
// several pages in landscape).
std::vector<Bytes> SampleStreams();

// The ids of the jobs queued for `printer` in the machine's spooler, oldest
// first.
std::vector<DWORD> QueuedJobs(const char* printer);
// The band spool job that a finished spool job holds. False with the reason
// when it is not there or not a complete job.
bool ReadSpooledJob(DWORD jobId, SpoolJobData* out, std::string* problem);

}  // namespace mfp::journal::testing
