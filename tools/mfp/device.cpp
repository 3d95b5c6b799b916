// mfp device ...: the simulated device on the machine's USB bus, through the
// kernel host process (started on demand). mfp service ...: the machine's
// service processes.
#include <algorithm>
#include <cstdio>
#include <string>

#include "device/plugged_note.h"
#include "device/usb_ids.h"
#include "platform/kernel/shown_name.h"
#include "platform/service/channel.h"
#include "platform/wdm/remote.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/device_page.h"

namespace mfp::cli {
namespace {

// A whole number of at most six digits.
template <class T>
bool Count(const std::string& word, T* value) {
  if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = static_cast<T>(std::stoul(word));
  return true;
}

int DeviceUsage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: mfp device plug [--model K770|K880|ENGINE] [--echo]\n"
               "       mfp device unplug\n"
               "       mfp device status\n"
               "       mfp device fault stall|stall-in|short [N]|hold [--after N]\n"
               "       mfp device fault unplug-after N|clear\n"
               "       mfp device load-paper|out-of-paper|open-door|close-door|jam\n"
               "       mfp device cartridge left|right ID\n"
               "       mfp device page JOB PAGE FILE.png [DPI JOBDPI]\n"
               "       mfp device transcript\n");
  return to == stderr ? 2 : 0;
}

// A bad command line: the problem, then the usage.
int DeviceUsage(const std::string& problem) {
  std::fprintf(stderr, "mfp device: %s\n", problem.c_str());
  return DeviceUsage();
}

}  // namespace

int Device(const Args& args) {
  if (args.empty()) return DeviceUsage("no command given");
  if (args[0] == "--help" || args[0] == "-h") return DeviceUsage(stdout);
  std::string command = args[0];
  if (command == "plug") {
    std::string model = "K770";
    bool echo = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--model" && i + 1 < args.size()) {
        model = args[++i];
        if (!device::FindUsbModel(model)) {
          return DeviceUsage("no model " + platform::ShownName(model) + " (" + device::UsbModelNames() + ")");
        }
      } else if (args[i] == "--echo") {
        echo = true;
      } else {
        return DeviceUsage("plug takes --model MODEL and --echo, not '" + platform::ShownName(args[i]) + "'");
      }
    }
    command += " " + model + (echo ? " echo" : "");
  } else if (command == "fault") {
    const std::string kind = args.size() > 1 ? args[1] : "";
    if (kind != "stall" && kind != "stall-in" && kind != "short" && kind != "hold" && kind != "unplug-after" &&
        kind != "clear")
      return DeviceUsage("fault takes stall, stall-in, short [N], hold, unplug-after N or clear");
    for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  } else if (command == "page") {
    // mfp writes the page itself, with the rights of whoever runs it.
    std::size_t job = 0, page = 0;
    int dpi = 300, jobDpi = 600;
    if (args.size() < 4 || args.size() > 6 || !Count(args[1], &job) || !Count(args[2], &page) ||
        (args.size() > 4 && !Count(args[4], &dpi)) || (args.size() > 5 && !Count(args[5], &jobDpi))) {
      return DeviceUsage("page takes JOB PAGE FILE.png [DPI JOBDPI], numbers from 0");
    }
    if (!MachineThere("device")) return 1;
    std::string text;
    const int code = SaveDevicePage(job, page, args[3], dpi, jobDpi, &text);
    if (code == 0) {
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("no printer", 0) == 0) text += ": run `mfp device plug`";
    std::fprintf(stderr, "mfp device: %s\n", text.c_str());
    return code == 2 ? 2 : 1;
  } else if (command == "cartridge") {
    if (args.size() != 3u) return DeviceUsage("cartridge takes left or right and an ID");
    for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  } else if (command == "load-paper" || command == "out-of-paper" || command == "open-door" ||
             command == "close-door" || command == "jam" || command == "transcript" || command == "unplug" ||
             command == "status") {
    if (args.size() != 1) return DeviceUsage(command + " takes nothing more");
  } else {
    return DeviceUsage("unknown command '" + platform::ShownName(command) + "'");
  }
  if (!MachineThere("device")) return 1;
  std::string text;
  // Status does not start a host just to say that nothing is there.
  int code = wdm::KernelHostControl(command, &text, command != "status");
  if (code < 0 && command == "status") {
    if (const auto noted = device::NotedPlugged()) {
      std::printf("kernel host not running: the %s plugged in is there again when it starts (any device command "
                  "starts it)\n",
                  noted->model.c_str());
    } else {
      std::printf("kernel host not running: no device plugged\n");
    }
    return 0;
  }
  if (code == 0) {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // The kernel host's answer, on one line for the user.
  if (command.rfind("plug", 0) == 0 && text.rfind("device ", 0) == 0) {
    std::fputs(text.c_str(), stdout);
    text = "the device is plugged in, but its driver did not start (its status is above)";
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (code == 2) return DeviceUsage(text);
  if (text.rfind("no device plugged", 0) == 0 || text.rfind("no printer is plugged in", 0) == 0) {
    text += ": run `mfp device plug`";
  }
  std::fprintf(stderr, "mfp device: %s\n", code < 0 ? ("the machine's kernel host cannot be reached: " + text).c_str()
                                                     : text.c_str());
  return 1;
}

int Service(const Args& args) {
  constexpr const char* kUsage = "usage: mfp service [list] | start NAME | stop NAME\n";
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto usage = [&](const std::string& problem) {
    std::fprintf(stderr, "mfp service: %s\n%s", problem.c_str(), kUsage);
    return 2;
  };
  const std::string verb = args.empty() ? "list" : args[0];
  if (verb != "list" && verb != "start" && verb != "stop") {
    return usage("unknown command '" + platform::ShownName(verb) + "'");
  }
  if (verb == "list" && args.size() > 1) return usage("list takes nothing more");
  if (verb != "list" && args.size() != 2) return usage(verb + " takes one service's name");
  if (!MachineThere("service")) return 1;
  const auto services = platform::Services();
  if (verb == "list") {
    for (const auto& s : services) {
      if (s.running) {
        std::printf("%-8s running, pid %u, socket %s\n", s.name.c_str(), s.pid, s.socket.c_str());
      } else {
        std::printf("%-8s not running (%s)\n", s.name.c_str(), s.program.c_str());
      }
    }
    return 0;
  }
  const auto service = std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.name == args[1]; });
  if (service == services.end()) {
    std::string names;
    for (const auto& s : services) names += (names.empty() ? "" : ", ") + s.name;
    return usage("no service '" + platform::ShownName(args[1]) + "' (" + names + ")");
  }
  if (args[0] == "stop" && !service->running) {
    std::printf("%s was not running\n", args[1].c_str());
    return 0;
  }
  std::string error;
  bool ok = args[0] == "start" ? platform::StartService(args[1], &error) : platform::StopService(args[1], &error);
  if (!ok) {
    std::fprintf(stderr, "mfp service: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s %s\n", args[1].c_str(), args[0] == "start" ? "running" : "stopped");
  return 0;
}

}  // namespace mfp::cli
