// mfp-kernelhost: the machine's kernel host process. It runs the wdm area's
// host with the drivers bound by INF, the simulated USB bus and the device
// plugged into it (device/'s USB face), and serves the device links to every
// process of the machine root. Started on demand by the first process that
// opens a device link or by `mfp device`; ended by `mfp service stop kernel`.
// It writes no file for its callers: a printed page goes back to the caller
// as an open file in memory, which the caller writes where it wants.
//
// The device stays plugged in when the host ends (stopped, or killed): the
// machine root notes it (device/plugged_note.h), and the next host plugs it
// in again before it serves anybody.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/plugged_note.h"
#include "device/printer_model.h"
#include "device/usb_face.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/wdm/host.h"
#include "platform/wdm/remote.h"

namespace {

struct Plugged {
  int id = 0;
  std::shared_ptr<mfp::device::UsbFace> face;
  std::shared_ptr<mfp::device::PrinterModel> printer;  // null for the echo device
  std::string model;
};

std::mutex g_lock;
Plugged g_device;

const char* PowerName(int d) {
  static const char* names[] = {"unspecified", "D0", "D1", "D2", "D3"};
  return d >= 0 && d <= 4 ? names[d] : "?";
}

int Status(std::string* text) {
  auto& host = mfp::wdm::KernelHost::StartInProcess();
  auto all = host.Status();
  std::ostringstream out;
  if (all.empty()) out << "no device plugged\n";
  for (const auto& s : all) {
    // Names the device gives are shown escaped.
    using mfp::platform::ShownName;
    out << "device " << s.id << ": " << g_device.model << " " << ShownName(s.hardwareId) << " serial "
        << ShownName(s.serial) << "\n";
    out << "  driver  " << (s.driver.empty() ? "(none)" : s.driver) << "\n";
    out << "  stack   " << s.stack << "\n";
    out << "  power   device " << PowerName(s.devicePower) << ", system S" << (s.systemPower - 1) << "\n";
    out << "  open    " << s.openFiles;
    for (const auto& n : s.openNames) out << " [" << (n.empty() ? "device" : ShownName(n)) << "]";
    out << "\n";
    for (const auto& l : s.links) out << "  link    " << ShownName(l) << "\n";
    out << "  bus     " << s.transfers << " transfers, " << s.pipeResets << " pipe resets, " << s.portResets
        << " port resets\n";
    if (g_device.face) {
      out << "  device  " << g_device.face->BytesReceived() << " bytes received in " << g_device.face->OutTransfers()
          << " OUT transfers, " << g_device.face->QueuedReplies() << " replies waiting"
          << (g_device.face->Holding() ? ", holding an OUT transfer (fault hold)" : "") << "\n";
    }
    if (g_device.printer) out << g_device.printer->Describe();
  }
  *text = out.str();
  return 0;
}

// Page `page` of job `job` (both from 0) as a PNG in an anonymous file in
// memory, or empty with the reason.
mfp::platform::UniqueFd PagePng(const mfp::device::PrinterModel& printer, std::size_t job, std::size_t page, int dpi,
                                int jobDpi, std::string* error) {
  mfp::platform::UniqueFd file(::memfd_create("page.png", MFD_CLOEXEC));
  if (!file) {
    *error = "no memory for the page";
    return {};
  }
  if (!printer.WritePagePng(job, page, "/proc/self/fd/" + std::to_string(file.get()), dpi, jobDpi, error)) return {};
  return file;
}

// The commands of PrinterControl.
bool IsPrinterVerb(const std::string& verb) {
  for (const char* v : {"load-paper", "out-of-paper", "open-door", "close-door", "jam", "cartridge", "planes", "sheet",
                        "cartridges", "condition", "page", "jobs", "jobs-between", "transcript"})
    if (verb == v) return true;
  return false;
}

// The user at the printer, and what it printed. -1: not a printer command.
int PrinterControl(const std::string& verb, std::istringstream& in, mfp::device::PrinterModel& printer,
                   std::string* text, mfp::platform::UniqueFd* file) {
  using mfp::device::Slot;
  if (verb == "load-paper") {
    printer.LoadPaper();
  } else if (verb == "out-of-paper") {
    printer.RunOutOfPaper();
  } else if (verb == "open-door") {
    printer.OpenDoor();
  } else if (verb == "close-door") {
    printer.CloseDoor();
  } else if (verb == "jam") {
    printer.Jam();
  } else if (verb == "cartridge") {
    std::string slot, id;
    in >> slot >> id;
    unsigned value = 0;
    if ((slot != "left" && slot != "right") || std::sscanf(id.c_str(), "%x", &value) != 1 || value > 0xFF) {
      *text = "cartridge left|right ID (a hexadecimal byte: 20 none, 30 black, 40 black high, 50 colour, 60 "
              "colour high, 70 photo)\n";
      return 2;
    }
    printer.InsertCartridge(slot == "left" ? Slot::Left : Slot::Right, static_cast<std::uint8_t>(value));
  } else if (verb == "planes") {
    int planes = 0, paper = -1;
    if (!(in >> planes) || (planes != 1 && planes != 3 && planes != 4 && planes != 6)) {
      *text = "planes 1|3|4|6 [PAPER]: how the coming jobs are decoded\n";
      return 2;
    }
    std::optional<std::uint8_t> paperCode;
    if (in >> paper && paper >= 0 && paper < 256) paperCode = static_cast<std::uint8_t>(paper);
    printer.SetJobPlanes(planes, paperCode);
  } else if (verb == "sheet") {
    // The paper the user loads: its sides in tenths of a millimetre, or
    // "unknown"; "turned" shows its pages turned a quarter to the left; the
    // print mode the host prints on it in, 300, 600 or 1200 dpi (else each
    // job's first swath shows it).
    constexpr const char* kUsage =
        "sheet WIDTH LENGTH | unknown [turned] [300|600|1200]: the paper's sides in tenths of a millimetre, "
        "whether its pages are shown turned, the print mode\n";
    std::string first;
    int width = 0, length = 0;
    in >> first;
    std::optional<mfp::device::Sheet> sheet;
    if (first != "unknown") {
      if (std::sscanf(first.c_str(), "%d", &width) != 1 || !(in >> length) || width < 100 || width > 10000 ||
          length < 100 || length > 10000) {
        *text = kUsage;
        return 2;
      }
      sheet = mfp::device::SheetOfTenthsMm(width, length);
    }
    bool turned = false;
    int resolution = 0;
    for (std::string word; in >> word;) {
      if (word == "turned") turned = true;
      else if (word == "300" || word == "600" || word == "1200") resolution = std::stoi(word);
      else {
        *text = kUsage;
        return 2;
      }
    }
    printer.SetSheet(sheet, turned, resolution);
  } else if (verb == "cartridges") {
    const auto state = printer.State();
    char ids[16];
    std::snprintf(ids, sizeof ids, "%02X %02X\n", state.leftCartridge, state.rightCartridge);
    *text = ids;
    return 0;
  } else if (verb == "condition") {
    // What the printer's status byte says, and its cartridges and their
    // changed flags: "E0 50 30 02 01".
    const auto state = printer.State();
    char line[32];
    std::snprintf(line, sizeof line, "%02X %02X %02X %02X %02X\n", mfp::device::StatusByteOf(state),
                  state.leftCartridge, state.rightCartridge, state.leftChanged, state.rightChanged);
    *text = line;
    return 0;
  } else if (verb == "page") {
    // Numbers only: the page goes back to the caller, never to a path.
    std::vector<unsigned long> numbers;
    bool read = true;
    for (std::string word; read && in >> word;) {
      read = word.find_first_not_of("0123456789") == std::string::npos && word.size() <= 6;
      numbers.push_back(std::strtoul(word.c_str(), nullptr, 10));
    }
    read = read && numbers.size() >= 2 && numbers.size() <= 4 && numbers[1] != 0;
    std::size_t job = read ? numbers[0] : 0;
    const std::size_t page = read ? numbers[1] : 0;
    const int dpi = numbers.size() > 2 ? static_cast<int>(numbers[2]) : 300;
    const int jobDpi = numbers.size() > 3 ? static_cast<int>(numbers[3]) : 600;
    if (!read || dpi <= 0 || jobDpi <= 0) {
      *text = "page JOB PAGE [DPI JOBDPI]: jobs and pages count from 1, job 0 is the last; the PNG comes back "
              "as an open file\n";
      return 2;
    }
    if (job == 0) job = printer.JobCount();
    if (job == 0) {
      *text = "no job printed\n";
      return 1;
    }
    std::string error;
    *file = PagePng(printer, job - 1, page - 1, dpi, jobDpi, &error);
    if (!*file) {
      *text = error + "\n";
      return 1;
    }
    *text = "page " + std::to_string(page) + " of job " + std::to_string(job) + "\n";
    return 0;
  } else if (verb == "jobs") {
    *text = std::to_string(printer.JobCount()) + "\n";
    return 0;
  } else if (verb == "jobs-between") {
    // The device's jobs that began between two times of the platform
    // clock (a spooled job's despool, a copy): "JOB PAGES" a line.
    std::uint64_t from = 0, to = 0;
    if (!(in >> from >> to)) {
      *text = "jobs-between FROM TO: the jobs whose first byte came between the two clock times (ms)\n";
      return 2;
    }
    std::string out;
    for (std::size_t j = 0, n = printer.JobCount(); j < n; ++j) {
      const std::uint64_t started = printer.JobStarted(j);
      if (started >= from && started <= to)
        out += std::to_string(j + 1) + " " + std::to_string(printer.JobPages(j)) + "\n";
    }
    *text = out;
    return 0;
  } else if (verb == "transcript") {
    std::string out;
    if (const std::uint64_t dropped = printer.TranscriptDropped()) {
      out = "(" + std::to_string(dropped) + " older entries not kept: the device keeps the newest " +
            std::to_string(mfp::device::PrinterModel::kTranscriptEntries) + ")\n";
    }
    for (const auto& e : printer.Transcript()) out += mfp::device::DescribeEntry(e) + "\n";
    *text = out;
    return 0;
  } else {
    return -1;
  }
  *text = printer.Describe();
  return 0;
}

int Control(const std::string& command, std::string* text, mfp::platform::UniqueFd* file) {
  std::lock_guard lock(g_lock);
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  auto& host = mfp::wdm::KernelHost::StartInProcess();
  // A device that an unplug fault pulled out is gone from the bus.
  if (g_device.id && host.Status().empty()) {
    g_device = {};
    mfp::device::NoteUnplugged();
  }
  if (verb == "plug") {
    std::string model = std::string(mfp::device::kDefaultUsbModel.name);
    std::string kind;
    in >> model >> kind;
    const mfp::device::UsbModel* m = mfp::device::FindUsbModel(model);
    if (!m) {
      *text = "no model " + mfp::platform::ShownName(model) + " (" + mfp::device::UsbModelNames() + ")\n";
      return 2;
    }
    if (g_device.id) {
      *text = "a device is plugged already; unplug it first\n";
      return 1;
    }
    mfp::device::UsbFaceOptions options;
    options.model = m;
    std::shared_ptr<mfp::device::PrinterModel> printer;
    std::shared_ptr<mfp::device::UsbFace> face;
    if (kind == "echo") {  // a bare transport test device: every OUT transfer comes back
      face = std::make_shared<mfp::device::UsbFace>(options, std::make_shared<mfp::device::EchoIntake>());
    } else {
      mfp::device::PrinterModel::Options printerOptions;
      printerOptions.model = m;
      // The pages of older jobs wait on disk under the machine root.
      printerOptions.pageStore = std::filesystem::absolute(mfp::platform::MachineRoot()) / "device" / "pages";
      printer = std::make_shared<mfp::device::PrinterModel>(printerOptions);
      face = mfp::device::PrinterModel::MakeFace(printer, options);
    }
    std::string error;
    int id = host.Plug(face, {}, &error);
    if (!id) {
      *text = error + "\n";
      return 1;
    }
    face->SetPort(host.Port(id));
    g_device = {id, face, printer, std::string(m->name)};
    mfp::device::NotePlugged({std::string(m->name), kind == "echo"});
    Status(text);
    return host.Status().front().stack == "started" ? 0 : 1;
  }
  if (verb == "unplug") {
    if (!g_device.id) {
      *text = "no device plugged\n";
      return 1;
    }
    host.Unplug(g_device.id, true);
    host.Drain();
    g_device = {};
    mfp::device::NoteUnplugged();
    *text = "unplugged\n";
    return 0;
  }
  if (verb == "status") return Status(text);
  if (verb == "fault") {
    if (!g_device.id) {
      *text = "no device plugged\n";
      return 1;
    }
    std::string kind;
    in >> kind;
    // The words after the kind: a number, and "--after N" (the N-th
    // transfer from now, from 1).
    std::optional<std::size_t> number;
    std::uint64_t after = 0;
    for (std::string word; in >> word;) {
      std::uint64_t value = 0;
      if (word == "--after") {
        if (!(in >> word)) word.clear();
        if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos ||
            (value = std::stoull(word)) < 1) {
          *text = "fault ... --after takes a number of transfers from 1\n";
          return 2;
        }
        after = value;
      } else if (!number && word.find_first_not_of("0123456789") == std::string::npos && word.size() <= 9) {
        number = std::stoul(word);
      } else {
        *text = "fault " + kind + ": unknown word '" + mfp::platform::ShownName(word) + "'\n";
        return 2;
      }
    }
    auto faults = host.Faults(g_device.id);
    auto& face = *g_device.face;
    if (kind == "stall") {
      if (after)
        face.StallOutAt(after);
      else
        face.StallOut(true);
    } else if (kind == "stall-in") {
      if (after)
        face.StallInAt(after);
      else
        face.StallIn(true);
    } else if (kind == "short") {
      const std::size_t limit = number && *number ? *number : 1;
      if (after)
        face.ShortOutAt(after, limit);
      else
        face.ShortOut(limit);
    } else if (kind == "hold") {
      face.HoldOutAt(after ? after : 1);
    } else if (kind == "unplug-after") {
      if (!number || *number < 1) {
        *text = "fault unplug-after takes a number of transfers\n";
        return 2;
      }
      faults.unplugAfterTransfers = static_cast<long>(*number);
      host.SetFaults(g_device.id, faults);
    } else if (kind == "clear") {
      face.ClearFaults();
      faults = mfp::wdm::BusFaults{};
      host.SetFaults(g_device.id, faults);
    } else {
      *text =
          "faults: stall [--after N], stall-in [--after N], short [BYTES] [--after N], hold [--after N], "
          "unplug-after N, clear\n";
      return 2;
    }
    *text = "fault " + kind + " set\n";
    return 0;
  }
  if (g_device.printer) {
    if (int code = PrinterControl(verb, in, *g_device.printer, text, file); code >= 0) return code;
  } else if (IsPrinterVerb(verb)) {
    // No device, or a bare echo device: nothing prints.
    *text = g_device.id ? "the plugged device is not a printer (an echo device)\n" : "no printer is plugged in\n";
    return 1;
  }
  *text =
      "commands: plug [MODEL [echo]], unplug, status, fault ..., load-paper, out-of-paper, open-door, "
      "close-door, jam, cartridge left|right ID, cartridges, condition, planes N [PAPER], sheet W L [turned] [DPI], "
      "page JOB PAGE "
      "[DPI JOBDPI], jobs, jobs-between FROM TO, transcript\n";
  return 2;
}

}  // namespace

// The device noted as plugged in when the last host ended, plugged in again.
void PlugNotedDevice() {
  const auto noted = mfp::device::NotedPlugged();
  if (!noted) {
    mfp::device::NoteUnplugged();
    return;
  }
  std::string text;
  mfp::platform::UniqueFd none;
  if (Control("plug " + noted->model + (noted->echo ? " echo" : ""), &text, &none) != 0) {
    std::fprintf(stderr, "mfp-kernelhost: the device noted as plugged in could not be plugged in again: %s",
                 text.c_str());
  }
}

int main() {
  std::string error;
  // A root of another user's, or one others may write into, is served by
  // no one: what it holds could be anyone's.
  if (const auto root = mfp::platform::CheckMachineRoot(&error);
      root == mfp::platform::RootCheck::kRefused || root == mfp::platform::RootCheck::kWritable) {
    std::fprintf(stderr, "mfp-kernelhost: %s\n", error.c_str());
    return 1;
  }
  if (!mfp::wdm::ServeKernelHost(Control, &error, PlugNotedDevice)) {
    std::fprintf(stderr, "mfp-kernelhost: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
