// The maintenance exports on a machine with the real print monitor and the
// simulated printer of both models: the alignment dialogs follow the
// cartridges and store what the user enters, the cartridge change dialog
// checks the user's answer against the device, and a missing monitor or
// function is reported without touching the caller's record.
#include <algorithm>
#include <cstring>

#include "maintenance/align_dialogs.h"
#include "maintenance/tests/maintenance_fixture.h"

namespace mfp::maintenance::testing {
namespace {

constexpr char16_t kAlignment[] = u"Alignment";
constexpr char16_t kInstall[] = u"Install Cartridge";

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class MaintenanceDialogsTest : public MaintenanceFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  // The view compares characters; comparing the parameter with == directly would compare pointers.
  bool K880() const override { return std::string_view(GetParam()) == "K880"; }
  static constexpr AlignResult kSentinel{77, 77, 77, 77, 77, 77};
  // A byte comparison is enough because the record is packed and has no padding.
  static bool Unchanged(const AlignResult& r) { return std::memcmp(&r, &kSentinel, sizeof r) == 0; }
};

std::string ModelName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

TEST_P(MaintenanceDialogsTest, BothCartridgesShowAllFiveLimitedAndOkStoresAll) {
  Plug();
  // The values are in the order A, B, C, D, H. A, B and C start above their ranges, so the dialog
  // has something to limit: C's 35 becomes 30 without being touched.
  StoreAlignment({40, 20, 35, 6, 7});
  model_->ClearTranscript();
  // Input is queued before the export is called, because the call returns only after the modal
  // dialog has closed. The steps are played in this order.
  Type(kAlignment, kEditB, u"16");
  Press(kAlignment, kOkButton);  // B is out of range: the dialog stays
  Key(kAlignment, VK_RETURN);    // Enter limits B to 15
  Type(kAlignment, kEditA, u"12");
  Press(kAlignment, kOkButton);
  AlignResult record = kSentinel;
  EXPECT_EQ(Call("DoAlign", &record), 1);
  EXPECT_EQ(record.a, 12);
  EXPECT_EQ(record.b, 15);
  EXPECT_EQ(record.c, 30);  // shown limited, stored as shown
  EXPECT_EQ(record.d, 6);
  EXPECT_EQ(record.h, 7);
  EXPECT_EQ(record.changed, 1);
  EXPECT_EQ(StoredAlignment(), (std::vector<BYTE>{12, 15, 30, 6, 7}));
  EXPECT_TRUE(Contains(Boxes(), "between 0 and 15")) << ::testing::PrintToString(Boxes());
  EXPECT_TRUE(Contains(Dialogs(), "H-Horizontal Align(Draft)"));
  // The alignment page came out of the device.
  ASSERT_FALSE(model_->Jobs().empty());
  // The assertion above ends the test when there are no jobs, since back() on an empty list is
  // undefined.
  EXPECT_EQ(model_->Jobs().back().pages.size(), 1u);
}

TEST_P(MaintenanceDialogsTest, CancelOrEscapeStoresNothing) {
  Plug();
  StoreAlignment({3, 4, 5, 6, 7});
  // Two runs are queued, the first ended by Cancel and the second by Escape. Their typed values
  // differ from the stored 3, so a wrong store would show.
  Type(kAlignment, kEditA, u"20");
  Press(kAlignment, kCancelButton);
  Type(kAlignment, kEditA, u"21");
  Key(kAlignment, VK_ESCAPE);
  for (int run = 0; run < 2; ++run) {
    AlignResult record = kSentinel;
    // Cancelling is not a failure: the result is still 1, and the untouched record is how a caller
    // can tell.
    EXPECT_EQ(Call("DoAlign", &record), 1);
    EXPECT_TRUE(Unchanged(record)) << run;
    EXPECT_EQ(StoredAlignment(), (std::vector<BYTE>{3, 4, 5, 6, 7})) << run;
  }
}

// One cartridge: its bidirectional value alone, 0 refused on OK and kept
// by Enter, the other four stored as the monitor reported them.
struct OneCartridge {
  std::uint8_t left, right;
  int edit;
  const char* group;
  AlignValue value;
};

class OneCartridgeTest : public MaintenanceDialogsTest {
 protected:
  void Check(const OneCartridge& c) {
    Plug();
    model_->EditState([&](device::PrinterState& s) {
      s.leftCartridge = c.left;
      s.rightCartridge = c.right;
    });
    // A and B are stored above their ranges. OK writes all five values back, so they end as 30 and
    // 15 although this dialog does not show them.
    StoreAlignment({40, 20, 15, 15, 15});
    Type(kAlignment, c.edit, u"0");
    Press(kAlignment, kOkButton);  // 0 is refused on OK
    Key(kAlignment, VK_RETURN);    // and kept by Enter
    Type(kAlignment, c.edit, u"12");
    Press(kAlignment, kOkButton);
    AlignResult record = kSentinel;
    EXPECT_EQ(Call("DoAlign", &record), 1);
    // The order must match AlignValue, because c.value indexes both this array and the stored
    // bytes. Only the shown value reaches the record; the other fields keep 77.
    std::int16_t fields[] = {record.a, record.b, record.c, record.d, record.h};
    for (int v = 0; v < kAlignValueCount; ++v) EXPECT_EQ(fields[v], v == c.value ? 12 : 77) << c.group << v;
    EXPECT_EQ(record.changed, 1);
    std::vector<BYTE> expected{30, 15, 15, 15, 15};
    expected[c.value] = 12;
    EXPECT_EQ(StoredAlignment(), expected) << c.group;
    EXPECT_TRUE(Contains(Dialogs(), c.group));
    EXPECT_TRUE(Contains(Boxes(), "between 1 and 30"));
  }
};

TEST_P(OneCartridgeTest, BlackOnlyShowsC) {
  // Black belongs in the right slot and colour in the left, so the empty slot differs between this
  // test and the next.
  Check({device::kCartridgeNone, device::kCartridgeBlack, kEditBlackBidi, "A-Black Bidi Align", kValueC});
}

TEST_P(OneCartridgeTest, ColourOnlyShowsD) {
  Check({device::kCartridgeColour, device::kCartridgeNone, kEditColorBidi, "A-Color Bidi Align", kValueD});
}

// The K880 prints nothing while a slot is empty (it asks for the cartridge),
// so the page of one cartridge comes out of the K770 only.
INSTANTIATE_TEST_SUITE_P(Models, OneCartridgeTest, ::testing::Values("K770"), ModelName);

// While a print job holds the device's busy marker, the dialog still
// opens on the start values, but no pattern is printed and OK stores
// nothing: the job's device is never touched.
TEST_P(MaintenanceDialogsTest, WhileAJobHoldsTheDeviceNothingIsPrintedOrStored) {
  Plug();
  StoreAlignment({3, 4, 5, 6, 7});
  // Cleared after the alignment is stored, so that only traffic from the export call counts below.
  model_->ClearTranscript();
  const std::size_t jobsBefore = model_->Jobs().size();
  char temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string markerPath = std::string(temp) + "~AAK770~.tmp";
  // A share mode of 0 keeps the file exclusively open, and the handle must stay open across the
  // call for the device to count as busy. The same marker name serves both models.
  HANDLE marker = CreateFileA(markerPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, HANDLE{});
  ASSERT_NE(marker, INVALID_HANDLE_VALUE);
  Type(kAlignment, kEditA, u"12");
  Press(kAlignment, kOkButton);
  AlignResult record = kSentinel;
  EXPECT_EQ(Call("DoAlign", &record), 1);
  // This is checked before the marker is released and before StoredAlignment runs, so nothing but
  // the export can have added to the transcript.
  EXPECT_TRUE(model_->Transcript().empty()) << "nothing sent to the device";
  CloseHandle(marker);
  DeleteFileA(markerPath.c_str());
  // The record is filled although nothing is stored: A is the typed 12, while B and C are the
  // start values 8 and 15 rather than the device's 4 and 5.
  EXPECT_EQ(record.a, 12);
  EXPECT_EQ(record.b, 8) << "the start value, not a stray byte";
  EXPECT_EQ(record.c, 15);
  EXPECT_EQ(StoredAlignment(), (std::vector<BYTE>{3, 4, 5, 6, 7}));
  EXPECT_EQ(model_->Jobs().size(), jobsBefore) << "no alignment page";
}

TEST_P(MaintenanceDialogsTest, DoAlign6WithBothCartridgesWritesAAndBOnly) {
  Plug();
  StoreAlignment({10, 5, 11, 12, 13});
  Type(kAlignment, kEditAOfAb, u"40");  // no check on OK in this dialog
  Press(kAlignment, kOkButton);
  AlignResult record = kSentinel;
  EXPECT_EQ(Call("DoAlign6", &record), 1);
  EXPECT_EQ(record.a, 40);
  EXPECT_EQ(record.b, 5);
  EXPECT_EQ(record.c, 77);
  EXPECT_EQ(record.d, 77);
  EXPECT_EQ(record.h, 77);
  EXPECT_EQ(record.changed, 1);
  // C, D and H keep their stored 11, 12 and 13, while their fields in the record stay at 77.
  EXPECT_EQ(StoredAlignment(), (std::vector<BYTE>{40, 5, 11, 12, 13}));
  EXPECT_FALSE(Contains(Dialogs(), "C-Black Bidi Align"));
}

TEST_P(MaintenanceDialogsTest, NoCartridgeIsABoxAndResultZero) {
  Plug();
  model_->EditState([](device::PrinterState& s) { s.leftCartridge = s.rightCartridge = device::kCartridgeNone; });
  AlignResult record = kSentinel;
  EXPECT_EQ(Call("DoAlign", &record), 0);
  EXPECT_EQ(Call("DoAlign6", &record), 0);
  EXPECT_TRUE(Unchanged(record));
  // The two exports differ by one exclamation mark, so the exact list also proves which box came
  // from which call.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"HulmADV32: No Cartridge!", "HulmADV32: No Cartridge!!"}));
  EXPECT_FALSE(MonitorLoaded()) << "freed on every path";
  EXPECT_TRUE(Dialogs().empty());
}

TEST_P(MaintenanceDialogsTest, ConnectionFlagFollowsThePlug) {
  // Starting at 9 tells a written 0 from an untouched flag. The result is 1 with or without a
  // connection, so the answer is in the flag alone.
  std::int16_t flag = 9;
  EXPECT_EQ(Call("QureyConnect", &flag), 1);
  EXPECT_EQ(flag, 0);
  Plug();
  EXPECT_EQ(Call("QureyConnect", &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_FALSE(MonitorLoaded());
}

// ---- Cartridge change ----

struct Swap {
  const char* name;
  std::optional<std::uint8_t> newLeft, newRight;  // what the user puts in
  std::vector<int> clicks;
  CartridgeInstallResult expected;
  bool cleared;
};

TEST_P(MaintenanceDialogsTest, CartridgeChangeClearsTheNewCartridgesCounters) {
  // An empty newLeft or newRight leaves that slot as it was. The expected record reads left type,
  // right type, 20, alignment needed: {5, 2, 20, 1} is high colour, photo, and an alignment due.
  const Swap swaps[] = {
      {"same colour type", device::kCartridgeColour, std::nullopt, {kLeftNewColor}, {3, 1, 20, 1}, true},
      {"both", device::kCartridgeColourHigh, device::kCartridgePhoto, {kLeftNewColorHigh, kRightNewPhoto},
       {5, 2, 20, 1}, true},
      {"nothing changed", std::nullopt, std::nullopt, {}, {3, 1, 20, 0}, false},
  };
  Plug();
  for (const Swap& s : swaps) {
    // Boxes from the previous round would otherwise satisfy the search for the alignment message.
    platform::ClearTranscript();
    model_->EditState([](device::PrinterState& st) {
      st.leftCartridge = device::kCartridgeColour;
      st.rightCartridge = device::kCartridgeBlack;
      st.leftChanged = st.rightChanged = 1;
      // Counter 0 belongs to black and counters 1 to 3 to colour, so the colour sum starts at 6
      // and has to fall to 0 when a new colour cartridge is accepted.
      st.dotCounters = {4, 1, 2, 3, 0, 5, 6};
    });
    // For the K770 the test asks only that the monitor exports the function; the counter values
    // are compared for the K880 below.
    if (!K880()) {
      auto* set = Monitor<DWORD(LPCWSTR, LPCWSTR, const BYTE*, const BYTE*)>("MonSetDotCountClear");
      ASSERT_NE(set, nullptr);
    }
    // The cartridges go in before the dialog opens, because the user's answer is compared with
    // what the device holds at that time.
    if (s.newLeft) model_->InsertCartridge(device::Slot::Left, *s.newLeft);
    if (s.newRight) model_->InsertCartridge(device::Slot::Right, *s.newRight);
    for (int id : s.clicks) Click(kInstall, id);
    Press(kInstall, kOkButton);
    // The 7s match no expected value, so each field has to be written for the checks to pass.
    CartridgeInstallResult record{7, 7, 7, 7};
    EXPECT_EQ(Call("DoInstallCartridge", &record), 1) << s.name;
    EXPECT_EQ(record.leftType, s.expected.leftType) << s.name;
    EXPECT_EQ(record.rightType, s.expected.rightType) << s.name;
    EXPECT_EQ(record.reserved, 20) << s.name;
    EXPECT_EQ(record.alignmentNeeded, s.expected.alignmentNeeded) << s.name;
    EXPECT_EQ(Contains(Boxes(), "you must align your cartridge"), s.cleared) << s.name;
    if (K880() && s.cleared) {
      const auto counters = model_->State().dotCounters;
      if (s.newLeft) {
        EXPECT_EQ(counters[1] + counters[2] + counters[3], 0u) << s.name;
      }
      if (!s.newRight) {
        EXPECT_EQ(counters[0], 4u) << s.name << ": the black cartridge keeps its count";
      }
    }
  }
}

TEST_P(MaintenanceDialogsTest, AWrongSelectionKeepsTheDialogOpen) {
  Plug();
  // The first answer says photo while the slot holds black, so OK shows the error and the dialog
  // stays. The second names black, which agrees with the device, and closes it. No cartridge was
  // inserted, and the alignment field ends at 0.
  Click(kInstall, kRightNewPhoto);  // the device has a black cartridge
  Press(kInstall, kOkButton);
  Click(kInstall, kRightNewBlack);
  Press(kInstall, kOkButton);
  CartridgeInstallResult record{};
  EXPECT_EQ(Call("DoInstallCartridge", &record), 1);
  EXPECT_TRUE(Contains(Boxes(), "Error: your selection is wrong!"));
  EXPECT_EQ(record.rightType, kCartBlack);
  EXPECT_EQ(record.alignmentNeeded, 0);
}

TEST_P(MaintenanceDialogsTest, CancelAndHelp) {
  Plug();
  // Help leaves the dialog open, so Cancel is still needed to end the call.
  Click(kInstall, kHelpButton);
  Press(kInstall, kCancelButton);
  CartridgeInstallResult record{};
  EXPECT_EQ(Call("DoInstallCartridge", &record), 1);
  // Unlike the alignment dialogs, this one fills the record on Cancel too, with the types now in
  // the device and no alignment due.
  EXPECT_EQ(record.leftType, kCartColor);
  EXPECT_EQ(record.rightType, kCartBlack);
  EXPECT_EQ(record.reserved, 20);
  EXPECT_EQ(record.alignmentNeeded, 0);
  // The help path names K770 for both models.
  EXPECT_EQ(Notes(), std::vector<std::string>{"HtmlHelp: C:\\WINNT\\system32\\K770\\VEMOhelp.chm context 19"});
  EXPECT_FALSE(MonitorLoaded());
}

INSTANTIATE_TEST_SUITE_P(Models, MaintenanceDialogsTest, ::testing::Values("K770", "K880"), ModelName);

// ---- Without the monitor, or with a monitor that lacks a function ----

class MissingMonitorTest : public MaintenanceFixture {
 protected:
  bool K880() const override { return false; }
};

TEST_F(MissingMonitorTest, EveryMonitorExportReportsAndLeavesTheRecord) {
  const char* exports[] = {"DoAlign", "DoAlign6", "DoInstallCartridge", "QureyConnect"};
  struct Case {
    const char* monitorFile;  // installed as Vemomona.dll; null: none
    const char* box;
  } cases[] = {{nullptr, "HulmADV32: error to load Vemomona.dll"}, {"vantil.dll", "HulmADV32: get function failed"}};
  for (const Case& c : cases) {
    // The file vantil.dll loads but lacks the monitor's functions, which gives the second message.
    // For the first case it is installed and then removed, so that the remove has a file to delete
    // and the library is surely absent.
    machine_.Install(mfp::testing::BinDir() / (c.monitorFile ? c.monitorFile : "vantil.dll"),
                     std::string(kSystem) + "Vemomona.dll");
    if (!c.monitorFile) std::filesystem::remove(*platform::HostPath(std::string(kSystem) + "Vemomona.dll"));
    for (const char* name : exports) {
      platform::ClearTranscript();
      // Twelve bytes is the size of AlignResult, the largest record these exports take, so one
      // buffer serves all four. The 0x5A fill must survive in every byte.
      std::uint8_t record[12];
      std::memset(record, 0x5A, sizeof record);
      EXPECT_EQ(Call(name, record), 0) << name;
      EXPECT_EQ(std::count(record, record + sizeof record, 0x5A), 12) << name;
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << name;
      EXPECT_TRUE(Dialogs().empty()) << name;
    }
  }
}

}  // namespace
}  // namespace mfp::maintenance::testing
