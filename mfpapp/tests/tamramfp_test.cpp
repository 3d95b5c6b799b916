// TamraMFP.exe as its own process on a machine set up by mfp setup: the
// scripted settings interface sets the jobs and their destinations, the
// simulated scanner scans, every image reaches its destination and the
// interface's close request ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/afx/afx.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/little_endian.h"
#include "platform/machine/control.h"
#include "platform/machine/registry.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/setup_root.h"
#include "platform/testing/words_page.h"

namespace {

namespace fs = std::filesystem;
using mfp::platform::DialogAction;
constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";
constexpr const char* kProgram = "C:\\WINNT\\Twain_32\\Tam77_00\\TamraMFP.exe";
constexpr const char* kScript = "C:\\ui.txt";

struct Bitmap {
  BITMAPINFOHEADER header{};
  std::vector<std::uint8_t> bits;
};

class TamraMfpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mfp::testing::SetUpInstalledMachine("mfp-tamramfp");
    ASSERT_FALSE(dir_.empty());
    mfp::platform::UseVirtualClock();
    fs::create_directories(Host("C:\\apps"));
    fs::create_directories(Host("C:\\out"));
    fs::copy_file(mfp::testing::BinDir() / "ViewerDouble.exe", Host("C:\\apps") / "look.exe");
    fs::permissions(Host("C:\\apps") / "look.exe", fs::perms::owner_all, fs::perm_options::add);
    mfp::testing::SetUserString("Software\\Glimmet", "Script", kScript);
    mfp::testing::SetUserString("Software\\Glimmet", "Log", "C:\\ui.log");
    // The settings interface's caption, as its installation leaves it.
    mfp::testing::SetUserString("Software\\Kestrom\\TamraScan-MFP770\\V1.03", "UICaption", "TamraUI");
    mfp::platform::ClearTranscript();
  }
  void TearDown() override {
    mfp::platform::UseRealClock();
    fs::remove_all(dir_);
  }
  fs::path Host(const std::string& windowsPath) const { return *mfp::platform::HostPath(windowsPath); }
  void Script(const std::string& text) { std::ofstream(Host(kScript)) << text; }
  // The user's answer to the next file prompt.
  static void SaveAs(const std::string& path) {
    mfp::platform::QueueMachineDialogAction(
        DialogAction{u"Save As", DialogAction::Verb::Type, 1152, std::u16string(path.begin(), path.end()), -1});
    mfp::platform::QueueMachineDialogAction(DialogAction{u"Save As", DialogAction::Verb::Press, IDOK, {}, -1});
  }
  // Runs the program to its end; its exit code, or -1 when it did not end
  // within two minutes.
  static long Run() {
    std::string command = std::string("\"") + kProgram + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      return -2;
    }
    long code = -1;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
      DWORD exit = 0;
      GetExitCodeProcess(process.hProcess, &exit);
      code = static_cast<long>(exit);
    } else {
      TerminateProcess(process.hProcess, 9);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }
  static std::vector<std::string> Rows(mfp::platform::TranscriptKind kind) {
    std::vector<std::string> rows;
    for (const auto& r : mfp::platform::Transcript()) {
      if (r.kind == kind) {
        rows.push_back(mfp::platform::detail::ToAnsi(r.caption) + ": " + mfp::platform::detail::ToAnsi(r.text));
      }
    }
    return rows;
  }
  bool ReadBitmap(const fs::path& file, Bitmap* out) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    std::memcpy(&out->header, bytes.data() + 14, sizeof out->header);
    const std::uint32_t offset = mfp::le::Get32(bytes.data() + 10);
    if (offset > bytes.size()) return false;
    out->bits.assign(bytes.begin() + offset, bytes.end());
    return true;
  }
  // mfp with the arguments on this test's machine; its exit code, with
  // what it printed in *out.
  int Mfp(const std::string& arguments, std::string* out) {
    const std::string command = "MFP_CLOCK=virtual MFP_ROOT='" + (dir_ / "root").string() + "' '" +
                                (mfp::testing::BinDir() / "mfp").string() + "' " + arguments + " > '" +
                                (dir_ / "mfp.txt").string() + "' 2>&1";
    const int code = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "mfp.txt");
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return code;
  }
  std::string ReadText(const std::string& windowsPath) {
    std::ifstream in(Host(windowsPath));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

// Two images to files the user names and one to a program, in one scan;
// the interface's close at the end of its script ends the program.
TEST_F(TamraMfpTest, DeliversEachImageOfTheScanToItsDestinationAndEndsOnTheCloseRequest) {
  Script("announce\n"
         "dest 40 C:\\apps\\look.exe FALSE\n"
         "job dpi=50 kind=gray frame=0,0,1,1 dest=1\n"
         "job dpi=30 frame=0,0,1,0.5 dest=1\n"
         "job dpi=40 kind=bw frame=0,0,1,1 dest=40\n"
         "scan\nwait 1\nwait 14 1000\n");
  SaveAs("C:\\out\\gray.bmp");
  SaveAs("C:\\out\\colour.bmp");
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Rows(mfp::platform::TranscriptKind::Box).empty()) << Rows(mfp::platform::TranscriptKind::Box)[0];

  Bitmap gray, colour, line;
  ASSERT_TRUE(ReadBitmap(Host("C:\\out\\gray.bmp"), &gray));
  EXPECT_EQ(gray.header.biWidth, 50);
  EXPECT_EQ(gray.header.biHeight, 50);
  EXPECT_EQ(gray.header.biBitCount, 8);
  ASSERT_TRUE(ReadBitmap(Host("C:\\out\\colour.bmp"), &colour));
  EXPECT_EQ(colour.header.biWidth, 30);
  EXPECT_EQ(colour.header.biHeight, 15);
  ASSERT_EQ(colour.header.biBitCount, 24);
  ASSERT_EQ(colour.bits.size(), 92u * 15);  // 30 pixels of 3 bytes, padded to 92
  // The test page's green rises down the page: the DIB's first row is its
  // bottom.
  EXPECT_GT(colour.bits[1], colour.bits[92 * 14 + 1]);

  // The program got a temporary bitmap of the line-art image, quoted.
  // The program runs on after TamraMFP.exe has ended: its record is
  // awaited (a bounded poll of another process's file).
  std::string opened;
  for (int i = 0; i < 4000 && opened.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    opened = ReadText("C:\\apps\\opened.txt");
  }
  ASSERT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << opened;
  EXPECT_EQ(opened.rfind("\"C:\\apps\\look.exe\" \"", 0), 0u) << opened;
  const auto open = opened.find("\" \"") + 3, close = opened.rfind('"');
  ASSERT_LT(open, close);
  const std::string image = opened.substr(open, close - open);
  EXPECT_EQ(image.substr(image.size() - 4), ".bmp");
  ASSERT_TRUE(ReadBitmap(Host(image), &line));
  EXPECT_EQ(line.header.biBitCount, 1);
  EXPECT_EQ(line.header.biWidth, 40) << image;
}

// A cancelled file prompt ends the loop: the source stays enabled, nothing
// is written, and the interface's close still ends the program.
TEST_F(TamraMfpTest, ACancelledPromptWritesNothing) {
  Script("announce\njob dpi=30 frame=0,0,1,1 dest=1\nscan\nwait 1\nwait 14 1000\n");
  mfp::platform::QueueMachineDialogAction(DialogAction{u"Save As", DialogAction::Verb::Press, IDCANCEL, {}, -1});
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(fs::is_empty(Host("C:\\out")));
  const auto dialogs = Rows(mfp::platform::TranscriptKind::Dialog);
  EXPECT_EQ(std::count_if(dialogs.begin(), dialogs.end(), [](const std::string& d) { return d.rfind("Save As", 0) == 0; }),
            1);
}

// While another instance holds the program's name, a start ends at once
// without a window or a box; without its TWAIN client the program names it.
TEST_F(TamraMfpTest, ASecondStartEndsQuietlyAndAMissingLibraryIsNamed) {
  Script("announce\njob dpi=30 frame=0,0,1,1 dest=1\nscan\nwait 1\nwait 14 1000\n");
  HANDLE other = CreateMutexA(nullptr, TRUE, "TamraMFP");
  ASSERT_TRUE(other);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(mfp::platform::Transcript().empty());
  EXPECT_FALSE(fs::exists(Host("C:\\ui.log")));  // the source was never enabled
  ReleaseMutex(other);
  CloseHandle(other);

  fs::remove(Host(std::string(kFolder) + "\\Wendrik.dll"));
  // The system's code for a missing DLL, as far as a process exit code
  // of this machine holds it.
  EXPECT_EQ(static_cast<DWORD>(Run()), 0xC0000135u & 0xFF);
  const auto boxes = Rows(mfp::platform::TranscriptKind::Box);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("TamraMFP.exe - Unable To Locate DLL: ", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find("Wendrik.dll"), std::string::npos) << boxes[0];
}

// The failures of a destination are told in the program's boxes, and the
// interface's close still ends the program: a machine without printers at
// the printer prompt, a program that cannot be started.
TEST_F(TamraMfpTest, ADestinationThatCannotBeReachedIsToldInItsBox) {
  for (const auto& queue : mfp::platform::PrinterQueues()) ASSERT_TRUE(mfp::platform::DeletePrinterQueue(queue.name));
  Script("announce\n"
         "dest 40 C:\\apps\\missing.exe FALSE\n"
         "job dpi=30 frame=0,0,1,1 dest=40\n"
         "job dpi=30 frame=0,0,1,1 dest=2\n"
         "scan\nwait 1\nwait 14 1000\n");
  ASSERT_EQ(Run(), 0);
  const auto boxes = Rows(mfp::platform::TranscriptKind::Box);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "TamraMFP.exe: Open Application Error!");
  EXPECT_EQ(boxes[1], "TamraMFP.exe: No Printer");
  const auto dialogs = Rows(mfp::platform::TranscriptKind::Dialog);
  EXPECT_EQ(std::count_if(dialogs.begin(), dialogs.end(),
                          [](const std::string& d) { return d.rfind("Print Setup", 0) == 0; }),
            0);
}

// mfp scan-to file: two grey pages, each saved as the user would answer;
// the type chosen after the name gives the file its extension and format.
TEST_F(TamraMfpTest, ScanToFileSavesEachPage) {
  std::string out;
  ASSERT_EQ(Mfp("scan-to file 'C:\\out\\page.bmp' --dpi 40 --mode gray --frame 0,0,1,1 --pages 2", &out), 0) << out;
  for (const char* page : {"C:\\out\\page.bmp", "C:\\out\\page-2.bmp"}) {
    Bitmap b;
    ASSERT_TRUE(ReadBitmap(Host(page), &b)) << page << "\n" << out;
    EXPECT_EQ(b.header.biWidth, 40);
    EXPECT_EQ(b.header.biBitCount, 8);
  }
  EXPECT_EQ(out.find("box:"), std::string::npos) << out;

  // A name typed without its type's extension gets it, in that format.
  Script("announce\njob dpi=30 kind=gray frame=0,0,1,1 dest=1\nscan\nwait 1\nwait 14 1000\n");
  mfp::platform::QueueMachineDialogAction(
      DialogAction{u"Save As", DialogAction::Verb::Type, 1152, u"C:\\out\\typed", -1});
  mfp::platform::QueueMachineDialogAction(
      DialogAction{u"Save As", DialogAction::Verb::Choose, 1136, u"Png files (*.png)", -1});
  mfp::platform::QueueMachineDialogAction(DialogAction{u"Save As", DialogAction::Verb::Press, IDOK, {}, -1});
  ASSERT_EQ(Run(), 0);
  std::ifstream png(Host("C:\\out\\typed.png"), std::ios::binary);
  char signature[4] = {};
  png.read(signature, 4);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

// mfp scan-to file in black and white without a frame: the whole bed, 0
// black and 1 white as the file's palette says, the original's black top
// third black and the rest of the bed white.
TEST_F(TamraMfpTest, ScanToFileInBlackAndWhiteKeepsTheOriginalsBlackAndWhite) {
  mfp::testing::Page page{300, 300, std::vector<std::uint8_t>(300 * 300, 255)};
  std::fill_n(page.grey.begin(), 300 * 100, 0);
  const fs::path original = dir_ / "third.bmp";
  std::ofstream(original, std::ios::binary) << mfp::testing::Bmp(page, 24);
  std::string out;
  ASSERT_EQ(Mfp("scan-to file 'C:\\out\\bw.bmp' --dpi 50 --mode bw --original '" + original.string() + "'", &out), 0)
      << out;
  Bitmap b;
  ASSERT_TRUE(ReadBitmap(Host("C:\\out\\bw.bmp"), &b)) << out;
  EXPECT_EQ(b.header.biWidth, 425);
  ASSERT_EQ(b.header.biHeight, 585);
  ASSERT_EQ(b.header.biBitCount, 1);
  // The palette lies between the headers and the bits: 0 black, 1 white.
  std::ifstream in(Host("C:\\out\\bw.bmp"), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 62u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54, bytes.begin() + 62),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  const std::size_t row = (425 + 31) / 32 * 4;
  auto white = [&](int x, int y) {  // y from the top; the file is bottom-up
    return (b.bits[(584 - y) * row + x / 8] >> (7 - x % 8)) & 1;
  };
  for (int y : {1, 7}) EXPECT_EQ(white(10, y), 0) << y;       // the original's black third (8 rows)
  for (int y : {10, 20}) EXPECT_EQ(white(10, y), 1) << y;     // its white rest
  EXPECT_EQ(white(300, 400), 1);                               // the bed beyond it
  EXPECT_EQ(out.find("box:"), std::string::npos) << out;
}

// mfp scan-to ocr: a page of large words on the bed, recognised by the
// OCR program into the text file the user chose.
TEST_F(TamraMfpTest, TheOcrProgramReadsTheWordsOfTheScannedPage) {
  // The bed takes a pixel of the image per optical pixel (600 dpi): a scan
  // at 600 dpi of the page's 2 x 0.84 inches takes it whole.
  const mfp::testing::Page page = mfp::testing::RenderPage({"QUICK BROWN FOX", "JUMPS OVER THE DOG"});
  const fs::path original = dir_ / "words.bmp";
  std::ofstream(original, std::ios::binary) << mfp::testing::Bmp(page, 24);
  std::string out;
  ASSERT_EQ(Mfp("scan-to ocr 'C:\\out\\words.txt' --original '" + original.string() +
                    "' --dpi 600 --mode gray --frame 0,0,2,0.84",
                &out),
            0)
      << out;
  const std::string text = ReadText("C:\\out\\words.txt");
  for (const char* word : {"QUICK", "BROWN", "FOX", "JUMPS", "OVER", "DOG"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
  }
  EXPECT_EQ(out.find("box:"), std::string::npos) << out;
}

// Command 1001 of the hidden dialog, sent by the interface, shows
// "Select DS" with the family's sources and the product's own chosen; OK
// records it for the next opening of a source. The interface's close,
// which may come while the dialog is open, waits for its end.
TEST_F(TamraMfpTest, SelectDsRecordsTheChosenSource) {
  Script("app-command 1001\nclose\n");
  mfp::platform::QueueMachineDialogAction(DialogAction{u"Select DS", DialogAction::Verb::Press, IDOK, {}, -1});
  ASSERT_EQ(Run(), 0);
  const auto dialogs = Rows(mfp::platform::TranscriptKind::Dialog);
  const auto select = std::find_if(dialogs.begin(), dialogs.end(),
                                   [](const std::string& d) { return d.rfind("Select DS", 0) == 0; });
  ASSERT_NE(select, dialogs.end());
  EXPECT_NE(select->find("TamraScan-MFP770 V1.03"), std::string::npos) << *select;
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  EXPECT_EQ(ReadText(std::string(temp) + "source.dat"), "[Default]\r\nDS=TamraScan-MFP770 V1.03*\r\n");
}

}  // namespace
