// The data source module on a fresh machine: loaded by path as the source
// manager loads it, with the outside libraries beside it and the simulated
// scanner behind Brennas.dll. Opening the source (OPENDS) runs
// OpenScanner.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/scanner_store.h"
#include "outside/dravel/capability_store.h"
#include "platform/afx/afx.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/twain/twain.h"

namespace {

constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";
constexpr const char* kSource = "C:\\WINNT\\Twain_32\\Tam77_00\\TamraScan.ds";
constexpr const char* kKey = "SOFTWARE\\Kestrom\\TamraScan-MFP770\\V1.03";
constexpr const char* kScanSpool = "C:\\WINNT\\TEMP\\memfile.dat";
using DsEntryFn = TW_UINT16(WINAPI*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

const char* const kLibraries[] = {"TamraScan.ds", "Brennas.dll", "Lutora.dll", "RastilS.dll", "Rastil16S.dll",
                                  "Dravel.dll"};

// Installs the source and its libraries anew for each test but leaves loading to the test, which
// can first change the scanner, the settings or the files. Load must succeed before Triplet, Open
// or Close, since they call through entry_.
class DataSourceTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    // Unloading may wait for the interface's threads; on this clock it
    // does not wait for real.
    mfp::platform::UseVirtualClock();
    std::filesystem::create_directories(machine_.Host(kFolder));
    for (const char* name : kLibraries) Install(name, name);
    // Boxes reads the transcript, so it must hold nothing from before the test.
    mfp::platform::ClearTranscript();
  }
  void TearDown() override {
    // The module goes first, while the virtual clock still runs, because unloading may wait.
    if (module_) FreeLibrary(module_);
    // The simulated memory, mapping and allocation settings live outside the fixture, so they are
    // put back for the next test.
    mfp::platform::SetMemoryStatus({});
    mfp::platform::FailFileMappings(false);
    mfp::platform::FailAllocationsAfter(-1);
    mfp::platform::UseRealClock();
  }
  // The built name and the installed name are separate, so one library can be put in another's
  // place.
  void Install(const char* built, const char* as) const {
    machine_.Install(mfp::testing::BinDir() / built, std::string(kFolder) + "\\" + as);
  }
  void Remove(const char* name) const { std::filesystem::remove(machine_.Host(std::string(kFolder) + "\\" + name)); }
  // Changes the named values and writes the rest back as read, so settings from an earlier call
  // remain. A failed ASSERT leaves this function, not the calling test.
  static void Configure(std::initializer_list<std::pair<const char*, std::string>> values) {
    mfp::device::ScannerSetup setup;
    ASSERT_TRUE(mfp::device::ReadScannerSetup(&setup, nullptr));
    for (const auto& [key, value] : values) ASSERT_TRUE(mfp::device::SetScannerValue(&setup, key, value, nullptr)) << key;
    ASSERT_TRUE(mfp::device::WriteScannerSetup(setup, nullptr));
  }
  bool Load() {
    // The handle is kept even if DS_Entry is not found, so that TearDown still frees the module.
    module_ = LoadLibraryA(kSource);
    if (module_) entry_ = reinterpret_cast<DsEntryFn>(GetProcAddress(module_, "DS_Entry"));
    return module_ && entry_;
  }
  TW_UINT16 Triplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data = nullptr) {
    // Each call introduces itself with a blank identity; the tests do not depend on who is
    // calling.
    TW_IDENTITY origin{};
    return entry_(&origin, dg, dat, msg, data);
  }
  TW_UINT16 Open() { return Triplet(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS); }
  TW_UINT16 Close() { return Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS); }
  // Gives the texts of the message boxes shown since the transcript was last cleared, in order.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& r : mfp::platform::Transcript()) {
      if (r.kind == mfp::platform::TranscriptKind::Box) texts.push_back(mfp::platform::detail::ToAnsi(r.text));
    }
    return texts;
  }
  // Gives the simulated scanner's log, one line per command: its number, the outcome and, for
  // some, a detail such as the transfer size.
  static std::vector<std::string> ScannerLog() {
    std::ifstream in(mfp::device::ScannerLogFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::string Setting(const char* name) {
    HKEY key{};
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char value[128] = {};
    DWORD size = sizeof value;
    LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? value : "<none>";
  }
  std::uintmax_t SpoolBytes() const {
    // With an error code, file_size does not throw on a missing file; 0 therefore stands for no
    // file as well as for an empty one.
    std::error_code ec;
    auto size = std::filesystem::file_size(machine_.Host(kScanSpool), ec);
    return ec ? 0 : size;
  }

  HMODULE module_{};
  DsEntryFn entry_ = nullptr;
};

TEST_F(DataSourceTest, FirstRunWritesTheDefaultSettingsAndBindsEveryLibrary) {
  // Shows that the values below were written by the load and were not there before.
  ASSERT_EQ(Setting("Path"), "<no key>");
  ASSERT_TRUE(Load());
  EXPECT_EQ(Setting("Path"), "Tam77_00");
  EXPECT_EQ(Setting("Name"), "TamraScan-MFP770");
  EXPECT_TRUE(Boxes().empty());
  // The protocol object answers: a triplet out of order is refused with
  // its condition kept for the status triplet.
  EXPECT_EQ(Triplet(DG_IMAGE, DAT_IMAGEINFO, MSG_GET), TWRC_FAILURE);
  TW_STATUS status{};
  EXPECT_EQ(Triplet(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_SEQERROR);
}

TEST_F(DataSourceTest, ExistingSettingsAreKept) {
  HKEY key{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char name[] = "My Scanner";
  // Only Name is planted, so the test also shows that a missing Path is filled in beside a value
  // that is kept. The size includes the closing zero, as REG_SZ data should.
  RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
  RegCloseKey(key);
  ASSERT_TRUE(Load());
  EXPECT_EQ(Setting("Name"), "My Scanner");
  EXPECT_EQ(Setting("Path"), "Tam77_00");
}

// A library that is not there, or one without every export of its list,
// refuses the load after its box; the scanner-control DLL shows none.
TEST_F(DataSourceTest, MissingOrOldLibrariesRefuseTheLoad) {
  const std::string notFound = "The specified module could not be found.\r\n";
  const std::string noExport = "The specified procedure could not be found.\r\n";
  struct Case {
    const char* library;
    const char* replacement;  // built library installed under its name, or null: removed
    // The texts say Rastil.dll and Rastil16.dll although the files are RastilS.dll and
    // Rastil16S.dll.
    std::string box;          // empty: no box
    DWORD error = ERROR_DLL_INIT_FAILED;
  } cases[] = {
      {"Brennas.dll", nullptr, ""},
      {"Brennas.dll", "Lutora.dll", ""},
      {"RastilS.dll", nullptr, "Rastil.dll" + notFound},
      {"Rastil16S.dll", nullptr, "Rastil16.dll" + notFound},
      {"Lutora.dll", nullptr, "Lutora.dll" + notFound},
      {"RastilS.dll", "Rastil16S.dll", "Rastil.dll v1.05.03 or laster vesion is required:\n" + noExport},
      {"Rastil16S.dll", "RastilS.dll", "Rastil16.dll v1.04.03 or laster vesion is required:\n" + noExport},
      {"Lutora.dll", "Dravel.dll", "Lutora.dll v1.00 or laster vesion is required:\n" + noExport},
      {"Dravel.dll", nullptr, "", ERROR_MOD_NOT_FOUND},  // an import: the source's code never runs
      {"Dravel.dll", "Lutora.dll", ""},
  };
  // One library at a time is removed or replaced and then put back, so each refusal has a single
  // cause.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + (c.replacement ? c.replacement : "missing"));
    Remove(c.library);
    if (c.replacement) Install(c.replacement, c.library);
    mfp::platform::ClearTranscript();
    EXPECT_FALSE(LoadLibraryA(kSource));
    // Read right after the load, before other platform calls can change the last error.
    EXPECT_EQ(GetLastError(), c.error);
    auto boxes = Boxes();
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], c.box);
    }
    Install(c.library, c.library);
  }
  // With the folder whole again the load succeeds, so the refused loads left nothing behind that
  // blocks a later one.
  ASSERT_TRUE(Load());
}

TEST_F(DataSourceTest, OpeningFindsTheScannerAndSizesTheSpool) {
  ASSERT_TRUE(Load());
  ASSERT_EQ(Open(), TWRC_SUCCESS);
  EXPECT_TRUE(Boxes().empty());
  // The scanner's transfer size (8 MiB) is cut to the spool's 4 MiB; then
  // the capabilities take the driver parameters (command 3 again).
  EXPECT_EQ(ScannerLog(), (std::vector<std::string>{"0 ok", "3 ok", "4 ok transfer=4194304", "3 ok"}));
  // 4u << 20 is 4194304, the transfer size that command 4 reported.
  EXPECT_EQ(SpoolBytes(), 4u << 20);
  EXPECT_EQ(Close(), TWRC_SUCCESS);
  // Taken on the virtual clock, so the difference below measures the waits the unloading asked
  // for, not the speed of the host.
  const auto before = mfp::platform::ClockNow();
  FreeLibrary(module_);
  // Cleared so that TearDown does not free the module a second time.
  module_ = HMODULE{};
  EXPECT_EQ(SpoolBytes(), 0u) << "the spool file goes with the module";
  EXPECT_LT(mfp::platform::ClockNow() - before, 500u) << "no interface ran: nothing to wait for before the scanner goes";
}

TEST_F(DataSourceTest, SpoolOfASmallMachineAndATransferThatFits) {
  // Set before the open, which is when the spool is sized: with these 16 MiB, 8 MiB and 1 GiB it
  // gets 2 MiB. The scanner's transfer of 2097152 bytes is the same amount, so command 4 does not
  // appear in the log.
  mfp::platform::SetMemoryStatus({16u << 20, 8u << 20, 1u << 30});
  Configure({{"transfer", "2097152"}});
  ASSERT_TRUE(Load());
  ASSERT_EQ(Open(), TWRC_SUCCESS);
  EXPECT_EQ(SpoolBytes(), 2u << 20);
  EXPECT_EQ(ScannerLog(), (std::vector<std::string>{"0 ok", "3 ok", "3 ok"})) << "an equal size is not sent back";
}

// Makes the find command fail with one status after another on the same loaded module. A status
// without a text of its own is shown as its two halves, so 0xFFFF1234 reads ffff:1234, while
// 0xFFFF0061 fails silently.
TEST_F(DataSourceTest, EachStatusOfTheFindCommandHasItsBox) {
  struct Case {
    const char* status;
    const char* box;  // null: none
  } cases[] = {
      {"0xFFFF002A", "Scanner module is locked!\nPlease follow the quick guide to unlock the scanner module."},
      {"0xFFFF0070", "Wnaspi32.dll is not found!\nPlease re-install the driver."},
      {"0xFFFF0071", "Quolb.dll is not found!\nPlease re-install the driver."},
      {"0xFFFF0061", nullptr},
      {"0xFFFF1234", "Scanner initialization failure!\nPlease try again.\n\nCode[ffff:1234]"},
  };
  ASSERT_TRUE(Load());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Sets the answer to the next command 0. It is used up by one open, which is why the open
    // after the loop succeeds with no further setup.
    Configure({{"next.0", c.status}});
    mfp::platform::ClearTranscript();
    EXPECT_EQ(Open(), TWRC_FAILURE);
    auto boxes = Boxes();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], c.box);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  // The source opens once the scanner answers.
  EXPECT_EQ(Open(), TWRC_SUCCESS);
}

TEST_F(DataSourceTest, ScannersTheSourceCannotUse) {
  struct Case {
    const char* key;
    const char* value;
    const char* box;
  } cases[] = {
      {"model", "8140 Flatbed",
       "Scanner is not found!\nPlease check if\n1. Scanner power is on\n2. Cable is firmly connected"},
      {"bits", "7", "Scanner initialization failure!\nPlease try again."},
  };
  ASSERT_TRUE(Load());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The values are applied in order, so the case's own value overrides the usual one before it.
    // Naming both usual values first also undoes the previous case: the second round has the right
    // model again and fails on the bits alone.
    Configure({{"model", "K770 Scanner"}, {"bits", "8"}, {c.key, c.value}});
    mfp::platform::ClearTranscript();
    EXPECT_EQ(Open(), TWRC_FAILURE);
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
  }
}

// After a failed command 3 the scanner-control DLL is let go; the next open
// loads it again instead of calling into a library that is gone.
TEST_F(DataSourceTest, ALostScannerLibraryIsLoadedAgain) {
  ASSERT_TRUE(Load());
  // Affects one command 3, so the second open gets through.
  Configure({{"next.3", "0xFFFF0042"}});
  EXPECT_EQ(Open(), TWRC_FAILURE);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Open(), TWRC_SUCCESS);
  // The log covers both opens: the first stops at the failed command 3, and the second starts over
  // with command 0 and runs the full sequence.
  EXPECT_EQ(ScannerLog(), (std::vector<std::string>{"0 ok", "3 failed 0xFFFF0042", "0 ok", "3 ok",
                                                    "4 ok transfer=4194304", "3 ok"}));
}

TEST_F(DataSourceTest, SpoolInMemoryWhenNoMappingAndNoneWithoutMemory) {
  ASSERT_TRUE(Load());
  // Set after the load, so that it bears on the opens below.
  mfp::platform::FailFileMappings(true);
  ASSERT_EQ(Open(), TWRC_SUCCESS);
  EXPECT_EQ(SpoolBytes(), 0u) << "no file is kept for a spool in memory";
  ASSERT_EQ(Close(), TWRC_SUCCESS);
  // A second open re-creates the spool; without memory it fails with its box.
  mfp::platform::FailAllocationsAfter(0);
  // File mappings still fail here, so memory is the one place left for the spool and the open has
  // nothing to fall back on.
  EXPECT_EQ(Open(), TWRC_FAILURE);
  // Lifted again before the checks, so that the open alone meets the shortage.
  mfp::platform::FailAllocationsAfter(-1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Insufficient memory!\nPlease close some of the application programs."});
}

}  // namespace

namespace {

// What the source reports of itself, and its capability list through the
// protocol class.
TEST_F(DataSourceTest, ReportsItsIdentityAndCapabilities) {
  ASSERT_TRUE(Load());
  TW_IDENTITY id{};
  // The identity is asked for before the source is opened, as a source manager does when it lists
  // sources.
  ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(id.Version.MajorNum, 4);
  EXPECT_EQ(id.Version.Country, 886);
  EXPECT_STREQ(id.Version.Info, "1.01,Aug. 22, 2000");
  EXPECT_EQ(id.ProtocolMajor, 1);
  EXPECT_EQ(id.ProtocolMinor, 5);
  // 3 is DG_CONTROL (1) with DG_IMAGE (2). The unary plus passes a copy, because EXPECT_EQ takes
  // references and a member of a packed TWAIN structure cannot be bound to one.
  EXPECT_EQ(+id.SupportedGroups, 3u);
  EXPECT_STREQ(id.Manufacturer, "Kestrom");
  EXPECT_STREQ(id.ProductFamily, "TamraScan-MFP770");
  EXPECT_STREQ(id.ProductName, "TamraScan-MFP770 V1.03");

  ASSERT_EQ(Open(), TWRC_SUCCESS);
  TW_CAPABILITY cap{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, HGLOBAL{}};
  ASSERT_EQ(Triplet(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
  ASSERT_EQ(cap.ConType, TWON_ARRAY);
  const auto* array = static_cast<const std::uint8_t*>(GlobalLock(cap.hContainer));
  TW_ARRAY head{};
  // The container is raw bytes: the head is copied out for the item count, then the ids, two bytes
  // each, from right behind it.
  std::memcpy(&head, array, sizeof head);
  std::vector<TW_UINT16> ids(+head.NumItems);
  std::memcpy(ids.data(), array + sizeof head, 2 * ids.size());
  GlobalUnlock(cap.hContainer);
  // The container of a GET belongs to the caller once the source has returned it.
  GlobalFree(cap.hContainer);
  ASSERT_GE(ids.size(), 33u);
  EXPECT_EQ(ids[0], CAP_AUTOFEED);
  EXPECT_EQ(ids[7], CAP_XFERCOUNT);
  EXPECT_EQ(ids[32], ICAP_LIGHTPATH);
  EXPECT_EQ(ids[33], CAP_CUSTOMBASE + 1);
  EXPECT_EQ(Close(), TWRC_SUCCESS);
}

}  // namespace

namespace {

// Opening pushes the scanner's limits, the default job and the driver
// parameters into the protocol class's store.
TEST_F(DataSourceTest, OpeningPushesTheScannerAndTheDefaultJob) {
  // Written before the open, which reads the scanner's limits; the resolutions expected below
  // follow from these 300 dpi.
  Configure({{"dpi", "300"}});
  ASSERT_TRUE(Load());
  ASSERT_EQ(Open(), TWRC_SUCCESS);
  // Reads one number from a capability's container. The offset must match the container that the
  // message brings: a field of TW_RANGE for MSG_GET on a range, the item of TW_ONEVALUE for
  // MSG_GETCURRENT. If no container can be locked it gives -1, which none of the checks expects.
  auto get = [&](TW_UINT16 id, TW_UINT16 msg, std::size_t at, TW_UINT16 type) {
    TW_CAPABILITY cap{id, TWON_DONTCARE16, HGLOBAL{}};
    EXPECT_EQ(Triplet(DG_CONTROL, DAT_CAPABILITY, msg, &cap), TWRC_SUCCESS) << id;
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap.hContainer));
    double v = p ? mfp::dravel::ReadItem(p + at, type) : -1;
    GlobalUnlock(cap.hContainer);
    GlobalFree(cap.hContainer);
    return v;
  };
  // 32 times the 300 dpi; the vertical native resolution on the next line is twice the 300.
  EXPECT_EQ(get(ICAP_XRESOLUTION, MSG_GET, offsetof(TW_RANGE, MaxValue), TWTY_FIX32), 9600);
  EXPECT_EQ(get(ICAP_YNATIVERESOLUTION, MSG_GETCURRENT, offsetof(TW_ONEVALUE, Item), TWTY_FIX32), 600);
  EXPECT_EQ(get(ICAP_PIXELTYPE, MSG_GETCURRENT, offsetof(TW_ONEVALUE, Item), TWTY_UINT16), TWPT_RGB);
  // The buffer size is the transfer size after its cut to the spool's 4 MiB, not the 8 MiB the
  // scanner first offers.
  EXPECT_EQ(get(ZCAP_DRVBUFFERSIZE, MSG_GETCURRENT, offsetof(TW_ONEVALUE, Item), TWTY_UINT32), 4u << 20);
  EXPECT_EQ(Close(), TWRC_SUCCESS);
}

}  // namespace
