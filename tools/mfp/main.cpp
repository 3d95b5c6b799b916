// mfp: plays the user's machine around the system. Every command works on
// the machine root $MFP_ROOT (default ./mfp-root).
//
// `mfp --help` and `mfp COMMAND --help` print the usage on standard output
// and exit 0; a bad command line prints it on standard error and exits 2.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "tools/mfp/commands.h"

namespace {

struct Command {
  std::function<int(const mfp::cli::Args&)> run;
  const char* synopsis;
  const char* summary;
  bool ownHelp = false;  // the command prints its own --help (its options)
};

const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> commands = {
      {"setup", {mfp::cli::Setup, "setup [--flavour 98|me|2000|xp] [--language ID] [--copy]",
                 "make a fresh machine root and install the system from its CD (--copy: place the built files directly)"}},
      {"cd", {mfp::cli::Distribution, "cd DIR", "lay out the distribution folder (the CD) in DIR"}},
      {"transcript", {mfp::cli::Transcript, "transcript [--clear]", "the message boxes and dialogs shown so far"}},
      {"answer", {mfp::cli::Answer, "answer BUTTON...", "answers for the next message boxes (ok, cancel, ...)"}},
      {"windows", {mfp::cli::Windows, "windows [--children]", "the windows of the desktop"}},
      {"screenshot", {mfp::cli::Screenshot, "screenshot WINDOW FILE", "a window (caption or handle) with its children as a PNG"}},
      {"user", {mfp::cli::User, "user ACTION ...", "click, type, choose, press or close as a user would (--help)", true}},
      {"spool-dump",
       {mfp::cli::SpoolDump, "spool-dump FILE", "show a band spool job's header, pages, bands and records"}},
      {"replay",
       {mfp::cli::Replay, "replay FILE --page N --out DIR [--tags]",
        "draw a page of a band spool job as the print monitor does, as a PNG"}},
      {"journal98",
       {mfp::cli::Journal98, "journal98 SCRIPT [options]", "print a page script through the Windows 98 journal (--help)",
        true}},
      {"print",
       {mfp::cli::PrintByFlavour, "print FILE [options]",
        "print an image or a text file through the machine's printing road (--help)", true}},
      {"print-dc",
       {mfp::cli::PrintDc, "print-dc IMAGE [options]",
        "print an image in bands on a printer DC of the queue, as the scanner's application does (--help)", true}},
      {"raster",
       {mfp::cli::Raster, "raster IMAGE [options]", "print a PNG or JPEG onto the simulated printer (--help)", true}},
      {"device",
       {mfp::cli::Device, "device COMMAND [options]", "plug, unplug, status or fault the simulated USB device (--help)",
        true}},
      {"scanner",
       {mfp::cli::Scanner, "scanner [COMMAND ...]",
        "show or set the simulated scanner: model, page, holder, next status (--help)", true}},
      {"scan",
       {mfp::cli::Scan, "scan OUT.png [options]",
        "scan without the source's interface through the source manager (--help)", true}},
      {"scan-to",
       {mfp::cli::ScanTo, "scan-to file PATH|printer [QUEUE]|app PROGRAM|ocr [TEXT] [options]",
        "scan through the MFP application TamraMFP.exe to a file, printer, program or OCR (--help)", true}},
      {"copy",
       {mfp::cli::Copy, "copy [options]", "copy with the MFP application: scan onto the print monitor's printer (--help)",
        true}},
      {"service", {mfp::cli::Service, "service [start|stop NAME]", "list, start or stop the machine's service processes"}},
      {"spooler", {mfp::cli::Spooler, "spooler start|stop|jobs|cancel JOB|remove JOB|add NAME",
                   "the spooler service; the queues and their jobs; job control; a queue without the monitor"}},
      {"print-spool",
       {mfp::cli::PrintSpool, "print-spool FILE [--printer NAME]", "submit a band spool job file to a printer queue"}},
      {"rgb2cmyk",
       {mfp::cli::Rgb2Cmyk, "rgb2cmyk [options] R,G,B...", "colours through the installed RGB-to-CMYK grids (--help)",
        true}},
      {"copy-test", {mfp::cli::CopyTest, "copy-test IMAGE [--cancel-after N]", "copy an image through the print monitor's copy functions onto the device", true}},
      {"maintain", {mfp::cli::Maintain, "maintain clean|align-page|dot-counts|cartridge-ids|align|cartridge|colour|paper|version|connect|help", "the print monitor's maintenance functions and the maintenance dialogs on the device", true}},
      {"sample", {mfp::cli::Sample, "sample FILE [--size WxH]", "write the test chart as a PNG"}},
  };
  return commands;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: mfp <command> [options]\n\ncommands:\n");
  for (const auto& [name, command] : Commands()) std::fprintf(to, "  %-28s%s\n", command.synopsis, command.summary);
  std::fprintf(to, "\n`mfp COMMAND --help` shows one command. The machine root is $MFP_ROOT, or ./mfp-root.\n");
}

bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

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
    std::fprintf(stderr, "mfp: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
  }
  const Command& command = it->second;
  if (!command.ownHelp && argc == 3 && IsHelp(argv[2])) {
    std::printf("usage: mfp %s\n  %s\n", command.synopsis, command.summary);
    return 0;
  }
  return command.run(mfp::cli::Args(argv + 2, argv + argc));
}
