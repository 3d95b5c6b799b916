// The print status window as its own process, started by CreateProcess and
// fed from this process with the messages of a two-page job of two copies,
// as the print monitor sends them; its texts and bar after each step, its
// screenshot, and its hidden buttons that no other program can press.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/user/commctrl.h"
#include "status/status.h"

namespace {

using namespace mfp::status;

constexpr char kProgram[] = "C:\\WINNT\\system32\\K770\\Stelvo.exe";

class StelvoTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    machine_.Install(mfp::testing::BinDir() / "Stelvo.exe", kProgram);
    machine_.WriteFile("C:\\WINNT\\system32\\Ridur.ini",
                       "[LANGUAGE_MONITOR]\r\n\"Page\"=\"not this section\"\r\n"
                       "[CONTROL_PROGRAM]\r\n\"Page\"=\"Seite\"\r\n\"&Close\"=\"&Schlie\xdf" "en\"\r\n");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWDEFAULT;
    std::string line = kProgram;
    ASSERT_TRUE(CreateProcessA(kProgram, line.data(), nullptr, nullptr, FALSE, HIGH_PRIORITY_CLASS | CREATE_NEW_CONSOLE,
                               nullptr, nullptr, &startup, &process_));
    ASSERT_EQ(WaitForInputIdle(process_.hProcess, 10000), 0u);
    window_ = FindWindowA(nullptr, kStatusWindowTitle);
    ASSERT_TRUE(window_);
    progress_ = GetDlgItem(window_, kStatusProgress);
  }

  void TearDown() override {
    DWORD code = 0;
    if (GetExitCodeProcess(process_.hProcess, &code) && code == STILL_ACTIVE) TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  void Name(StatusData kind, const std::u16string& text) {
    COPYDATASTRUCT copy{kind, static_cast<DWORD>(text.size() * 2), const_cast<char16_t*>(text.data())};
    SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }
  // Codes 1 to 4 are sent, the others notified, as the monitor does.
  void Command(StatusCommand code, LPARAM value = 0) {
    if (code <= StatusCmdPagesPrinted) {
      SendMessageA(window_, PrintStatusMsg, code, value);
    } else {
      ASSERT_TRUE(SendNotifyMessageA(window_, PrintStatusMsg, code, value));
    }
  }
  // Another process's texts are read as they stand; a send first lets the
  // window handle what was notified before it.
  std::string Text(int id) const {
    SendMessageA(window_, WM_NULL, 0, 0);
    char text[400] = {};
    GetWindowTextA(id ? GetDlgItem(window_, id) : window_, text, sizeof text);
    return text;
  }
  // The sends after the notifications come in order after them.
  int Bar() const { return static_cast<int>(SendMessageA(progress_, PBM_GETPOS, 0, 0)); }

  PROCESS_INFORMATION process_{};
  HWND window_{};
  HWND progress_{};
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

Image ReadPng(const std::filesystem::path& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, file.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) image = Image{};
  return image;
}

TEST_F(StelvoTest, ATwoPageJobOfTwoCopies) {
  // A step before anything else leaves the bar where it is.
  Command(StatusCmdProgressStep);
  EXPECT_EQ(Bar(), 0);

  Name(StatusDataPrinterName, std::u16string(150, u'P'));
  Name(StatusDataPortName, u"USB001");
  Name(StatusDataDocumentName, u"Letter.doc");
  Command(StatusCmdPrinterHandle, 0x1234);
  Command(StatusCmdJobId, 7);
  Command(StatusCmdTotalPages, 2);
  Command(StatusCmdPagesPrinted, 0);
  EXPECT_EQ(Text(kStatusPrinterLine), std::string(99, 'P') + " on USB001");  // the name cut to its buffer
  EXPECT_EQ(Text(kStatusJobLine), "Job:  Letter.doc");
  EXPECT_EQ(Text(kStatusPageLine), "Seite: 0 / 2");
  EXPECT_EQ(Text(kStatusCopyLine), "Copy: 1 / 0");
  EXPECT_EQ(Text(0), "Print Status");
  EXPECT_EQ(Text(IDOK), "&Schlie\xdf" "en");

  // Page 1 has 5 bands: its steps are its height (20 rows). Page 2 has 4
  // bands of 5 rows: 20 steps too.
  struct Page {
    LPARAM bandHeight, bands, height;
  };
  const Page pages[] = {{7, 5, 20}, {5, 4, 999}};
  int pageCounter = 0;
  for (int p = 0; p < 2; ++p) {
    Command(StatusCmdNewPage);
    ++pageCounter;
    Command(StatusCmdBandHeight, pages[p].bandHeight);
    Command(StatusCmdBandCount, pages[p].bands);
    Command(StatusCmdPageHeight, pages[p].height);
    Command(StatusCmdTotalCopies, 2);
    for (int copy = 1; copy <= 2; ++copy) {
      Command(StatusCmdNewCopy, copy);
      if (copy == 2) ++pageCounter;
      EXPECT_EQ(Text(kStatusPageLine), "Seite: " + std::to_string(p + 1) + " of 2");
      EXPECT_EQ(Text(kStatusCopyLine), "Copy: " + std::to_string(copy) + " of 2");
      for (int step = 1; step <= 20; ++step) {
        Command(StatusCmdProgressStep);
        if (step % 10 == 0) Command(StatusCmdBandDone);
        int expected = std::min(99, (pageCounter * 100 - 100) / 4 + step * 25 / 20);
        ASSERT_EQ(Bar(), expected) << "page " << p + 1 << " copy " << copy << " step " << step;
      }
    }
  }
  EXPECT_EQ(Bar(), 99);  // never 100 before the end
  Command(StatusCmdJobEnd);
  EXPECT_EQ(Bar(), 100);
  // The window still follows what comes after the end.
  Command(StatusCmdNewPage);
  EXPECT_EQ(Text(kStatusPageLine), "Seite: 3 of 2");

  // The user closes it from its system menu; the program ends.
  std::string why;
  ASSERT_TRUE(mfp::platform::CloseWindowAsUser(window_, &why)) << why;
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process_.hProcess, &code);
  EXPECT_EQ(code, 0u);
  auto transcript = mfp::platform::Transcript();
  ASSERT_FALSE(transcript.empty());
  EXPECT_EQ(transcript.back().kind, mfp::platform::TranscriptKind::Dialog);
  EXPECT_EQ(transcript.back().caption, u"Print Status");
  EXPECT_EQ(transcript.back().answer, IDCANCEL);
}

TEST_F(StelvoTest, TheScreenshotShowsTheBarsTextInTheOtherColourOfEachSide) {
  Command(StatusCmdTotalPages, 1);
  Command(StatusCmdPagesPrinted, 0);
  Command(StatusCmdNewPage);
  Command(StatusCmdBandCount, 5);
  Command(StatusCmdPageHeight, 100);
  Command(StatusCmdTotalCopies, 1);  // 100 percent for the page
  for (int i = 0; i < 50; ++i) Command(StatusCmdProgressStep);
  ASSERT_EQ(Bar(), 50);

  // The first paint took the window to the corner of the work area.
  RECT window, bar;
  GetWindowRect(window_, &window);
  EXPECT_EQ(window.right, GetSystemMetrics(SM_CXFULLSCREEN));
  EXPECT_EQ(window.bottom, GetSystemMetrics(SM_CYFULLSCREEN));
  // The bar's client area on the screen (inside its border).
  GetClientRect(progress_, &bar);
  MapWindowPoints(progress_, HWND{}, reinterpret_cast<POINT*>(&bar), 2);

  auto png = machine_.root().parent_path() / "status.png";
  std::string error;
  ASSERT_TRUE(mfp::platform::RenderWindow(window_, png, &error)) << error;
  Image image = ReadPng(png);
  ASSERT_EQ(image.width, window.right - window.left);
  ASSERT_EQ(image.height, window.bottom - window.top);

  const int width = bar.right - bar.left, split = width / 2;
  struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
  };
  const Rgb blue{0, 0, 255}, white{255, 255, 255}, navy{0, 0, 128};  // the bar, the window, the highlight
  int textOnBar = 0, textOnBack = 0;
  for (int y = bar.top - window.top; y < bar.bottom - window.top; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + (bar.left - window.left + x)) * 3;
      Rgb pixel{p[0], p[1], p[2]};
      if (x < split) {
        ASSERT_TRUE(pixel == blue || pixel == white) << x << "," << y;
        textOnBar += pixel == white;
      } else {
        ASSERT_TRUE(pixel == white || pixel == navy) << x << "," << y;
        textOnBack += pixel == navy;
      }
    }
  }
  EXPECT_GT(textOnBar, 0);
  EXPECT_GT(textOnBack, 0);
}

TEST_F(StelvoTest, TheHiddenCancelAndPauseButtonsDoNothing) {
  ASSERT_TRUE(mfp::platform::AddPrinterQueue("Office", "USB001", "Driver"));
  HANDLE printer{};
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Office"), &printer, nullptr));
  DOC_INFO_1A doc{const_cast<char*>("Letter"), nullptr, const_cast<char*>("RAW")};
  DWORD job = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  Name(StatusDataPrinterName, u"Office");
  Command(StatusCmdJobId, static_cast<LPARAM>(job));

  // Another program presses them anyway: the window acts only on buttons
  // that are shown and enabled.
  for (int id : {kStatusCancelButton, kStatusPauseButton}) {
    HWND button = GetDlgItem(window_, id);
    EXPECT_FALSE(IsWindowVisible(button));
    SendMessageA(window_, WM_COMMAND, MAKELONG(id, BN_CLICKED), static_cast<LPARAM>(button.value));
  }
  std::vector<BYTE> info(4096);
  DWORD needed = 0;
  ASSERT_TRUE(GetJobA(printer, job, 1, info.data(), static_cast<DWORD>(info.size()), &needed));
  const auto* state = reinterpret_cast<const JOB_INFO_1A*>(info.data());
  EXPECT_EQ(state->Status & (JOB_STATUS_PAUSED | JOB_STATUS_DELETING | JOB_STATUS_DELETED), 0u);
  EXPECT_EQ(Text(kStatusPauseButton), "Pause");
  EndDocPrinter(printer);
  ClosePrinter(printer);
}

}  // namespace
