// mfp-kernelhost: the machine's kernel host process. It runs the wdm area's
// host with the drivers bound by INF, the simulated USB bus and the device
// plugged into it (device/'s USB face), and serves the device links to every
// process of the machine root. Started on demand by the first process that
// opens a device link or by `mfp device`; ended by `mfp service stop kernel`.
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "device/usb_face.h"
#include "platform/control.h"
#include "platform/wdm/host.h"
#include "platform/wdm/remote.h"

namespace {

struct Plugged {
  int id = 0;
  std::shared_ptr<mfp::device::UsbFace> face;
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
    out << "device " << s.id << ": " << g_device.model << " " << s.hardwareId << " serial " << s.serial << "\n";
    out << "  driver  " << (s.driver.empty() ? "(none)" : s.driver) << "\n";
    out << "  stack   " << s.stack << "\n";
    out << "  power   device " << PowerName(s.devicePower) << ", system S" << (s.systemPower - 1) << "\n";
    out << "  open    " << s.openFiles;
    for (const auto& n : s.openNames) out << " [" << (n.empty() ? "device" : n) << "]";
    out << "\n";
    for (const auto& l : s.links) out << "  link    " << l << "\n";
    out << "  bus     " << s.transfers << " transfers, " << s.pipeResets << " pipe resets, " << s.portResets
        << " port resets\n";
    if (g_device.face) {
      out << "  device  " << g_device.face->BytesReceived() << " bytes received, " << g_device.face->QueuedReplies()
          << " replies waiting\n";
    }
  }
  *text = out.str();
  return 0;
}

int Control(const std::string& command, std::string* text) {
  std::lock_guard lock(g_lock);
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  auto& host = mfp::wdm::KernelHost::StartInProcess();
  // A device that an unplug fault pulled out is gone from the bus.
  if (g_device.id && host.Status().empty()) g_device = {};
  if (verb == "plug") {
    std::string model = std::string(mfp::device::kDefaultUsbModel.name);
    in >> model;
    const mfp::device::UsbModel* m = mfp::device::FindUsbModel(model);
    if (!m) {
      *text = "no model " + model + " (K770 or K880)\n";
      return 2;
    }
    if (g_device.id) {
      *text = "a device is plugged already; unplug it first\n";
      return 1;
    }
    mfp::device::UsbFaceOptions options;
    options.model = m;
    auto face = std::make_shared<mfp::device::UsbFace>(options, std::make_shared<mfp::device::EchoIntake>());
    std::string error;
    int id = host.Plug(face, {}, &error);
    if (!id) {
      *text = error + "\n";
      return 1;
    }
    face->SetPort(host.Port(id));
    g_device = {id, face, std::string(m->name)};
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
    auto faults = host.Faults(g_device.id);
    if (kind == "stall") {
      g_device.face->StallOut(true);
    } else if (kind == "short") {
      std::size_t limit = 0;
      if (!(in >> limit)) limit = 1;
      g_device.face->ShortOut(limit);
    } else if (kind == "unplug-after") {
      long n = 0;
      if (!(in >> n) || n < 1) {
        *text = "fault unplug-after takes a number of transfers\n";
        return 2;
      }
      faults.unplugAfterTransfers = n;
      host.SetFaults(g_device.id, faults);
    } else if (kind == "clear") {
      g_device.face->ClearFaults();
      faults = mfp::wdm::BusFaults{};
      host.SetFaults(g_device.id, faults);
    } else {
      *text = "faults: stall, short [N], unplug-after N, clear\n";
      return 2;
    }
    *text = "fault " + kind + " set\n";
    return 0;
  }
  *text = "commands: plug [MODEL], unplug, status, fault ...\n";
  return 2;
}

}  // namespace

int main() {
  std::string error;
  if (!mfp::wdm::ServeKernelHost(Control, &error)) {
    std::fprintf(stderr, "mfp-kernelhost: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
