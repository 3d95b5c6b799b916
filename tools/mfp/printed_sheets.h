// The end of a printing road on the plugged device: a job on a queue served
// by the print monitor is waited for, and each sheet the device printed is
// written as a PNG. Shared by mfp print (both flavours) and mfp print-spool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/control.h"
#include "journal/band_spool.h"
#include "platform/winspool.h"

namespace mfp::cli {

// The queue a print goes to when none is named: the first one served by a
// language monitor (the installed printer's), nullopt when there is none.
std::optional<std::string> MonitoredQueue();
// Whether the print monitor serves the queue, so that its jobs print on
// the device.
bool QueueHasMonitor(const std::string& printer);

// The paper of a job as the device shows its sheets: the sides in tenths of
// a millimetre (portrait), and whether the pages lie across the sheet
// (landscape pages, and the turned sub-pages of 2 and 6 to a sheet), so
// that the sheet is shown turned for them to read upright.
struct SheetPaper {
  int widthTenthMm = 2100;
  int lengthTenthMm = 2970;
  bool turned = false;
};
// The paper of a job's settings (by its paper code, else its band width
// and page length).
SheetPaper SheetPaperOf(const journal::JobSettings& settings);

// Tells the plugged device how to decode the coming job, a job of
// `planeCount` planes as the print monitor sends it for the cartridges in
// the device (one plane on the black or photo cartridge alone, three on the
// colour cartridge alone), and the paper it prints on. False with the
// reason when no device is plugged.
bool ReadyDevice(unsigned planeCount, const SheetPaper& paper, std::string* error);

// While held, a job this process ends is left waiting in its queue instead
// of waking the spooler service, so that a copy of it can be read before
// the print monitor prints and deletes it. Release (or the destructor)
// wakes the service for the queue.
class DespoolHold {
 public:
  DespoolHold();
  ~DespoolHold();
  DespoolHold(const DespoolHold&) = delete;
  DespoolHold& operator=(const DespoolHold&) = delete;
  void Release(const std::string& printer);

 private:
  bool held_ = true;
};

struct PrintedSheets {
  bool ended = false;               // the job left the queue (or stays in error)
  bool failed = false;              // it left it in error
  std::vector<std::string> sheets;  // the PNG files written
  std::vector<std::string> boxes;   // the message boxes raised meanwhile, "caption: text"
};

// The number of message boxes so far, to pass to WaitForSheets.
std::size_t BoxesSoFar();
// A row of the machine's transcript on one line, "caption: text", its line
// breaks as blanks and escaped as names are (any process can raise a box).
std::string BoxLine(const platform::BoxRecord& row);

// Waits (on the real clock, at most `seconds`) until job `jobId` of
// `printer` has left the queue, showing the monitor's progress on a
// terminal, then writes each sheet the device printed for its last job as
// DIR/STEM-sheetN.png: the whole sheet at `dpi` dots per inch, the job
// printed at `jobDpi`.
PrintedSheets WaitForSheets(const std::string& printer, DWORD jobId, std::size_t boxesBefore,
                            const std::filesystem::path& dir, const std::string& stem, int dpi, unsigned jobDpi,
                            int seconds = 600);

// Prints what WaitForSheets found ("box ..." and "sheet N  FILE" lines);
// 0, or 1 with the reason on standard error for a job that did not end,
// failed or printed no sheet. `command` names the command in messages.
int ReportSheets(const PrintedSheets& printed, const char* command);

}  // namespace mfp::cli
