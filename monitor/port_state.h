// The state of the monitor's one job per process, shared by the port
// functions (a spooled job) and the copy functions (a copier's job): the
// job's port and printer names, its queue, its spooler job id, its engine,
// its status window and the monitor's translated texts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "monitor/print_job.h"
#include "platform/kernel/wintypes.h"
#include "status/translation_table.h"

namespace mfp::monitor {

using MonitorTexts = status::TranslationTableT<status::MonitorBuild>;

// The file the texts are loaded from: its path and its bytes (none when it
// is missing); not known when it could not be read whole.
struct TextsSource {
  std::u16string path;
  bool known = false;
  std::optional<std::string> bytes;
  bool operator==(const TextsSource&) const = default;
};

struct JobGlobals {
  std::u16string jobPortName;
  std::u16string jobPrinterName;
  HANDLE jobPrinter{};
  DWORD spoolJobId = 0;
  std::unique_ptr<PrintJob> currentJob;
  std::unique_ptr<MonitorTexts> translation;
  bool textsCurrent = false;  // loaded (or found unchanged) since the last job ended
  TextsSource textsSource;     // what they were loaded from
  bool lockLoaded = false;  // the job's reference on the device lock library
  bool copy = false;        // the job is a copier's (CopyStartDoc to CopyEndDoc)
  // The status window the job started (its process is ended with the job).
  bool statusWindowStarted = false;
  HANDLE statusProcess{};
  HWND statusWindow{};
};
JobGlobals& Job();

// The translated texts, loaded on first use until the job ends; the next
// use loads them anew (a user may have changed the language between jobs)
// unless their file is unchanged since.
MonitorTexts& Texts();
// The job has ended: the next use of the texts looks at their file again.
void ReleaseTexts();

}  // namespace mfp::monitor
