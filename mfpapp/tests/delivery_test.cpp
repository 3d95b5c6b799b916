// Delivery of one image by its destination, with a recording printer and
// image writer standing in for the outside libraries.
#include "mfpapp/delivery.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::mfpapp {
namespace {

// One recorded printer call. x, y, w and h are the rectangle on the page, sx, sy, sw and sh the
// one in the image. The zero defaults let a call without rectangles be written, and compared, by
// its name alone.
struct Call {
  std::string name;
  int x = 0, y = 0, w = 0, h = 0, sx = 0, sy = 0, sw = 0, sh = 0;
  bool operator==(const Call&) const = default;
};

class RecordingPrinter : public PrintTarget {
 public:
  PrinterMetrics metrics{300, 300, 2400, 3300};
  // Compared with the recorded name up to its first space, so "StartDoc" matches whatever the
  // document is called. Left empty it matches no call and the printer succeeds throughout.
  std::string failing;  // the call that fails
  std::vector<Call> calls;

  PrinterMetrics Metrics() override { return metrics; }
  int StartDoc(const char* name) override { return Record({std::string("StartDoc ") + name}); }
  int StartPage() override { return Record({"StartPage"}); }
  int StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void*,
                    const BITMAPINFO*) override {
    // Handled before Record because this call reports failure as GDI_ERROR, not as the 0 that
    // Record returns. The rectangles are left out of the failed entry.
    if (failing == "StretchDIBits") {
      calls.push_back({"StretchDIBits"});
      return static_cast<int>(GDI_ERROR);
    }
    return Record({"StretchDIBits", x, y, w, h, sx, sy, sw, sh});
  }
  int EndPage() override { return Record({"EndPage"}); }
  int EndDoc() override { return Record({"EndDoc"}); }

 private:
  // The call is logged before its result is chosen, so a failing call still appears in calls and
  // can be the last entry. For a name without a space, find gives npos and substr keeps the whole
  // name.
  int Record(Call c) {
    calls.push_back(c);
    return failing == c.name.substr(0, c.name.find(' ')) ? 0 : 1;
  }
};

class FakeServices : public DeliveryServices {
 public:
  std::string temp;
  // Not owned: a test points this at a local printer, which must be alive whenever DeliverImage
  // runs. Null stands for a machine without a printer.
  RecordingPrinter* printer = nullptr;
  bool failWrite = false, failOpen = false;
  std::vector<std::string> written, opened, boxes;

  int WriteImage(const char* path, BITMAPINFO*, BYTE*) override {
    if (failWrite) return 0;
    // Creates a real, empty file, since the tests check on disk whether an image was kept or
    // removed and which temporary name is free next. Failed writes leave no entry in written.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(file);
    written.push_back(path);
    return 1;
  }
  bool OpenWith(const std::string& program, const std::string& file) override {
    // Recorded before the result is known, so opened also holds attempts that fail through
    // failOpen.
    opened.push_back(program + " " + file);
    return !failOpen;
  }
  PrintTarget* Printer() override { return printer; }
  void Box(UINT id, const std::string& suffix) override { boxes.push_back(std::to_string(id) + suffix); }
  std::string TempFolder() override { return temp; }
};

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class DeliveryTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    // GetTempPathA ends the path with a backslash, which is why the tests append file names to
    // temp directly.
    GetTempPathA(sizeof temp, temp);
    services_.temp = temp;
  }
  // Builds an image whose byteCount matches its header, with RowBytes giving the length of a row.
  // make_unique zeroes the pixels. The resolution of 11811 pixels per metre is 300 dpi (11811 x
  // 0.0254 = 299.9994), which the printing test relies on for its sizes.
  static ScannedImage Image(const char* id, int width, int height, int bits, const std::string& path = {},
                            std::uint32_t ocr = 0) {
    ScannedImage image;
    image.destination = {id, path, ocr};
    image.header.header.biSize = sizeof(BITMAPINFOHEADER);
    image.header.header.biWidth = width;
    image.header.header.biHeight = height;
    image.header.header.biBitCount = static_cast<WORD>(bits);
    image.header.header.biXPelsPerMeter = image.header.header.biYPelsPerMeter = 11811;
    image.byteCount = static_cast<std::uint32_t>(RowBytes(width, bits) * height);
    image.bits = std::make_unique<BYTE[]>(image.byteCount);
    return image;
  }
  FakeServices services_;
};

TEST_F(DeliveryTest, AFileIsWrittenOnlyWhenItsPromptMadeIt) {
  ScannedImage image = Image("1", 8, 8, 24);
  image.target = services_.temp + "Image1.png";
  EXPECT_TRUE(DeliverImage(image, services_));  // the prompt's file is missing
  EXPECT_EQ(services_.boxes, std::vector<std::string>{"13"});
  // An empty file at the target is what the prompt is expected to have left; with it in place the
  // same image is now written.
  machine_.WriteFile(image.target, "");
  EXPECT_TRUE(DeliverImage(image, services_));
  EXPECT_EQ(services_.written, std::vector<std::string>{image.target});
  services_.failWrite = true;
  EXPECT_TRUE(DeliverImage(image, services_));
  // boxes is not cleared in between: the first 13 came from the missing file, the second from the
  // failed write. DeliverImage returns true in both cases.
  EXPECT_EQ(services_.boxes, (std::vector<std::string>{"13", "13"}));
}

// The expected numbers: 3300 x 2400 / 2550 = 3105.88, cut to 3105, and a third of that is 1035 per
// band. The DIB is stored bottom row first, so the band from source row 0 lands lowest on the
// page, at y = 2070, and the last one at 0.
TEST_F(DeliveryTest, PrintingDrawsEveryBandInPlace) {
  RecordingPrinter printer;
  services_.printer = &printer;
  // 300 dpi on a 300-dpi page: 2550 x 3300 at its own size, 3 bands of 1100 rows.
  ScannedImage image = Image("2", 2550, 3300, 24);
  ASSERT_TRUE(DeliverImage(image, services_));
  EXPECT_TRUE(services_.boxes.empty());
  // Too wide for the 2400-pixel page: fitted to 2400 x 3105.
  EXPECT_EQ(printer.calls, (std::vector<Call>{{"StartDoc TamraScan-MFP770 picture"},
                                              {"StartPage"},
                                              {"StretchDIBits", 0, 2070, 2400, 1035, 0, 0, 2550, 1100},
                                              {"StretchDIBits", 0, 1035, 2400, 1035, 0, 1100, 2550, 1100},
                                              {"StretchDIBits", 0, 0, 2400, 1035, 0, 2200, 2550, 1100},
                                              {"EndPage"},
                                              {"EndDoc"}}));
}

TEST_F(DeliveryTest, PrinterFailuresBoxAndEndTheDocument) {
  ScannedImage image = Image("2", 100, 100, 8);
  EXPECT_TRUE(DeliverImage(image, services_));
  EXPECT_EQ(services_.boxes, std::vector<std::string>{"10"});  // no printer
  for (const char* failing : {"StartDoc", "StartPage", "StretchDIBits", "EndPage", "EndDoc"}) {
    SCOPED_TRACE(failing);
    RecordingPrinter printer;
    printer.failing = failing;
    services_.printer = &printer;
    // services_ outlives the loop's printers, so the boxes of the previous round must go or the
    // comparison with a single 11 would fail.
    services_.boxes.clear();
    EXPECT_TRUE(DeliverImage(image, services_));
    EXPECT_EQ(services_.boxes, std::vector<std::string>{"11"});
    // Once StartDoc has succeeded, EndDoc must be the last call whichever later step fails. If
    // StartDoc itself fails there is no document to end, and StartDoc stays the last entry.
    const bool started = std::string(failing) != "StartDoc";
    EXPECT_EQ(printer.calls.back().name == "EndDoc", started);
  }
  RecordingPrinter printer;  // a depth that is not printed
  services_.printer = &printer;
  services_.boxes.clear();
  ScannedImage grey16 = Image("2", 10, 10, 16);
  EXPECT_TRUE(DeliverImage(grey16, services_));
  EXPECT_EQ(services_.boxes, std::vector<std::string>{"11"});
  // The 16-bit depth is refused before StartDoc, so no empty document reaches the printer.
  EXPECT_TRUE(printer.calls.empty());
}

TEST_F(DeliveryTest, AProgramGetsANewTemporaryFile) {
  // Occupies the first temporary name, so the delivery has to move on to number 2 and leave this
  // content alone.
  machine_.WriteFile(services_.temp + "scanimage1.jpg", "earlier");
  ScannedImage image = Image("33", 8, 8, 24, "C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
  ASSERT_TRUE(DeliverImage(image, services_));
  const std::string picture = services_.temp + "scanimage2.jpg";
  EXPECT_EQ(services_.written, std::vector<std::string>{picture});
  EXPECT_EQ(services_.opened, std::vector<std::string>{image.destination.path + " " + picture});
  EXPECT_EQ(machine_.ReadFile(services_.temp + "scanimage1.jpg"), "earlier");
  EXPECT_TRUE(Exists(picture));  // the program it was handed to reads it

  // An image that no program took is removed.
  services_.failOpen = true;
  ASSERT_TRUE(DeliverImage(image, services_));
  EXPECT_EQ(services_.boxes, std::vector<std::string>{"14"});
  // Number 3, because scanimage2.jpg from the first delivery is still on disk.
  EXPECT_EQ(services_.written.back(), services_.temp + "scanimage3.jpg");
  EXPECT_FALSE(Exists(services_.written.back()));
  services_.failWrite = true;
  // A temporary file that cannot be written makes DeliverImage return false, unlike the program
  // that failed to open above, which boxed 14 and still returned true.
  EXPECT_FALSE(DeliverImage(image, services_));
  EXPECT_EQ(services_.boxes, (std::vector<std::string>{"14", "12"}));
}

// The last argument of Image marks the destination for OCR. The image is written, here as .bmp,
// although the OCR program is not registered; the box then carries a second line with that
// program's name, and the destination's own program is not started.
TEST_F(DeliveryTest, OcrWithoutTheRegisteredProgramBoxesAndOpensNothing) {
  ScannedImage image = Image("40", 8, 8, 8, "C:\\Ocr\\sprint.exe", 1);
  ASSERT_TRUE(DeliverImage(image, services_));
  EXPECT_EQ(services_.written, std::vector<std::string>{services_.temp + "scanimage1.bmp"});
  EXPECT_EQ(services_.boxes, std::vector<std::string>{"14\n--Quillon OCR Sprint"});
  EXPECT_TRUE(services_.opened.empty());
  EXPECT_FALSE(Exists(services_.written.back()));  // made for the OCR program alone
}

TEST_F(DeliveryTest, TheOcrProgramRunsOnAnEmptiedOutputFile) {
  const std::string program = mfp::testing::InstallTestChild();
  const std::string output = services_.temp + "My Page.txt";
  machine_.WriteFile(output, "an earlier page");
  EXPECT_TRUE(RunOcrProgram(program, services_.temp + "scan image1.bmp", output));
  // The earlier text must be gone even though this run puts nothing in its place, so an old page
  // cannot pass for a new result.
  EXPECT_EQ(machine_.ReadFile(output), "");
  // Two ways to fail: a program that does not exist, then an output file that cannot be created
  // because its folder is missing.
  EXPECT_FALSE(RunOcrProgram("C:\\No OCR\\sprint.exe", services_.temp + "scan image1.bmp", output));
  EXPECT_FALSE(RunOcrProgram(program, services_.temp + "scan image1.bmp", "C:\\no such folder\\page.txt"));

  // Registered under App Paths: a page without a chosen output opens as a
  // new text file in the destination's program.
  HKEY key{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kOcrAppPathKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A null value name sets the key's default value, where App Paths keeps a program's full path.
  // The size counts the terminating null, as REG_SZ data requires.
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                 static_cast<DWORD>(program.size() + 1));
  RegCloseKey(key);
  ScannedImage image = Image("40", 8, 8, 8, "C:\\Editor\\edit.exe", 1);
  ASSERT_TRUE(DeliverImage(image, services_));
  EXPECT_TRUE(services_.boxes.empty());
  EXPECT_EQ(services_.opened, std::vector<std::string>{"C:\\Editor\\edit.exe " + services_.temp + "AnyPage1.txt"});
  // The image is gone once the OCR program has read it; its text stays
  // for the program that opens it.
  EXPECT_FALSE(Exists(services_.written.back()));
  EXPECT_TRUE(Exists(services_.temp + "AnyPage1.txt"));
}

}  // namespace
}  // namespace mfp::mfpapp
