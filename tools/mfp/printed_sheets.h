// The end of a printing road on the plugged device: a job on a queue served
// by the print monitor is waited for by its id, its outcome is read from the
// spooler, and each sheet the device printed for it is written as a PNG.
// Shared by the printing commands (print, print-spool, print-dc, copy-test,
// scan-to printer, copy), which exit 0 only when every page of their job
// printed and otherwise 1 with one line naming the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"

namespace mfp::cli {

// The queue a print goes to when none is named: the first one served by a
// language monitor (the installed printer's), nullopt when there is none.
std::optional<std::string> MonitoredQueue();
// Whether the print monitor serves the queue, so that its jobs print on
// the device.
bool QueueHasMonitor(const std::string& printer);
// Whether the machine has the queue; when not, a line for standard error
// that names it and lists the queues there are (as `lp -d` refuses one).
bool QueueExists(const std::string& printer, std::string* refusal);

// Makes the folder a command writes its files into (and the folders above
// it), before anything is printed; false with a line naming the folder and
// the reason when it cannot be made or is not a folder.
bool MakeOutFolder(const std::filesystem::path& dir, std::string* error);

// The paper of a job as the device shows its sheets: the sides in tenths of
// a millimetre (portrait), and whether the pages lie across the sheet
// (landscape pages, and the turned sub-pages of 2 and 6 to a sheet), so
// that the sheet is shown turned for them to read upright.
struct SheetPaper {
  int widthTenthMm = 2100;
  int lengthTenthMm = 2970;
  bool turned = false;
  // The print mode the job prints in (300, 600 or 1200 dpi), named to the
  // device with the paper; 0: the device tells it from the job itself.
  int resolution = 0;
};
// The paper of a job's settings (by its paper code, else its band width
// and page length), and the print mode of its resolution.
SheetPaper SheetPaperOf(const journal::JobSettings& settings);
// The paper of a queue's default device mode, as a program that prints
// with the printer's own settings prints on (A4 when the queue does not
// tell).
SheetPaper SheetPaperOfQueue(const std::string& queue);

// A command to the plugged device (the kernel host's text commands); false
// with a line for the user when it fails ("no printer is plugged in: run
// `mfp device plug`").
bool DeviceControl(const std::string& command, std::string* text, std::string* error);

// Tells the plugged device how to decode a job, one of `planeCount` planes
// as the print monitor sends it for the cartridges in the device (one plane
// on the black or photo cartridge alone, three on the colour cartridge
// alone), and the paper it prints on. For the spooled jobs of the command's
// run (the default) the port tells the device just before each of them, so
// that other commands' jobs printed between do not change them; `now` tells
// it at once, for a job that this process sends to the device itself.
// False with the reason when no device is plugged.
enum class ReadyFor { kRunsJobs, kNow };
bool ReadyDevice(unsigned planeCount, const SheetPaper& paper, std::string* error, ReadyFor when = ReadyFor::kRunsJobs);

// While held, the jobs this process writes wait in their queue, held back
// from the port (platform::HoldJobsStartedHere), so that a copy of them can
// be read before the print monitor prints and deletes them. Release lets
// them go and wakes the spooler service for the queue; without it they
// stay held, and leave their queue when the command's run ends.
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

// The number of the transcript's newest row, to pass to the waits below:
// the boxes after it are the job's.
std::int64_t BoxesSoFar();

// What became of a job.
struct PrintedSheets {
  bool ended = false;    // the job printed, failed or was cancelled within the wait
  bool printed = false;  // every page of it printed
  std::string reason;    // why not: the box that stopped it, or the monitor's message
  std::vector<std::string> sheets;  // the PNG files written
  std::vector<std::string> boxes;   // the message boxes raised meanwhile, "caption: text"
};

// A row of the machine's transcript on one line, "caption: text", its line
// breaks as blanks and escaped as names are (any process can raise a box).
std::string BoxLine(const platform::BoxRecord& row);

// Waits (on the real clock, until `seconds` passed without a page printed)
// until job `jobId` of `printer` has printed, failed or was cancelled,
// showing the monitor's progress on a terminal and telling what the job
// waits for (WaitNotices); a spooler service that ends under the job ends
// the wait at once. When it printed, each sheet the device printed for it
// is written as DIR/STEM-sheetN.png: the whole sheet at `dpi` dots per
// inch, the job printed at `jobDpi`. A job that did not print leaves no
// sheet.
PrintedSheets WaitForSheets(const std::string& printer, DWORD jobId, std::int64_t boxesAfter,
                            const std::filesystem::path& dir, const std::string& stem, int dpi, unsigned jobDpi,
                            int seconds = 600);

// The sheets of the device's jobs that began between two times of the
// platform clock, written as DIR/STEM-sheetN.png (sheets numbered across
// the jobs); false with the reason when the device cannot be asked.
bool WriteSheetsPrintedBetween(std::uint64_t from, std::uint64_t to, const std::filesystem::path& dir,
                               const std::string& stem, int dpi, unsigned jobDpi, std::vector<std::string>* sheets,
                               std::string* error);

// Whether a transcript row is this command's: shown by a program of its run
// (platform::CurrentRun), or while `job` printed; without a run and a job,
// every row is.
bool OwnRow(const platform::BoxRecord& row, DWORD job = 0);
// This command's boxes after row `after` (OwnRow) as "caption: text" lines;
// the text of the one that stopped the job (an error box, or a question
// answered Cancel) and of the last box, if any.
std::vector<std::string> BoxLines(std::int64_t after, std::string* stopped = nullptr, std::string* last = nullptr,
                                  DWORD job = 0);

// Prints what WaitForSheets found ("box ..." and "sheet N  FILE" lines);
// 0 when the job printed every page, else 1 with one line on standard error
// that names the reason. `command` names the command in messages.
int ReportSheets(const PrintedSheets& printed, const char* command, DWORD jobId);

}  // namespace mfp::cli
