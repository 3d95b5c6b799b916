// mfp spool-dump FILE: shows a band spool job (a spool file of one of the
// print journals, or any file claimed to be one) header, pages, bands and
// records, and where it stops being a valid job.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "tools/mfp/commands.h"

namespace mfp::cli {

int SpoolDump(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: mfp spool-dump FILE\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mfp spool-dump: cannot open %s\n", args[0].c_str());
    return 2;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  bool ok = journal::DumpBandSpoolJob(bytes, &text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return ok ? 0 : 1;
}

}  // namespace mfp::cli
