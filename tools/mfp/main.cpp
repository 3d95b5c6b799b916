// mfp: plays the user's machine around the system. Every command works on
// the machine root $MFP_ROOT (default ./mfp-root).
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "tools/mfp/commands.h"

namespace {

struct Command {
  std::function<int(const mfp::cli::Args&)> run;
  const char* usage;
};

const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> commands = {
      {"setup", {mfp::cli::Setup, "setup [--flavour 98|2000]   make a fresh machine root and install the system"}},
      {"transcript", {mfp::cli::Transcript, "transcript [--clear]        the message boxes shown so far"}},
      {"answer", {mfp::cli::Answer, "answer BUTTON...            answers for the next message boxes (ok, cancel, ...)"}},
      {"spool-dump", {mfp::cli::SpoolDump, "spool-dump FILE             show a band spool job's header, pages, bands and records"}},
      {"journal98", {mfp::cli::Journal98, "journal98 SCRIPT [options]  print a page script through the Windows 98 journal (--help)"}},
      {"print", {mfp::cli::Print, "print FILE [options]        print an image, a page script or text through the driver (--help)"}},
      {"raster", {mfp::cli::Raster, "raster IMAGE [options]      print a PNG or JPEG onto the simulated printer (--help)"}},
      {"sample", {mfp::cli::Sample, "sample FILE [--size WxH]    write the test chart as a PNG"}},
  };
  return commands;
}

int Usage() {
  std::fprintf(stderr, "usage: mfp <command> [options]\n\ncommands:\n");
  for (auto& [name, command] : Commands()) std::fprintf(stderr, "  %s\n", command.usage);
  std::fprintf(stderr, "\nThe machine root is $MFP_ROOT, or ./mfp-root.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return Usage();
  auto it = Commands().find(argv[1]);
  if (it == Commands().end()) {
    std::fprintf(stderr, "mfp: unknown command '%s'\n", argv[1]);
    return Usage();
  }
  return it->second.run(mfp::cli::Args(argv + 2, argv + argc));
}
