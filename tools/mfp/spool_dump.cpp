// mfp spool-dump FILE: shows a band spool job (a spool file of one of the
// print journals, or any file claimed to be one) header, pages, bands and
// records, and where it stops being a valid job. The file is read piece by
// piece and the account written as it grows: any length can be shown, only
// the band being read is held (the reader's band limit), and reading stops
// at the first error, so that /dev/zero ends at its first bad field.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "journal/band_spool.h"
#include "platform/shown_name.h"
#include "tools/mfp/commands.h"

namespace mfp::cli {

int SpoolDump(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: mfp spool-dump FILE\n");
    return 2;
  }
  std::FILE* in = std::fopen(args[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "mfp spool-dump: cannot open %s: %s\n", platform::ShownName(args[0]).c_str(),
                 std::strerror(errno));
    return 1;
  }
  bool readError = false;
  const bool ok = journal::DumpBandSpoolStream(
      [&](std::span<std::uint8_t> buffer) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0 && std::ferror(in)) readError = true;
        return n;
      },
      [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
  std::fclose(in);
  if (readError) {
    std::fprintf(stderr, "mfp spool-dump: cannot read %s\n", platform::ShownName(args[0]).c_str());
    return 1;
  }
  return ok ? 0 : 1;
}

}  // namespace mfp::cli
