// The stand-in kernel-mode driver printing through the machine's spooler
// into SindraUm.dll, as installed on a Windows 2000 machine, and the band
// spool job it leaves queued.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "journal/spooler2k/sindraum.h"
#include "journal/tests/sample_jobs.h"
#include "outside/driver2k/driver2k.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::outside::driver2k {
namespace {

// The trailing backslash matters, because SetUp appends each file name directly to this string.
constexpr const char* kDriverFolder = "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";

class SpoolerRoadTest : public mfp::testing::MachineTest {
 protected:
  // The driver is registered before the queue, because the queue names it. A failed assertion ends
  // the set-up at once, so no file is installed for a half-made printer.
  void SetUp() override {
    ASSERT_TRUE(platform::RegisterPrinterDriver("MFP 770", journal::kSindraUmFile));
    ASSERT_TRUE(platform::AddPrinterQueue("MFP Printer", "USB001", "MFP 770"));
    for (const char* file : {journal::kSindraUmFile, "RastilPa.dll"}) {
      machine_.Install(mfp::testing::BinDir() / file, std::string(kDriverFolder) + file);
    }
  }

  // Every shape of the page description, on two pages.
  static page::Document Demo() {
    // The shapes are chosen so that the job holds each record type the first test asks for. The
    // first gradient, for instance, has 250 by 125 pixels for a box of 1000 by 500 dots, so it has
    // to be scaled.
    page::Document doc;
    std::string error;
    EXPECT_TRUE(page::ParseScript("document \"Demonstration\"\n"
                                  "text 150 150 \"MFP test document\" size 80\n"
                                  "text 150 300 \"Opaque text\" size 40 background FFFF80\n"
                                  "line 150 480 600 900 1050 480 1500 900 colour C00000\n"
                                  "rect 150 1000 1100 1600 outline 000000 fill 80C0FF\n"
                                  "polygon 1300 1000 2300 1000 1800 1700 fill 00A050\n"
                                  "ellipse 200 1750 1200 2350 fill FF8000\n"
                                  "mono 1300 1750 1556 2006 checker 16\n"
                                  "image 1300 2100 2300 2600 gradient pixels 250 125\n"
                                  "page\n"
                                  "image 150 400 406 656 gradient\n"
                                  "text 150 3300 \"Across the band line\" size 60\n",
                                  &doc, &error))
        << error;
    return doc;
  }

  // Prints the document and reads the queued job back by the id in the report. The checks here do
  // not end the test, so after a failure the returned job may be empty, and callers assert the
  // page count before they index its pages.
  journal::SpoolJobData Print(const DriverSettings& settings, const page::Document& doc, PrintReport* report) {
    PrinterPort port(settings.printer);
    EXPECT_TRUE(Driver2k(port, settings).Print(doc, report)) << report->error;
    journal::SpoolJobData job;
    std::string problem;
    EXPECT_TRUE(journal::testing::ReadSpooledJob(report->jobId, &job, &problem)) << problem;
    return job;
  }
};

TEST_F(SpoolerRoadTest, TheDemonstrationPrintsInEitherOrientation) {
  for (bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    DriverSettings s;
    s.landscape = landscape;
    s.copies = 2;
    PrintReport report;
    const journal::SpoolJobData job = Print(s, Demo(), &report);
    const journal::JobSettings& h = job.header.settings;
    EXPECT_EQ(journal::PrinterNameOf(h), "MFP Printer");
    EXPECT_EQ(h.orientation, landscape ? 2 : 1);
    // The dots are the A4 sides at 300 dpi: 210 mm * 300 / 25.4 gives 2480 and 297 mm gives 3508.
    // The width here follows the orientation.
    EXPECT_EQ(h.pageWidth, landscape ? 3508 : 2480);
    EXPECT_EQ(h.copies, 2);
    // The minimum margins in portrait order: top 58 (5 mm), bottom 118.
    EXPECT_EQ(h.topMargin, 58);
    EXPECT_EQ(h.bottomMargin, 118);
    ASSERT_EQ(job.header.pageCount, 2);
    ASSERT_EQ(job.pages.size(), 2u);
    // Types are gathered over both pages, so a type may occur on just one of them, but a type
    // outside the expected set fails the comparison too.
    std::set<std::uint16_t> types;
    for (const auto& page : job.pages) {
      for (const auto& band : page.bands) {
        for (const auto& r : band.records) types.insert(r.type);
      }
    }
    EXPECT_EQ(types, (std::set<std::uint16_t>{journal::kScaledImageRecord, journal::kImageRecord,
                                              journal::kBrushFillRecord, journal::kPolylineRecord,
                                              journal::kAreaFillRecord, journal::kGlyphsRecord}));
    // The spooler counts the driver's pages.
    HANDLE h2{};
    ASSERT_TRUE(OpenPrinterA("MFP Printer", &h2, nullptr));
    DWORD needed = 0;
    // The first call passes no buffer and only asks for the size, so its result is ignored. The
    // second call must succeed with a buffer of that size.
    GetJobA(h2, report.jobId, 1, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetJobA(h2, report.jobId, 1, buffer.data(), needed, &needed));
    JOB_INFO_1A info;
    std::memcpy(&info, buffer.data(), sizeof info);
    EXPECT_EQ(info.TotalPages, 2u);
    ClosePrinter(h2);
  }
}

TEST_F(SpoolerRoadTest, ReverseOrderAndA600DpiPage) {
  DriverSettings s;
  s.resolution = 600;
  s.reverseOrder = true;
  page::Document doc;
  std::string error;
  ASSERT_TRUE(page::ParseScript("text 100 100 \"one\"\npage\ntext 100 6000 \"two\"\n", &doc, &error)) << error;
  PrintReport report;
  const journal::SpoolJobData job = Print(s, doc, &report);
  EXPECT_EQ(job.header.settings.bandHeight, 400);
  // A4 at 600 dpi is 7016 lines, which makes 18 bands of 400 lines, numbered from 0. Since 6000 /
  // 400 is exactly 15, that band's top equals the text's own y. The first band held in the job is
  // therefore not band 0, as the blank bands before it are left out.
  ASSERT_EQ(job.pages.size(), 2u);
  // The second page first: its text lies in band 15 of 18.
  EXPECT_EQ(job.pages[0].bands.at(0).header.top, 6000);
  EXPECT_EQ(job.pages[1].bands.at(0).header.top, 0);
}

}  // namespace
}  // namespace mfp::outside::driver2k
