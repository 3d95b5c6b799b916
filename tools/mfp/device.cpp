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
  // The six-digit limit is tested before stoul, so the conversion cannot overflow and the result
  // fits an int as well as a size_t. "000300" gives 300, while "-1", "+5", " 7" and an empty word
  // are refused with *value left as it was, which lets callers keep a default there.
  if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = static_cast<T>(std::stoul(word));
  return true;
}

// The stream decides the exit code: help that was asked for goes to stdout and returns 0, while
// the default stderr means a bad command line and returns 2.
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
               "       mfp device transcript\n"
               "  plug          plugs the printer into the machine's USB bus (default the K770; --echo: a bare\n"
               "                transport test device that echoes what it is sent)\n"
               "  unplug        pulls it out\n"
               "  status        its driver stack, power, pipes, links and the printer's state\n"
               "  fault         stall: the device's OUT pipe fails its transfers until the pipe is reset;\n"
               "                stall-in: the same for its replies; short [N]: OUT transfers take at most N\n"
               "                bytes (default 1); hold: an OUT transfer waits until the host gives it up;\n"
               "                --after N: only the N-th transfer from now meets the fault (for hold, the\n"
               "                first); unplug-after N: the device is pulled out after N more transfers;\n"
               "                clear: no fault any more\n"
               "  load-paper    paper in the tray: ends an out-of-paper stop and clears a paper jam\n"
               "  out-of-paper  the tray runs empty (load-paper ends it)\n"
               "  open-door     the cover opened (close-door ends it)\n"
               "  close-door    the cover closed\n"
               "  jam           a paper jam (load-paper clears it)\n"
               "  cartridge     a cartridge put into the left or right slot, which then reads as changed; ID\n"
               "                is the cartridge's byte in hexadecimal: 20 none; left 50 colour, 60 colour (high\n"
               "                capacity); right 30 black, 40 black (high capacity), 70 photo\n"
               "  page          page PAGE of the device's job JOB (0: its last job) written as FILE.png at\n"
               "                DPI dots per inch (default 300), the job printed at JOBDPI (default 600)\n"
               "  transcript    every write, read and reply that crossed the wire\n");
  return to == stderr ? 2 : 0;
}

// A bad command line: the problem, then the usage.
int DeviceUsage(const std::string& problem) {
  std::fprintf(stderr, "mfp device: %s\n", problem.c_str());
  return DeviceUsage();
}

}  // namespace

// Each branch checks the words of its command, and those that need more than the bare word build
// it up in `command`, the one line sent to the kernel host at the end. A bad command line
// therefore returns before the machine or the host is asked anything. Only `page` leaves this
// path: it makes its own request through SaveDevicePage, because a file has to be written here.
int Device(const Args& args) {
  if (args.empty()) return DeviceUsage("no command given");
  if (args.IsOption(0) && (args[0] == "--help" || args[0] == "-h")) return DeviceUsage(stdout);
  std::string command = args[0];
  if (args.IsOption(0)) return DeviceUsage(UnknownOption(command));
  if (command == "plug") {
    std::string model = "K770";
    bool echo = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // The test for a following word is part of the condition, so a trailing --model with no
      // value falls through to the refusal at the end of the chain and args[++i] stays in range.
      if (args.IsOption(i) && args[i] == "--model" && i + 1 < args.size()) {
        model = args[++i];
        if (!device::FindUsbModel(model)) {
          return DeviceUsage("no model " + platform::ShownName(model) + " (" + device::UsbModelNames() + ")");
        }
      } else if (args.IsOption(i) && args[i] == "--echo") {
        echo = true;
      } else {
        return DeviceUsage("plug takes --model MODEL and --echo, not '" + platform::ShownName(args[i]) + "'");
      }
    }
    // The model is named to the host even when it is the default: a bare "plug" becomes "plug
    // K770", and "plug --echo --model K880" becomes "plug K880 echo", whatever the order typed.
    command += " " + model + (echo ? " echo" : "");
  } else if (command == "fault") {
    // fault KIND [N] [--after N]: the kind's number, and for the faults at
    // a point of a job the transfer from now that meets it.
    std::vector<std::string> words;
    bool after = false;
    // Words and --after may come in any order: "hold --after 3" and "--after 3 hold" both leave
    // just "hold" in `words`, because the number is consumed together with its option.
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::size_t n = 0;
      if (!args.IsOption(i)) {
        words.push_back(args[i]);
      } else if (args[i] != "--after") {
        // The bounds test in the next condition has to stay ahead of args[++i]: it keeps the index
        // in range when --after is the last word. The `n` of this loop is checked for being at
        // least 1 and then dropped, since the host reads the number from the words passed on.
        return DeviceUsage("fault: " + UnknownOption(args[i]));
      } else if (i + 1 >= args.size() || !Count(args[++i], &n) || n == 0) {
        return DeviceUsage("fault ... --after takes a number of transfers from 1");
      } else {
        after = true;
      }
    }
    const std::string kind = words.empty() ? "" : words[0];
    std::size_t n = 0;
    // True only for exactly two words with a second one from 1 up, so "short 0" and "short 5 6"
    // are both uncounted and end up refused.
    const bool counted = words.size() == 2 && Count(words[1], &n) && n > 0;
    // A kind that takes no number must stand alone, which refuses "stall 2"; "short" passes with
    // or without its number; "unplug-after" needs one. The last two kinds also refuse --after:
    // "unplug-after 3" already says which transfer, and "clear" waits for none.
    const bool good = ((kind == "stall" || kind == "stall-in" || kind == "hold") && words.size() == 1) ||
                      (kind == "short" && (words.size() == 1 || counted)) ||
                      (kind == "unplug-after" && counted && !after) || (kind == "clear" && words.size() == 1 && !after);
    if (!good) {
      return DeviceUsage(
          "fault takes stall, stall-in, short [N] or hold, each with --after N, unplug-after N or clear "
          "(N from 1)");
    }
    // The words go on as typed, --after included, so "fault short 5 --after 2" reaches the host in
    // just that form.
    for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  } else if (const std::size_t option = args.FirstOption(1); option < args.size()) {
    // `plug` and `fault`, the commands with options of their own, are matched before this test.
    // The branches below can therefore take every remaining word as an operand; a new command with
    // options belongs above it.
    return DeviceUsage(command + " takes no options: " + UnknownOption(args[option]));
  } else if (command == "page") {
    // mfp writes the page itself, with the rights of whoever runs it.
    std::size_t job = 0, page = 0;
    int dpi = 300, jobDpi = 600;
    // The size tests guard the indexing: args[4] and args[5] are read only when present. DPI may
    // come without JOBDPI, so "page 0 1 out.png 150" asks for page 1 of the last job at 150 dpi,
    // with the job taken as printed at 600.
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
    // A search from position 0 that returns 0 is a prefix test. The newlines are stripped first so
    // that the hint lands on the same line as the reason.
    if (text.rfind("no printer", 0) == 0) text += ": run `mfp device plug`";
    std::fprintf(stderr, "mfp device: %s\n", text.c_str());
    // Here -1 (no kernel host) and 1 both leave as exit code 1, and 2 is kept, though without the
    // usage text that a 2 brings for the other commands.
    return code == 2 ? 2 : 1;
  } else if (command == "cartridge") {
    // Only the number of words is checked here; the side and the ID go to the host as typed.
    if (args.size() != 3u) return DeviceUsage("cartridge takes left or right and an ID");
    for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  } else if (command == "load-paper" || command == "out-of-paper" || command == "open-door" ||
             command == "close-door" || command == "jam" || command == "transcript" || command == "unplug" ||
             command == "status") {
    // `args` is known not to be empty, so a size other than 1 means that args[1] exists for the
    // message.
    if (args.size() != 1) return DeviceUsage(command + " takes nothing more, not '" + platform::ShownName(args[1]) + "'");
  } else {
    return DeviceUsage("unknown command '" + platform::ShownName(command) + "'");
  }
  if (!MachineThere("device")) return 1;
  std::string text;
  // Status does not start a host just to say that nothing is there.
  int code = wdm::KernelHostControl(command, &text, command != "status");
  // A negative code means the host was not reached. For `status` that is an answer and not a
  // failure: it is told from the noted plug, if there is one, and the exit code is 0.
  if (code < 0 && command == "status") {
    if (const auto noted = device::NotedPlugged()) {
      std::printf(
          "kernel host not running: the %s plugged in is there again when it starts (any device command "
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
    // A failed plug whose answer begins with "device " carries a status report. That goes to
    // stdout, and `text` is replaced so that stderr gets one plain reason and the command still
    // returns 1. "unplug" does not match, as the test looks at the start of the command.
    std::fputs(text.c_str(), stdout);
    text = "the device is plugged in, but its driver did not start (its status is above)";
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Code 2 from the host is treated like a command line refused here: the problem, the usage and
  // exit code 2.
  if (code == 2) return DeviceUsage(text);
  if (text.rfind("no device plugged", 0) == 0 || text.rfind("no printer is plugged in", 0) == 0) {
    text += ": run `mfp device plug`";
  }
  // The joined string is a temporary that lives until the end of the whole fprintf statement, so
  // its c_str() may be used here but must not be kept in a variable.
  std::fprintf(stderr, "mfp device: %s\n", code < 0 ? ("the machine's kernel host cannot be reached: " + text).c_str()
                                                     : text.c_str());
  return 1;
}

// The command line is checked in full before the machine is asked for its services, and the name
// is looked up in that list before anything is started or stopped. A bare "mfp service" means
// `list`.
int Service(const Args& args) {
  constexpr const char* kUsage = "usage: mfp service [list] | start NAME | stop NAME\n";
  if (args.size() == 1 && args.IsOption(0) && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto usage = [&](const std::string& problem) {
    std::fprintf(stderr, "mfp service: %s\n%s", problem.c_str(), kUsage);
    return 2;
  };
  const std::string verb = args.empty() ? "list" : args[0];
  // Help is recognised only as the sole word, so "mfp service start --help" is refused here as an
  // unknown option.
  if (const std::size_t option = args.FirstOption(); option < args.size()) return usage(UnknownOption(args[option]));
  if (verb != "list" && verb != "start" && verb != "stop") {
    return usage("unknown command '" + platform::ShownName(verb) + "'");
  }
  if (verb == "list" && args.size() > 1) return usage("list takes nothing more");
  // From here on a verb other than `list` comes with exactly one name, which is what allows
  // args[1] to be read without a test below.
  if (verb != "list" && args.size() != 2) return usage(verb + " takes one service's name");
  if (!MachineThere("service")) return 1;
  const auto services = platform::Services();
  if (verb == "list") {
    for (const auto& s : services) {
      if (s.running) {
        std::printf("%-8s running, pid %u, socket %s\n", s.name.c_str(), s.pid,
                    platform::ShownName(s.socket.string()).c_str());
      } else {
        std::printf("%-8s not running (%s)\n", s.name.c_str(), platform::ShownName(s.program).c_str());
      }
    }
    return 0;
  }
  // The name must match exactly, case included. An unknown one counts as a usage error, exit code
  // 2, and the message lists the names there are.
  const auto service = std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.name == args[1]; });
  if (service == services.end()) {
    std::string names;
    for (const auto& s : services) names += (names.empty() ? "" : ", ") + s.name;
    return usage("no service '" + platform::ShownName(args[1]) + "' (" + names + ")");
  }
  // Stopping what is already stopped succeeds with exit code 0. There is no such shortcut for
  // `start`: a service that is already running is still handed to StartService.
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
