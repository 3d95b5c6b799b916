// The job context of a document: the FCJobContext the command processor
// reads, filled from the job's settings and the queue's printer data when
// the JobHeader is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "journal/band_spool.h"
#include "printcmd/vemodpp.h"

namespace mfp::monitor {

// A REG_DWORD printer data value of the job's queue, or nullopt when absent.
using PrinterDword = std::function<std::optional<std::uint32_t>(const char16_t* name)>;

struct DocumentStart {
  std::uint16_t resolution = 0;  // effective: 300, 600 or 1200
  std::uint8_t colourMode = 0;   // 0 black, 1 CMY, 2 CMYK, 3 six inks
};

// Fills `context` (its page state, I/O mode and handles untouched) and moves
// the margins of `settings` as the band output clips them. False, with the
// reason, for a resolution other than 300, 600 and 1200 dpi or a page side
// of 0; nothing is changed then.
bool FillJobContext(journal::JobSettings& settings, const PrinterDword& data, vemodpp::FCJobContext& context,
                    DocumentStart* start, std::string* problem);

}  // namespace mfp::monitor
