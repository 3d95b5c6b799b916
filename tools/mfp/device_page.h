// A page the plugged device printed, as a PNG file written by this process:
// the kernel host hands the page back as an open file and writes nothing
// itself, so the file is made with the rights (and the umask) of whoever
// asked for it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace mfp::cli {

// Page `page` of printed job `job` (both from 1; job 0 is the last) at
// `dpi` dots per inch, the job printed at `jobDpi`, written to `file`.
// 0 with "page written to FILE" in *text; else the reason in *text and 1
// (no such page, or the file cannot be written), 2 (a request the host does
// not take) or -1 (no kernel host).
int SaveDevicePage(std::size_t job, std::size_t page, const std::filesystem::path& file, int dpi, int jobDpi,
                   std::string* text);

}  // namespace mfp::cli
