// mfp maintain: the maintenance functions of the installed print monitor,
// called as the maintenance dialogs call them (the monitor DLL loaded into
// this process), with what the device answered.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "monitor/device_protocol.h"
#include "monitor/maintenance.h"
#include "monitor/vemomon.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/wdm/remote.h"
#include "tools/mfp/command_run.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/device_page.h"
#include "tools/mfp/library_load.h"
#include "tools/mfp/printed_sheets.h"
#include "tools/mfp/wait_notices.h"

namespace mfp::cli {
namespace {

// Carries out one maintenance action on a printer queue by calling the functions the installed
// monitor DLL exports. Maintain first judges the command line on its own, then finds the queue and
// its port, and only then loads the DLL, which stays loaded until the action ends. Dialog actions
// are handed on to MaintenanceDialog together with the DLL's handle; the others are called here
// through pointers looked up by name. A page action is judged by how the ink dot counters moved
// across the call, not by the call's answer. The exit code is 2 for a bad command line, 1 for a
// failure and 0 otherwise.
constexpr const char* kMaintainUsage =
    "usage: mfp maintain ACTION [--printer NAME] [OPTIONS]\n"
    "The print monitor's maintenance functions, on the plugged device (mfp device plug):\n"
    "  clean [--out DIR]        prints the head cleaning page and charges its dots\n"
    "  align-page [--out DIR]   prints the alignment page for the cartridges in the device and charges its\n"
    "                           dots; --out writes the sheet the device printed as DIR/ACTION-sheet1.png\n"
    "  dot-counts     the ink dot counters (the device's on the K880, the queue's otherwise)\n"
    "  cartridge-ids  the cartridge types in the two slots and whether they were changed\n"
    "The maintenance dialogs (HulmADV32.dll), answered by the options; they open with or without the\n"
    "device (align asks the plugged device which cartridges it holds):\n"
    "  align [--six] [--a N] [--b N] [--c N] [--d N] [--h N]   head alignment (--six: DoAlign6); the\n"
    "                 values are typed into the dialog, which refuses those out of its range\n"
    "  cartridge [--left old|color|color-high] [--right old|black|black-high|photo]\n"
    "  colour [--record R,G,B,BRIGHT,CONTRAST,SAT] [--red N] [--green N] [--blue N]\n"
    "         [--brightness N] [--contrast N] [--saturation N] [--default]   trackbars -100 to 100\n"
    "                 (the record holds half the trackbar's value)\n"
    "  paper [--record WIDTH,LENGTH] [--width N] [--length N]   custom paper size in mm\n"
    "                 (--record: the record the caller hands the dialog; default 0s, 210,297 mm)\n"
    "  version        the driver files' versions, where they are installed\n"
    "  align|cartridge|colour|paper|version: each ends with OK, or Cancel with --cancel; --png FILE\n"
    "                 writes the dialog as a picture first\n"
    "  connect        whether the device is plugged (exit code 1 when it is not)\n"
    "  help [--topic 1|2|3] [--file CHM]   the help file (default the driver's VEMOhelp.chm), topic 1\n"
    "The printer is the queue NAME (default: the first queue on a USB port); its port names the device.\n";

using GetRWHandleFn = BOOL(WINAPI*)(LPCWSTR, HANDLE*, HANDLE*);
using MonPrintFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR);
using MonQueryDotCountsFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, monitor::DotCounts*);
using MonQueryBytesFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, BYTE*, BYTE*);
using MonQueryAlignmentFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, BYTE*);
using MonCheckUsbConnectFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR);

// Cuts each character to its low byte without converting any encoding. Maintain widens the name
// given with --printer byte by byte in the same manner, so such a name comes back here as it was
// typed.
std::string MaintainNarrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Compares only the first three characters and ignores ASCII case, so "usb001" and "USB001" both
// pass. The length test comes first because the indexing needs three characters.
bool OnUsbPort(const std::u16string& port) {
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  return port.size() >= 3 && up(port[0]) == u'U' && up(port[1]) == u'S' && up(port[2]) == u'B';
}

const char* TypeName(BYTE type) {
  switch (type) {
    case monitor::kCartNone: return "none";
    case monitor::kCartBlack: return "black";
    case monitor::kCartPhoto: return "photo";
    case monitor::kCartColor: return "colour";
    case monitor::kCartBlackHigh: return "black (high capacity)";
    case monitor::kCartColorHigh: return "colour (high capacity)";
    default: return "invalid";
  }
}

// Any value but 1 and 2 reads as unknown. That includes the 0 Maintain starts both flags with, so
// a query that fills in nothing is not reported as "not changed".
const char* ChangedName(BYTE flag) { return flag == 2 ? "changed" : flag == 1 ? "not changed" : "unknown"; }

}  // namespace

namespace {

// The plugged device's cartridge ids (20 none, 30 and 40 black, 50 and 60
// colour, 70 photo), or false with the reason.
bool DeviceCartridges(unsigned* left, unsigned* right, std::string* error) {
  std::string text;
  if (!DeviceControl("cartridges", &text, error)) return false;
  // The ids are read as hexadecimal: the reply "50 70" gives 0x50 and 0x70, the form ReadyForPage
  // compares against. A reply with a single number makes sscanf return 1 and counts as a failure.
  if (std::sscanf(text.c_str(), "%x %x", left, right) == 2) return true;
  *error = "the device does not tell its cartridges";
  return false;
}

// Readies the device for the page the monitor sends (the cleaning page has
// four planes; the alignment page those of the cartridges' pattern), on
// A4, and gives the number of jobs it printed so far; nullopt with the
// reason when the device cannot take it.
std::optional<std::size_t> ReadyForPage(const std::string& action, std::string* error) {
  // Four planes serve the cleaning page and also each cartridge pair the tests below do not single
  // out. Left 0x50 with right 0x30, for example, stays at 4, while left 0x20 with right 0x40 goes
  // down to 1 and left 0x60 with right 0x70 up to 6.
  int planes = 4;
  if (action == "align-page") {
    unsigned left = 0, right = 0;
    if (!DeviceCartridges(&left, &right, error)) return std::nullopt;
    const bool colour = left == 0x50 || left == 0x60, black = right == 0x30 || right == 0x40;
    if (colour && right == 0x70) planes = 6;
    else if (left == 0x20 && black) planes = 1;
    else if (colour && right == 0x20) planes = 3;
  }
  std::string text;
  // The three requests share one reply string, and the number parsed below is the answer to
  // "jobs", so that request has to stay last. The first one that fails ends the chain and leaves
  // its reason in error.
  if (!DeviceControl("planes " + std::to_string(planes), &text, error) ||
      !DeviceControl("sheet 2100 2970", &text, error) || !DeviceControl("jobs", &text, error))
    return std::nullopt;
  return static_cast<std::size_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The sheet of the device's job after `jobsBefore` (the page the call
// printed), as DIR/ACTION-sheet1.png.
bool WriteSheet(const std::string& action, const std::filesystem::path& dir, std::size_t jobsBefore) {
  std::string text;
  // A new page shows as a higher job count. If the device had 3 jobs before the call, a count of 3
  // means nothing was printed, while 4 lets the code below fetch job 4.
  if (wdm::KernelHostControl("jobs", &text) != 0 || std::strtoul(text.c_str(), nullptr, 10) <= jobsBefore) {
    std::fprintf(stderr, "mfp maintain: the device printed no page\n");
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string png = (std::filesystem::absolute(dir) / (action + "-sheet1.png")).string();
  // Takes page 1 of the first job after the earlier ones. On failure the same string holds the
  // message, which is printed as it comes, with no newline added.
  if (SaveDevicePage(jobsBefore + 1, 1, png, 100, 300, &text) != 0) {
    std::fprintf(stderr, "mfp maintain: %s", text.c_str());
    return false;
  }
  std::printf("sheet 1       %s\n", platform::ShownName(png).c_str());
  return true;
}

// Used while there is no valid action to name, or when --printer or --out lacks its value; the
// two-argument form below puts the action into the message. Both write to stderr and give 2,
// whereas --help prints the same text to stdout and gives 0.
int MaintainUsage(const std::string& problem) {
  std::fprintf(stderr, "mfp maintain: %s\n%s", problem.c_str(), kMaintainUsage);
  return 2;
}

// A bad option of an action: "mfp maintain ACTION: problem", then the usage.
int MaintainUsage(const std::string& action, const std::string& problem) {
  std::fprintf(stderr, "mfp maintain %s: %s\n%s", action.c_str(), problem.c_str(), kMaintainUsage);
  return 2;
}

// Maintain tests for the first three of these names and treats whatever is left as cartridge-ids.
// A name added here therefore needs its own branch there, or it would run the cartridge queries.
bool IsMonitorFunction(const std::string& action) {
  return action == "clean" || action == "align-page" || action == "dot-counts" || action == "cartridge-ids";
}

}  // namespace

int Maintain(const Args& args) {
  std::string action;
  std::u16string printer;
  std::vector<std::string> options;
  std::optional<std::filesystem::path> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool option = args.IsOption(i);
    if (option && (args[i] == "--help" || args[i] == "-h")) {
      std::fputs(kMaintainUsage, stdout);
      return 0;
    }
    // Tested before the dialog branch, so --printer works before or after the action and does not
    // end up among the dialog's own options.
    if (option && args[i] == "--printer") {
      if (i + 1 >= args.size()) return MaintainUsage("--printer takes a queue's name");
      const std::string& name = args[++i];
      printer.assign(name.begin(), name.end());
    } else if (option && args[i] == "--out" && (action == "clean" || action == "align-page")) {
      if (i + 1 >= args.size()) return MaintainUsage("--out takes a folder");
      out = args[++i];
    } else if (action.empty() && !option) {
      // The first word that is not an option is the action, and it is checked at once because the
      // branches for later words depend on it. This is also why --out is accepted only after clean
      // or align-page: before them the action is still empty and --out is reported as unknown.
      action = args[i];
      if (!IsMonitorFunction(action) && !IsMaintenanceDialog(action)) {
        return MaintainUsage("unknown action '" + platform::ShownName(action) + "'");
      }
    } else if (action.empty()) {
      return MaintainUsage(UnknownOption(args[i]));
    } else if (IsMaintenanceDialog(action) && !args.AfterOptions(i)) {
      options.push_back(args[i]);  // the dialog's options and their values
    } else {
      return MaintainUsage(action, args.IsOption(i) ? UnknownOption(args[i])
                                                    : "takes nothing more, not '" + platform::ShownName(args[i]) + "'");
    }
  }
  if (action.empty()) return MaintainUsage("no action given");
  // A dialog's values are typed into it, and it keeps them in the registry.
  for (const std::string& word : options) {
    if (HoldsControls(word)) return MaintainUsage(action, ControlsRefused(word));
  }
  // The dialog's options are parsed here just for the verdict, so that a wrong one ends with the
  // usage and 2 before the machine is needed. MaintenanceDialog parses the same words again to use
  // them.
  if (std::string why; IsMaintenanceDialog(action) && !DialogOptionsTaken(action, options, &why)) {
    return MaintainUsage(action, why);
  }
  if (!MachineThere("maintain")) return 1;
  CommandRun run;  // the boxes and dialogs of the maintenance are this command's
  std::string error;
  // The folder is made before any page is sent, so a folder that cannot be made costs no ink.
  if (out && !MakeOutFolder(*out, &error)) {
    std::fprintf(stderr, "mfp maintain: %s\n", error.c_str());
    return 1;
  }

  std::u16string port;
  for (const auto& q : platform::PrinterQueues()) {
    // Without --printer the first queue on a USB port is taken. A given name must match exactly,
    // and that queue's port is used whatever it is. The port stays empty when nothing matched,
    // which is what the checks below go by.
    if ((printer.empty() && OnUsbPort(q.port)) || q.name == printer) {
      printer = q.name;
      port = q.port;
      break;
    }
  }
  std::string refusal;
  // Tells a name that belongs to no queue from a queue that exists but yielded no port; the second
  // case falls through to the message below.
  if (!printer.empty() && port.empty() && !QueueExists(MaintainNarrow(printer), &refusal)) {
    std::fprintf(stderr, "mfp maintain: %s\n", refusal.c_str());
    return 1;
  }
  if (port.empty()) {
    if (printer.empty()) std::fprintf(stderr, "mfp maintain: no printer queue is on a USB port: run `mfp setup`\n");
    else std::fprintf(stderr, "mfp maintain: queue '%s' is not on a USB port: name the device's queue with --printer\n",
                      platform::ShownName(printer).c_str());
    return 1;
  }

  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  // GetSystemDirectoryA returns the size it needs when the buffer is too small, so a length of
  // MAX_PATH or more means the buffer holds no usable path and must not be used as a count.
  const std::string path = std::string(folder, length < MAX_PATH ? length : 0) + "\\" + monitor::kVemoMonFile;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    std::fprintf(stderr, "mfp maintain: %s\n", CannotLoad(path).c_str());
    return 1;
  }
  auto bind = [&](const char* name) { return GetProcAddress(module, name); };
  if (IsMaintenanceDialog(action)) {
    // Dialogs branch off before the connection check because they may open without the device. The
    // monitor's handle goes along for the align dialog's cartridge query, so it is freed only
    // after the call returns.
    const int rc = MaintenanceDialog(action, options, printer, port, module);
    FreeLibrary(module);
    if (rc == 2) std::fputs(kMaintainUsage, stderr);  // after the line that names the bad option
    return rc;
  }
  auto connected = reinterpret_cast<MonCheckUsbConnectFn>(bind("MonCheckUsbConnect"));
  if (!connected || !connected(nullptr, nullptr)) {
    std::fprintf(stderr, "mfp maintain: no printer is plugged in: run `mfp device plug`\n");
    FreeLibrary(module);
    return 1;
  }
  // These point into the two strings, so printer and port must not be changed from here on.
  const LPCWSTR p = printer.c_str(), q = port.c_str();
  auto printCounts = [&] {
    monitor::DotCounts d;
    reinterpret_cast<MonQueryDotCountsFn>(bind("MonQueryDotCounts"))(p, q, &d);
    std::printf("dot counts: C %u  M %u  Y %u  K %u  light cyan %u  light magenta %u\n", d.c, d.m, d.y, d.k, d.sc,
                d.sm);
  };
  if (action == "clean" || action == "align-page") {
    // The Mon functions answer 1 whatever happened; the page printed when
    // its dots were charged, which they are only for a page sent whole.
    const bool clean = action == "clean";
    const char* name = clean ? "MonCleanNozzle" : "MonDoAlignment";
    std::optional<std::size_t> jobsBefore;
    // Only the sheet image needs the device readied and the jobs counted. Without --out,
    // jobsBefore stays empty and WriteSheet is not called.
    if (out && !(jobsBefore = ReadyForPage(action, &error))) {
      std::fprintf(stderr, "mfp maintain: %s\n", error.c_str());
      FreeLibrary(module);
      return 1;
    }
    monitor::DotCounts before, after;
    auto counts = reinterpret_cast<MonQueryDotCountsFn>(bind("MonQueryDotCounts"));
    counts(p, q, &before);
    // Marks the place in the record of boxes, so that BoxLines below reports those that came after
    // it.
    const std::int64_t boxes = BoxesSoFar();
    {
      WaitNotices notices;  // what the page waits for, told as it waits
      notices.Watch();
      reinterpret_cast<MonPrintFn>(bind(name))(p, q);
    }
    counts(p, q, &after);
    std::string stopped, last;
    for (const auto& line : BoxLines(boxes, &stopped, &last)) std::printf("box  %s\n", line.c_str());
    if (stopped.empty()) stopped = last;  // without an error box, the last box the call showed tells why
    const monitor::DotCounts& charge = clean ? monitor::kCleaningCharge : monitor::kAlignmentCharge;
    // The counters must have grown by exactly the page's charge. Were the charge 500 black, going
    // from 1000 to 1500 would pass and staying at 1000 would not. Black and cyan stand for the
    // whole page here.
    const bool printed = after.k - before.k == charge.k && after.c - before.c == charge.c;
    if (!printed) {
      std::fprintf(stderr, "mfp maintain %s: the %s page did not print: %s\n", action.c_str(),
                   clean ? "cleaning" : "alignment",
                   stopped.empty() ? "the device did not take all of it (mfp transcript)" : stopped.c_str());
      FreeLibrary(module);
      return 1;
    }
    std::printf("%s: %s page printed on %s on %s\n", name, clean ? "cleaning" : "alignment",
                platform::ShownName(printer).c_str(), platform::ShownName(port).c_str());
    if (action == "align-page") {
      // The monitor fills the values in the order A, B, C, D, H. They start at 0, so a query that
      // writes nothing prints zeros.
      BYTE v[5] = {};
      reinterpret_cast<MonQueryAlignmentFn>(bind("MonQueryAlignment"))(p, q, v);
      std::printf("alignment: A %u  B %u  C %u  D %u  H %u\n", v[0], v[1], v[2], v[3], v[4]);
    }
    printCounts();
    if (out && !WriteSheet(action, *out, *jobsBefore)) {
      FreeLibrary(module);
      return 1;
    }
  } else if (action == "dot-counts") {
    printCounts();
  } else {
    BYTE left = 0, right = 0, leftChanged = 0, rightChanged = 0;
    // Both queries get the port but no queue name, since the port is what names the device. They
    // share one signature: two bytes out, left slot first.
    reinterpret_cast<MonQueryBytesFn>(bind("MonQueryCartridgeId"))(nullptr, q, &left, &right);
    reinterpret_cast<MonQueryBytesFn>(bind("MonCheckCartChange"))(nullptr, q, &leftChanged, &rightChanged);
    std::printf("left cartridge: %s (%s)\nright cartridge: %s (%s)\n", TypeName(left), ChangedName(leftChanged),
                TypeName(right), ChangedName(rightChanged));
  }
  FreeLibrary(module);
  return 0;
}

}  // namespace mfp::cli
