// A job started from the print dialog, as an application starts one, on
// both flavours: the dialog asks the printer's driver for its device mode
// (the driver's part included), the printer DC takes the whole mode, and
// the driver's journal spools a band spool job with the dialog's settings.
// On Windows 2000 the printer's driver is added as the installer adds it,
// as version 3, and its spooler hooks record the job.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "journal/spooler2k/sindraum.h"
#include "journal/tests/sample_jobs.h"
#include "journal/vemo32a.h"
#include "outside/driver98/printer_dc.h"
#include "platform/commdlg/commdlg.h"
#include "platform/gdi/printdc.h"
#include "platform/kernel/win32.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::outside::driver98 {
namespace {

using platform::Flavour;

constexpr char kPrinter[] = "MFP K770";

class PrintDialogRoad : public ::testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override {
    const bool win98 = GetParam() == Flavour::Windows98;
    const std::string system = win98 ? "C:\\WINDOWS\\SYSTEM\\" : "C:\\WINNT\\system32\\";
    const std::string hooks = win98 ? system : "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";
    for (const char* file : {win98 ? journal::kVemo32aFile : journal::kSindraUmFile, "RastilPa.dll"}) {
      machine_.Install(testing::BinDir() / file, hooks + file);
    }
    const char* graphics = win98 ? platform::kPrinterGraphicsModule98 : platform::kPrinterGraphicsModule2000;
    machine_.Install(testing::BinDir() / graphics, system + graphics);
    if (!win98) {
      ASSERT_TRUE(testing::AddVersion3PrinterDriver(kPrinter, journal::kSindraUmFile));
    }
    ASSERT_TRUE(platform::AddPrinterQueue(kPrinter, "USB001", kPrinter));
  }

  testing::MachineRoot machine_{GetParam()};
};

TEST_P(PrintDialogRoad, TheDialogsDeviceModePrintsWithTheDriversPart) {
  PRINTDLGA pd{};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDEFAULT;
  ASSERT_TRUE(PrintDlgA(&pd));
  auto* mode = static_cast<DEVMODEA*>(GlobalLock(pd.hDevMode));
  ASSERT_TRUE(mode);
  ASSERT_EQ(mode->dmDriverExtra, sizeof(journal::JobSettings)) << "the driver's part is missing";
  ASSERT_EQ(GlobalSize(pd.hDevMode), std::size_t{mode->dmSize} + mode->dmDriverExtra);
  EXPECT_STREQ(mode->dmDeviceName, kPrinter);
  // The user's choices: A5, two copies, pages in reverse order, wider
  // margins (the last two in the driver's part).
  mode->dmPaperSize = 11;
  mode->dmCopies = 2;
  journal::JobSettings part;
  std::memcpy(&part, reinterpret_cast<const char*>(mode) + mode->dmSize, sizeof part);
  part.reverseOrder = 1;
  part.leftMargin = part.topMargin = part.rightMargin = part.bottomMargin = 12;
  std::memcpy(reinterpret_cast<char*>(mode) + mode->dmSize, &part, sizeof part);

  HDC dc = CreateDCA("WINSPOOL", kPrinter, nullptr, mode);
  GlobalUnlock(pd.hDevMode);
  GlobalFree(pd.hDevMode);
  GlobalFree(pd.hDevNames);
  ASSERT_TRUE(dc);
  DOCINFOA doc{sizeof doc, "From the dialog", nullptr, nullptr, 0};
  const int job = StartDocA(dc, &doc);
  ASSERT_GT(job, 0);
  ASSERT_GT(StartPage(dc), 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 4;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  const std::uint8_t black[4 * 12] = {};
  EXPECT_GT(StretchDIBits(dc, 0, 0, 40, 40, 0, 0, 4, 4, black, &info, DIB_RGB_COLORS, SRCCOPY), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);

  const auto jobs = journal::testing::QueuedJobs(kPrinter);
  ASSERT_EQ(jobs.size(), 1u);
  journal::SpoolJobData spooled;
  std::string problem;
  ASSERT_TRUE(journal::testing::ReadSpooledJob(jobs[0], &spooled, &problem)) << problem;
  const journal::JobSettings& settings = spooled.header.settings;
  EXPECT_EQ(settings.paperSize, 11);
  EXPECT_EQ(settings.copies, 2);
  EXPECT_EQ(settings.reverseOrder, 1);
  // 12 mm at 300 dpi are 141 dots (the Windows 2000 journal keeps one dot
  // less on the left and one more on the right).
  EXPECT_NEAR(settings.leftMargin, 141, 1);
  EXPECT_NEAR(settings.rightMargin, 141, 1);
  EXPECT_EQ(spooled.header.pageCount, 1);
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, PrintDialogRoad, ::testing::Values(Flavour::Windows98, Flavour::Windows2000),
                         [](const auto& param) {
                           return param.param == Flavour::Windows98 ? "Windows98" : "Windows2000";
                         });

}  // namespace
}  // namespace mfp::outside::driver98
