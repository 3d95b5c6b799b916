#include "monitor/status_link.h"

#include <string>
#include <vector>

#include "monitor/device_link.h"
#include "monitor/port_state.h"
#include "monitor/print_job.h"
#include "monitor/vemomon.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/user/user.h"
#include "setup/model_folder.h"
#include "status/status.h"

namespace mfp::monitor {
namespace {

constexpr char16_t kStatusTitle[] = u"Print Status";
constexpr char16_t kCopierDocument[] = u"HDCopierDoc";

void NoteStatus(const std::string& what) { platform::NoteInTranscript(u"VemoMon", std::u16string(what.begin(), what.end())); }

// The job's document name and pages printed; "None" and 0 when the spooler
// cannot tell.
void ReadJob(std::u16string* document, DWORD* pagesPrinted) {
  auto& g = Job();
  *document = u"None";
  *pagesPrinted = 0;
  if (!g.jobPrinter) return;
  DWORD needed = 0;
  GetJobW(g.jobPrinter, g.spoolJobId, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W)) return;
  std::vector<std::uint64_t> buffer((needed + 7) / 8);
  if (!GetJobW(g.jobPrinter, g.spoolJobId, 1, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed)) return;
  const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  if (info->pDocument) *document = info->pDocument;
  *pagesPrinted = info->PagesPrinted;
}

bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kStatusSendTimeout, &result) != 0;
}

bool SendText(HWND window, ULONG_PTR kind, const std::u16string& text) {
  std::u16string copy = text;
  COPYDATASTRUCT data{};
  data.dwData = kind;
  data.cbData = static_cast<DWORD>(copy.size() * sizeof(char16_t));
  data.lpData = copy.data();
  return Send(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// Starts the model folder's status window program; its window, or null.
HWND StartStatusWindow() {
  auto& g = Job();
  const std::string path = setup::ModelFolder() + "\\" + status::kStatusWindowFile;
  std::u16string program(path.begin(), path.end());
  std::u16string commandLine = u"\"" + program + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWDEFAULT;
  PROCESS_INFORMATION process{};
  g.statusWindowStarted =
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                     HIGH_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process) != 0;
  if (!g.statusWindowStarted) {
    // Without the program the job prints without a window; a program that
    // is there and cannot start is worth a line.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      NoteStatus("the status window program " + path + " could not be started (error " + std::to_string(error) + ")");
    return HWND{};
  }
  CloseHandle(process.hThread);
  g.statusProcess = process.hProcess;
  // The program's window, once it takes input; a window of that title
  // owned by any other process is not the job's. The looks end by the
  // clock, whatever each of them took.
  WaitForInputIdle(process.hProcess, kStatusWindowPoll * kStatusWindowPolls);
  const ULONGLONG end = GetTickCount64() + kStatusWindowPoll * kStatusWindowPolls;
  for (;;) {
    if (HWND window = FindWindowW(nullptr, kStatusTitle)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == process.dwProcessId) return window;
    }
    if (GetTickCount64() >= end) break;
    Sleep(kStatusWindowPoll);
  }
  NoteStatus("the status window program did not show its window");
  return HWND{};
}

}  // namespace

HWND ConnectStatusWindow(const journal::JobHeader& header) {
  auto& g = Job();
  g.statusWindow = HWND{};
  // The copier's own documents are read before any window is looked for,
  // so that one never asks for the device the copier holds.
  std::u16string document;
  DWORD pagesPrinted = 0;
  ReadJob(&document, &pagesPrinted);
  if (StartsWithNoCase(document, kCopierDocument)) {
    Link().deviceHeld = 1;
    return HWND{};
  }
  DWORD totalPages = header.pageCount;
  HWND window = FindWindowW(nullptr, kStatusTitle);
  if (window) {
    // A window of an earlier job shows this one from its start.
    SetForegroundWindow(window);
    document.clear();
    totalPages = pagesPrinted = 0;
  } else {
    if (totalPages < pagesPrinted || (totalPages == 0 && pagesPrinted == 0)) return HWND{};
    window = StartStatusWindow();
    if (!window) return HWND{};
  }
  // A window that misses one of them cost the job its time-out once: the
  // job prints without it rather than wait again for each of the rest.
  if (!SendText(window, status::StatusDataPrinterName, g.jobPrinterName) ||
      !SendText(window, status::StatusDataPortName, g.jobPortName) ||
      !SendText(window, status::StatusDataDocumentName, document) ||
      !Send(window, kPrintStatusMessage, status::StatusCmdPrinterHandle, static_cast<LPARAM>(g.jobPrinter.value)) ||
      !Send(window, kPrintStatusMessage, status::StatusCmdJobId, static_cast<LPARAM>(g.spoolJobId)) ||
      !Send(window, kPrintStatusMessage, status::StatusCmdTotalPages, static_cast<LPARAM>(totalPages)) ||
      !Send(window, kPrintStatusMessage, status::StatusCmdPagesPrinted, static_cast<LPARAM>(pagesPrinted))) {
    NoteStatus("the status window did not answer; the job prints without it");
    return HWND{};
  }
  g.statusWindow = window;
  return window;
}

void NotifyStatusWindow(HWND window, std::uint32_t code, std::uint32_t value) {
  if (window) SendNotifyMessageW(window, kPrintStatusMessage, code, static_cast<LPARAM>(value));
}

void EndStatusWindow() {
  auto& g = Job();
  if (g.statusWindow) NotifyStatusWindow(g.statusWindow, kStatusJobEnd, 0);
  g.statusWindow = HWND{};
  if (g.statusProcess) {
    // Gone before the next job looks for a window by its title: a window of
    // a program that is ending is never taken for the next job's.
    if (TerminateProcess(g.statusProcess, 0)) WaitForSingleObject(g.statusProcess, kStatusSendTimeout);
    CloseHandle(g.statusProcess);
    g.statusProcess = HANDLE{};
  }
  g.statusWindowStarted = false;
}

}  // namespace mfp::monitor
