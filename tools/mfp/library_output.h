// Where the standard output of the libraries mfp loads goes. The colour
// library prints its dot-count report to its process's standard output at
// the end of every halftone page; in the print monitor's process (the
// spooler service) that is the service's log. When mfp itself hosts the
// library (mfp raster, mfp copy-test), the report goes to the machine's
// log MFP_ROOT/mfp.log in the same way, unless --verbose asks for it on
// the terminal.
#pragma once

#include <filesystem>
#include <string>

namespace mfp::cli {

std::filesystem::path LibraryLog();
// Whether the log can take the report: false with one line when it cannot
// be opened, such as a symbolic link in its place (never followed). The
// commands ask it before they start.
bool LibraryLogOpens(std::string* error);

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
