// Synthetic bit planes through the job exports and back out of the
// simulated printer, in every configuration the job context can reach:
// 1, 3, 4 and 6 planes; 300, 600 and 1200 dpi; shingle modes 0 to 3; plain
// and special media; with sparse, dense and solid rows, short and long blank
// gaps. Every input dot must be printed where it belongs, exactly once, and
// the printer must find the job's carriage, feed, eject, density and
// service bookkeeping in order.
#include "printcmd/tests/job_support.h"

namespace mfp::vemodpp::testing {
namespace {

struct Config {
  std::uint8_t planes;
  std::uint8_t resolutionCode;
  std::uint8_t shinglePercent;
  std::uint8_t paperIndex;
};

std::string Name(const ::testing::TestParamInfo<Config>& info) {
  const Config& c = info.param;
  const char* dpi = c.resolutionCode == 0 ? "300" : c.resolutionCode == 2 ? "600" : "1200";
  return std::to_string(c.planes) + "planes_" + dpi + "dpi_shingle" + std::to_string(c.shinglePercent) +
         (c.paperIndex == 0 ? "_plain" : "_special");
}

std::vector<Config> AllConfigs() {
  std::vector<Config> configs;
  for (std::uint8_t planes : {1, 3, 4, 6})
    for (std::uint8_t res : {0, 2, 4})
      for (std::uint8_t percent : {0, 25, 33, 50}) {
        // At 1200 dpi the shingle mode is always 1.
        if (res == 4 && (percent == 25 || percent == 33)) continue;
        for (std::uint8_t paper : {0, 10}) configs.push_back({planes, res, percent, paper});
      }
  return configs;
}

// Strip rows of n rows of the 600-per-inch grid.
std::int32_t Rows600(const JobSettings& job, std::int32_t n) {
  return job.resolutionCode == 4 ? 2 * n : job.resolutionCode == 0 ? n / 2 : n;
}

// A page of everything: sparse rows, a short gap, dense and solid rows, a
// long gap that the job skips as paper advance, and mixed rows to the end.
Page MixedPage(const JobSettings& job, unsigned seed) {
  Page page;
  std::int32_t r = Rows600(job, 6);
  AddRows(page, job, r, r + Rows600(job, 180), Fill::Sparse, seed);
  r += Rows600(job, 180 + 34);
  AddRows(page, job, r, r + Rows600(job, 140), Fill::Dense, seed + 1);
  r += Rows600(job, 140);
  AddRows(page, job, r, r + Rows600(job, 80), Fill::Solid, seed + 2, 0x15);
  r += Rows600(job, 80 + 800);  // beyond the band: skipped as paper advance
  AddRows(page, job, r, r + Rows600(job, 240), Fill::Mixed, seed + 3);
  return page;
}

void PrintTo(const Config& c, std::ostream* os) { *os << Name(::testing::TestParamInfo<Config>(c, 0)); }

class RoundTripTest : public ::testing::TestWithParam<Config> {};

TEST_P(RoundTripTest, PrintsEveryDotOnceWhereItBelongs) {
  const Config& c = GetParam();
  JobSettings job;
  job.planes = c.planes;
  job.resolutionCode = c.resolutionCode;
  job.shinglePercent = c.shinglePercent;
  job.paperIndex = c.paperIndex;
  std::vector<Page> pages = {MixedPage(job, 7), MixedPage(job, 11)};
  ExpectRoundTrip(job, pages);
}

INSTANTIATE_TEST_SUITE_P(Configurations, RoundTripTest, ::testing::ValuesIn(AllConfigs()), Name);

// Wide pages with much ink: swaths too dense for one pass go out as two
// checkerboard halves, heads get serviced mid-page, and raw columns go out
// reversed for reverse passes when compression is off.
struct HeavyCase {
  const char* name;
  JobSettings job;
};

JobSettings Heavy(std::uint8_t planes, std::uint8_t res, std::uint8_t percent, std::uint8_t compression) {
  JobSettings job;
  job.planes = planes;
  job.resolutionCode = res;
  job.shinglePercent = percent;
  job.compression = compression;
  job.rowWidth = 656;
  job.leftMargin = 0;
  return job;
}

JobSettings Aligned(std::uint8_t planes, std::uint8_t res, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                    std::uint8_t d) {
  JobSettings job = Heavy(planes, res, 0, 1);
  job.alignA = a;
  job.alignB = b;
  job.alignC = c;
  job.alignD = d;
  return job;
}

const HeavyCase kHeavyCases[] = {
    {"OnePlane300", Heavy(1, 0, 0, 1)},
    {"ThreePlanes300", Heavy(3, 0, 0, 1)},
    {"FourPlanes300Raw", Heavy(4, 0, 0, 0)},
    {"SixPlanes300", Heavy(6, 0, 50, 1)},
    {"OnePlane600Raw", Heavy(1, 2, 0, 0)},
    {"ThreePlanes600", Heavy(3, 2, 0, 1)},
    {"FourPlanes600TwoPass", Heavy(4, 2, 50, 1)},
    {"FourPlanes600FourPass", Heavy(4, 2, 25, 0)},
    {"SixPlanes600ThreePass", Heavy(6, 2, 33, 1)},
    {"OnePlane1200", Heavy(1, 4, 0, 1)},
    {"FourPlanes1200Raw", Heavy(4, 4, 0, 0)},
    {"SixPlanes1200", Heavy(6, 4, 0, 1)},
    {"ColourDelayed600", Aligned(4, 2, 0, 0, 0, 30)},
    {"BlackDelayed300", Aligned(4, 0, 30, 15, 30, 0)},
    {"PhotoDelayed1200", Aligned(6, 4, 7, 13, 22, 9)},
    {"ClampedAlignment", Aligned(4, 2, 31, 16, 200, 99)},
};

void PrintTo(const HeavyCase& c, std::ostream* os) { *os << c.name; }

class HeavyInkTest : public ::testing::TestWithParam<HeavyCase> {};

TEST_P(HeavyInkTest, PrintsEveryDotOnceWhereItBelongs) {
  const JobSettings& job = GetParam().job;
  std::vector<Page> pages(1);
  std::int32_t r = 0;
  AddRows(pages[0], job, r, r + Rows600(job, 700), Fill::Solid, 3, job.planes == 1 ? 1 : 0x2D);
  r += Rows600(job, 700);
  AddRows(pages[0], job, r, r + Rows600(job, 300), Fill::Dense, 4);
  ExpectRoundTrip(job, pages);
}

std::string HeavyName(const ::testing::TestParamInfo<HeavyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Pages, HeavyInkTest, ::testing::ValuesIn(kHeavyCases), HeavyName);

}  // namespace
}  // namespace mfp::vemodpp::testing
