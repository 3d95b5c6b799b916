// The maintenance functions against the simulated printer on the USB bus:
// the maintenance pages sent in pieces and printed, the dot counters
// charged and cleared, the alignment and the cartridges, in the device on
// the K880 and in the queue's printer data on the K770; out of paper in the
// middle of a page. Everything runs on the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/printer_model.h"
#include "monitor/device_link.h"
#include "monitor/maintenance.h"
#include "platform/machine/control.h"
#include "platform/user/user.h"
#include "tools/datagen/datagen.h"
#include "usbdriver/tests/ospry_fixture.h"

namespace mfp::monitor {
namespace {

using device::PrinterModel;
using device::WireEntry;

constexpr const char* kSystem = "C:\\WINNT\\system32\\";
constexpr const char* kModelFolder = "C:\\WINNT\\system32\\K770\\";
constexpr char16_t kPort[] = u"USB001";

const device::UsbModel& ModelNamed(std::string_view name) {
  for (const auto& m : device::kUsbModels)
    if (m.name == name) return m;
  return device::kDefaultUsbModel;
}

class MaintenanceTest : public ospry::testing::OspryTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OspryTest::SetUp();
    machine_.Install(mfp::testing::BinDir() / "vantil.dll", std::string(kSystem) + "vantil.dll");
    machine_.WriteFile(std::string(kSystem) + "khmbllcu.ifl", "");  // the device lock's state file
    machine_.Install(mfp::testing::BinDir() / "Pravik.dll", std::string(kModelFolder) + "Pravik.dll");
    for (const auto& file : datagen::DefaultDataFiles())
      if (file.name.ends_with(".out"))
        machine_.WriteFile(std::string(kModelFolder) + file.name, std::string(file.bytes.begin(), file.bytes.end()));
    ASSERT_TRUE(platform::AddPrinterQueue("MFP K770", "USB001", "Ridur"));
    ASSERT_TRUE(platform::AddPrinterQueue("MFP K880", "USB001", "Ridur"));
    platform::ClearTranscript();
    Link() = LinkState{};
  }
  void TearDown() override {
    Link() = LinkState{};
    OspryTest::TearDown();
  }

  bool K880() const { return std::string_view(GetParam()) == "K880"; }
  // The queue named like the model, as the printer installs it.
  const char16_t* Printer() const { return K880() ? u"MFP K880" : u"MFP K770"; }

  void Plug(PrinterModel::Options options = {}) {
    options.model = &ModelNamed(GetParam());
    model_ = std::make_shared<PrinterModel>(options);
    face_ = PrinterModel::MakeFace(model_);
    std::string error;
    mfp::wdm::PlugOptions plug;
    plug.driverPath = ospry::testing::kDriverPath;
    id_ = host_->Plug(face_, plug, &error);
    ASSERT_GT(id_, 0) << error;
    face_->SetPort(host_->Port(id_));
  }

  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& b : platform::Transcript()) {
      if (b.kind != platform::TranscriptKind::Box) continue;
      std::string text(b.text.begin(), b.text.end());
      out.push_back(text.substr(0, text.find('\n')));
    }
    return out;
  }

  std::vector<std::uint64_t> StreamWrites() {
    std::vector<std::uint64_t> out;
    for (const auto& e : model_->Transcript())
      if (e.kind == WireEntry::Kind::Stream) out.push_back(e.length);
    return out;
  }
  unsigned Announces() {
    unsigned n = 0;
    for (const auto& e : model_->Transcript())
      if (e.kind == WireEntry::Kind::Packet && e.text.starts_with("announce")) ++n;
    return n;
  }

  DotCounts QueueCounts() {
    HANDLE printer{};
    EXPECT_TRUE(OpenPrinterW(Printer(), &printer, nullptr));
    DotCounts d;
    GetDotCountData(printer, &d);
    ClosePrinter(printer);
    return d;
  }
  void SetQueueCounts(const DotCounts& d) {
    HANDLE printer{};
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    ASSERT_TRUE(OpenPrinterW(Printer(), &printer, &admin));
    SetDotCountData(printer, d);
    ClosePrinter(printer);
  }
  // The counters where the model keeps them.
  DotCounts Counters() {
    if (!K880()) return QueueCounts();
    const auto s = model_->State().dotCounters;
    return DotCounts{s[1], s[2], s[3], s[0], s[5], s[6]};
  }

  // Sends a pattern file through the exports, with handles of their own.
  BOOL SendPattern(const std::string& name) {
    HANDLE read{}, write{};
    EXPECT_TRUE(GetRWHandle(kPort, &read, &write));
    const std::string path = std::string(kModelFolder) + name;
    const std::u16string wide(path.begin(), path.end());
    BOOL sent = PrintPatternFile(write, read, wide.c_str(), 0);
    CloseHandle(write);
    CloseHandle(read);
    return sent;
  }

  std::shared_ptr<PrinterModel> model_;
};

std::string ModelName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

TEST_P(MaintenanceTest, APatternGoesInPiecesOfAtMost24Bytes) {
  Plug();
  // A command and 42 bytes of its data: 50 bytes of nothing printed.
  std::string fifty = {'\x1B', 'C', 0, 0, 42, 0, 0, static_cast<char>('C' + 42)};
  fifty.resize(50, '\0');
  machine_.WriteFile(std::string(kModelFolder) + "fifty.out", fifty);
  model_->ClearTranscript();
  EXPECT_TRUE(SendPattern("fifty.out"));
  // After the paper feed command (8 bytes) of the queue's FeedPaper.
  EXPECT_EQ(StreamWrites(), (std::vector<std::uint64_t>{8, 24, 24, 2}));
  EXPECT_EQ(Announces(), K880() ? 4u : 0u);
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
}

TEST_P(MaintenanceTest, CleaningPrintsItsPageAndChargesItsDots) {
  Plug();
  const DotCounts before{10, 20, 30, 40, 50, 60};
  if (K880()) {
    model_->EditState([&](device::PrinterState& s) {
      s.dotCounters = {before.k, before.c, before.m, before.y, 0, before.sc, before.sm};
    });
  } else {
    SetQueueCounts(before);
  }
  EXPECT_EQ(MonCleanNozzle(Printer(), kPort), 1u);

  const auto jobs = model_->Jobs();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().pages.size(), 1u);
  EXPECT_EQ(jobs.back().problems, std::vector<std::string>{});
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
  const DotCounts after = Counters();
  EXPECT_EQ(after.c, before.c + kCleaningCharge.c);
  EXPECT_EQ(after.m, before.m + kCleaningCharge.m);
  EXPECT_EQ(after.y, before.y + kCleaningCharge.y);
  EXPECT_EQ(after.k, before.k + kCleaningCharge.k);
  EXPECT_EQ(after.sc, before.sc);
  // The K880's counters are mirrored into the printer data; the query reads them back.
  DotCounts queried;
  MonQueryDotCounts(Printer(), kPort, &queried);
  EXPECT_EQ(queried.k, after.k);
  EXPECT_EQ(QueueCounts().k, after.k);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_P(MaintenanceTest, AlignmentPageFollowsTheCartridgesAndAlignmentIsStored) {
  Plug();
  model_->EditState([](device::PrinterState& s) { s.rightCartridge = device::kCartridgePhoto; });
  EXPECT_EQ(MonDoAlignment(Printer(), kPort), 1u);
  const auto jobs = model_->Jobs();
  ASSERT_FALSE(jobs.empty());
  ASSERT_EQ(jobs.back().pages.size(), 1u);
  EXPECT_EQ(jobs.back().problems, std::vector<std::string>{});
  EXPECT_EQ(Counters().k, kAlignmentCharge.k);
  EXPECT_EQ(Counters().c, kAlignmentCharge.c);

  BYTE values[5] = {};
  MonQueryAlignment(Printer(), kPort, values);
  EXPECT_EQ(std::vector<BYTE>(values, values + 5), (std::vector<BYTE>{15, 8, 15, 15, 15}));
  const BYTE stored[5] = {3, 4, 5, 6, 7};
  EXPECT_EQ(MonSetAlignment(Printer(), kPort, stored), 1u);
  MonQueryAlignment(Printer(), kPort, values);
  EXPECT_EQ(std::vector<BYTE>(values, values + 5), (std::vector<BYTE>{3, 4, 5, 6, 7}));
  if (K880()) {
    EXPECT_EQ(model_->State().alignment, (std::array<std::uint8_t, 5>{3, 4, 5, 6, 7}));
  }
}

// With one cartridge the device prints the alignment page of that
// cartridge alone (its one or three planes) with the head it holds.
TEST_P(MaintenanceTest, TheAlignmentPageOfOneCartridgePrints) {
  Plug();
  struct Case {
    std::uint8_t left, right;
    int planes;
  };
  for (const Case c : {Case{device::kCartridgeNone, device::kCartridgeBlack, 1},
                       Case{device::kCartridgeColour, device::kCartridgeNone, 3}}) {
    SCOPED_TRACE(c.planes);
    model_->EditState([&](device::PrinterState& s) { s.leftCartridge = c.left, s.rightCartridge = c.right; });
    model_->SetJobPlanes(c.planes);
    EXPECT_EQ(MonDoAlignment(Printer(), kPort), 1u);
    const auto jobs = model_->Jobs();
    ASSERT_FALSE(jobs.empty());
    ASSERT_EQ(jobs.back().pages.size(), 1u);
    EXPECT_EQ(jobs.back().problems, std::vector<std::string>{});
    EXPECT_GT(jobs.back().pages[0].planes.at(0).dots(), 0u);
  }
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST(MaintenancePatterns, TheAlignmentPageForEachCartridgeSet) {
  struct Case {
    std::uint8_t left, right;
    std::string file;
  };
  const Case cases[] = {
      {kCartColor, kCartPhoto, "vemoaln6.out"},     {kCartColorHigh, kCartBlack, "vemoalgn.out"},
      {kCartColor, kCartBlackHigh, "vemoalgn.out"}, {kCartNone, kCartBlack, "vemoalnk.out"},
      {kCartColorHigh, kCartNone, "vemoaln3.out"},  {kCartNone, kCartPhoto, "vemoalgn.out"},
      {kCartInvalid, kCartBlack, "vemoalgn.out"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AlignmentPatternFor(c.left, c.right), c.file) << int{c.left} << "/" << int{c.right};
}

TEST_P(MaintenanceTest, NewCartridgesStartTheirCountersAtZero) {
  Plug();
  const DotCounts full{1, 2, 3, 4, 5, 6};
  if (K880()) {
    model_->EditState([](device::PrinterState& s) { s.dotCounters = {4, 1, 2, 3, 0, 5, 6}; });
  } else {
    SetQueueCounts(full);
  }
  model_->InsertCartridge(device::Slot::Right, device::kCartridgePhoto);
  BYTE leftChanged = 9, rightChanged = 9;
  MonCheckCartChange(nullptr, kPort, &leftChanged, &rightChanged);
  EXPECT_EQ(leftChanged, 1);
  EXPECT_EQ(rightChanged, 2);
  BYTE left = 0, right = 0;
  MonQueryCartridgeId(nullptr, kPort, &left, &right);
  EXPECT_EQ(left, kCartColor);
  EXPECT_EQ(right, kCartPhoto);

  const BYTE newLeft = kCartColorHigh, newRight = kCartPhoto;
  EXPECT_EQ(MonSetDotCountClear(Printer(), kPort, &newLeft, &newRight), 1u);
  const DotCounts after = Counters();
  EXPECT_EQ(after.c + after.m + after.y + after.k + after.sc + after.sm, 0u);
  if (!K880()) {
    MonCheckCartChange(nullptr, kPort, &leftChanged, &rightChanged);
    EXPECT_NE(rightChanged, 2) << "the changed flags are cleared";
  }
}

TEST_P(MaintenanceTest, CartridgeChangeModeIsTheDevicesVerdictOnTheK880) {
  Plug();
  model_->RefuseCartridgeChange(true);
  EXPECT_EQ(MonInstallCartStart(nullptr, kPort), K880() ? 0u : 1u);
  model_->RefuseCartridgeChange(false);
  EXPECT_EQ(MonInstallCartStart(nullptr, kPort), 1u);
  EXPECT_EQ(MonInstallCartEnd(nullptr, kPort), 1u);
  // A job holding the busy marker: the call cannot have the device.
  ASSERT_TRUE(CreateLockFile());
  EXPECT_EQ(MonInstallCartEnd(nullptr, kPort), K880() ? 0u : 1u);
  BYTE values[5] = {99, 99, 99, 99, 99};
  EXPECT_EQ(MonQueryAlignment(Printer(), kPort, values), 1u);
  EXPECT_EQ(values[0], 99) << "not written without the lock";
  DeleteLockFile();
}

TEST_P(MaintenanceTest, OutOfPaperInAPageWaitsWithTheNoticeAndGoesOn) {
  Plug();
  // The tenth piece of stream finds the paper out; paper comes back later.
  device::WriteFault fault;
  fault.count = 10;
  fault.condition = device::Condition::OutOfPaper;
  if (K880()) fault.prefix = 5;
  model_->RefuseWrite(fault);
  model_->After(20000, [](PrinterModel& m) { m.LoadPaper(); });
  EXPECT_TRUE(SendPattern(kCleaningPattern));
  const auto jobs = model_->Jobs();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().pages.size(), 1u);
  EXPECT_EQ(jobs.back().problems, std::vector<std::string>{}) << "every byte exactly once";
  bool notice = false;
  for (const auto& e : platform::Transcript())
    if (e.kind == platform::TranscriptKind::Dialog && e.caption == u"Notice") notice = true;
  EXPECT_TRUE(notice);
}

TEST_P(MaintenanceTest, CancelPrintInTheNoticeEndsThePageAndChargesNothing) {
  Plug();
  device::WriteFault fault;
  fault.count = 10;
  fault.condition = device::Condition::OutOfPaper;
  model_->RefuseWrite(fault);
  // The user gives up while the paper is out: a click on the Notice
  // dialog's Cancel Print button.
  model_->After(2000, [](PrinterModel&) {
    HWND notice = FindWindowW(nullptr, u"Notice");
    PostMessageW(GetDlgItem(notice, 1001), WM_LBUTTONUP, 0, 0);
  });
  EXPECT_EQ(MonCleanNozzle(Printer(), kPort), 1u);
  const DotCounts after = Counters();
  EXPECT_EQ(after.c + after.k, 0u);
  EXPECT_FALSE(FindWindowW(nullptr, u"Notice")) << "the dialog is closed";
}

TEST_P(MaintenanceTest, WithoutTheFileOrTheDeviceNothingIsSentOrCharged) {
  EXPECT_FALSE(MonCheckUsbConnect(nullptr, nullptr));
  HANDLE read{}, write{};
  EXPECT_FALSE(GetRWHandle(kPort, &read, &write));
  EXPECT_EQ(read, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MonCleanNozzle(Printer(), kPort), 1u);

  Plug();
  EXPECT_TRUE(MonCheckUsbConnect(nullptr, nullptr));
  std::filesystem::remove(machine_.Host(std::string(kModelFolder) + kCleaningPattern));
  EXPECT_EQ(MonCleanNozzle(Printer(), kPort), 1u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Can't open file:"});
  EXPECT_EQ(Counters().k, 0u);
  EXPECT_TRUE(StreamWrites().empty());
}

// A pattern larger than a pattern may be, one cut off inside a command, or
// an empty one is refused before anything is sent: a cut one would leave
// the device waiting for the rest of its command, taking what comes next
// for it, and an empty one would pass for a page printed.
TEST_P(MaintenanceTest, APatternTooLargeOrCutShortIsRefusedBeforeAnythingIsSent) {
  Plug();
  const std::string path = std::string(kModelFolder) + kCleaningPattern;
  const std::string cleaning = machine_.ReadFile(path);
  const std::string refused[] = {cleaning.substr(0, cleaning.size() - 3), std::string(kMaxPatternBytes + 8, '\x1B'),
                                 std::string()};
  for (const std::string& pattern : refused) {
    machine_.WriteFile(path, pattern);
    platform::ClearTranscript();
    model_->ClearTranscript();
    EXPECT_EQ(MonCleanNozzle(Printer(), kPort), 1u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Can't open file:"});
    EXPECT_TRUE(StreamWrites().empty());
    EXPECT_EQ(Counters().k, 0u);
  }
  machine_.WriteFile(path, cleaning);
  EXPECT_EQ(MonCleanNozzle(Printer(), kPort), 1u);
  EXPECT_EQ(Counters().k, kCleaningCharge.k);
}

// An alignment page that cannot print (the paper jams) ends after its
// boxes and leaves no answer of the device unread: the next calls find the
// device as it is. The cartridge query answers the cartridges there are,
// and once the paper is taken out the page prints.
TEST_P(MaintenanceTest, AnAlignmentPageThatCannotPrintLeavesTheNextCallsTheTruth) {
  Plug();
  model_->Jam();
  EXPECT_EQ(MonDoAlignment(Printer(), kPort), 1u);
  EXPECT_EQ(Counters().k, 0u) << "a page that did not print charges nothing";
  BYTE left = 9, right = 9;
  MonQueryCartridgeId(nullptr, kPort, &left, &right);
  EXPECT_EQ(left, kCartColor);
  EXPECT_EQ(right, kCartBlack);
  model_->LoadPaper();
  platform::ClearTranscript();
  EXPECT_EQ(MonDoAlignment(Printer(), kPort), 1u);
  EXPECT_EQ(Counters().k, kAlignmentCharge.k);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  MonQueryCartridgeId(nullptr, kPort, &left, &right);
  EXPECT_EQ(left, kCartColor);
  EXPECT_EQ(right, kCartBlack);
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Models, MaintenanceTest, ::testing::Values("K880", "K770"), ModelName);

}  // namespace
}  // namespace mfp::monitor
