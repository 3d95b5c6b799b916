// Writes the seed streams of the fuzz target into a folder: the sample jobs
// whole, and each sample payload with its type in front (the fuzz target
// also decodes its input as one payload).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "journal/tests/sample_jobs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: journal_spool_seeds FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace mfp::journal::testing;
  fs::create_directories(argv[1]);
  int n = 0;
  auto write = [&](const Bytes& bytes) {
    std::ofstream out(fs::path(argv[1]) / ("seed-" + std::to_string(++n)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  };
  for (const Bytes& stream : SampleStreams()) {
    if (!write(stream)) return 1;
  }
  for (const SamplePayload& payload : SamplePayloads()) {
    Bytes bytes = {static_cast<std::uint8_t>(payload.type), static_cast<std::uint8_t>(payload.type >> 8)};
    bytes.insert(bytes.end(), payload.data.begin(), payload.data.end());
    if (!write(bytes)) return 1;
  }
  std::printf("%d seeds in %s\n", n, argv[1]);
  return 0;
}
