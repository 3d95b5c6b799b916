// The command processor's device I/O against the simulated printer on the
// USB bus: jobs printed through the device's pipes (I/O modes 16 and 8) and
// through the underlying USB port monitor (I/O mode 256), with the printer
// stopping on the way. Each scenario checks the boxes and dialogs the user
// saw, what crossed the wire and the printed page, which must equal the
// page printed without a stop. Everything runs on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/printer_model.h"
#include "platform/machine/control.h"
#include "platform/spooler/usb_port_monitor.h"
#include "platform/user/user.h"
#include "printcmd/device_io.h"
#include "printcmd/tests/job_support.h"
#include "status/status.h"
#include "usbdriver/tests/ospry_fixture.h"

namespace mfp::vemodpp {
namespace {

using device::Condition;
using device::PrinterModel;
using device::WireEntry;
using device::WriteFault;
using platform::TranscriptKind;
using testing::Fill;
using testing::JobSettings;
using testing::Page;

const device::UsbModel& ModelNamed(std::string_view name) {
  for (const auto& m : device::kUsbModels)
    if (m.name == name) return m;
  return device::kDefaultUsbModel;
}

struct Route {
  const char* model;
  std::uint16_t ioMode;
};
const Route kRoutes[] = {{"K770", 16}, {"K880", 8}, {"K770", 256}};

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  return std::string(info.param.model) + "_mode" + std::to_string(info.param.ioMode);
}

class DeviceIoTest : public ospry::testing::OspryTest, public ::testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    OspryTest::SetUp();
    machine_.Install(mfp::testing::BinDir() / "Pravik.dll", "C:\\WINNT\\system32\\K770\\Pravik.dll");
    platform::ClearTranscript();
  }
  void TearDown() override {
    if (port_) UsbPortMonitorTable()->pfnClosePort(port_);
    mfp::vemodpp::SetPortMonitorFunction(HANDLE{}, nullptr);
    OspryTest::TearDown();
  }

  void PlugModel(const Route& route) {
    PrinterModel::Options options;
    options.model = &ModelNamed(route.model);
    model_ = std::make_shared<PrinterModel>(options);
    face_ = PrinterModel::MakeFace(model_);
    std::string error;
    mfp::wdm::PlugOptions plug;
    plug.driverPath = ospry::testing::kDriverPath;
    id_ = host_->Plug(face_, plug, &error);
    ASSERT_GT(id_, 0) << error;
    face_->SetPort(host_->Port(id_));
  }

  // A job context on the route's handles, as the print monitor fills it.
  FCJobContext Context(const Route& route) {
    FCJobContext c = job_.Context();
    c.ioMode = route.ioMode;
    c.debugHandle = {};
    if (route.ioMode == kIoModePort) {
      MONITOR* table = UsbPortMonitorTable();
      char16_t name[] = u"usb001";
      EXPECT_TRUE(table->pfnOpenPort(name, &port_));
      EXPECT_TRUE(table->pfnStartDocPort(port_, nullptr, 1, 1, nullptr));
      COMMTIMEOUTS t{0, 0, 5000, 0, 8000};
      EXPECT_TRUE(table->pfnSetPortTimeOuts(port_, &t, 0));
      mfp::vemodpp::SetPortMonitorFunction(port_, table);
      c.writeHandle = c.readHandle = port_;
    } else {
      c.writeHandle = Open(AliasLink());
      c.readHandle = Open(AliasLink());
    }
    return c;
  }

  std::vector<Page> Pages() {
    Page page;
    testing::AddRows(page, job_, 0, 90, Fill::Mixed, 7);
    return {page};
  }

  // Prints the pages on the context; false when a strip or page failed.
  bool Print(FCJobContext& context, const std::vector<Page>& pages) {
    if (FCStartDoc(&context) != 1) return false;
    bool ok = true;
    for (const Page& page : pages) {
      ok = FCStartPage(&context) == 1 && ok;
      for (const auto& row : page)
        ok = FCOutputStrip(&context, row.bytes.data(), row.row, 0, static_cast<std::int32_t>(job_.RowBytes())) ==
                 kStripStored &&
             ok;
      ok = FCEndPage(&context) == 1 && ok;
    }
    FCEndDoc(&context);
    return ok;
  }

  // The page as printed through the memory sink, without any device.
  device::SimulatedPrinter Reference(const std::vector<Page>& pages) {
    auto result = testing::RunJob(job_, pages);
    device::SimulatedPrinter printer(testing::SetupFor(job_, result));
    printer.Feed(result.stream);
    printer.Finish();
    return printer;
  }

  void ExpectSamePage(const device::SimulatedPrinter& reference) {
    auto jobs = model_->Jobs();
    ASSERT_FALSE(jobs.empty());
    const auto& job = jobs.back();
    EXPECT_EQ(job.problems, std::vector<std::string>{});
    ASSERT_EQ(job.pages.size(), reference.pages().size());
    for (std::size_t p = 0; p < job.pages.size(); ++p) {
      ASSERT_EQ(job.pages[p].planes.size(), reference.pages()[p].planes.size());
      for (std::size_t i = 0; i < job.pages[p].planes.size(); ++i)
        EXPECT_TRUE(job.pages[p].planes[i].SameDots(reference.pages()[p].planes[i])) << "page " << p << " plane " << i;
      EXPECT_EQ(job.pages[p].firedAgain(), 0u) << "page data sent twice";
    }
    EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
  }

  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& b : platform::Transcript()) {
      const std::u16string& shown = b.kind == TranscriptKind::Dialog ? b.caption : b.text;
      std::string text(shown.begin(), shown.end());
      out.push_back((b.kind == TranscriptKind::Dialog ? "dialog: " : "box: ") + text.substr(0, text.find('\n')));
    }
    return out;
  }

  int Count(WireEntry::Kind kind, std::string_view text) {
    int n = 0;
    for (const auto& e : model_->Transcript())
      if (e.kind == kind && e.text.find(text) != std::string::npos) ++n;
    return n;
  }

  JobSettings job_;
  std::shared_ptr<PrinterModel> model_;
  HANDLE port_{};
};

TEST_P(DeviceIoTest, PrintsTheSamePageAsTheMemorySink) {
  PlugModel(GetParam());
  auto pages = Pages();
  auto reference = Reference(pages);
  FCJobContext context = Context(GetParam());
  model_->SetJobPlanes(job_.planes, job_.paperIndex);
  EXPECT_TRUE(Print(context, pages));
  ExpectSamePage(reference);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  if (GetParam().ioMode == kIoModeAnnounced) {
    // Every data write comes after an announcement of exactly its length.
    auto wire = model_->Transcript();
    std::erase_if(wire, [](const WireEntry& e) { return e.kind == WireEntry::Kind::Note; });
    for (std::size_t i = 0; i < wire.size(); ++i) {
      if (wire[i].kind != WireEntry::Kind::Stream) continue;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(wire[i - 1].text, "announce " + std::to_string(wire[i].length)) << i;
    }
  } else {
    EXPECT_EQ(Count(WireEntry::Kind::Packet, ""), 0);
  }
}

TEST_P(DeviceIoTest, OutOfPaperThenPaperLoadedLosesNothing) {
  PlugModel(GetParam());
  auto pages = Pages();
  auto reference = Reference(pages);
  FCJobContext context = Context(GetParam());
  model_->SetJobPlanes(job_.planes, job_.paperIndex);
  WriteFault fault;
  fault.when = WriteFault::When::AfterBytes;
  fault.count = 9000;  // a K880 takes the stream up to here, the K770 keeps none of that write
  fault.condition = Condition::OutOfPaper;
  model_->RefuseWrite(fault);
  // Paper goes in once the host has read the device's answer.
  model_->AfterReads(1, [](PrinterModel& m) { m.LoadPaper(); });
  const auto start = GetTickCount64();
  EXPECT_TRUE(Print(context, pages));
  ExpectSamePage(reference);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"dialog: Notice"});
  EXPECT_EQ(Count(WireEntry::Kind::Stream, "refused: out of paper"), 1);
  EXPECT_LT(GetTickCount64() - start, 60000u);
  if (GetParam().ioMode == kIoModeAnnounced) {
    // The resumed write announces what the device did not take.
    auto wire = model_->Transcript();
    auto refused = std::find_if(wire.begin(), wire.end(), [](const WireEntry& e) {
      return e.text.find("refused") != std::string::npos;
    });
    ASSERT_NE(refused, wire.end());
    EXPECT_NE(refused->text.find("taken"), std::string::npos) << refused->text;
    EXPECT_GE(Count(WireEntry::Kind::Packet, ""), 2);  // status queries in the wait
  } else {
    EXPECT_EQ(Count(WireEntry::Kind::Reply, "event: paper loaded"), 1);
  }
}

TEST_P(DeviceIoTest, CancelPrintInTheOutOfPaperWaitGivesTheJobUp) {
  PlugModel(GetParam());
  FCJobContext context = Context(GetParam());
  model_->SetJobPlanes(job_.planes, job_.paperIndex);
  model_->RefuseWrite({WriteFault::When::NthWrite, 3, Condition::OutOfPaper, std::nullopt, false});
  // The user clicks Cancel Print in the Notice dialog a few seconds later.
  model_->AfterReads(1, [](PrinterModel& m) {
    m.After(2000, [](PrinterModel&) {
      HWND dialog = FindWindowA(nullptr, "Notice");
      HWND button = GetDlgItem(dialog, status::kNoticeCancelButton);
      EXPECT_TRUE(platform::ClickControl(button));
    });
  });
  EXPECT_FALSE(Print(context, Pages()));
  EXPECT_FALSE(context.writeHandle);
  EXPECT_FALSE(context.readHandle);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"dialog: Notice"});
  EXPECT_EQ(Count(WireEntry::Kind::Reply, "reset"), GetParam().ioMode == kIoModeAnnounced ? 1 : 0);
  // Every write after the give-up failed at once: nothing more reached the device.
  EXPECT_EQ(Count(WireEntry::Kind::Stream, "taken"), 2);
}

TEST_P(DeviceIoTest, StopsThatEndTheJobWithTheirBox) {
  struct Case {
    Condition condition;
    int answer;  // queued for an OK/Cancel box
    std::vector<std::string> boxes;
    bool printed;
  };
  const bool k880 = GetParam().ioMode == kIoModeAnnounced;
  const Case cases[] = {
      {Condition::PaperJam, IDOK, {"box: Paper Jam!!"}, false},
      {Condition::DoorOpen, IDCANCEL, {"box: Door Open!!"}, false},
      {Condition::DoorOpen, IDOK, {"box: Door Open!!"}, true},
      // Only the K880 tells a fatal error or use by another host.
      {Condition::Fatal, IDOK, {k880 ? "box: Catastrophic Error!!" : "box: Printer is off-line!"}, false},
      {Condition::InUse, IDOK, {k880 ? "box: Device is being used!!" : "box: Printer is off-line!"}, k880},
  };
  PlugModel(GetParam());
  auto pages = Pages();
  auto reference = Reference(pages);
  for (const Case& c : cases) {
    SCOPED_TRACE("condition " + std::to_string(static_cast<int>(c.condition)) + " answered " +
                 std::to_string(c.answer));
    platform::ClearTranscript();
    model_->LoadPaper();
    model_->CloseDoor();
    model_->SetFatalError(false);
    model_->SetInUse(false);
    model_->EndJob();
    FCJobContext context = Context(GetParam());
    model_->SetJobPlanes(job_.planes, job_.paperIndex);
    // The door is opened and shut again while the write is refused.
    model_->RefuseWrite({WriteFault::When::NthWrite, 2, c.condition, std::nullopt, c.answer == IDOK});
    platform::QueueAnswer(c.answer);
    EXPECT_EQ(Print(context, pages), c.printed);
    EXPECT_EQ(Boxes(), c.boxes);
    if (c.printed) ExpectSamePage(reference);
    if (port_) {
      UsbPortMonitorTable()->pfnClosePort(port_);
      port_ = {};
    }
    model_->ClearFaults();
  }
}

TEST_P(DeviceIoTest, NoResponseGivesUp) {
  PlugModel(GetParam());
  FCJobContext context = Context(GetParam());
  model_->SetJobPlanes(job_.planes, job_.paperIndex);
  model_->RefuseWrite({WriteFault::When::NthWrite, 2, Condition::OutOfPaper, std::nullopt, false});
  model_->DropReplies(1);
  EXPECT_FALSE(Print(context, Pages()));
  EXPECT_FALSE(context.writeHandle);
  // Mode 8 says so; modes 16 and 256 give up without a box.
  if (GetParam().ioMode == kIoModeAnnounced) {
    EXPECT_EQ(Boxes(), std::vector<std::string>{"box: Printer has no response!"});
  } else {
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
  }
}

TEST_P(DeviceIoTest, AHeldWriteIsTakenWithinItsTimeOutAndGivenUpAfterIt) {
  if (GetParam().ioMode != kIoModePipes) GTEST_SKIP() << "the write time-out of the pipes";
  PlugModel(GetParam());
  FCJobContext context = Context(GetParam());
  const std::vector<std::uint8_t> bytes(60, 0x1B);
  // The device NAKs the write for 5 s: within the 8 s time-out, it is taken.
  model_->HoldWrite(1, 5000);
  auto start = GetTickCount64();
  EXPECT_TRUE(FCWriteDevice(context, bytes));
  EXPECT_EQ(GetTickCount64() - start, 5000u);
  EXPECT_EQ(Count(WireEntry::Kind::Stream, "held"), 1);
  EXPECT_EQ(Count(WireEntry::Kind::Stream, "taken"), 1);
  // Held for good: cancelled at the time-out; it never completed, so it does
  // not count as written even though it is short, and without a device
  // answer the job is given up.
  model_->HoldWrite(1, PrinterModel::kForever);
  EXPECT_FALSE(FCWriteDevice(context, bytes));
  EXPECT_FALSE(context.writeHandle);
  EXPECT_EQ(Count(WireEntry::Kind::Stream, "taken"), 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, DeviceIoTest, ::testing::ValuesIn(kRoutes), RouteName);

// ---- Pieces without a device ----

TEST(DeviceIoDecode, StatusRepliesAreTakenOnlyWhenTheirCountFits) {
  struct Case {
    std::vector<std::uint8_t> reply;
    std::uint32_t code;
    std::uint32_t accepted;
  };
  const Case cases[] = {
      {{0xA5, 0x00, 0x05, 0x40, 0xEC, 0xAD, 0x03, 0x00}, kStatusReady, 0},
      {{0xA5, 0x00, 0x05, 0x40, 0xEC, 0xAD, 0xE3, 0x00}, kStatusDeviceInUse, 0},
      {{0xA5, 0x00, 0x07, 0x40, 0xEC, 0xAD, 0x0C, 0x00, 0x0F, 0xA0}, kStatusOutOfPaper, 4000},
      {{0xA5, 0x00, 0x07, 0x40, 0xEC, 0xAD, 0x0C, 0x00, 0x0F}, kStatusOffline, 0},  // the count does not fit
      {{0xA5, 0x00, 0x05, 0x40, 0xEC, 0xAD, 0x77, 0x00}, kStatusOffline, 0},
      {{0xA5, 0x00, 0x05}, kStatusOffline, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t accepted = 99;
    EXPECT_EQ(DecodeStatus(c.reply, &accepted), c.code);
    EXPECT_EQ(accepted, c.accepted);
  }
  const Case shortCases[] = {
      {{0xA5, 0x00, 0x05, 0x42, 0xF0, 0x73, 0x01, 0x01}, kStatusOutOfPaper, 0},
      {{0xA5, 0x00, 0x05, 0x42, 0xF0, 0x73, 0x01, 0x02}, kStatusPaperJam, 0},
      {{0xA5, 0x00, 0x05, 0x42, 0xF0, 0x73, 0x01, 0x03}, kStatusDoorOpen, 0},
      {{0xA5, 0x00, 0x05, 0x42, 0xF0, 0x73, 0x01, 0x04}, kStatusOffline, 0},
      {{0xA5, 0x00, 0x09, 0x42, 0xF0, 0x73, 0x01, 0x01}, kStatusOffline, 0},  // the count points past the reply
      {{0xA5, 0x00, 0x05, 0x41, 0xFF, 0x01, 0x00, 0x00}, kStatusReady, 0},
  };
  for (const Case& c : shortCases) EXPECT_EQ(DecodeStatusShort(c.reply), c.code);
}

class DeviceIoPlainTest : public mfp::testing::MachineTest {};

TEST_F(DeviceIoPlainTest, DebugFileAndMissingHandles) {
  platform::UseVirtualClock();
  FCJobContext c = JobSettings{}.Context();
  const std::uint8_t bytes[] = {1, 2, 3};
  // Handle -1 shows the not-ready box (here the diagnostic box: no status
  // message DLL); 0 fails silently.
  platform::ClearTranscript();
  EXPECT_FALSE(FCWriteDevice(c, bytes));
  auto boxes = platform::Transcript();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Can't load Pravik.dll!!");
  EXPECT_EQ(boxes[0].caption, u"Test");
  c.writeHandle = {};
  platform::ClearTranscript();
  EXPECT_FALSE(FCWriteDevice(c, bytes));
  EXPECT_TRUE(platform::Transcript().empty());
  // A debug file takes everything, whatever the device handles are.
  HANDLE file = CreateFileA("C:\\out.prn", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, HANDLE{});
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  c.writeHandle = INVALID_HANDLE_VALUE;
  c.debugHandle = file;
  EXPECT_TRUE(FCWriteDevice(c, bytes));
  CloseHandle(file);
  EXPECT_EQ(machine_.ReadFile("C:\\out.prn"), std::string("\x01\x02\x03", 3));
}

}  // namespace
}  // namespace mfp::vemodpp
