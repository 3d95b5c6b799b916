// mfp scan-to file|printer|app|ocr and mfp copy: a scan as a user makes it
// with the MFP application. The settings interface's script holds the jobs
// (one per page, each to the chosen destination) and the destination's
// entry, the answers to the prompts are queued for the dialogs to come, and
// TamraMFP.exe runs from the data-source folder until the interface's close
// ends it; the boxes it showed and what reached the destination are
// reported: the files written, the sheets the device printed, the
// temporary files a program was given, the recognised text.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/scanner_store.h"
#include "platform/commdlg/commdlg.h"
#include "platform/kernel/shown_name.h"
#include "platform/kernel/process_identity.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "platform/spooler/winspool.h"
#include "platform/wdm/remote.h"
#include "tools/mfp/command_run.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/device_page.h"
#include "tools/mfp/machine_path.h"
#include "tools/mfp/output_file.h"
#include "tools/mfp/print98.h"
#include "tools/mfp/printed_sheets.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScanToUsage =
    "usage: mfp scan-to file PATH | printer [QUEUE] | app PROGRAM | ocr [TEXT]  [options]\n"
    "       mfp copy [options]\n"
    "  file PATH      each page saved to PATH (the extension picks the format: .bmp, .tif, .tga, .pcx,\n"
    "                 .png, .gif, .jpg); pages after the first get -2, -3, ... before the extension\n"
    "  printer QUEUE  each page printed on QUEUE, chosen in the print setup dialog (default: the queue\n"
    "                 of the print monitor); on the monitor's queue the sheets are written to --out\n"
    "  app PROGRAM    each page handed to PROGRAM, a program of the machine, in a temporary file\n"
    "  ocr [TEXT]     each page recognised by the OCR program: into TEXT (.txt or .rtf;\n"
    "                 -2, -3, ... for later pages), or, without TEXT, into a temporary text file that\n"
    "                 the viewer opens\n"
    "  copy           scan-to printer on the print monitor's queue: the copy's sheets go to --out\n"
    "PATH, TEXT and PROGRAM are Windows paths of the machine (C:\\scan.png) or host paths: one under\n"
    "the machine root is its Windows path (C:\\ is $MFP_ROOT/c); the file of another one is written in\n"
    "the machine's temporary folder and copied out.\n";
constexpr const char* kCopyUsage =
    "usage: mfp copy [options]\n"
    "  scan-to printer on the print monitor's queue: the copy's sheets go to --out\n";
constexpr const char* kOptions =
    "options:\n"
    "  --dpi N                 scan resolution, 30 to 19200 (default 100)\n"
    "  --mode color|gray|bw    pixel type (default color)\n"
    "  --frame L,T,R,B         the area scanned, in inches (default: the whole bed)\n"
    "  --pages N               pages, 1 to 18 (default 1)\n"
    "  --original IMAGE        a BMP, PNG or JPEG laid on the bed, a pixel per optical pixel of the scanner\n"
    "                          (default: the built-in test page)\n"
    "  --out DIR               folder of the printed sheets (default .)\n";

constexpr const char* kSettingsKey = "Software\\Kestrom\\TamraScan-MFP770\\V1.03";
constexpr const char* kOcrAppPath = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\sprint.exe";
constexpr const char* kViewer = "C:\\Program Files\\Viewer\\Viewer.exe";
// The most of a recognised text that is shown.
constexpr std::size_t kTextLimit = 16u << 20;
// The destination ids the interface gives programs (32 and up).
constexpr int kProgramDestination = 40;
constexpr int kOcrDestination = 41;

// The command's name in messages: scan-to, or copy.
const char* g_command = "scan-to";

int ScanToUsage(FILE* to = stderr) {
  std::fputs(std::strcmp(g_command, "copy") == 0 ? kCopyUsage : kScanToUsage, to);
  std::fputs(kOptions, to);
  return to == stderr ? 2 : 0;
}

int ScanToFail(const std::string& why) { return CommandFailed(g_command, why); }

// A bad command line: the problem, then the usage.
int ScanToUsage(const std::string& problem) {
  std::fprintf(stderr, "mfp %s: %s\n", g_command, problem.c_str());
  return ScanToUsage();
}

enum class Kind { File, Printer, App, Ocr };

struct Request {
  Kind kind = Kind::File;
  std::string target;   // the file, queue, program or text file, as given
  std::string windows;  // the program, or the file the machine's program saves (this run's temporary)
  // Where a saved file goes at the end (page 1; later pages get -2, ...):
  // the host file, and the Windows path when it is one of the machine's.
  std::optional<fs::path> finalHost;
  std::optional<std::string> finalWindows;
  std::string dpi = "100", mode = "color", frame, original;  // no frame: the whole bed
  int pages = 1;
  fs::path out = ".";
};

std::string PageTarget(const std::string& path, int page) {
  if (page == 1) return path;
  const std::size_t dot = path.rfind('.'), slash = path.find_last_of("\\/");
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string n = "-" + std::to_string(page);
  return hasExtension ? path.substr(0, dot) + n + path.substr(dot) : path + n;
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::optional<std::string> ReadUserValue(const char* key, const char* name, HKEY root = HKEY_CURRENT_USER) {
  HKEY k{};
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  char value[MAX_PATH] = {};
  DWORD size = sizeof value - 1;
  const LONG e = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS) return std::nullopt;
  return std::string(value);
}

std::string TempFolder() {
  char temp[MAX_PATH] = {};
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  return n && n < MAX_PATH ? std::string(temp, n) : std::string();
}

// The files of a Windows folder whose names start with `prefix`.
std::set<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::set<std::string> names;
  const auto host = platform::HostPath(folder);
  std::error_code ec;
  if (!host) return names;
  for (const auto& entry : fs::directory_iterator(*host, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.insert(name);
  }
  return names;
}

// The application prints with the queue's default settings: 300 dots per
// inch.
constexpr unsigned kJobDpi = 300;

// The save dialog's file type for the name's extension, empty when the
// image's pixel type offers none (the dialog then adds its first type's).
std::string TypeOfName(Kind kind, const std::string& mode, const std::string& name) {
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kind == Kind::Ocr) return ext == "rtf" ? "RTF Files (*.rtf)" : "Text Files (*.txt)";
  struct Type {
    const char *ext, *text;
  };
  static constexpr Type kTypes[] = {{"bmp", "Bitmap files (*.bmp)"}, {"tif", "Tiff files (*.tif)"},
                                    {"tga", "TGA files (*.tga)"},    {"pcx", "Pcx files (*.pcx)"},
                                    {"png", "Png files (*.png)"},    {"gif", "Gif files (*.gif)"},
                                    {"jpg", "Jpeg files (*.jpg)"}};
  for (const Type& t : kTypes) {
    if (ext != t.ext) continue;
    if ((ext == "gif" && mode == "color") || (ext == "jpg" && mode == "bw")) return {};
    return t.text;
  }
  return {};
}

// The files the prompts were answered with (this run's temporaries), each
// moved whole to the file the user named, and for OCR their text; 0 when
// every page's file was written, else 1 with the reason: the box that
// stopped it, if any.
int ReportFiles(const Request& r, const std::string& stopped) {
  for (int page = 1; page <= r.pages; ++page) {
    const std::string saved = PageTarget(r.windows, page);
    const fs::path final = PageTarget(r.finalHost->string(), page);
    const std::string shown = platform::ShownName(r.finalWindows ? PageTarget(*r.finalWindows, page) : final.string());
    const auto host = platform::HostPath(saved);
    std::error_code ec;
    if (!host || !fs::is_regular_file(*host, ec) || fs::file_size(*host, ec) == 0) {
      return ScanToFail(shown + " was not written: " +
                        (stopped.empty() ? "TamraMFP.exe saved no file" : "TamraMFP.exe showed \"" + stopped + "\""));
    }
    const auto bytes = static_cast<std::uintmax_t>(fs::file_size(*host, ec));
    std::string text, error;
    if (r.kind == Kind::Ocr &&
        platform::ReadWholeHostFile(*host, kTextLimit, &text, &error) != platform::FileRead::kRead) {
      return ScanToFail(error);
    }
    // A file of the machine stays its owner's alone, as the machine's are.
    if (!CopyToOutputFile(*host, final, &error, r.finalWindows ? platform::kPrivateFileMode : 0666)) {
      return ScanToFail(error);
    }
    if (r.finalWindows) {
      std::printf("%s: %ju bytes (%s)\n", shown.c_str(), bytes, platform::ShownName(final.string()).c_str());
    } else {
      std::printf("%s: %ju bytes\n", shown.c_str(), bytes);
    }
    std::fputs(text.c_str(), stdout);
  }
  return 0;
}

// The temporary files the program made for the pages (those of `prefix`
// that were not there before), with their text; 0 when every page has one
// and no box stopped the delivery.
int ReportNewFiles(const Request& r, const std::string& temp, const char* prefix, const std::set<std::string>& before,
                   bool showText, const std::string& stopped) {
  int made = 0;
  for (const std::string& name : FilesStartingWith(temp, prefix)) {
    if (before.count(name)) continue;
    if (showText) {
      std::string text, error;
      const auto host = platform::HostPath(temp + name);
      if (!host || platform::ReadWholeHostFile(*host, kTextLimit, &text, &error) != platform::FileRead::kRead) {
        return ScanToFail(error.empty() ? "cannot read " + platform::ShownName(temp + name) : error);
      }
      std::printf("%s: %s", platform::ShownName(temp + name).c_str(), text.c_str());
    } else {
      std::printf("%s handed %s\n", platform::ShownName(r.windows).c_str(), platform::ShownName(temp + name).c_str());
    }
    ++made;
  }
  if (!stopped.empty()) return ScanToFail("TamraMFP.exe showed \"" + stopped + "\"");
  if (made != r.pages) {
    return ScanToFail("TamraMFP.exe delivered " + std::to_string(made) + " of " + std::to_string(r.pages) + " pages");
  }
  return 0;
}

// Whether a transcript row is this run's (its programs showed it) or was
// shown while one of its jobs printed.
bool OfRunOrJobs(const platform::BoxRecord& row, const std::vector<DWORD>& jobs) {
  if (!row.run.empty() && row.run == platform::CurrentRunText()) return true;
  return row.job != 0 && std::find(jobs.begin(), jobs.end(), row.job) != jobs.end();
}

// Waits for every job the program queued (each image is a document of its
// own) and writes the sheets of each page's job; 0 when every page printed.
int ReportSheets(const Request& r, const std::string& queue, std::int64_t boxesBefore) {
  std::vector<DWORD> jobs;
  for (const auto& job : platform::JobsOfCurrentRun()) jobs.push_back(job.id);
  const std::int64_t shownBoxes = BoxesSoFar();
  std::string failure;
  int printed = 0;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const PrintedSheets sheets =
        WaitForSheets(queue, jobs[k], boxesBefore, r.out, "scan-page" + std::to_string(k + 1), 100, kJobDpi);
    for (const auto& sheet : sheets.sheets) std::printf("sheet %s\n", platform::ShownName(sheet).c_str());
    if (sheets.printed) {
      ++printed;
    } else if (failure.empty()) {
      failure = "job " + std::to_string(jobs[k]) + " " + sheets.reason;
    }
  }
  for (const auto& row : platform::Transcript(shownBoxes)) {
    if (row.kind == platform::TranscriptKind::Box && OfRunOrJobs(row, jobs)) {
      std::printf("box: %s\n", BoxLine(row).c_str());
    }
  }
  if (!failure.empty()) return ScanToFail(failure);
  if (printed != r.pages) {
    return ScanToFail("TamraMFP.exe printed " + std::to_string(printed) + " of " + std::to_string(r.pages) + " pages");
  }
  return 0;
}

// The file a save prompt names, checked as the application's save dialog
// would take it, before anything is scanned: the folder must be there and
// take a new file, and the extension must be one of the types the image can
// be saved as. The program saves into this run's temporary of the same
// extension, which goes to the named file once it is whole. False with one
// line.
bool CheckSaveTarget(Request* r, const CommandRun& run, std::string* error) {
  const std::string shown = platform::ShownName(r->target);
  std::string given = r->target;
  if (!IsWindowsPath(given)) {
    if (auto windows = WindowsPathOfHost(fs::absolute(given))) given = *windows;
  }
  std::string extension;
  if (IsWindowsPath(given)) {
    r->finalWindows = given;
    const std::size_t slash = given.find_last_of("\\/");
    if (slash == std::string::npos || slash + 1 == given.size()) {
      *error = shown + " names no file of a folder (C:\\scan.png)";
      return false;
    }
    const std::string folder = given.substr(0, slash + 1);
    const auto host = platform::HostPath(folder);
    std::error_code ec;
    if (!host || !fs::is_directory(*host, ec)) {
      *error = "the folder " + platform::ShownName(folder) + " does not exist in the machine: make it first" +
               (host ? " (" + platform::ShownName(host->string()) + ")" : std::string());
      return false;
    }
    if (::access(host->c_str(), W_OK | X_OK) != 0) {
      *error = "the folder " + platform::ShownName(folder) + " does not take a new file: " + std::strerror(errno);
      return false;
    }
    r->finalHost = *host / given.substr(slash + 1);
    const std::size_t dot = given.rfind('.');
    if (dot != std::string::npos && dot > slash) extension = given.substr(dot);
  } else {
    if (!HostFolderTakes(given, error)) return false;
    r->finalHost = fs::absolute(given);
    extension = r->finalHost->extension().string();
  }
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (TypeOfName(r->kind, r->mode, "x" + extension).empty() ||
      (r->kind == Kind::Ocr && extension != ".txt" && extension != ".rtf")) {
    *error = shown + ": " +
             (r->kind == Kind::Ocr ? std::string("the recognised text is saved as .txt or .rtf")
                                   : "the application saves .bmp, .tif, .tga, .pcx, .png, .gif (not in colour) and "
                                     ".jpg (not in black and white)");
    return false;
  }
  r->windows = run.TemporaryName("page" + extension);
  return true;
}

// The program a scan is handed to: one of the machine, named by its
// Windows path or its host path under the root. False with one line.
bool CheckProgram(Request* r, std::string* error) {
  const std::string shown = platform::ShownName(r->target);
  if (IsWindowsPath(r->target)) {
    r->windows = r->target;
  } else if (auto windows = WindowsPathOfHost(r->target)) {
    r->windows = *windows;
  } else {
    *error = shown +
             " is not a program of the machine: give its Windows path (C:\\Program Files\\...) or its "
             "path under the machine root";
    return false;
  }
  const auto host = platform::HostPath(r->windows);
  std::error_code ec;
  if (!host || !fs::is_regular_file(*host, ec)) {
    *error = "no program " + platform::ShownName(r->windows) + " in the machine";
    return false;
  }
  return true;
}

int Run(Request& r) {
  // The names go into the interface's script, the dialogs and the scanner's
  // set-up as they stand.
  for (const std::string* value : {&r.target, &r.original}) {
    if (HoldsControls(*value)) return ScanToUsage(ControlsRefused(*value));
  }
  if (!MachineThere(g_command)) return 1;
  // Everything the programs get is this run's, and goes with it.
  CommandRun run;
  std::string error;
  if (!MakeOutFolder(r.out, &error)) return ScanToFail(error);
  if (r.kind == Kind::File || (r.kind == Kind::Ocr && !r.target.empty())) {
    if (!CheckSaveTarget(&r, run, &error)) return ScanToFail(error);
  } else if (r.kind == Kind::App && !CheckProgram(&r, &error)) {
    return ScanToFail(error);
  }

  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string program = std::string(windows) + "\\Twain_32\\Tam77_00\\TamraMFP.exe";
  const auto hostProgram = platform::HostPath(program);
  if (!hostProgram || !fs::exists(*hostProgram)) return ScanToFail("TamraMFP.exe is not installed (mfp setup)");

  // Where the images go: the destination id of each job and, for a
  // program, its entry as the settings interface writes it.
  int dest = 1;
  std::string entry;
  std::string queue = r.target;
  switch (r.kind) {
    case Kind::File: break;
    case Kind::Printer: {
      dest = 2;
      if (queue.empty()) {
        auto monitored = MonitoredQueue();
        if (!monitored) return ScanToFail("no queue of the print monitor (mfp setup)");
        queue = *monitored;
      } else if (!QueueExists(queue, &error)) {
        return ScanToFail(error);
      }
      break;
    }
    case Kind::App:
      dest = kProgramDestination;
      entry = "dest " + std::to_string(dest) + " " + r.windows + " FALSE\n";
      break;
    case Kind::Ocr: {
      const auto ocr = ReadUserValue(kOcrAppPath, nullptr, HKEY_LOCAL_MACHINE);
      if (!ocr) return ScanToFail("no OCR program is registered under App Paths (mfp setup)");
      dest = kOcrDestination;
      // Given a text file, the OCR program itself is the destination and
      // asks for it; otherwise the viewer opens a temporary text.
      entry = "dest " + std::to_string(dest) + " " + (r.target.empty() ? std::string(kViewer) : *ocr) + " TRUE\n";
      break;
    }
  }
  // A copy needs the printer before anything is scanned.
  const bool toDevice = r.kind == Kind::Printer && QueueHasMonitor(queue);
  // The print dialog keeps the queue's own settings, its paper among them.
  // The application prints every scan, grey and black-and-white ones too,
  // with the printer's colour planes: the device decodes the job with all
  // four.
  if (toDevice && !ReadyDevice(4, SheetPaperOfQueue(queue), &error)) {
    return ScanToFail(error);
  }

  // One scan of the machine at a time: a second waits for the first.
  std::optional<ScannerTurn> turn(std::in_place, g_command);
  if (!turn->held()) return ScanToFail("the scanner stayed in use by another scan for 10 minutes");
  if (!r.original.empty() && !PlaceOriginal(r.original, &error)) return ScanToFail(error);
  std::string frame = r.frame;
  if (frame.empty()) {
    device::ScannerSetup setup;
    if (!device::ReadScannerSetup(&setup, &error)) return ScanToFail(error);
    char bed[64];
    std::snprintf(bed, sizeof bed, "0,0,%g,%g", static_cast<double>(setup.config.bedWidth),
                  static_cast<double>(setup.config.bedHeight));
    frame = bed;
  }
  const std::string script = run.TemporaryName("script.txt");
  const auto hostScript = platform::HostPath(script);
  if (!hostScript) return ScanToFail("no temporary folder in the machine");
  platform::MakePrivateFolders(hostScript->parent_path());
  {
    std::ostringstream out;
    out << "announce\n" << entry;
    for (int page = 0; page < r.pages; ++page) {
      out << "job dpi=" << r.dpi << " kind=" << r.mode << " frame=" << frame << " dest=" << dest << "\n";
    }
    out << "scan\nwait 1\nwait 14 1000\n";
    std::error_code ec;
    if (!platform::WritePrivateFile(*hostScript, out.str(), platform::kPrivateFileMode, &ec)) {
      return ScanToFail("cannot write " + platform::ShownName(script) + ": " + ErrnoText(ec.value()));
    }
  }
  // The interface reads its script while the program runs (this run's:
  // through the environment the program inherits).
  const InterfaceSetting scriptSetting("Script", script);
  // The settings interface's window caption, as its installation leaves it,
  // so that the application finds the window to raise.
  if (!ReadUserValue(kSettingsKey, "UICaption")) {
    HKEY settings{};
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &settings, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExA(settings, "UICaption", 0, REG_SZ, reinterpret_cast<const BYTE*>("TamraUI"), 8);
      RegCloseKey(settings);
    }
  }
  // The user's answers, a prompt per page, for this run's program alone.
  using Verb = platform::DialogAction::Verb;
  for (int page = 1; page <= r.pages; ++page) {
    if (r.kind == Kind::File || (r.kind == Kind::Ocr && !r.target.empty())) {
      // The file type of the name's extension first, as a user picks it:
      // the dialog gives the name the chosen type's extension.
      if (const std::string type = TypeOfName(r.kind, r.mode, r.windows); !type.empty()) {
        platform::QueueRunDialogAction({u"Save As", Verb::Choose, MFP_FILEDLG_TYPE, U16(type), -1});
      }
      platform::QueueRunDialogAction({u"Save As", Verb::Type, MFP_FILEDLG_NAME, U16(PageTarget(r.windows, page)), -1});
      platform::QueueRunDialogAction({u"Save As", Verb::Press, IDOK, {}, -1});
    } else if (r.kind == Kind::Printer) {
      platform::QueueRunDialogAction({u"Print Setup", Verb::Choose, MFP_PRINTDLG_PRINTER, U16(queue), -1});
      platform::QueueRunDialogAction({u"Print Setup", Verb::Press, IDOK, {}, -1});
    }
  }

  // The program's own temporary files are told apart by what was there
  // before: no other scan of the machine runs meanwhile.
  const std::string temp = TempFolder();
  const auto images = FilesStartingWith(temp, "scanimage");
  const auto texts = FilesStartingWith(temp, "AnyPage");

  const std::int64_t boxesBefore = BoxesSoFar();
  std::string command = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return ScanToFail("TamraMFP.exe did not start");
  }
  std::fprintf(stderr, "scanning %d page(s) with TamraMFP.exe ...\n", r.pages);
  const bool ended = WaitForSingleObject(process.hProcess, 600000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::string stopped;
  for (const auto& row : platform::Transcript(boxesBefore)) {
    if (row.kind != platform::TranscriptKind::Box || row.run != platform::CurrentRunText()) continue;
    std::printf("box: %s\n", BoxLine(row).c_str());
    if ((row.flags & MB_ICONMASK) == MB_ICONERROR && stopped.empty()) stopped = platform::ShownLine(row.text);
  }
  if (!ended) return ScanToFail("TamraMFP.exe did not end within 10 minutes");
  if (stopped.empty() && exitCode >= 0xC0000000u) {
    char code[64];
    std::snprintf(code, sizeof code, "TamraMFP.exe ended abnormally (code 0x%08X)", static_cast<unsigned>(exitCode));
    stopped = code;
  }

  if (r.kind == Kind::Printer) turn.reset();  // the scanner is free while the sheets print
  switch (r.kind) {
    case Kind::File: return ReportFiles(r, stopped);
    case Kind::Ocr:
      return r.target.empty() ? ReportNewFiles(r, temp, "AnyPage", texts, true, stopped) : ReportFiles(r, stopped);
    case Kind::App: return ReportNewFiles(r, temp, "scanimage", images, false, stopped);
    case Kind::Printer:
      if (!toDevice) {
        run.KeepJobsQueued();
        std::printf("printed on %s (no print monitor serves it: its jobs stay queued)\n",
                    platform::ShownName(queue).c_str());
        return 0;
      }
      return ReportSheets(r, queue, boxesBefore);
  }
  return 1;
}

// Reads the options after the destination and the destination's word (a
// file, queue, program or text; `target`: whether one may come), before or
// after them; false with the problem.
bool ParseScanToOptions(const Args& args, std::size_t from, bool target, Request* r, std::string* problem) {
  auto whole = [](const std::string& v) {
    return !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
  };
  auto bad = [&](const char* what) {
    *problem = what;
    return false;
  };
  bool targetGiven = false;
  for (std::size_t i = from; i < args.size(); i += 2) {
    const std::string& key = args[i];
    if (args.IsOperand(i)) {
      if (!target || targetGiven) {
        *problem = "'" + platform::ShownName(key) + "' is not an option" +
                   (target ? " (one destination at a time)" : "");
        return false;
      }
      r->target = key;
      targetGiven = true;
      --i;  // no value follows
      continue;
    }
    if (key != "--dpi" && key != "--mode" && key != "--frame" && key != "--pages" && key != "--original" &&
        key != "--out") {
      *problem = UnknownOption(key);
      return false;
    }
    if (i + 1 >= args.size()) {
      *problem = key + " takes a value";
      return false;
    }
    const std::string& value = args[i + 1];
    if (key == "--dpi") {
      // The application scans at 30 dpi at the least (it takes less as
      // 30) and the scanner at 19200 at the most.
      if (!whole(value) || value.size() > 5 || std::stoi(value) < 30 || std::stoi(value) > 19200)
        return bad("--dpi takes 30 to 19200 dots per inch");
      r->dpi = value;
    } else if (key == "--mode") {
      if (value != "color" && value != "gray" && value != "bw") return bad("--mode takes color, gray or bw");
      r->mode = value;
    } else if (key == "--frame") {
      // Four numbers and nothing else: the value goes into the interface's
      // script line as it stands.
      float f[4];
      char end = 0;
      if (value.find_first_not_of("0123456789.,-") != std::string::npos ||
          std::sscanf(value.c_str(), "%f,%f,%f,%f%c", &f[0], &f[1], &f[2], &f[3], &end) != 4)
        return bad("--frame takes LEFT,TOP,RIGHT,BOTTOM in inches");
      if (f[0] < 0 || f[1] < 0 || f[2] <= f[0] || f[3] <= f[1])
        return bad("--frame takes LEFT,TOP,RIGHT,BOTTOM in inches, left of right and above bottom");
      r->frame = value;
    } else if (key == "--pages") {
      if (!whole(value) || std::stoi(value) < 1 || std::stoi(value) > 18) return bad("--pages takes 1 to 18");
      r->pages = std::stoi(value);
    } else if (key == "--original") {
      r->original = fs::absolute(value).string();
    } else {
      r->out = value;
    }
  }
  return true;
}

}  // namespace

int ScanTo(const Args& args) {
  if (args.size() == 1 && args.IsOption(0) && args[0] == "--help") return ScanToUsage(stdout);
  if (args.empty()) return ScanToUsage(std::string("no destination given (file, printer, app or ocr)"));
  Request r;
  const std::string& kind = args[0];
  if (args.IsOption(0)) return ScanToUsage(UnknownOption(kind));
  if (kind == "file" || kind == "app") {
    r.kind = kind == "file" ? Kind::File : Kind::App;
  } else if (kind == "printer" || kind == "ocr") {
    r.kind = kind == "printer" ? Kind::Printer : Kind::Ocr;
  } else {
    return ScanToUsage("unknown destination '" + platform::ShownName(kind) + "' (file, printer, app or ocr)");
  }
  std::string problem;
  if (!ParseScanToOptions(args, 1, true, &r, &problem)) return ScanToUsage(problem);
  if (r.target.empty() && (r.kind == Kind::File || r.kind == Kind::App)) {
    return ScanToUsage(kind + (kind == "file" ? " takes a PATH" : " takes a PROGRAM"));
  }
  return Run(r);
}

int Copy(const Args& args) {
  g_command = "copy";
  if (args.size() == 1 && args.IsOption(0) && args[0] == "--help") return ScanToUsage(stdout);
  Request r;
  r.kind = Kind::Printer;
  std::string problem;
  if (!ParseScanToOptions(args, 0, false, &r, &problem)) return ScanToUsage(problem);
  return Run(r);
}

}  // namespace mfp::cli
