// Printer DCs over a recording backend: the DC takes its capabilities from
// the backend, records each page's StretchDIBits with the right source rows
// and hands the page over at EndPage; documents fail and end cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/printdc.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::platform {
namespace {

// Printer DCs run against a backend that prints nothing and notes what it is asked to do. The
// fixture registers MakeRecorder for a driver name and adds a queue that uses it; CreateDCA on
// that queue then leads to a RecordingBackend. The backend writes into the fixture's Record
// through g_record, because the DC owns the backend and the tests never hold it. Tests draw
// through ordinary GDI calls and then compare the recorded request, calls and pages.
constexpr const char* kDriver = "Recorder";
constexpr const char* kQueue = "Test Printer";

// The two refuse flags are read at each call, so a test can set them before or after it creates
// the DC.
struct Record {
  PrinterDcRequest request;
  std::vector<std::string> calls;
  std::vector<PrinterDcPage> pages;
  bool refusePage = false;
  bool refuseDoc = false;
};
// The factory takes no context argument, so the current fixture's record is reached this way. It
// must be set before a DC on the recorder is created and stay set until that DC is deleted.
Record* g_record = nullptr;

class RecordingBackend final : public PrinterDcBackend {
 public:
  // Printable size, resolution, paper size and offset, in device pixels. They agree with each
  // other: 75 + 2400 + 75 = 2550 and 50 + 3200 + 50 = 3300.
  PrinterDcCaps Caps() const override { return {2400, 3200, 300, 300, 2550, 3300, 75, 50}; }
  bool StartDoc(const std::string& name) override {
    g_record->calls.push_back("StartDoc " + name);
    return !g_record->refuseDoc;
  }
  bool Page(PrinterDcPage page) override {
    g_record->calls.push_back("Page");
    // The record takes over the page, so its images can be examined after the DC is gone. A
    // refused page is kept too.
    g_record->pages.push_back(std::move(page));
    return !g_record->refusePage;
  }
  bool EndDoc() override {
    g_record->calls.push_back("EndDoc");
    return true;
  }
  void Abort() override { g_record->calls.push_back("Abort"); }
};

std::unique_ptr<PrinterDcBackend> MakeRecorder(const PrinterDcRequest& request, std::string*) {
  // Overwritten for each new DC, so a test sees the latest request only.
  g_record->request = request;
  return std::make_unique<RecordingBackend>();
}

// A bottom-up DIB of `rows` rows whose pixels tell their row and column.
struct DibHeader {
  BITMAPINFO info{};
  RGBQUAD more[255]{};  // the rest of an 8-bit colour table
};
// A gap between the two members would break the table, which is written as one array across both.
static_assert(offsetof(DibHeader, more) == sizeof(BITMAPINFO));
// Because info refers to the header inside the same object, pass a Dib by reference: a copy's info
// would still point at the first one's header.
struct Dib {
  DibHeader header;
  BITMAPINFO& info = header.info;
  std::vector<std::uint8_t> bits;
};

void MakeDib(Dib& d, int width, int rows, int bitCount) {
  BITMAPINFOHEADER& h = d.info.bmiHeader;
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = rows;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bitCount);
  // Rows are padded to 4 bytes. Ten pixels take 32 bytes at 24 bits, 12 at 8 bits and 4 at 1 bit.
  const std::size_t rowBytes = ((std::size_t(width) * bitCount + 31) / 32) * 4;
  d.bits.assign(rowBytes * rows, 0);
  // The colour table runs on into DibHeader::more.
  auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<std::uint8_t*>(&d.header) + sizeof(BITMAPINFOHEADER));
  if (bitCount == 1) {
    table[0] = {0, 0, 0, 0};        // black: ink
    table[1] = {255, 255, 255, 0};  // white
    h.biClrUsed = 2;
  } else if (bitCount == 8) {
    // Grey entries make each colour channel equal to the index, so checking one channel is enough.
    for (int i = 0; i < 256; ++i) table[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    h.biClrUsed = 256;
  }
  for (int stored = 0; stored < rows; ++stored) {
    std::uint8_t* row = d.bits.data() + stored * rowBytes;
    for (int x = 0; x < width; ++x) {
      if (bitCount == 24) {
        row[x * 3] = BYTE(x);           // blue: the column
        row[x * 3 + 1] = BYTE(stored);  // green: the stored row (0 = bottom)
        row[x * 3 + 2] = 7;
      } else if (bitCount == 8) {
        // With 11 rows of 10 pixels the highest value is 109, which fits a byte.
        row[x] = BYTE(stored * 10 + x);
      } else if ((x + stored) % 2) {
        // The leftmost pixel is the highest bit: x = 9 sets 0x40 in the second byte.
        row[x / 8] |= BYTE(0x80 >> (x % 8));  // white on odd squares
      }
    }
  }
}

class PrinterDcTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    // Set first, since the factory writes through it as soon as a DC is created.
    g_record = &record_;
    RegisterPrinterDcBackend(kDriver, MakeRecorder);
    ASSERT_TRUE(AddPrinterQueue(kQueue, "USB001", kDriver));
  }
  void TearDown() override {
    // Registering a null factory takes the driver out again, so no later test can reach a recorder
    // without a record.
    RegisterPrinterDcBackend(kDriver, nullptr);
    g_record = nullptr;
  }
  Record record_;
};

TEST_F(PrinterDcTest, TakesItsCapabilitiesFromTheBackendAndTheModeFromTheCaller) {
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PRINTQUALITY;
  mode.dmOrientation = DMORIENT_LANDSCAPE;
  mode.dmPaperSize = 1;
  mode.dmPrintQuality = 600;
  mode.dmCopies = 3;  // not flagged: not asked for
  // The queue name differs in case from the registered one; it still matches, and the request
  // carries the registered spelling.
  HDC dc = CreateDCA("WINSPOOL", "test printer", nullptr, &mode);
  ASSERT_TRUE(dc);
  EXPECT_EQ(record_.request.queue, kQueue);
  EXPECT_EQ(record_.request.driver, kDriver);
  EXPECT_EQ(record_.request.orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(record_.request.paperSize, 1);
  EXPECT_EQ(record_.request.printQuality, 600);
  EXPECT_EQ(record_.request.copies, 0);
  const std::pair<int, int> caps[] = {{HORZRES, 2400},       {VERTRES, 3200},        {LOGPIXELSX, 300},
                                      {LOGPIXELSY, 300},     {PHYSICALWIDTH, 2550},  {PHYSICALHEIGHT, 3300},
                                      {PHYSICALOFFSETX, 75}, {PHYSICALOFFSETY, 50}, {TECHNOLOGY, DT_RASPRINTER}};
  for (auto [index, value] : caps) EXPECT_EQ(GetDeviceCaps(dc, index), value) << index;
  // The call returns the previous mode, so this checks the default of a new DC.
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
  EXPECT_TRUE(DeleteDC(dc));

  // A mode whose size leaves out a flagged field is not read past its size.
  mode.dmSize = offsetof(DEVMODEA, dmPaperSize);
  dc = CreateDC(nullptr, kQueue, nullptr, &mode);
  ASSERT_TRUE(dc);
  EXPECT_EQ(record_.request.orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(record_.request.paperSize, 0);
  DeleteDC(dc);

  EXPECT_FALSE(CreateDCA(nullptr, "No Such Printer", nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PRINTER_NAME});
  // The queue exists, but a driver name other than WINSPOOL or null is given.
  EXPECT_FALSE(CreateDCA("OTHER", kQueue, nullptr, nullptr));
  ASSERT_TRUE(AddPrinterQueue("Orphan", "USB001", "No Backend"));
  EXPECT_FALSE(CreateDCA(nullptr, "Orphan", nullptr, nullptr));  // and no graphics module to load
  EXPECT_EQ(GetLastError(), DWORD{ERROR_UNKNOWN_PRINTER_DRIVER});
}

// Bands as a banding program prints an image: bottom source rows to the
// bottom of the page, the last band taking the rows left over. Each
// recorded part holds exactly its rows, top row first, for every depth.
TEST_F(PrinterDcTest, RecordsEachBandWithItsSourceRows) {
  for (int bitCount : {24, 8, 1}) {
    SCOPED_TRACE(bitCount);
    record_ = {};
    // 11 / 3 gives bands of 3 rows, and the last takes 11 - 2 * 3 = 5.
    const int width = 10, rows = 11, bands = 3, sh = rows / bands, bh = 40;
    Dib dib;
    MakeDib(dib, width, rows, bitCount);
    HDC dc = CreateDCA(nullptr, kQueue, nullptr, nullptr);
    ASSERT_TRUE(dc);
    DOCINFOA doc{20, "picture", nullptr, nullptr, 0};
    ASSERT_GT(StartDoc(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    for (int i = 1; i <= bands; ++i) {
      const int srcHeight = i == bands ? rows - (bands - 1) * sh : sh;
      // Band 1 puts stored rows 0 to 2 at y = 80, and band 3 puts rows 6 to 10 at y = 0. The
      // result is the number of source rows, not the 40 device rows covered.
      EXPECT_EQ(StretchDIBits(dc, 5, (bands - i) * bh, 30, bh, 0, (i - 1) * sh, width, srcHeight, dib.bits.data(),
                              &dib.info, DIB_RGB_COLORS, SRCCOPY),
                srcHeight);
    }
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    EXPECT_EQ(record_.calls, (std::vector<std::string>{"StartDoc picture", "Page", "EndDoc"}));
    ASSERT_EQ(record_.pages.size(), 1u);
    const auto& images = record_.pages[0].images;
    ASSERT_EQ(images.size(), std::size_t(bands));
    for (int i = 1; i <= bands; ++i) {
      const PrinterDcImage& im = images[std::size_t(i - 1)];
      const int srcHeight = i == bands ? rows - (bands - 1) * sh : sh;
      EXPECT_EQ(im.x, 5);
      EXPECT_EQ(im.y, (bands - i) * bh);
      EXPECT_EQ(im.width, 30);
      EXPECT_EQ(im.height, bh);
      EXPECT_EQ(im.columns, width);
      ASSERT_EQ(im.rows, srcHeight);
      EXPECT_EQ(im.mono, bitCount == 1);
      // One byte per pixel for a monochrome source, three for the others.
      ASSERT_EQ(im.pixels.size(), std::size_t(width * srcHeight * (bitCount == 1 ? 1 : 3)));
      for (int r = 0; r < srcHeight; ++r) {
        // For band 2, r = 0 gives 3 + 3 - 1 = 5 and r = 2 gives 3.
        const int stored = (i - 1) * sh + srcHeight - 1 - r;  // the part's top row is its highest stored row
        for (int x = 0; x < width; ++x) {
          const std::size_t at = std::size_t(r * width + x);
          if (bitCount == 24) {
            // The DIB stores blue first, the recorded image red first, so the constant 7 moves
            // from third to first place.
            EXPECT_EQ(im.pixels[at * 3], 7);
            EXPECT_EQ(im.pixels[at * 3 + 1], stored);
            EXPECT_EQ(im.pixels[at * 3 + 2], x);
          } else if (bitCount == 8) {
            EXPECT_EQ(im.pixels[at * 3 + 1], BYTE(stored * 10 + x));
          } else {
            EXPECT_EQ(im.pixels[at], (x + stored) % 2 ? 0 : 1) << r << "," << x;  // black is ink
          }
        }
      }
    }
  }
}

TEST_F(PrinterDcTest, CallsOutOfOrderOrOutsideTheSourceFailAndLoseNothing) {
  Dib dib;
  MakeDib(dib, 4, 4, 24);
  HDC dc = CreateDCA(nullptr, kQueue, nullptr, nullptr);
  ASSERT_TRUE(dc);
  // Reads dc when called, so the same draw can be tried before the document, before the page and
  // within it.
  auto draw = [&](int sx, int sy, int sw, int sh, DWORD rop = SRCCOPY) {
    return StretchDIBits(dc, 0, 0, 8, 8, sx, sy, sw, sh, dib.bits.data(), &dib.info, DIB_RGB_COLORS, rop);
  };
  EXPECT_EQ(StartPage(dc), SP_ERROR);  // no document
  EXPECT_EQ(EndDoc(dc), SP_ERROR);
  EXPECT_EQ(draw(0, 0, 4, 4), 0);
  DOCINFOA toFile{20, "x", "C:\\out.prn", nullptr, 0};
  // A document with an output file name is refused, and no document is left open by it.
  EXPECT_EQ(StartDoc(dc, &toFile), SP_ERROR);
  ASSERT_GT(StartDoc(dc, static_cast<const DOCINFOA*>(nullptr)), 0);
  EXPECT_EQ(StartDocA(dc, nullptr), SP_ERROR);  // one document at a time
  EXPECT_EQ(draw(0, 0, 4, 4), 0);               // no page
  ASSERT_GT(StartPage(dc), 0);
  // One row too low, one column too far right, a negative start, no width, and a negative height,
  // on a 4 x 4 source.
  const int bad[][4] = {{0, 1, 4, 4}, {1, 0, 4, 4}, {-1, 0, 2, 2}, {0, 0, 0, 4}, {0, 0, 4, -2}};
  for (const auto& b : bad) EXPECT_EQ(draw(b[0], b[1], b[2], b[3]), 0) << b[0] << b[1] << b[2] << b[3];
  EXPECT_EQ(draw(0, 0, 4, 4, SRCAND), 0);
  EXPECT_EQ(draw(0, 0, 4, 4), 4);
  EXPECT_GT(EndDoc(dc), 0);  // ends the open page too
  // The page was handed over without EndPage, and holds only the one draw that succeeded.
  ASSERT_EQ(record_.pages.size(), 1u);
  EXPECT_EQ(record_.pages[0].images.size(), 1u);
  // Not a printer DC.
  HDC memory = CreateCompatibleDC(HDC{});
  EXPECT_EQ(StartDocA(memory, nullptr), SP_ERROR);
  EXPECT_EQ(EndPage(memory), SP_ERROR);
  DeleteDC(memory);
  DeleteDC(dc);
}

TEST_F(PrinterDcTest, ARefusedPageFailsTheDocumentAndAbortsIt) {
  HDC dc = CreateDCA(nullptr, kQueue, nullptr, nullptr);
  ASSERT_TRUE(dc);
  record_.refusePage = true;
  ASSERT_GT(StartDocA(dc, nullptr), 0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(EndPage(dc), SP_ERROR);
  // After the refusal the document accepts no further page, and EndDoc reports the failure too.
  EXPECT_EQ(StartPage(dc), SP_ERROR);
  EXPECT_EQ(EndDoc(dc), SP_ERROR);
  // The name is empty because no DOCINFO was given. Abort appears once, and EndDoc never reaches
  // the backend.
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"StartDoc ", "Page", "Abort"}));

  // AbortDoc, and a DC deleted with its document open, drop the document.
  record_ = {};
  ASSERT_GT(StartDocA(dc, nullptr), 0);
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_EQ(AbortDoc(dc), SP_ERROR);
  ASSERT_GT(StartDocA(dc, nullptr), 0);
  ASSERT_GT(StartPage(dc), 0);
  DeleteDC(dc);
  // The page open at deletion is dropped: no Page call comes before the last Abort.
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"StartDoc ", "Abort", "StartDoc ", "Abort"}));

  record_ = {};
  record_.refuseDoc = true;
  dc = CreateDCA(nullptr, kQueue, nullptr, nullptr);
  EXPECT_EQ(StartDocA(dc, nullptr), SP_ERROR);
  EXPECT_EQ(StartPage(dc), SP_ERROR);
  DeleteDC(dc);
  // A document the backend refused to start was never open, so deleting the DC causes no Abort.
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"StartDoc "}));
}

}  // namespace
}  // namespace mfp::platform
