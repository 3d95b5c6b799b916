// mfp spool-dump FILE: shows a band spool job (a spool file of one of the
// print journals, or any file claimed to be one) header, pages, bands and
// records, and where it stops being a valid job. The file is read piece by
// piece and the account written as it grows: any length can be shown, only
// the band being read is held (the reader's band limit), and reading stops
// at the first error, so that /dev/zero ends at its first bad field.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "journal/band_spool.h"
#include "platform/kernel/shown_name.h"
#include "tools/mfp/commands.h"

namespace mfp::cli {

int SpoolDump(const Args& args) {
  if (int refused = WordsRefused("spool-dump", args, 1, "a FILE", "usage: mfp spool-dump FILE")) return refused;
  std::FILE* in = std::fopen(args[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "mfp spool-dump: cannot open %s: %s\n", platform::ShownName(args[0]).c_str(),
                 std::strerror(errno));
    return 1;
  }
  // A file whose first bytes are no job header is no job at all: said in
  // one line, without an account of it.
  const std::string shown = platform::ShownName(args[0]);
  journal::JobHeader header{};
  std::size_t held = std::fread(&header, 1, sizeof header, in);
  std::string problem = "it is shorter than a job's header";
  if (std::ferror(in)) {
    std::fclose(in);
    std::fprintf(stderr, "mfp spool-dump: cannot read %s\n", shown.c_str());
    return 1;
  }
  if (held != sizeof header || !journal::ValidateJobHeader(header, &problem)) {
    std::fclose(in);
    std::fprintf(stderr, "mfp spool-dump: %s is not a band spool job (%s)\n", shown.c_str(), problem.c_str());
    return 1;
  }
  bool readError = false;
  std::string account;
  const bool ok = journal::DumpBandSpoolStream(
      [&](std::span<std::uint8_t> buffer) {
        if (held) {  // the header read above comes first
          const std::size_t n = std::min(held, buffer.size());
          std::memcpy(buffer.data(), reinterpret_cast<const std::uint8_t*>(&header) + sizeof header - held, n);
          held -= n;
          return n;
        }
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0 && std::ferror(in)) readError = true;
        return n;
      },
      [&](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // The last line is the error of a damaged job.
        const std::size_t error = text.rfind("error ");
        if (error != std::string_view::npos && (error == 0 || text[error - 1] == '\n')) account = text.substr(error + 6);
      });
  std::fclose(in);
  if (readError) {
    std::fprintf(stderr, "mfp spool-dump: cannot read %s\n", shown.c_str());
    return 1;
  }
  if (ok) return 0;
  while (!account.empty() && account.back() == '\n') account.pop_back();
  std::fprintf(stderr, "mfp spool-dump: %s is a damaged band spool job: %s\n", shown.c_str(), account.c_str());
  return 1;
}

}  // namespace mfp::cli
