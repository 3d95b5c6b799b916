// The copier: stands in for the copier program that scans a page and hands
// it to the print monitor's copy functions. It loads the installed monitor
// (Vemomona.dll of the system folder) into its own process, binds
// CopyStartDoc, CopyWriteOneBand, CopyCancelJob and CopyEndDoc by name and
// feeds the page as 24-bit bands, as the scanner would deliver them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfp::outside {

struct CopyRequest {
  std::string printer;  // the queue (at most 31 characters)
  std::string port;     // its port (at most 7 characters)
  int width = 0;        // the page in pixels at `resolution`
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 8-bit RGB rows, top down, no padding
  int resolution = 300;
  int bandHeight = 64;
  int planes = 4;
  int paperSize = 9;  // A4
  // The sheet of `paperSize` in tenths of a millimetre. The page lies on it
  // from the printable area's top left corner: the monitor's copy margins
  // are counted from the sheet's edges, not from the image's.
  int sheetWidthTenthMm = 2100;
  int sheetLengthTenthMm = 2970;
  int copies = 1;
  // Cancels the copy after this many bands were handed over (-1: never).
  int cancelAfter = -1;
};

struct CopyOutcome {
  unsigned long jobId = 0;  // the stand-in job's id
  int bands = 0;            // of the page
  int bandsPrinted = 0;     // bands the monitor took
  bool cancelled = false;
  std::string error;  // why the copy did not start or stopped
};

// Runs the copy; false with the outcome's error when the monitor cannot be
// loaded or the copy cannot start. A band the monitor refuses ends the copy
// (the outcome says which); the copy is always ended.
bool RunCopy(const CopyRequest& request, CopyOutcome* outcome);

}  // namespace mfp::outside
