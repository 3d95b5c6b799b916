// Scans through the settings interface, as an application runs them: it
// enables the source with the interface, pumps its messages, takes each
// image the interface's jobs start and disables the source when asked to
// close. The interface is the scripted stand-in; its log says what it sent
// and received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/scanner_store.h"
#include "imaging/rastil.h"
#include "outside/dravel/twain32.h"
#include "platform/afx/afx.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/twain/one_value.h"
#include "platform/twain/twain.h"

namespace {

constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";
constexpr const char* kSource = "C:\\WINNT\\Twain_32\\Tam77_00\\TamraScan.ds";
constexpr const char* kSettings = "SOFTWARE\\Kestrom\\TamraScan-MFP770\\V1.03";
constexpr const char* kScript = "C:\\ui.txt";
constexpr const char* kLog = "C:\\ui.log";
using DsEntryFn = TW_UINT16(WINAPI*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

struct Session {
  TW_UINT16 enable = TWRC_FAILURE;
  TW_UINT16 condition = TWCC_SUCCESS;
  std::vector<TW_IMAGEINFO> images;  // of the images transferred whole
  std::vector<std::vector<std::uint8_t>> pixels;  // their rows, top-down
  std::vector<std::uint32_t> rowBytes;
  std::vector<std::string> dstIds;   // DstID at each XFERREADY or next image
  bool closeRequested = false;
  DWORD disableMs = 0;
};

class UiBridgeTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    std::filesystem::create_directories(machine_.Host(kFolder));
    for (const char* name : {"TamraScan.ds", "Brennas.dll", "Lutora.dll", "RastilS.dll", "Rastil16S.dll",
                             "Dravel.dll", "Glimmet.dll", "Sarnic.dll"}) {
      machine_.Install(mfp::testing::BinDir() / name, std::string(kFolder) + "\\" + name);
    }
    SetString("Software\\Glimmet", "Script", kScript);
    SetString("Software\\Glimmet", "Log", kLog);
    mfp::platform::ClearTranscript();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    if (parent_) DestroyWindow(parent_);
    mfp::platform::UseRealClock();
  }
  static void SetString(const char* key, const char* name, const std::string& value) {
    HKEY k{};
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
  }
  static std::string GetString(const char* key, const char* name) {
    char value[512] = {};
    DWORD size = sizeof value - 1;
    HKEY k{};
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? value : "<none>";
  }
  void Script(const std::string& text) { std::ofstream(machine_.Host(kScript)) << text; }
  std::vector<std::string> Log() {
    std::ifstream in(machine_.Host(kLog));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int CountLog(const std::string& line) {
    auto lines = Log();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  std::string OpenValue() {
    char value[16] = {};
    GetPrivateProfileStringA("DS", "OPEN", "<none>", value, sizeof value,
                             (std::string(kFolder) + "\\Scanner.ini").c_str());
    return value;
  }
  static void Configure(std::initializer_list<std::pair<const char*, std::string>> values) {
    mfp::device::ScannerSetup setup;
    ASSERT_TRUE(mfp::device::ReadScannerSetup(&setup, nullptr));
    for (const auto& [key, value] : values) ASSERT_TRUE(mfp::device::SetScannerValue(&setup, key, value, nullptr));
    ASSERT_TRUE(mfp::device::WriteScannerSetup(setup, nullptr));
  }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& r : mfp::platform::Transcript()) {
      if (r.kind == mfp::platform::TranscriptKind::Box) {
        texts.push_back(mfp::platform::detail::ToAnsi(r.caption) + ": " + mfp::platform::detail::ToAnsi(r.text));
      }
    }
    return texts;
  }
  TW_UINT16 Triplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data = nullptr) {
    TW_IDENTITY origin{};
    return entry_(&origin, dg, dat, msg, data);
  }
  void Open() {
    module_ = LoadLibraryA(kSource);
    ASSERT_TRUE(module_);
    entry_ = reinterpret_cast<DsEntryFn>(GetProcAddress(module_, "DS_Entry"));
    ASSERT_TRUE(entry_);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS), TWRC_SUCCESS);
    if (!parent_) parent_ = CreateWindowExA(0, "STATIC", "application", WS_POPUP, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{},
                              nullptr);
  }
  // Takes the image in 64 KiB blocks (or as a bitmap when `native_`); true
  // when it came whole.
  bool TransferImage(Session& s) {
    TW_IMAGEINFO info{};
    if (Triplet(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return false;
    if (native_) return TransferBitmap(s, info);
    std::vector<std::uint8_t> buffer(64 * 1024), pixels;
    for (int guard = 0; guard < 100000; ++guard) {
      TW_IMAGEMEMXFER xfer{};
      xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
      const TW_UINT16 r = Triplet(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
      if (r != TWRC_SUCCESS && r != TWRC_XFERDONE) return false;
      pixels.insert(pixels.end(), buffer.begin(), buffer.begin() + xfer.BytesWritten);
      if (r == TWRC_XFERDONE) {
        s.images.push_back(info);
        s.pixels.push_back(std::move(pixels));
        s.rowBytes.push_back(TW_UINT32{xfer.BytesPerRow});  // a copy: the record is packed
        return true;
      }
    }
    return false;
  }
  // The bitmap's rows turned top-down; the image's information has to
  // agree with its header.
  bool TransferBitmap(Session& s, const TW_IMAGEINFO& info) {
    TW_HANDLE handle{};
    if (Triplet(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) != TWRC_XFERDONE) return false;
    const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
    BITMAPINFOHEADER header{};
    std::memcpy(&header, block, sizeof header);
    EXPECT_EQ(header.biWidth, TW_INT32{info.ImageWidth});
    EXPECT_EQ(header.biHeight, TW_INT32{info.ImageLength});
    const std::uint32_t row = (std::uint32_t{header.biBitCount} * static_cast<std::uint32_t>(header.biWidth) + 31) / 32 * 4;
    const auto height = static_cast<std::uint32_t>(header.biHeight);
    const std::uint8_t* bits = block + header.biSize + 4 * header.biClrUsed;
    std::vector<std::uint8_t> pixels(std::size_t{row} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::memcpy(pixels.data() + std::size_t{y} * row, bits + std::size_t{height - 1 - y} * row, row);
    }
    GlobalUnlock(handle);
    GlobalFree(handle);
    s.images.push_back(info);
    s.pixels.push_back(std::move(pixels));
    s.rowBytes.push_back(row);
    return true;
  }
  // Enables with the interface and runs the application's loop until the
  // source asks to close (or `limitMs` of the clock pass), then disables.
  // `afterImage` runs after each image's transfer (with the count of jobs
  // started), before its end.
  Session Run(DWORD limitMs = 120000, std::function<void(int)> afterImage = {}, bool waitForClose = true) {
    Session s;
    TW_USERINTERFACE ui{1, 0, parent_};
    s.enable = Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    if (s.enable != TWRC_SUCCESS) {
      TW_STATUS status{};
      Triplet(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
      s.condition = status.ConditionCode;
      return s;
    }
    const DWORD start = GetTickCount();
    SetTimer(parent_, 1, 100, nullptr);
    MSG msg{};
    while (waitForClose && GetTickCount() - start < limitMs && GetMessageA(&msg, HWND{}, 0, 0) > 0) {
      TW_EVENT event{&msg, 0};
      if (Triplet(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_NOTDSEVENT) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (event.TWMessage == MSG_CLOSEDSREQ) {
        s.closeRequested = true;
        break;
      }
      if (event.TWMessage != MSG_XFERREADY) continue;
      for (TW_UINT16 more = 1; more;) {
        s.dstIds.push_back(GetString(kSettings, "DstID"));
        TransferImage(s);
        if (afterImage) afterImage(static_cast<int>(s.dstIds.size()));
        TW_PENDINGXFERS pending{};
        Triplet(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        more = pending.Count;
      }
    }
    KillTimer(parent_, 1);
    const DWORD before = GetTickCount();
    Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    s.disableMs = GetTickCount() - before;
    return s;
  }

  HMODULE module_{};
  DsEntryFn entry_ = nullptr;
  HWND parent_{};
  bool native_ = false;
};

// The interface asks for a preview: PrevData gets the rows and the record
// the geometry; a scan start that fails reports zeros. Either way the
// interface hears 14 and its close request ends the session.
TEST_F(UiBridgeTest, PreviewFillsPrevDataAndReportsItsGeometry) {
  struct Case {
    const char* failure;
    const char* expected;
  };
  for (const Case& c : {Case{nullptr, "preview 200 100 600"}, Case{"0xFFFF0031", "preview 0 0 0"}}) {
    SCOPED_TRACE(c.expected);
    std::filesystem::remove(machine_.Host(kLog));
    if (c.failure) Configure({{"next.1", c.failure}});
    Script("announce\npreview dpi=100 frame=0.5,1,2.5,2\nsave-preview " +
           (machine_.Host("C:\\") / "preview.png").string() + "\n");
    Open();
    Session s = Run();
    EXPECT_EQ(s.enable, TWRC_SUCCESS);
    EXPECT_TRUE(s.closeRequested);
    EXPECT_EQ(CountLog(c.expected), 1);
    EXPECT_EQ(CountLog("got 14"), 1);
    EXPECT_EQ(std::filesystem::exists(machine_.Host("C:\\preview.png")), c.failure == nullptr);
    std::filesystem::remove(machine_.Host("C:\\preview.png"));
    FreeLibrary(module_);
    module_ = HMODULE{};
  }
}

// Jobs 2 and 3 are disabled: after job 1 (scanned though it is disabled
// too) job 4 starts with the second extra block. The mapping holds only two
// blocks, so job 5 finds none and the sequence ends there, with command 1
// once.
TEST_F(UiBridgeTest, DisabledJobsArePassedOverAndExtraBlocksFollowTheJobsStarted) {
  constexpr int kView = 8 + 5 * 1262 + 2 * 4;
  Script("mapping-size " + std::to_string(kView) +
         " 1048576\nannounce\n"
         "job enabled=0 dpi=50 dest=40\njob enabled=0 dpi=60\njob enabled=0 dpi=70\n"
         "job dpi=80 dest=41\njob dpi=90\nscan\nwait 1\nwait 14 1000\n");
  Open();
  Session s = Run();
  ASSERT_EQ(s.enable, TWRC_SUCCESS);
  ASSERT_EQ(s.images.size(), 2u);
  EXPECT_EQ(TW_INT32{s.images[0].ImageWidth}, 50);  // copied out of the packed record
  EXPECT_EQ(TW_INT32{s.images[1].ImageWidth}, 80);
  EXPECT_EQ(s.dstIds, (std::vector<std::string>{"40", "41"}));
  // The entry's block carried the application's window.
  EXPECT_EQ(CountLog("window (parent " + std::to_string(parent_.value) + ")"), 1);
  EXPECT_EQ(CountLog("got 1"), 1);
  EXPECT_EQ(CountLog("got 14"), 2);
  EXPECT_TRUE(s.closeRequested);
}

// A job's rotation turns the image with the image library's small-angle
// rotation into the frame's own size, by memory and native transfer alike;
// a whole turn leaves the image upright.
TEST_F(UiBridgeTest, ARotatedJobComesTurnedInBothTransfers) {
  auto scan = [&](const std::string& rotate, bool native) {
    Script("announce\njob dpi=100 frame=0.5,1,2.5,2 rotate=" + rotate + "\nscan\nwait 1\nwait 14 1000\n");
    native_ = native;
    Open();
    Session s = Run();
    FreeLibrary(module_);
    module_ = HMODULE{};
    return s;
  };
  const Session upright = scan("0", false);
  ASSERT_EQ(upright.images.size(), 1u);
  constexpr DWORD kWidth = 200, kHeight = 100;
  ASSERT_EQ(TW_INT32{upright.images[0].ImageWidth}, TW_INT32{kWidth});
  ASSERT_EQ(TW_INT32{upright.images[0].ImageLength}, TW_INT32{kHeight});
  const std::uint32_t uprightRow = upright.rowBytes[0];
  struct Case {
    const char* angle;
    float degrees;  // as the image library takes it; 0 for no turn
  };
  for (const Case& c : {Case{"5", 5.0f}, Case{"-30", 330.0f}, Case{"360", 0.0f}}) {
    SCOPED_TRACE(c.angle);
    LONG width = kWidth, height = kHeight, originX = 0, originY = 0;
    std::vector<std::uint8_t> expected = upright.pixels[0];
    std::uint32_t expectedRow = uprightRow;
    if (c.degrees != 0) {
      GetRotateSmallSizeEx(kWidth, kHeight, &width, &height, &originX, &originY, c.degrees);
      expectedRow = (3 * static_cast<std::uint32_t>(width) + 3) & ~3u;
      expected.assign(std::size_t{expectedRow} * static_cast<std::uint32_t>(height), 0);
      std::vector<BYTE> rowBuffer(uprightRow);
      ASSERT_EQ(RotationSmallColorEx(upright.pixels[0].data(), expected.data(), uprightRow, kWidth, kHeight, kHeight,
                                     expectedRow, static_cast<DWORD>(width), static_cast<DWORD>(height), c.degrees,
                                     0, 3, rowBuffer.data()),
                ImageOpResult::NoError);
      EXPECT_NE(expected, upright.pixels[0]);
    }
    for (bool native : {false, true}) {
      SCOPED_TRACE(native ? "native" : "memory");
      const Session s = scan(c.angle, native);
      ASSERT_EQ(s.images.size(), 1u);
      EXPECT_EQ(TW_INT32{s.images[0].ImageWidth}, width);
      EXPECT_EQ(TW_INT32{s.images[0].ImageLength}, height);
      EXPECT_EQ(s.rowBytes[0], expectedRow);
      EXPECT_TRUE(s.pixels[0] == expected);
      EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    }
  }
}

// A turned job of 16-bit samples read in several bands (a spool of 64 KiB)
// lies as the 8-bit one does: the same size, each sample within a level
// of the 8-bit turn's.
TEST_F(UiBridgeTest, ATurnedSixteenBitJobKeepsEachBandInItsPlace) {
  auto scan = [&](const char* mode) {
    Script(std::string("announce\njob dpi=100 frame=0.5,1,2.5,3 rotate=5 mode=") + mode +
           "\nscan\nwait 1\nwait 14 1000\n");
    Open();
    EXPECT_EQ(mfp::twain::SetOneValue(ZCAP_DRVBUFFERSIZE, TWTY_UINT32, 64 * 1024,
                                      [&](TW_CAPABILITY* cap) {
                                        return Triplet(DG_CONTROL, DAT_CAPABILITY, MSG_SET, cap);
                                      }),
              TWRC_SUCCESS);
    Session s = Run();
    FreeLibrary(module_);
    module_ = HMODULE{};
    return s;
  };
  const Session eight = scan("2");
  const Session sixteen = scan("4");
  ASSERT_EQ(eight.images.size(), 1u);
  ASSERT_EQ(sixteen.images.size(), 1u);
  EXPECT_EQ(TW_INT16{sixteen.images[0].BitsPerPixel}, 48);
  const auto width = static_cast<std::uint32_t>(TW_INT32{eight.images[0].ImageWidth});
  const auto height = static_cast<std::uint32_t>(TW_INT32{eight.images[0].ImageLength});
  ASSERT_EQ(TW_INT32{sixteen.images[0].ImageWidth}, TW_INT32{eight.images[0].ImageWidth});
  ASSERT_EQ(TW_INT32{sixteen.images[0].ImageLength}, TW_INT32{eight.images[0].ImageLength});
  int off = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t i = 0; i < width * 3; ++i) {
      const int high = sixteen.pixels[0][y * sixteen.rowBytes[0] + 2 * i + 1];
      off += std::abs(high - int{eight.pixels[0][y * eight.rowBytes[0] + i]}) > 1;
    }
  }
  // Only pixels on the turned image's edge may fall to either side of it.
  EXPECT_LE(off, static_cast<int>(2 * (width + height)));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(UiBridgeTest, AJobListLongerThanEighteenScansEighteen) {
  std::string script = "announce\n";
  for (int i = 0; i < 25; ++i) script += "job dpi=30 frame=0,0,0.5,0.5\n";
  Script(script + "scan\nwait 1\nwait 14 1000\n");
  Open();
  Session s = Run();
  EXPECT_EQ(s.images.size(), 18u);
  EXPECT_EQ(CountLog("got 1"), 1);

}

// A read that fails during job 2 of 4 ends the sequence: command 1 once,
// no job after it.
TEST_F(UiBridgeTest, AFailedReadEndsTheSequenceOnce) {
  for (const char* status : {"0xFFFF0042", "0xFFFF8001"}) {
    SCOPED_TRACE(status);
    std::filesystem::remove(machine_.Host(kLog));
    Script("announce\njob dpi=50\njob dpi=60\njob dpi=70\njob dpi=80\nscan\nwait 1\nwait 14 1000\n");
    Open();
    Session s = Run(120000, [&](int done) {
      if (done == 1) Configure({{"next.2", status}});
    });
    EXPECT_EQ(s.images.size(), 1u);
    EXPECT_EQ(s.dstIds.size(), 2u);  // job 2 started, job 3 never
    EXPECT_EQ(CountLog("got 1"), 1);
    FreeLibrary(module_);
    module_ = HMODULE{};
  }
}

// Command 15 goes only to an interface that announced itself; the close
// takes the first poll when the interface ends, the whole two seconds when
// it does not.
TEST_F(UiBridgeTest, DisableTellsOnlyAnAnnouncedInterface) {
  struct Case {
    const char* script;
    int got15;
    DWORD disableMs;
  };
  for (const Case& c : {Case{"announce\nwait 15\n", 1, 1500}, Case{"wait 15 3000\n", 0, 2000},
                        Case{"announce\nno-notify\nwait 15 3000\n", 0, 2000}}) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove(machine_.Host(kLog));
    Script(c.script);
    Open();
    // The application disables after half a second, without a close request.
    Session s = Run(500);
    EXPECT_EQ(CountLog("got 15"), c.got15);
    EXPECT_EQ(s.disableMs, c.disableMs);
    FreeLibrary(module_);
    module_ = HMODULE{};
  }
}

// The settings the MFP application reads: ApPath while enabled, DstID of the
// job, both cleared at the end; UICaption written when missing; OPEN.
TEST_F(UiBridgeTest, RegistryAndIniValuesFollowTheSession) {
  Script("announce\njob dpi=50 dest=33\nscan\nwait 1\nwait 14 1000\ndest 33 C:\\ocr.exe TRUE\n");
  Open();
  std::string apPath, open;
  Session s = Run(120000, [&](int) {
    apPath = GetString(kSettings, "ApPath");
    open = OpenValue();
  });
  char program[MAX_PATH] = {};
  GetModuleFileNameA(HMODULE{}, program, sizeof program);
  EXPECT_EQ(apPath, program);
  EXPECT_EQ(open, "1");
  EXPECT_EQ(s.dstIds, std::vector<std::string>{"33"});
  EXPECT_EQ(GetString(kSettings, "ApPath"), "");
  EXPECT_EQ(GetString(kSettings, "DstID"), "");
  EXPECT_EQ(GetString(kSettings, "UICaption"), "TamraUI");
  EXPECT_EQ(GetString((std::string(kSettings) + "\\Dest33").c_str(), "Path"), "C:\\ocr.exe");
  EXPECT_EQ(GetString((std::string(kSettings) + "\\Dest33").c_str(), "NeedOCR"), "TRUE");
  EXPECT_EQ(OpenValue(), "0");
}

TEST_F(UiBridgeTest, AnInterfaceOfAnotherCaptionIsFoundByIt) {
  SetString(kSettings, "UICaption", "Scan settings");
  Script("announce\njob dpi=50\nscan\nwait 1\nwait 14 1000\n");
  Open();
  Session s = Run();
  EXPECT_EQ(s.images.size(), 1u);
  EXPECT_EQ(CountLog("got 1"), 1);
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

// Another process holding the source (its mutex, OPEN 1) refuses the
// enable; once it is gone, an OPEN it left behind blocks nobody.
TEST_F(UiBridgeTest, AnotherProcessHoldingTheSourceRefusesTheEnable) {
  WritePrivateProfileStringA("DS", "OPEN", "1", (std::string(kFolder) + "\\Scanner.ini").c_str());
  Script("close\n");
  Open();
  {
    mfp::testing::ChildProcess holder(mfp::testing::InstallTestChild() + " hold-mutex TamraScan-MFP7701");
    ASSERT_EQ(holder.ReadLine(), "holding");
    Session refused = Run();
    EXPECT_EQ(refused.enable, TWRC_FAILURE);
    EXPECT_EQ(refused.condition, TWCC_MAXCONNECTIONS);
    TerminateProcess(holder.process(), 1);
    holder.Wait();
  }
  Session s = Run();
  EXPECT_EQ(s.enable, TWRC_SUCCESS);
  EXPECT_TRUE(s.closeRequested);
  EXPECT_EQ(OpenValue(), "0");
}

// Without the interface DLL, or when its entry fails, box 539 says so and
// the source asks to be closed.
TEST_F(UiBridgeTest, AMissingOrFailingInterfaceIsToldAndClosesTheSource) {
  Script("fail\n");
  Open();
  Session failed = Run();
  EXPECT_TRUE(failed.closeRequested);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Thread: Glimmet initiate failure"});
  FreeLibrary(module_);
  module_ = HMODULE{};
  mfp::platform::ClearTranscript();
  std::filesystem::remove(machine_.Host(std::string(kFolder) + "\\Glimmet.dll"));
  Open();
  Session missing = Run();
  EXPECT_TRUE(missing.closeRequested);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(Boxes()[0].starts_with("Thread: Glimmet initiate failure\n Error Code=")) << Boxes()[0];
}

// Sarnic.dll serves the push-button model.
TEST_F(UiBridgeTest, ThePushButtonModelRunsSarnic) {
  HKEY k{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  DWORD pushButton = 32;
  RegSetValueExA(k, "PushBtn", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pushButton), sizeof pushButton);
  RegCloseKey(k);
  std::filesystem::remove(machine_.Host(std::string(kFolder) + "\\Glimmet.dll"));
  Script("announce\ndevice-info\nread-params\nclose\n");
  Open();
  Session s = Run();
  EXPECT_TRUE(s.closeRequested);
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  bool device = false, params = false;
  for (const auto& line : Log()) {
    device |= line.starts_with("device ") && line.find("optical=") != std::string::npos;
    params |= line.starts_with("params multi=0");
  }
  EXPECT_TRUE(device);
  EXPECT_TRUE(params);
}

}  // namespace

namespace {

// The progress dialog of a scan without the interface: the warm-up counts
// its seconds down on the clock, and a click on Cancel while the image is
// read cancels the transfer at the next read.
TEST_F(UiBridgeTest, ProgressCountsTheWarmUpAndTakesACancelClick) {
  Configure({{"warmup", "3"}});
  Open();
  // Two bands of the scan spool.
  for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
    TW_FIX32 dpi = CTWAIN32::FloatToFIX32(300);
    TW_UINT32 item = 0;
    std::memcpy(&item, &dpi, sizeof dpi);
    HGLOBAL h = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    *static_cast<TW_ONEVALUE*>(GlobalLock(h)) = TW_ONEVALUE{TWTY_FIX32, item};
    GlobalUnlock(h);
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, h};
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability), TWRC_SUCCESS);
    GlobalFree(h);
  }
  TW_USERINTERFACE ui{0, 0, parent_};
  const DWORD before = GetTickCount();
  ASSERT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_GE(GetTickCount() - before, 3000u);
  HWND progress = FindWindowA(nullptr, "Progress");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(IsWindowVisible(progress));
  char status[64] = {};
  GetDlgItemTextA(progress, 405, status, sizeof status);
  EXPECT_STREQ(status, "Calibrating...");
  MSG msg{};
  TW_EVENT event{&msg, 0};
  ASSERT_EQ(Triplet(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  TW_IMAGEINFO info{};
  ASSERT_EQ(Triplet(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  std::vector<std::uint8_t> buffer(64 * 1024);
  TW_UINT16 r = TWRC_SUCCESS;
  int blocks = 0;
  for (; r == TWRC_SUCCESS && blocks < 100000; ++blocks) {
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    r = Triplet(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    if (blocks == 0) {
      GetDlgItemTextA(progress, 405, status, sizeof status);
      EXPECT_EQ(std::string(status).rfind("Reading data ", 0), 0u) << status;
      std::string error;
      ASSERT_TRUE(mfp::platform::ClickControl(GetDlgItem(progress, IDCANCEL), &error)) << error;
    }
  }
  EXPECT_EQ(r, TWRC_CANCEL);
  EXPECT_FALSE(IsWindow(progress));  // the scan's end took it
}

}  // namespace
