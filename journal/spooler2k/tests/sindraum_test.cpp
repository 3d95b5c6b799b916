// SindraUm.dll as the spooler runs it for a printer of its driver on a
// Windows 2000 machine, with the image library beside it.
#include <gtest/gtest.h>

#include "journal/spooler2k/tests/journal_items.h"
#include "journal/tests/sample_jobs.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::journal::spooler2k {
namespace {

using namespace testing;

// Runs the driver's spooler hooks inside an emulated machine, partly through the ordinary printer
// calls and partly by calling its exports by hand. The fixture sets up the queue and the DLLs. A
// test then opens the printer with a device mode, starts a document with the journal datatype and
// writes the drawing calls item by item. Ending the document should leave a band spool job, which
// is read back and compared, while the failing cases check that nothing stays queued.
constexpr const char* kDriverFolder = "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";
constexpr const char16_t* kPrinter = u"MFP Printer";

// A4 at 300 dpi as the driver's dialog leaves it: margins of 5 mm.
DriverDevMode DevMode(short orientation = DMORIENT_PORTRAIT) {
  DriverDevMode m{};
  // Copies the 11 UTF-16 units of the name without a terminator; the zeroed structure supplies it.
  std::memcpy(m.dm.dmDeviceName, kPrinter, 2 * 11);
  m.dm.dmSpecVersion = DM_SPECVERSION;
  m.dm.dmSize = sizeof m.dm;
  // Says that the driver's whole private part follows the public one. A smaller size is refused
  // when the document starts.
  m.dm.dmDriverExtra = sizeof m.driver;
  m.dm.dmOrientation = orientation;
  m.dm.dmPaperSize = 9;
  // Width and length are in dots here, not in the tenths of a millimetre Windows normally uses:
  // 210 mm at 300 dpi are 2480 dots.
  m.dm.dmPaperWidth = 2480;
  m.dm.dmPaperLength = 3508;
  m.dm.dmCopies = 2;
  m.dm.dmDefaultSource = DMBIN_AUTO;
  m.dm.dmPrintQuality = 300;
  // Media types count from 259, so this one becomes media index 0.
  m.dm.dmMediaType = 259;
  m.driver.planeCount = 4;
  m.driver.leftMargin = m.driver.topMargin = m.driver.rightMargin = m.driver.bottomMargin = 5;
  return m;
}

class SindraUmTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    // The driver has to be known before a queue can name it.
    ASSERT_TRUE(platform::RegisterPrinterDriver("MFP 770", kSindraUmFile));
    ASSERT_TRUE(platform::AddPrinterQueue(kPrinter, u"USB001", u"MFP 770"));
    for (const char* file : {kSindraUmFile, "RastilPa.dll"}) {
      machine_.Install(mfp::testing::BinDir() / file, std::string(kDriverFolder) + file);
    }
  }

  // The printer opened with a device mode; documents started as `name`.
  HANDLE Open(DriverDevMode* mode) {
    PRINTER_DEFAULTSW defaults{nullptr, &mode->dm, PRINTER_ACCESS_USE};
    HANDLE h{};
    EXPECT_TRUE(OpenPrinterW(kPrinter, &h, &defaults));
    return h;
  }
  // Returns the job id, or 0 when the document is refused. The names are copied into local strings
  // because DOC_INFO_1W takes pointers to writable text.
  static DWORD Start(HANDLE h, const char16_t* name) {
    std::u16string document(name), datatype(kJournalDatatypeW);
    DOC_INFO_1W info{document.data(), nullptr, datatype.data()};
    return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
  }
  // One item of the graphics journal.
  static void Put(HANDLE h, const Bytes& item) {
    // Each item needs a write of its own, since the journal takes an opcode only when it is alone
    // in a write. A failed assertion here leaves this helper only, and the calling test goes on.
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<std::uint8_t*>(item.data()), static_cast<DWORD>(item.size()), &written));
    EXPECT_EQ(written, item.size());
  }
  static void Op(HANDLE h, std::uint8_t op) { Put(h, {op}); }
  template <FixedRecord T>
  static void Put(HANDLE h, const T& block) {
    Put(h, Of(block));
  }

  // If reading fails, the test is marked as failed but still gets whatever the job holds, so
  // callers assert counts before they index.
  SpoolJobData Spooled(DWORD id) {
    SpoolJobData job;
    std::string problem;
    EXPECT_TRUE(journal::testing::ReadSpooledJob(id, &job, &problem)) << problem;
    return job;
  }
};

TEST_F(SindraUmTest, ADocumentBecomesABandSpoolJob) {
  DriverDevMode mode = DevMode();
  HANDLE h = Open(&mode);
  const DWORD id = Start(h, u"Report");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(StartPagePrinter(h));
  // A stroke, and a 2 x 2 image drawn twice its size through the image
  // library's rectangle mapping.
  Op(h, kJournalOpStroke);
  // The clip covers rows 0 to 800, exactly the first band at 300 dpi, so the stroke is recorded
  // there.
  Put(h, Clip(R(0, 0, 2480, 800)));
  Put(h, U32(0));
  // This second word is the flag before a point block; 0 means that no further block follows, so
  // the stroke ends after the next item.
  Put(h, U32(0));
  Put(h, Points(0, {{10, 10}, {100, 10}}));
  Op(h, kJournalOpScaledImage);
  // Two pixels of 3 bytes take 6 bytes, padded to 8 per row, which is why the pixel data below has
  // two zeros after every six values.
  Put(h, Surface(2, 2, -8, kFormat24));
  // Row 900 lies in the second band, which covers rows 800 to 1600.
  Put(h, Clip(R(100, 900, 104, 904)));
  // A table without entries still has to be sent, because the call expects its blocks in a fixed
  // order.
  Put(h, ColourTable({}));
  Put(h, R(100, 900, 104, 904));
  Put(h, R(0, 0, 2, 2));
  Put(h, Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  Put(h, Rects({}));
  ASSERT_TRUE(EndPagePrinter(h));
  ASSERT_TRUE(StartPagePrinter(h));  // a page without a drawing
  ASSERT_TRUE(EndPagePrinter(h));
  ASSERT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);

  const SpoolJobData job = Spooled(id);
  const JobSettings& s = job.header.settings;
  EXPECT_EQ(PrinterNameOf(s), "MFP Printer");
  EXPECT_EQ(s.pageWidth, 2480);
  EXPECT_EQ(s.pageHeight, 3508);
  EXPECT_EQ(s.copies, 2);
  // 5 mm at 300 dpi are 59 dots: 58 left and top, 60 right and bottom.
  EXPECT_EQ(s.leftMargin, 58);
  EXPECT_EQ(s.bottomMargin, 60);
  ASSERT_EQ(job.header.pageCount, 2);
  // A page of 3508 rows has five bands of up to 800 rows, but only the two that hold records reach
  // the stream.
  ASSERT_EQ(job.pages[0].bands.size(), 2u);
  const auto& stroke = job.pages[0].bands[0].records.at(0);
  EXPECT_EQ(stroke.type, kPolylineRecord);
  const auto& image = job.pages[0].bands[1].records.at(0);
  ASSERT_EQ(image.type, kScaledImageRecord);
  ImageRecordView v = Decode<ImageRecordView>(RecordNode{image.type, Bytes(image.data.begin(), image.data.end())});
  // The target is 104 - 100 = 4 dots wide, while the source stays 2 x 2: the record carries the
  // unscaled image.
  EXPECT_EQ(v.header.width, 4);
  EXPECT_EQ(v.header.sourceWidth, 2);
  EXPECT_EQ(v.header.sourceHeight, 2);
  EXPECT_EQ(job.pages[1].bands.at(0).records.at(0).type, kTextRecord);  // the empty page
}

TEST_F(SindraUmTest, CopierDocumentsTakeTheCopierSettings) {
  machine_.WriteFile("C:\\WINNT\\DevMode770.ini",
                     "[CPDeviceMode]\r\nCopier=1\r\ndmMediaType=262\r\nb1200DPI=1\r\nwDocType=1\r\n");
  PageSetupBlock setup;
  setup.copies = 1, setup.resolution = 600, setup.orientation = 1;
  setup.paperWidth = 4961, setup.paperLength = 7016, setup.sourceOrientation = 1;
  // The first name begins with the copier prefix in another case and must still match; the second
  // is an ordinary document with the same file present.
  for (const char16_t* name : {u"mfpDocuments copy", u"Letter"}) {
    DriverDevMode mode = DevMode();
    HANDLE h = Open(&mode);
    const DWORD id = Start(h, name);
    ASSERT_TRUE(StartPagePrinter(h));
    Op(h, kJournalOpPageSetup);
    Put(h, setup);
    ASSERT_TRUE(EndPagePrinter(h));
    ASSERT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    const JobSettings s = Spooled(id).header.settings;
    const bool copier = name[0] == u'm';
    EXPECT_EQ(s.planeCount, copier ? 1 : 4);
    // Media type 262 from the file gives 262 - 259 = 3; the ordinary document keeps index 0 from
    // its device mode.
    EXPECT_EQ(s.mediaIndex, copier ? 3 : 0);
    EXPECT_EQ(s.highResolution, copier ? 1u : 0u);
    // The page setup's 600 dpi replaces the device mode's 300 for both documents.
    EXPECT_EQ(s.resolution, 600);
  }
}

TEST_F(SindraUmTest, NoPartOfAJobTheSpoolerFailsOrTheMonitorWouldRefuseStaysQueued) {
  {
    // The job is cancelled while it is written: the end fails and nothing stays.
    DriverDevMode mode = DevMode();
    HANDLE h = Open(&mode);
    const DWORD id = Start(h, u"Cancelled");
    ASSERT_TRUE(StartPagePrinter(h));
    HANDLE other{};
    ASSERT_TRUE(OpenPrinterW(kPrinter, &other, nullptr));
    // Cancels through a second handle, so the writing handle learns of it only from its next
    // calls.
    ASSERT_TRUE(SetJobW(other, id, 0, nullptr, JOB_CONTROL_CANCEL));
    ClosePrinter(other);
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_FALSE(platform::JobSpoolFile(id));
    ClosePrinter(h);
  }
  {
    // A resolution the print monitor cannot print.
    DriverDevMode mode = DevMode();
    mode.dm.dmPrintQuality = 150;
    HANDLE h = Open(&mode);
    const DWORD id = Start(h, u"Coarse");
    // The page starts normally even at 150 dpi; the refusal shows only when the document ends.
    ASSERT_TRUE(StartPagePrinter(h));
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_FALSE(platform::JobSpoolFile(id));
    ClosePrinter(h);
  }
}

TEST_F(SindraUmTest, ADeviceModeWithoutTheDriversPartStartsNoDocument) {
  DriverDevMode mode = DevMode();
  // 16 bytes are fewer than the driver's settings need. Opening the printer still succeeds, and
  // starting the document is what fails.
  mode.dm.dmDriverExtra = 16;
  HANDLE h = Open(&mode);
  EXPECT_EQ(Start(h, u"Short"), 0u);
  ClosePrinter(h);
  ASSERT_TRUE(OpenPrinterW(kPrinter, &h, nullptr));  // no device mode at all
  EXPECT_EQ(Start(h, u"None"), 0u);
  ClosePrinter(h);
  EXPECT_TRUE(journal::testing::QueuedJobs("MFP Printer").empty());
}

TEST_F(SindraUmTest, TheHandleBlockAndHooksCalledWithoutADocument) {
  HMODULE module = LoadLibraryA((std::string(kDriverFolder) + kSindraUmFile).c_str());
  ASSERT_TRUE(module);
  auto startDoc = reinterpret_cast<PFN_DrvSplStartDoc>(GetProcAddress(module, "DrvSplStartDoc"));
  auto startPage = reinterpret_cast<PFN_DrvSplStartPage>(GetProcAddress(module, "DrvSplStartPage"));
  auto write = reinterpret_cast<PFN_DrvSplWritePrinter>(GetProcAddress(module, "DrvSplWritePrinter"));
  auto endDoc = reinterpret_cast<PFN_DrvSplEndDoc>(GetProcAddress(module, "DrvSplEndDoc"));
  auto close = reinterpret_cast<PFN_DrvSplClose>(GetProcAddress(module, "DrvSplClose"));
  auto abort = reinterpret_cast<PFN_DrvSplAbort>(GetProcAddress(module, "DrvSplAbort"));
  ASSERT_TRUE(startDoc && startPage && write && endDoc && close && abort);

  // Hooks without a document of theirs do nothing and answer as usual.
  const HANDLE stranger(12345);
  EXPECT_TRUE(startPage(stranger));
  DWORD written = 0;
  std::uint8_t byte = kJournalOpCopies;
  // The write reports its one byte as written although no document takes it.
  EXPECT_TRUE(write(stranger, &byte, 1, &written));
  EXPECT_EQ(written, 1u);
  endDoc(stranger);
  close(stranger);
  EXPECT_FALSE(abort(stranger));

  // The hooks called by hand on a job of a printer without them.
  ASSERT_TRUE(platform::AddPrinterQueue(u"Plain", u"USB002", u"Other"));
  DriverDevMode mode = DevMode(DMORIENT_LANDSCAPE);
  PRINTER_DEFAULTSW defaults{nullptr, &mode.dm, PRINTER_ACCESS_USE};
  HANDLE printer{};
  ASSERT_TRUE(OpenPrinterW(u"Plain", &printer, &defaults));
  const DWORD id = Start(printer, u"By hand");
  const HANDLE document = startDoc(printer, id);
  ASSERT_TRUE(document);
  // The document handle is a global memory handle, so the block must be locked to be read and the
  // pointer is not used after the unlock.
  const auto* block = static_cast<const SplHandle*>(GlobalLock(HGLOBAL(document.value)));
  ASSERT_TRUE(block);
  EXPECT_EQ(GlobalSize(HGLOBAL(document.value)), 160u);
  EXPECT_EQ(block->tag, kSplHandleTag);
  EXPECT_EQ(block->printer, printer.value);
  EXPECT_EQ(block->jobId, id);
  EXPECT_EQ(block->flags, kSplOpen);
  EXPECT_EQ(block->one, 1u);
  EXPECT_EQ(block->settings.orientation, 2);
  // Landscape swaps the sides, so the page is 3508 dots wide.
  EXPECT_EQ(block->settings.pageWidth, 3508);
  EXPECT_EQ(block->settings.leftMargin, 5);  // the device mode's millimetres
  GlobalUnlock(HGLOBAL(document.value));
  EXPECT_TRUE(abort(document));  // cancels the job
  close(document);
  // The abort has already cancelled the job, so ending the document has to fail.
  EXPECT_FALSE(EndDocPrinter(printer));
  EXPECT_FALSE(platform::JobSpoolFile(id));
  ClosePrinter(printer);
  // The library goes last, as the hook pointers are invalid once it is unloaded.
  FreeLibrary(module);
}

}  // namespace
}  // namespace mfp::journal::spooler2k
