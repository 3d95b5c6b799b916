// libFuzzer over the Windows 2000 journal: mutated graphics-journal writes
// fed to the job as DrvSplWritePrinter feeds them, with pages started
// between them. Besides the sanitizers it checks the journal's promise to
// the print monitor: whatever the writes were, the band spool job it writes
// reads back whole, every record decoding within its band, unless its
// settings are ones the monitor cannot print at all.
//
// Input: one byte of settings (bit 0 landscape, bit 1 600 dpi, bit 2 a
// copier document, bit 3 reverse order, bit 4 no image library), then items:
// a u16 length (0xFFFF: a new page) and that many bytes of one write.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "journal/spooler2k/spl_job.h"

namespace {

using namespace mfp::journal;
using mfp::journal::spooler2k::SplJob;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The image library's mapping of a destination rectangle into its source,
// linear on each axis.
LONG WINAPI ScaleSrcByDst(DWORD srcOrigin, DWORD srcSize, DWORD dstOrigin, DWORD dstSize, DWORD from, DWORD to,
                          ScaleSrcRect* out, DWORD) {
  auto x = [](DWORD p) { return std::int64_t{static_cast<std::int16_t>(p & 0xFFFF)}; };
  auto y = [](DWORD p) { return std::int64_t{static_cast<std::int16_t>(p >> 16)}; };
  auto map = [](std::int64_t so, std::int64_t ss, std::int64_t d, std::int64_t ds, std::int64_t v) {
    return static_cast<WORD>(ds == 0 ? so : so + (v - d) * ss / ds);
  };
  *out = ScaleSrcRect{map(x(srcOrigin), x(srcSize), x(dstOrigin), x(dstSize), x(from)),
                      map(y(srcOrigin), y(srcSize), y(dstOrigin), y(dstSize), y(from)),
                      map(x(srcOrigin), x(srcSize), x(dstOrigin), x(dstSize), x(to)),
                      map(y(srcOrigin), y(srcSize), y(dstOrigin), y(dstSize), y(to))};
  return 1;
}

JobSettings SettingsOf(std::uint8_t flags) {
  JobSettings s{};
  const bool landscape = flags & 1, fine = flags & 2;
  const std::uint16_t shorter = fine ? 4961 : 2480, longer = fine ? 7016 : 3508;
  s.bandWidth = shorter;
  s.bandHeight = BandHeightFor(fine ? 600 : 300);
  s.pageWidth = landscape ? longer : shorter;
  s.pageHeight = landscape ? shorter : longer;
  s.planeCount = 4;
  s.resolution = fine ? 600 : 300;
  s.orientation = landscape ? 2 : 1;
  s.reverseOrder = (flags & 8) ? 1 : 0;
  s.paperSize = 9;
  s.copies = 1;
  s.leftMargin = s.topMargin = s.rightMargin = s.bottomMargin = 5;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = bytes[0];
  SplJob job(SettingsOf(flags), (flags & 4) != 0, (flags & 16) ? nullptr : ScaleSrcByDst, [] {
    return mfp::journal::spooler2k::CopierSettings{1, 262, 1, 1};
  });
  for (std::size_t at = 1; at + 2 <= size;) {
    const std::size_t n = bytes[at] | bytes[at + 1] << 8;
    at += 2;
    if (n == 0xFFFF) {
      job.StartPage();
      continue;
    }
    const std::size_t take = std::min(n, size - at);
    // A copy of just the write, so that a read past it is caught.
    std::vector<std::uint8_t> item(bytes + at, bytes + at + take);
    job.Write(item);
    at += take;
  }

  job.ReversePages();
  MemorySink sink;
  Check(job.WriteStream(sink));
  SpoolJobData data;
  SpoolError error;
  const bool read = ReadBandSpoolJob(sink.bytes(), &data, &error);
  if (ValidateJobHeader(job.FinalHeader(), nullptr)) {
    Check(read);
    Check(data.pages.size() == job.pages().size());
  } else {
    Check(!read && error.code == SpoolErrorCode::kBadJobHeader);
  }
  return 0;
}
