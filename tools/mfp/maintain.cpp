// mfp maintain: the maintenance functions of the installed print monitor,
// called as the maintenance dialogs call them (the monitor DLL loaded into
// this process), with what the device answered.
#include <cstdio>
#include <string>
#include <vector>

#include "monitor/device_protocol.h"
#include "monitor/maintenance.h"
#include "monitor/vemomon.h"
#include "platform/control.h"
#include "platform/kernel.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/printed_sheets.h"

namespace mfp::cli {
namespace {

constexpr const char* kUsage =
    "usage: mfp maintain ACTION [--printer NAME] [OPTIONS]\n"
    "  clean          prints the head cleaning page and charges its dots\n"
    "  align-page     prints the alignment page for the cartridges in the device and charges its dots\n"
    "  dot-counts     the ink dot counters (the device's on the K880, the queue's otherwise)\n"
    "  cartridge-ids  the cartridge types in the two slots and whether they were changed\n"
    "The maintenance dialogs (HulmADV32.dll), answered by the options:\n"
    "  align [--six] [--a N] [--b N] [--c N] [--d N] [--h N]   head alignment (--six: DoAlign6)\n"
    "  cartridge [--left old|color|color-high] [--right old|black|black-high|photo]\n"
    "  colour [--record R,G,B,BRIGHT,CONTRAST,SAT] [--red N] [--green N] [--blue N]\n"
    "         [--brightness N] [--contrast N] [--saturation N] [--default]   trackbars -100..100\n"
    "  paper [--record WIDTH,LENGTH] [--width N] [--length N]   custom paper size in mm\n"
    "  version        the driver files' versions\n"
    "  connect        whether the device is connected\n"
    "  help [--topic 1|2|3] [--file CHM]\n"
    "  Each dialog ends with OK, or Cancel with --cancel; --png FILE writes it as a picture first.\n"
    "  The printer is the queue NAME (default: the first queue on a USB port); its port names the\n"
    "  device. The device must be plugged (mfp device plug).\n";

using GetRWHandleFn = BOOL(WINAPI*)(LPCWSTR, HANDLE*, HANDLE*);
using MonPrintFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR);
using MonQueryDotCountsFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, monitor::DotCounts*);
using MonQueryBytesFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, BYTE*, BYTE*);
using MonQueryAlignmentFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, BYTE*);
using MonCheckUsbConnectFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR);

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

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

const char* ChangedName(BYTE flag) { return flag == 2 ? "changed" : flag == 1 ? "not changed" : "unknown"; }

}  // namespace

int Maintain(const Args& args) {
  std::string action;
  std::u16string printer;
  std::vector<std::string> options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] == "--printer" && i + 1 < args.size()) {
      const std::string& name = args[++i];
      printer.assign(name.begin(), name.end());
    } else if (action.empty()) {
      action = args[i];
    } else if (IsMaintenanceDialog(action)) {
      options.push_back(args[i]);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (action != "clean" && action != "align-page" && action != "dot-counts" && action != "cartridge-ids" &&
      !IsMaintenanceDialog(action)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::u16string port;
  for (const auto& q : platform::PrinterQueues()) {
    if ((printer.empty() && OnUsbPort(q.port)) || q.name == printer) {
      printer = q.name;
      port = q.port;
      break;
    }
  }
  std::string refusal;
  if (!printer.empty() && port.empty() && !QueueExists(Narrow(printer), &refusal)) {
    std::fprintf(stderr, "mfp maintain: %s\n", refusal.c_str());
    return 1;
  }
  if (port.empty()) {
    std::fprintf(stderr, "mfp maintain: no queue %s on a USB port (run mfp setup)\n",
                 printer.empty() ? "" : ("'" + Narrow(printer) + "'").c_str());
    return 1;
  }

  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  const std::string path = std::string(folder, length < MAX_PATH ? length : 0) + "\\" + monitor::kVemoMonFile;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    std::fprintf(stderr, "mfp maintain: cannot load %s (run mfp setup)\n", path.c_str());
    return 1;
  }
  auto bind = [&](const char* name) { return GetProcAddress(module, name); };
  if (IsMaintenanceDialog(action)) {
    const int rc = MaintenanceDialog(action, options, printer, port, module);
    FreeLibrary(module);
    return rc;
  }
  auto connected = reinterpret_cast<MonCheckUsbConnectFn>(bind("MonCheckUsbConnect"));
  if (!connected || !connected(nullptr, nullptr)) {
    std::fprintf(stderr, "mfp maintain: no supported device is linked (mfp device plug)\n");
    FreeLibrary(module);
    return 1;
  }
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
    monitor::DotCounts before, after;
    auto counts = reinterpret_cast<MonQueryDotCountsFn>(bind("MonQueryDotCounts"));
    counts(p, q, &before);
    const std::int64_t boxes = BoxesSoFar();
    reinterpret_cast<MonPrintFn>(bind(name))(p, q);
    counts(p, q, &after);
    std::string stopped, last;
    for (const auto& line : BoxLines(boxes, &stopped, &last)) std::printf("box  %s\n", line.c_str());
    if (stopped.empty()) stopped = last;  // without an error box, the last box the call showed tells why
    const monitor::DotCounts& charge = clean ? monitor::kCleaningCharge : monitor::kAlignmentCharge;
    const bool printed = after.k - before.k == charge.k && after.c - before.c == charge.c;
    if (!printed) {
      std::fprintf(stderr, "mfp maintain %s: the %s page did not print: %s\n", action.c_str(),
                   clean ? "cleaning" : "alignment",
                   stopped.empty() ? "the device did not take all of it (mfp transcript)" : stopped.c_str());
      FreeLibrary(module);
      return 1;
    }
    std::printf("%s: %s page printed on %s on %s\n", name, clean ? "cleaning" : "alignment", Narrow(printer).c_str(),
                Narrow(port).c_str());
    if (action == "align-page") {
      BYTE v[5] = {};
      reinterpret_cast<MonQueryAlignmentFn>(bind("MonQueryAlignment"))(p, q, v);
      std::printf("alignment: A %u  B %u  C %u  D %u  H %u\n", v[0], v[1], v[2], v[3], v[4]);
    }
    printCounts();
  } else if (action == "dot-counts") {
    printCounts();
  } else {
    BYTE left = 0, right = 0, leftChanged = 0, rightChanged = 0;
    reinterpret_cast<MonQueryBytesFn>(bind("MonQueryCartridgeId"))(nullptr, q, &left, &right);
    reinterpret_cast<MonQueryBytesFn>(bind("MonCheckCartChange"))(nullptr, q, &leftChanged, &rightChanged);
    std::printf("left cartridge: %s (%s)\nright cartridge: %s (%s)\n", TypeName(left), ChangedName(leftChanged),
                TypeName(right), ChangedName(rightChanged));
  }
  FreeLibrary(module);
  return 0;
}

}  // namespace mfp::cli
