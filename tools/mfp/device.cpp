// mfp device ...: the simulated device on the machine's USB bus, through the
// kernel host process (started on demand). mfp service ...: the machine's
// service processes.
#include <cstdio>
#include <string>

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
               "       mfp device fault stall|short [N]|unplug-after N|clear\n"
               "       mfp device load-paper|out-of-paper|open-door|close-door|jam\n"
               "       mfp device cartridge left|right ID\n"
               "       mfp device page JOB PAGE FILE.png [DPI JOBDPI]\n"
               "       mfp device transcript\n");
  return to == stderr ? 2 : 0;
}

}  // namespace

int Device(const Args& args) {
  if (args.empty()) return DeviceUsage();
  if (args[0] == "--help") return DeviceUsage(stdout);
  std::string command = args[0];
  if (command == "plug") {
    std::string model = "K770";
    bool echo = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--model" && i + 1 < args.size()) {
        model = args[++i];
      } else if (args[i] == "--echo") {
        echo = true;
      } else {
        return DeviceUsage();
      }
    }
    command += " " + model + (echo ? " echo" : "");
  } else if (command == "fault") {
    if (args.size() < 2) return DeviceUsage();
    for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  } else if (command == "page") {
    // mfp writes the page itself, with the rights of whoever runs it.
    std::size_t job = 0, page = 0;
    int dpi = 300, jobDpi = 600;
    if (args.size() < 4 || args.size() > 6 || !Count(args[1], &job) || !Count(args[2], &page) ||
        (args.size() > 4 && !Count(args[4], &dpi)) || (args.size() > 5 && !Count(args[5], &jobDpi))) {
      return DeviceUsage();
    }
    std::string text;
    const int code = SaveDevicePage(job, page, args[3], dpi, jobDpi, &text);
    if (code < 0) {
      std::fprintf(stderr, "mfp device: %s\n", text.c_str());
      return 1;
    }
    std::fputs(text.c_str(), code == 0 ? stdout : stderr);
    return code;
  } else if (command == "cartridge") {
    if (args.size() < 3u) return DeviceUsage();
    for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  } else if (command == "load-paper" || command == "out-of-paper" || command == "open-door" ||
             command == "close-door" || command == "jam" || command == "transcript" || command == "unplug" ||
             command == "status") {
    if (args.size() != 1) return DeviceUsage();
  } else {
    return DeviceUsage();
  }
  std::string text;
  // Status does not start a host just to say that nothing is there.
  int code = wdm::KernelHostControl(command, &text, command != "status");
  if (code < 0 && command == "status") {
    std::printf("kernel host not running: no device plugged\n");
    return 0;
  }
  if (code < 0) {
    std::fprintf(stderr, "mfp device: %s\n", text.c_str());
    return 1;
  }
  std::fputs(text.c_str(), code == 0 ? stdout : stderr);
  return code;
}

int Service(const Args& args) {
  if (args.empty() || args[0] == "list") {
    for (const auto& s : platform::Services()) {
      if (s.running) {
        std::printf("%-8s running, pid %u, socket %s\n", s.name.c_str(), s.pid, s.socket.c_str());
      } else {
        std::printf("%-8s not running (%s)\n", s.name.c_str(), s.program.c_str());
      }
    }
    return 0;
  }
  if (args.size() != 2 || (args[0] != "start" && args[0] != "stop")) {
    std::fprintf(stderr, "usage: mfp service [list] | start NAME | stop NAME\n");
    return 2;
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
