// Where the standard output of the libraries mfp loads goes. The colour
// library prints its dot-count report to its process's standard output at
// the end of every halftone page; in the print monitor's process (the
// spooler service) that is the service's log. When mfp itself hosts the
// library (mfp raster, mfp copy-test), the report goes to the machine's
// log MFP_ROOT/mfp.log in the same way, unless --verbose asks for it on
// the terminal.
#pragma once

#include <filesystem>

namespace mfp::cli {

std::filesystem::path LibraryLog();

// While one lives, standard output (the descriptor the libraries write
// to) is the log, appended to; mfp's own lines go out after it ends, which
// also ends the report's last line. With `verbose`, or when the log cannot
// be opened, the report stays on standard output.
class LibraryOutputToLog {
 public:
  explicit LibraryOutputToLog(bool verbose);
  ~LibraryOutputToLog();
  LibraryOutputToLog(const LibraryOutputToLog&) = delete;
  LibraryOutputToLog& operator=(const LibraryOutputToLog&) = delete;

 private:
  int saved_ = -1;  // the standard output mfp was given
};

}  // namespace mfp::cli
