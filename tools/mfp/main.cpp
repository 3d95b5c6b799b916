// mfp: plays the user's machine around the system. Every command works on
// the machine root $MFP_ROOT (default ./mfp-root).
//
// `mfp --help` and `mfp COMMAND --help` print the usage on standard output
// and exit 0; a bad command line prints it on standard error and exits 2.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "tools/mfp/commands.h"

namespace {

// A command that failed on a machine whose disk is full says so: the
// reasons the parts of the system give (a data source that does not open, a
// spooler that refuses a document) do not always name it.
void TellWhenTheDiskIsFull() {
  const std::filesystem::path root = mfp::platform::MachineRoot();
  struct statvfs disk {};
  if (::statvfs(root.c_str(), &disk) != 0) return;
  constexpr unsigned long long kNearlyFull = 256 * 1024;  // less than a spooled band
  if (static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize >= kNearlyFull) return;
  std::fprintf(stderr, "mfp: no space is left on the disk of the machine at %s\n",
               mfp::platform::ShownName(root.string()).c_str());
}

struct Command {
  std::function<int(const mfp::cli::Args&)> run;
  const char* synopsis;
  const char* summary;
  bool ownHelp = false;  // the command prints its own --help (its options)
};

const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> commands = {
      {"setup", {mfp::cli::Setup, "setup [--flavour 98|me|2000|xp] [--language ID] [--copy] [--force]",
                 "make a fresh machine root and install the system from its CD (--flavour: default 2000; "
                 "--language: en (default), de, fr, es, it, zh-tw, zh-cn, zh-hk, ja or a language id such as "
                 "0x0407; --copy: place the built files directly; --force: make an existing root afresh, erasing "
                 "it)"}},
      {"cd", {mfp::cli::Distribution, "cd DIR", "lay out the distribution folder (the CD) in DIR"}},
      {"transcript", {mfp::cli::Transcript, "transcript [--clear]", "the message boxes and dialogs shown so far"}},
      {"answer", {mfp::cli::Answer, "answer BUTTON...", "answers for the next message boxes (ok, cancel, ...)"}},
      {"windows", {mfp::cli::Windows, "windows [--children]", "the windows of the desktop"}},
      {"screenshot", {mfp::cli::Screenshot, "screenshot WINDOW FILE", "a window (caption or handle) with its children as a PNG"}},
      {"user", {mfp::cli::User, "user ACTION ...", "click, type, choose, press or close as a user would", true}},
      {"spool-dump",
       {mfp::cli::SpoolDump, "spool-dump FILE", "show a band spool job's header, pages, bands and records"}},
      {"replay",
       {mfp::cli::Replay, "replay FILE --page N --out DIR [--tags]",
        "draw a page of a band spool job as the print monitor does, as a PNG"}},
      {"journal98",
       {mfp::cli::Journal98, "journal98 SCRIPT [options]", "print a page script through the Windows 98 journal",
        true}},
      {"print",
       {mfp::cli::PrintByFlavour, "print FILE [options]",
        "print an image or a text file through the machine's printing road", true}},
      {"print-dc",
       {mfp::cli::PrintDc, "print-dc IMAGE [options]",
        "print an image in bands on a printer DC of the queue, as the scanner's application does", true}},
      {"raster",
       {mfp::cli::Raster, "raster IMAGE [options]", "print a PNG or JPEG onto the simulated printer", true}},
      {"device",
       {mfp::cli::Device, "device COMMAND [options]", "plug, unplug, status or fault the simulated USB device",
        true}},
      {"scanner",
       {mfp::cli::Scanner, "scanner [COMMAND ...]",
        "show or set the simulated scanner: model, page, holder, next status", true}},
      {"scan",
       {mfp::cli::Scan, "scan OUT.png [options]",
        "scan without the source's interface through the source manager", true}},
      {"scan-to",
       {mfp::cli::ScanTo, "scan-to file PATH|printer [QUEUE]|app PROGRAM|ocr [TEXT] [options]",
        "scan through the MFP application TamraMFP.exe to a file, printer, program or OCR", true}},
      {"copy",
       {mfp::cli::Copy, "copy [options]", "copy with the MFP application: scan onto the print monitor's printer",
        true}},
      {"service", {mfp::cli::Service, "service [list|start NAME|stop NAME]",
                   "list, start or stop the machine's service processes (kernel, spooler)"}},
      {"spooler", {mfp::cli::Spooler, "spooler start|stop|jobs|cancel JOB|remove JOB|add NAME",
                   "the spooler service; the queues and their jobs; job control; a queue without the monitor",
                   true}},
      {"print-spool",
       {mfp::cli::PrintSpool, "print-spool FILE [--printer NAME] [--out DIR [--dpi N]]",
        "submit a band spool job file to a printer queue; --out waits for it and writes its sheets", true}},
      {"rgb2cmyk",
       {mfp::cli::Rgb2Cmyk, "rgb2cmyk [options] R,G,B...", "colours through the installed RGB-to-CMYK grids",
        true}},
      {"copy-test",
       {mfp::cli::CopyTest, "copy-test IMAGE [options]",
        "copy an image through the print monitor's copy functions onto the device", true}},
      {"maintain",
       {mfp::cli::Maintain, "maintain ACTION [options]",
        "the print monitor's maintenance functions (clean, align-page, dot-counts, cartridge-ids) and the "
        "maintenance dialogs (align, cartridge, colour, paper, version, connect, help)",
        true}},
      {"sample", {mfp::cli::Sample, "sample FILE [--size WxH]",
                  "write the test chart as a PNG (--size: 64 to 20000 pixels a side, default 1240x1754, A4 at "
                  "150 dpi)"}},
  };
  return commands;
}

// The summary from `column` on, its words wrapped before `width`.
void PrintWrapped(std::FILE* to, const char* summary, int column, int width) {
  std::string line;
  const std::string text = summary;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && column + static_cast<int>(line.size() + 1 + word.size()) > width) {
      std::fprintf(to, "%s\n%*s", line.c_str(), column, "");
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  std::fprintf(to, "%s\n", line.c_str());
}

// The synopses in one column and the summaries in the next; a synopsis too
// long for its column has a line of its own, its summary on the next.
void PrintUsage(std::FILE* to) {
  constexpr int kColumn = 32, kWidth = 100;
  std::fprintf(to, "usage: mfp <command> [options]\n\ncommands:\n");
  for (const auto& [name, command] : Commands()) {
    if (std::strlen(command.synopsis) + 3 <= kColumn) std::fprintf(to, "  %-*s", kColumn - 2, command.synopsis);
    else std::fprintf(to, "  %s\n%*s", command.synopsis, kColumn, "");
    PrintWrapped(to, command.summary, kColumn, kWidth);
  }
  std::fprintf(to, "\n`mfp COMMAND --help` shows one command. The machine root is $MFP_ROOT, or ./mfp-root; the machine's\n"
                   "C:\\ is its folder c.\n");
}

bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

namespace mfp::cli {

bool RootRefused(const char* command) {
  std::string why;
  const platform::RootCheck check = platform::CheckMachineRoot(&why);
  if (check == platform::RootCheck::kOwn || check == platform::RootCheck::kMissing) return false;
  std::fprintf(stderr, "mfp %s: %s\n", command, why.c_str());
  return true;
}

bool MachineThere(const char* command) {
  if (RootRefused(command)) return false;
  const std::filesystem::path root = platform::MachineRoot();
  // The machine's settings and its database are read only from their
  // owner's own files (a database that is not there yet is made).
  for (const char* name : {"machine.ini", "machine.db"}) {
    const std::filesystem::path file = root / name;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (file.filename() == "machine.db") continue;
      std::fprintf(stderr, "mfp %s: no machine in %s: run `mfp setup` first (or set MFP_ROOT to a machine root)\n",
                   command, platform::ShownName(root.string()).c_str());
      return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      std::fprintf(stderr, "mfp %s: %s: %s\n", command, platform::ShownName(file.string()).c_str(),
                   platform::PrivateFileError(S_ISLNK(st.st_mode) ? ELOOP : EPERM).c_str());
      return false;
    }
  }
  return true;
}

Args::Args(char** first, char** last) {
  for (char** word = first; word != last; ++word) {
    if (optionsEnd_ == static_cast<std::size_t>(-1) && std::strcmp(*word, "--") == 0) {
      optionsEnd_ = size();
    } else {
      emplace_back(*word);
    }
  }
}

bool Args::IsOption(std::size_t i) const {
  if (i >= size() || i >= optionsEnd_) return false;
  const std::string& word = (*this)[i];
  if (word.size() < 2 || word[0] != '-') return false;
  return word.find_first_not_of("0123456789", 1) != std::string::npos;  // -3 is a number
}

std::size_t Args::FirstOption(std::size_t from) const {
  while (from < size() && !IsOption(from)) ++from;
  return from;
}

std::string UnknownOption(const std::string& word) { return "unknown option '" + platform::ShownName(word) + "'"; }

bool HoldsControls(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < value.size() && (static_cast<unsigned char>(value[i + 1]) & 0xE0) == 0x80) return true;
  }
  return false;
}

std::string ControlsRefused(std::string_view value) {
  return "'" + platform::ShownName(value) + "' holds control characters";
}

int WordsRefused(const char* command, const Args& args, std::size_t count, const char* names, const char* usage) {
  std::string problem;
  if (const std::size_t option = args.FirstOption(); option < args.size()) problem = UnknownOption(args[option]);
  if (problem.empty() && args.size() != count)
    problem = std::string(args.size() < count ? "it needs " : "it takes only ") + names;
  if (problem.empty()) return 0;
  std::fprintf(stderr, "mfp %s: %s\n%s\n", command, problem.c_str(), usage);
  return 2;
}

// The reasons name what came from outside (a file's bytes, a script's
// line, a device's answer): shown as names are, so that no binary byte or
// escape sequence reaches the terminal; what is shown already stays as it is.
int UsageRefused(const char* command, const char* usage, const std::string& problem) {
  const char* firstLineEnd = std::strchr(usage, '\n');
  const int firstLine = static_cast<int>(firstLineEnd ? firstLineEnd + 1 - usage : std::strlen(usage));
  std::fprintf(stderr, "mfp %s: %s (see mfp %s --help)\n%.*s", command, platform::ShownName(problem).c_str(), command,
               firstLine, usage);
  return 2;
}

int CommandFailed(const char* command, const std::string& message) {
  std::fprintf(stderr, "mfp %s: %s\n", command, platform::ShownName(message).c_str());
  return 1;
}

}  // namespace mfp::cli

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (IsHelp(argv[1])) {
    PrintUsage(stdout);
    return 0;
  }
  auto it = Commands().find(argv[1]);
  if (it == Commands().end()) {
    std::fprintf(stderr, "mfp: unknown command '%s'\n\n", mfp::platform::ShownName(argv[1]).c_str());
    PrintUsage(stderr);
    return 2;
  }
  const Command& command = it->second;
  if (!command.ownHelp && argc == 3 && IsHelp(argv[2])) {
    std::printf("usage: mfp %s\n  %s\n", command.synopsis, command.summary);
    return 0;
  }
  // What no command foresaw still ends in one line, never in an abort.
  int result = 1;
  try {
    result = command.run(mfp::cli::Args(argv + 2, argv + argc));
  } catch (const std::bad_alloc&) {
    result = mfp::cli::CommandFailed(argv[1], "not enough memory for what was asked");
  } catch (const std::exception& e) {
    result = mfp::cli::CommandFailed(argv[1], e.what());
  }
  if (result == 1) TellWhenTheDiskIsFull();
  return result;
}
