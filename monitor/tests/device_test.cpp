// The monitor's device link, its device transactions, the cartridge check
// and the band output, against the simulated printer on the USB bus through
// the driver: directly on the alias link, and through the underlying USB
// port monitor. Everything runs on the virtual clock.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/printer_model.h"
#include "journal/band_spool.h"
#include "journal/tests/sample_jobs.h"
#include "monitor/band_worker.h"
#include "monitor/copy_job.h"
#include "monitor/debug_output.h"
#include "monitor/device_link.h"
#include "monitor/device_protocol.h"
#include "monitor/document_start.h"
#include "monitor/job_context.h"
#include "monitor/print_job.h"
#include "monitor/vemomon.h"
#include "platform/machine/control.h"
#include "platform/spooler/monitor_host.h"
#include "platform/spooler/usb_port_monitor.h"
#include "platform/user/user.h"
#include "tools/datagen/datagen.h"
#include "usbdriver/tests/ospry_fixture.h"

namespace mfp::monitor {
namespace {

using device::PrinterModel;
using device::WireEntry;
using platform::TranscriptKind;
namespace jr = mfp::journal;

constexpr const char* kSystem = "C:\\WINNT\\system32\\";
constexpr const char* kModelFolder = "C:\\WINNT\\system32\\K770\\";
constexpr char16_t kPrinter[] = u"MFP K770";

const device::UsbModel& ModelNamed(std::string_view name) {
  for (const auto& m : device::kUsbModels)
    if (m.name == name) return m;
  return device::kDefaultUsbModel;
}

class DeviceTest : public ospry::testing::OspryTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    OspryTest::SetUp();
    machine_.Install(mfp::testing::BinDir() / "vantil.dll", std::string(kSystem) + "vantil.dll");
    machine_.WriteFile(std::string(kSystem) + "khmbllcu.ifl", "");
    ASSERT_TRUE(platform::AddPrinterQueue("MFP K770", "USB001", "Ridur"));
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    ASSERT_TRUE(OpenPrinterW(kPrinter, &printer_, &defaults));
    ASSERT_TRUE(LoadDeviceLock());
    platform::ClearTranscript();
    Link() = LinkState{};
  }
  void TearDown() override {
    if (port_) UsbPortMonitorTable()->pfnClosePort(port_);
    FreeDeviceLock();
    DeleteLockFile();
    ClosePrinter(printer_);
    Link() = LinkState{};
    OspryTest::TearDown();
  }

  void PlugModel(std::string_view name, int route = kRouteDirect) {
    PrinterModel::Options options;
    options.model = &ModelNamed(name);
    model_ = std::make_shared<PrinterModel>(options);
    face_ = PrinterModel::MakeFace(model_);
    std::string error;
    mfp::wdm::PlugOptions plug;
    plug.driverPath = ospry::testing::kDriverPath;
    id_ = host_->Plug(face_, plug, &error);
    ASSERT_GT(id_, 0) << error;
    face_->SetPort(host_->Port(id_));
    Route(route);
  }

  // The context's handles on the route, as a job or a maintenance call has them.
  void Route(int route) {
    context_ = {};
    context_.debugHandle = INVALID_HANDLE_VALUE;
    if (route == kRoutePortMonitor) {
      MONITOR* table = UsbPortMonitorTable();
      char16_t name[] = u"USB001";
      ASSERT_TRUE(table->pfnOpenPort(name, &port_));
      ASSERT_TRUE(table->pfnStartDocPort(port_, nullptr, 1, 1, nullptr));
      COMMTIMEOUTS t{0, 0, 5000, 0, 8000};
      ASSERT_TRUE(table->pfnSetPortTimeOuts(port_, &t, 0));
      Link().portMonitorTable = *table;
      Link().havePortMonitor = true;
      Link().portHandle = port_;
      Link().directIo = kRoutePortMonitor;
      Link().deviceModel = kModelK770;
      context_.ioMode = 256;
      context_.writeHandle = context_.readHandle = port_;
    } else {
      context_.writeHandle = Keep(OpenDevicePipe(u"PIPE00"));
      context_.readHandle = Keep(OpenDevicePipe(u"PIPE01"));
      context_.ioMode = Link().deviceModel == kModelK880 ? 8 : 16;
    }
  }
  HANDLE Keep(HANDLE h) {
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }

  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& b : platform::Transcript()) {
      if (b.kind != TranscriptKind::Box) continue;
      std::string text(b.text.begin(), b.text.end());
      out.push_back(text.substr(0, text.find('\n')));
    }
    return out;
  }

  std::vector<std::vector<std::uint8_t>> Written(WireEntry::Kind kind) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : model_->Transcript())
      if (e.kind == kind) out.push_back(e.bytes);
    return out;
  }

  std::shared_ptr<PrinterModel> model_;
  vemodpp::FCJobContext context_{};
  HANDLE port_{};
  HANDLE printer_{};
};

std::string RouteName(const ::testing::TestParamInfo<int>& info) {
  return info.param == kRouteDirect ? "direct" : "port_monitor";
}

// ---- The device link ----

TEST_F(DeviceTest, FindsTheLinkedDeviceOfEachModel) {
  struct Case {
    const char* name;
    int model;
  };
  for (Case c : {Case{"K770", kModelK770}, Case{"K880", kModelK880}, Case{"ENGINE", kModelEngine}}) {
    SCOPED_TRACE(c.name);
    PlugModel(c.name);
    std::u16string link;
    ASSERT_TRUE(FindPrinterDevice(&link));
    EXPECT_EQ(Link().deviceModel, c.model);
    // The interface of the device plugged last, under the printing class.
    std::u16string id = HardwareIdOf(c.model);
    ASSERT_GE(link.size(), id.size());
    for (std::size_t i = 0; i < id.size(); ++i) EXPECT_EQ(std::tolower(link[i]), id[i]) << i;
    EXPECT_NE(link.find(u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"), std::u16string::npos);
    for (HANDLE h : handles_) CloseHandle(h);
    handles_.clear();
    ASSERT_EQ(host_->Unplug(id_), STATUS_SUCCESS);
    // Unplugged: its interface is no longer linked.
    EXPECT_FALSE(FindPrinterDevice(&link));
    EXPECT_EQ(OpenDevicePipe(u"PIPE00"), INVALID_HANDLE_VALUE);
  }
}

TEST_F(DeviceTest, ReadWithoutReplyTimesOutWithAZeroedBuffer) {
  PlugModel("K770");
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::uint8_t buffer[64];
  std::fill(std::begin(buffer), std::end(buffer), 0x5A);
  DWORD n = 99;
  const auto start = GetTickCount64();
  EXPECT_FALSE(ReadWithTimeout(context_.readHandle, buffer, sizeof buffer, &n, &ov, 5000));
  EXPECT_GE(GetTickCount64() - start, 5000u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(std::count(std::begin(buffer), std::end(buffer), 0), 64);
  CloseHandle(ov.hEvent);
}

TEST_F(DeviceTest, TheLockBindingLastsUntilTheLastFree) {
  ASSERT_TRUE(LoadDeviceLock());  // a second reference (the fixture holds one)
  FreeDeviceLock();
  ASSERT_TRUE(AcquireDevice());
  EXPECT_TRUE(ReleaseDevice());
  FreeDeviceLock();
  EXPECT_FALSE(AcquireDevice());
  EXPECT_TRUE(LoadDeviceLock());  // for the fixture's Free
}

TEST_F(DeviceTest, TheMarkerIsExclusiveAndOnlyItsHolderDeletesIt) {
  ASSERT_TRUE(CreateLockFile());
  EXPECT_FALSE(CreateLockFile());
  DeleteLockFile();
  EXPECT_FALSE(MarkerHeld());
  // Another holder's marker: this process cannot take it, and does not
  // delete it.
  char16_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::u16string path = std::u16string(temp) + u"~AAK770~.tmp";
  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, HANDLE{});
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CreateLockFile());
  DeleteLockFile();
  CloseHandle(other);
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(CreateLockFile());
}

// ---- Transactions, on both routes ----

class TransactionTest : public DeviceTest {};

TEST_P(TransactionTest, HandshakeJobAndVariables) {
  PlugModel("K770", GetParam());
  // Answers a job given up left unread (two events) are dropped before the
  // handshake, whose own answer it then reads.
  for (int i = 0; i < 2; ++i) face_->QueueReply(std::vector<std::uint8_t>{0xA5, 0, 5, 0x42, 0xF0, 0x73, 1, 1});
  EXPECT_TRUE(DevEcho(context_));
  EXPECT_EQ(face_->QueuedReplies(), 0u);
  model_->EditState([](device::PrinterState& s) { s.jobToken = 0x37; });
  EXPECT_EQ(DevStartJob(context_), 0x37);
  EXPECT_TRUE(DevEndJob(context_));
  EXPECT_EQ(Written(WireEntry::Kind::Packet).back(), (std::vector<std::uint8_t>{0xA5, 0, 6, 0x50, 5, 1, 0, 0, 0x37}));
  EXPECT_EQ(DevPollJobEnd(context_), 1);

  const AlignmentValues set{1, 2, 3, 4, 5};
  EXPECT_TRUE(DevSetAlignment(context_, set));
  EXPECT_EQ(model_->State().alignment, (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
  AlignmentValues got;
  EXPECT_TRUE(DevQueryAlignment(context_, &got));
  EXPECT_EQ(std::memcmp(&got, &set, sizeof set), 0);

  const DotCounts counts{11, 22, 33, 0x01020304, 55, 66};
  EXPECT_TRUE(DevSetDotCounts(context_, counts));
  EXPECT_EQ(model_->State().dotCounters[0], 0x01020304u);  // item 0 is black
  DotCounts read;
  EXPECT_TRUE(DevQueryDotCounts(context_, &read));
  EXPECT_EQ(std::memcmp(&read, &counts, sizeof counts), 0);

  model_->EditState([](device::PrinterState& s) {
    s.leftCartridge = device::kCartridgeColourHigh;
    s.rightCartridge = device::kCartridgePhoto;
    s.rightChanged = 0x02;
  });
  std::uint8_t left = 0, right = 0;
  DevQueryCartIds(context_, &left, &right);
  EXPECT_EQ(left, kCartColorHigh);
  EXPECT_EQ(right, kCartPhoto);
  DevQueryCartChanged(context_, &left, &right);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 2);
  EXPECT_TRUE(DevClearCartChanged(context_));
  EXPECT_EQ(model_->State().rightChanged, 0);
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_P(TransactionTest, StatusAndTheBoxesItRaises) {
  PlugModel("K770", GetParam());
  EXPECT_EQ(DevQueryStatus(context_), vemodpp::kStatusReady);
  model_->OpenDoor();
  EXPECT_EQ(DevQueryStatus(context_), vemodpp::kStatusDoorOpen);
  platform::QueueAnswer(IDCANCEL);
  EXPECT_EQ(DevRecover(context_), 0);  // the user cancels: the device is reset
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Door Open!!"});
  EXPECT_EQ(Written(WireEntry::Kind::Packet).back(), (std::vector<std::uint8_t>{0xA5, 0, 5, 0x50, 0xEC, 0xAE, 0, 0}));
  model_->CloseDoor();

  // The job's end answered by a status event: the user's verdict.
  model_->RunOutOfPaper();
  platform::ClearTranscript();
  platform::QueueAnswer(IDOK);
  EXPECT_TRUE(DevEndJob(context_));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Out of paper!"});
  model_->LoadPaper();

  // No answer within 5 seconds: off-line for the query, no response for the read.
  model_->DropReplies(1);
  EXPECT_EQ(DevQueryStatus(context_), vemodpp::kStatusOffline);
  model_->DropReplies(1);
  EXPECT_EQ(DevReadStatus(context_), vemodpp::kStatusNoResponse);
}

TEST_P(TransactionTest, FeedPaperIsAPrinterCommandOfTheQueuesLength) {
  PlugModel("K770", GetParam());
  EXPECT_TRUE(DevFeedPaper(context_, printer_));  // 110 mm when the queue says nothing
  auto stream = Written(WireEntry::Kind::Stream);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0], (std::vector<std::uint8_t>{0x1B, 0x23, 0x40, 0x14, 0x4C, 0x00, 0x00, 0xC3}));
  DWORD none = 0;
  SetPrinterDataW(printer_, u"FeedPaper", REG_DWORD, reinterpret_cast<LPBYTE>(&none), sizeof none);
  EXPECT_TRUE(DevFeedPaper(context_, printer_));
  EXPECT_EQ(Written(WireEntry::Kind::Stream).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Routes, TransactionTest, ::testing::Values(kRouteDirect, kRoutePortMonitor), RouteName);

TEST_F(DeviceTest, WithoutADeviceOrWithADebugHandleNothingMoves) {
  vemodpp::FCJobContext none{};
  none.writeHandle = none.readHandle = none.debugHandle = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(DevEcho(none));
  EXPECT_EQ(DevStartJob(none), 0xFF);
  EXPECT_EQ(DevPollJobEnd(none), 0xFF);
  EXPECT_EQ(DevReadStatus(none), vemodpp::kStatusNoResponse);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Printer has no response!"});
  vemodpp::FCJobContext debug = none;
  debug.debugHandle = HANDLE{0x40};
  EXPECT_TRUE(DevEcho(debug));
  EXPECT_EQ(DevPollJobEnd(debug), 1);
}

TEST(DeviceProtocol, RepliesAreReadWithinTheirBuffer) {
  std::array<std::uint8_t, kReplyBytes> reply{};
  reply[2] = 0xFF;  // a count byte past nothing: bounded to the buffer
  EXPECT_EQ(LastByteIndex(reply), 257u);
  const std::uint8_t event[] = {0xA5, 0, 5, 0x42, 0xF0, 0x73, 0x01, 0x02};
  EXPECT_EQ(StatusEventOf(event, sizeof event), 2);
  EXPECT_EQ(StatusEventOf(event, 4), 0);  // too short to be one
  const std::uint8_t tiny[] = {0xA5, 0x00};
  EXPECT_EQ(LastByteIndex(tiny), 0u);
  for (auto [id, type] : {std::pair{0x20, kCartNone}, {0x30, kCartBlack}, {0x40, kCartBlackHigh}, {0x50, kCartColor},
                          {0x60, kCartColorHigh}, {0x70, kCartPhoto}, {0x71, kCartInvalid}})
    EXPECT_EQ(CartridgeTypeOf(static_cast<std::uint8_t>(id)), type) << id;
  EXPECT_EQ(StatusCodeOf(0xE3), vemodpp::kStatusDeviceInUse);
  EXPECT_EQ(StatusCodeOf(0x44), vemodpp::kStatusOffline);
}

// ---- The cartridge check ----

TEST_F(DeviceTest, CartridgeCheck) {
  struct Case {
    std::uint8_t left, right;
    std::uint8_t mode;
    std::uint32_t cyanDots;
    int answer;  // to a question
    bool ok;
    int planes;
    std::uint8_t modeAfter;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {0x50, 0x30, 2, 0, IDOK, true, 4, 2, {}},
      {0x50, 0x70, 2, 0, IDOK, true, 6, 3, {}},
      {0x20, 0x30, 2, 0, IDOK, true, 1, 0, {"Left Cartridge Miss!!"}},
      {0x20, 0x30, 2, 0, IDCANCEL, false, 0, 0, {"Left Cartridge Miss!!"}},
      // A black job on the colour cartridge alone: composite black.
      {0x50, 0x20, 0, 0, IDOK, true, 3, 1, {"Right Cartridge Miss!!"}},
      {0x20, 0x20, 2, 0, IDOK, false, 0, 0, {"Left & Right Cartridges are missing!!"}},
      {0x99, 0x30, 2, 0, IDOK, false, 0, 0, {"Left Cartridge type error!!"}},
      {0x99, 0x99, 2, 0, IDOK, false, 0, 0, {"Left & Right Cartridges are invalid!!"}},
      {0x50, 0x99, 2, 0, IDOK, false, 0, 0, {"Right Cartridge type error!!"}},
      {0x50, 0x30, 2, 230'000'000u, IDCANCEL, false, 0, 0, {"CMY ink maybe not enough!"}},
      {0x60, 0x30, 2, 230'000'000u, IDOK, true, 4, 2, {}},
  };
  PlugModel("K770");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.left} << " " << int{c.right} << " mode " << int{c.mode});
    model_->EditState([&](device::PrinterState& s) {
      s.leftCartridge = c.left;
      s.rightCartridge = c.right;
    });
    DotCounts counts;
    counts.c = c.cyanDots;
    SetDotCountData(printer_, counts);
    platform::ClearTranscript();
    if (!c.boxes.empty()) platform::QueueAnswer(c.answer);
    DeviceDocument doc;
    vemodpp::FCJobContext context = context_;
    context.planeCount = c.mode == 0 ? 1 : 4;
    doc.context = &context;
    doc.printer = printer_;
    std::uint8_t mode = c.mode;
    EXPECT_EQ(CheckCartridges(doc, mode), c.ok);
    EXPECT_EQ(Boxes(), c.boxes);
    if (c.ok) {
      EXPECT_EQ(context.planeCount, c.planes);
      EXPECT_EQ(mode, c.modeAfter);
    }
  }
}

TEST_F(DeviceTest, AChangedCartridgeRunsTheDialogsWithoutTheJobsMarker) {
  machine_.Install(mfp::testing::BinDir() / "Hulm32a.dll",
                   "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\Hulm32a.dll");
  PlugModel("K770");
  model_->InsertCartridge(device::Slot::Left, device::kCartridgeColour);
  ASSERT_TRUE(CreateLockFile());
  DeviceDocument doc;
  vemodpp::FCJobContext context = context_;
  context.planeCount = 4;
  doc.context = &context;
  doc.printer = printer_;
  doc.printerName = kPrinter;
  doc.portName = u"USB001";
  platform::QueueAnswer(IDOK);  // align the heads
  std::uint8_t mode = 2;
  EXPECT_TRUE(CheckCartridges(doc, mode));
  std::vector<std::string> boxes;
  for (const auto& b : platform::Transcript()) boxes.push_back(std::string(b.caption.begin(), b.caption.end()));
  EXPECT_EQ(boxes, (std::vector<std::string>{"Cartridge Installation", "Print Head Alignment"}));
  EXPECT_TRUE(MarkerHeld());
  EXPECT_EQ(Link().directIo, kRouteDirect);
  EXPECT_EQ(Link().deviceModel, kModelK770);
  EXPECT_TRUE(AcquireDevice());  // the lock binding survived
  ReleaseDevice();
}

// ---- A page through the colour library and the command processor ----

class OutputTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    machine_.Install(mfp::testing::BinDir() / "Huetone.dll", std::string(kModelFolder) + "Huetone.dll");
    machine_.Install(mfp::testing::BinDir() / "VemoDpp.DLL", std::string(kModelFolder) + "VemoDpp.DLL");
    machine_.Install(mfp::testing::BinDir() / "Pravik.dll", std::string(kModelFolder) + "Pravik.dll");
    for (const auto& file : mfp::datagen::DefaultDataFiles())
      if (file.folder == "model")
        machine_.WriteFile(std::string(kModelFolder) + file.name, std::string(file.bytes.begin(), file.bytes.end()));
  }

  // The device printed one job of one page in four inks, as sent.
  void ExpectOnePrintedPage() {
    auto jobs = model_->Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].problems, std::vector<std::string>{});
    EXPECT_TRUE(jobs[0].ended);
    ASSERT_EQ(jobs[0].pages.size(), 1u);
    ASSERT_EQ(jobs[0].pages[0].planes.size(), 4u);
    for (const auto& plane : jobs[0].pages[0].planes) EXPECT_GT(plane.dots(), 0u);
    EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
  }

  // How a job of the job engine ended.
  struct Run {
    bool ok = false;
    std::string failure;
    unsigned pages = 0;
    bool cancelled = false;
  };
  // A spooled job through the job engine on the fixture's route: on the
  // port-monitor route through `port`.
  Run RunJob(const jr::testing::Bytes& stream, std::function<bool()> cancel, HANDLE port) {
    const bool viaPort = GetParam() == kRoutePortMonitor;
    JobPort jp{u"USB001", printer_, 1, viaPort ? port : HANDLE{}, viaPort ? UsbPortMonitorTable() : nullptr, kPrinter};
    PrintJob job(std::move(jp), MakeBandSink());
    if (cancel) job.SetCancelCheck(std::move(cancel));
    Run r;
    r.ok = job.Open() && job.Write(stream);
    job.Close();
    r.ok = r.ok && !job.failed();
    r.failure = job.failure();
    r.pages = job.pagesPrinted();
    r.cancelled = job.cancelled();
    return r;
  }

  jr::JobSettings Settings(int resolution, int planes) {
    jr::JobSettings s{};
    s.bandWidth = 480;
    s.bandHeight = 64;
    s.pageWidth = 480;
    s.pageHeight = 128;
    s.planeCount = static_cast<std::uint16_t>(planes);
    s.resolution = static_cast<std::uint16_t>(resolution);
    s.paperSize = 9;
    s.copies = 1;
    s.sheetFeeder = 1;
    return s;
  }
};

std::vector<std::uint8_t> ImageRecord(int x, int y, int w, int h) {
  jr::PayloadWriter p;
  p.Put(jr::DibImageHeader{jr::LeU16(x), jr::LeU16(y), jr::LeU16(w), jr::LeU16(h)});
  std::vector<std::uint8_t> rows(jr::RowBytes(w, 3) * h, 0);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      auto* px = &rows[r * jr::RowBytes(w, 3) + i * 3];
      px[0] = static_cast<std::uint8_t>(i * 4), px[1] = static_cast<std::uint8_t>(r * 3), px[2] = 0x40;
    }
  p.PutBytes(rows);
  return p.Take();
}

// Starts a document on the fixture's route (or into a dump) and prints a
// page of two bands with an image across both, or covering both whole;
// false at the first step that fails.
// What the page's two bands of 480 x 64 hold: a picture inside each band
// (columns 40 to 340, rows 8 to 48), a picture covering each, or one
// covering the first band and one of the second band's rows in columns 40
// to 340 (bands whose columns differ).
enum class Pictures { kInside, kCover, kCoverThenNarrow };

bool PrintPage(DeviceOutput& output, vemodpp::FCJobContext& context, HANDLE printer, jr::JobSettings& settings,
               DebugDump dump = DebugDump::kNone, Pictures pictures = Pictures::kInside,
               const std::function<void()>& beforeBands = {}, HWND statusWindow = {}) {
  auto data = [&](const char16_t*) { return std::optional<std::uint32_t>{}; };
  DocumentStart start;
  std::string problem;
  if (!FillJobContext(settings, data, context, &start, &problem)) return false;
  SinkDocument doc;
  doc.settings = &settings;
  doc.context = &context;
  doc.resolution = start.resolution;
  doc.colourMode = start.colourMode;
  doc.printer = printer;
  // As a spooled job names them: the dialogs of a cartridge check reach
  // the device through this port.
  doc.printerName = u"MFP K770";
  doc.portName = u"USB001";
  doc.dump = dump;
  doc.statusWindow = statusWindow;
  if (!output.StartDocument(doc)) return false;
  if (beforeBands) beforeBands();
  output.OnStatus(kStatusBandCount, 2);
  for (int band = 0; band < 2; ++band) {
    jr::BandHeader h{};
    h.top = static_cast<std::uint16_t>(64 * band);
    h.bottom = static_cast<std::uint16_t>(64 * band + 64);
    h.width = 480;
    h.height = 64;
    CBandCanvas canvas(h);
    const bool narrow = pictures == Pictures::kCoverThenNarrow && band == 1;
    const bool cover = pictures == Pictures::kCover || (pictures == Pictures::kCoverThenNarrow && band == 0);
    auto record = narrow  ? ImageRecord(40, 64 * band, 300, 64)
                  : cover ? ImageRecord(0, 64 * band, 480, 64)
                          : ImageRecord(40, 64 * band + 8, 300, 40);
    std::vector<jr::SpoolRecord> records{{jr::kDibImageRecord, record}};
    if (!canvas.Render(records)) return false;
    BandRef ref;
    ref.index = static_cast<unsigned>(band);
    ref.firstOfPage = band == 0;
    ref.lastOfPage = band == 1;
    if (!output.OutputBand(ref, canvas)) return false;
  }
  return output.EndPage(0, 1);
}

TEST_P(OutputTest, APagePrintsOnTheDevice) {
  PlugModel("K770", GetParam());
  jr::JobSettings settings = Settings(300, 4);
  model_->SetJobPlanes(4);
  DeviceOutput output;
  ASSERT_TRUE(PrintPage(output, context_, printer_, settings)) << output.problem();
  output.EndDocument(true, false);
  ExpectOnePrintedPage();
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  // The last row of ink was reported as progress.
  DWORD type = 0, progress = 0, needed = 0;
  GetPrinterDataW(printer_, u"Progress", &type, reinterpret_cast<LPBYTE>(&progress), sizeof progress, &needed);
  EXPECT_EQ(progress, 64u + 8 + 40 - 1);
}

// With one slot empty the page prints with the cartridge there: black
// alone on one plane once the user continues after the question, colour
// alone on three (composite black, no question for a colour job).
TEST_P(OutputTest, APagePrintsWithOneCartridge) {
  PlugModel("K770", GetParam());
  struct Case {
    std::uint8_t left, right;
    int planes;
    std::vector<std::string> boxes;
  };
  for (const Case& c : {Case{device::kCartridgeNone, device::kCartridgeBlack, 1, {"Left Cartridge Miss!!"}},
                        Case{device::kCartridgeColour, device::kCartridgeNone, 3, {}}}) {
    SCOPED_TRACE(c.planes);
    model_->EditState([&](device::PrinterState& s) { s.leftCartridge = c.left, s.rightCartridge = c.right; });
    model_->SetJobPlanes(c.planes);
    platform::ClearTranscript();
    if (!c.boxes.empty()) platform::QueueAnswer(IDOK);
    const std::size_t before = model_->JobCount();
    jr::JobSettings settings = Settings(300, 4);
    vemodpp::FCJobContext context = context_;
    DeviceOutput output;
    ASSERT_TRUE(PrintPage(output, context, printer_, settings)) << output.problem();
    output.EndDocument(true, false);
    EXPECT_EQ(Boxes(), c.boxes);
    const auto jobs = model_->Jobs();
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_EQ(jobs.back().problems, std::vector<std::string>{});
    ASSERT_EQ(jobs.back().pages.size(), 1u);
    ASSERT_EQ(jobs.back().pages[0].planes.size(), static_cast<std::size_t>(c.planes));
    for (const auto& plane : jobs.back().pages[0].planes) EXPECT_GT(plane.dots(), 0u);
  }
}

TEST_P(OutputTest, AnUnpluggedDeviceFailsTheJobAndThePluggedOnePrintsTheNext) {
  PlugModel("K770", GetParam());
  model_->SetJobPlanes(4);
  auto faults = host_->Faults(id_);
  faults.unplugAfterTransfers = 30;  // inside the page
  host_->SetFaults(id_, faults);
  {
    jr::JobSettings settings = Settings(300, 4);
    DeviceOutput output;
    EXPECT_FALSE(PrintPage(output, context_, printer_, settings));
    EXPECT_FALSE(output.problem().empty());
    output.EndDocument(false, true);  // ends without a device, and without waiting for one
    // The command processor gives the job up on its failed write, once.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Printer is not ready!"});
  }
  for (HANDLE h : handles_) CloseHandle(h);
  handles_.clear();
  if (port_) UsbPortMonitorTable()->pfnClosePort(port_);
  port_ = HANDLE{};
  host_->Drain();
  PlugModel("K770", GetParam());
  model_->SetJobPlanes(4);
  jr::JobSettings settings = Settings(300, 4);
  DeviceOutput output;
  ASSERT_TRUE(PrintPage(output, context_, printer_, settings)) << output.problem();
  output.EndDocument(true, false);
  ExpectOnePrintedPage();
}

// Out of paper, a jam and an open door in the middle of a page, through the
// monitor's output and the command processor: after the user's answer the
// page comes out whole (no dot lost or fired twice), or the job ends with
// the condition's box.
TEST_P(OutputTest, ConditionsInTheMiddleOfAPage) {
  using device::Condition;
  struct Case {
    Condition condition;
    int answer;
    bool momentary;  // the door is shut again while the write is refused
    std::vector<std::string> boxes;
    bool printed;
  };
  const Case cases[] = {
      {Condition::OutOfPaper, IDOK, false, {}, true},
      {Condition::PaperJam, IDOK, false, {"Paper Jam!!"}, false},
      {Condition::DoorOpen, IDOK, true, {"Door Open!!"}, true},
      {Condition::DoorOpen, IDCANCEL, false, {"Door Open!!"}, false},
  };
  PlugModel("K770", GetParam());
  model_->SetJobPlanes(4);
  auto print = [&](const std::function<void()>& inPage) {
    jr::JobSettings settings = Settings(300, 4);
    DeviceOutput output;
    const bool ok = PrintPage(output, context_, printer_, settings, DebugDump::kNone, Pictures::kCover, inPage);
    output.EndDocument(ok, !ok);
    return ok;
  };
  ASSERT_TRUE(print({}));
  const device::PrintedPage reference = model_->Jobs().back().pages.at(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "condition " << static_cast<int>(c.condition) << " answered " << c.answer);
    model_->LoadPaper();
    model_->CloseDoor();
    model_->EndJob();
    model_->ClearFaults();
    if (port_) UsbPortMonitorTable()->pfnClosePort(port_);
    port_ = HANDLE{};
    Route(GetParam());
    platform::ClearTranscript();
    // Once the document has started: the page's third write is refused.
    auto inPage = [&] {
      model_->RefuseWrite({device::WriteFault::When::NthWrite, 3, c.condition, std::nullopt, c.momentary});
      if (c.condition == Condition::OutOfPaper) {
        // Paper goes in once the host has read the device's answer.
        model_->AfterReads(1, [](PrinterModel& m) { m.LoadPaper(); });
      } else {
        platform::QueueAnswer(c.answer);
      }
    };
    EXPECT_EQ(print(inPage), c.printed);
    EXPECT_EQ(Boxes(), c.boxes);
    if (!c.printed) continue;
    const auto jobs = model_->Jobs();
    ASSERT_EQ(jobs.back().pages.size(), 1u);
    const device::PrintedPage& page = jobs.back().pages[0];
    ASSERT_EQ(page.planes.size(), reference.planes.size());
    for (std::size_t k = 0; k < page.planes.size(); ++k) {
      EXPECT_TRUE(page.planes[k].SameDots(reference.planes[k])) << "plane " << k;
      EXPECT_EQ(page.planes[k].firedAgain(), 0u) << "plane " << k;
    }
  }
}

// A K880 reports each page before it starts it and waits until the device
// is ready: an open door is asked about once, and the page starts when the
// door is shut.
TEST_F(OutputTest, TheK880StartsAPageOnceTheDeviceIsReady) {
  PlugModel("K880");
  model_->SetJobPlanes(4);
  jr::JobSettings settings = Settings(300, 4);
  DeviceOutput output;
  ASSERT_TRUE(PrintPage(output, context_, printer_, settings, DebugDump::kNone, Pictures::kInside, [&] {
    model_->OpenDoor();
    model_->After(5000, [](PrinterModel& m) { m.CloseDoor(); });
    platform::QueueAnswer(IDOK);
  })) << output.problem();
  output.EndDocument(true, false);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Door Open!!"});
  const auto packets = Written(WireEntry::Kind::Packet);
  EXPECT_NE(std::find(packets.begin(), packets.end(), std::vector<std::uint8_t>{0xA5, 0, 5, 0x50, 0xEC, 0xA2, 1, 100}),
            packets.end());  // page 1, the whole page height in its bands
  ExpectOnePrintedPage();
}

// Every row of a band's ink, white or not, is a progress step of the status
// window.
TEST_F(OutputTest, EachRowStepsTheStatusWindow) {
  static int steps;
  steps = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kPrintStatusMessage && w == kStatusProgressStep) ++steps;
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = u"StatusWindowTest";
  ASSERT_TRUE(RegisterClassW(&wc));
  HWND window = CreateWindowExW(0, u"StatusWindowTest", u"", 0, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
  ASSERT_TRUE(window);
  PlugModel("K770");
  model_->SetJobPlanes(4);
  jr::JobSettings settings = Settings(300, 4);
  DeviceOutput output;
  ASSERT_TRUE(PrintPage(output, context_, printer_, settings, DebugDump::kNone, Pictures::kInside, {}, window)) << output.problem();
  output.EndDocument(true, false);
  EXPECT_EQ(steps, 80);  // the image's 40 rows in each band
  DestroyWindow(window);
}

// The spooler's port functions on an unplugged device: the job cannot start
// and says the printer is off-line; after a plug the next one starts.
TEST_F(OutputTest, AJobOnAnUnpluggedDeviceGetsTheOfflineBox) {
  PlugModel("K770");
  for (HANDLE h : handles_) CloseHandle(h);
  handles_.clear();
  ASSERT_EQ(host_->Unplug(id_), STATUS_SUCCESS);
  host_->Drain();
  char16_t root[] = u"Monitors\\K770 Language Monitor";
  LPMONITOREX monitor = InitializePrintMonitor(root);
  ASSERT_TRUE(monitor);
  HANDLE port{};
  char16_t portName[] = u"USB001";
  char16_t printerName[] = u"MFP K770";
  ASSERT_TRUE(monitor->Monitor.pfnOpenPortEx(portName, printerName, &port, UsbPortMonitorTable()));
  DOC_INFO_1W info{const_cast<char16_t*>(u"Report"), nullptr, const_cast<char16_t*>(u"RAW")};
  EXPECT_FALSE(monitor->Monitor.pfnStartDocPort(port, printerName, 7, 1, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Printer is off-line!"});
  EXPECT_FALSE(MarkerHeld());
  PlugModel("K770");
  platform::ClearTranscript();
  EXPECT_TRUE(monitor->Monitor.pfnStartDocPort(port, printerName, 8, 1, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_TRUE(monitor->Monitor.pfnEndDocPort(port));
  EXPECT_TRUE(monitor->Monitor.pfnClosePort(port));
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

// With the maintenance dialogs installed, the driver interface's stand-in
// hands them the cartridge check of a job whose cartridge was swapped: the
// user confirms the new cartridge, is asked to align and aligns, and the
// page prints. The stand-in hands the alignment to them as well.
TEST_F(OutputTest, AfterACartridgeSwapTheJobRunsTheMaintenanceDialogsAndPrints) {
  const std::string stand_in = "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\Hulm32a.dll";
  machine_.Install(mfp::testing::BinDir() / "Hulm32a.dll", stand_in);
  machine_.Install(mfp::testing::BinDir() / kVemoMonFile, std::string(kSystem) + kVemoMonFile);
  machine_.Install(mfp::testing::BinDir() / "HulmADV32.dll", std::string(kSystem) + "HulmADV32.dll");
  PlugModel("K770");
  model_->SetJobPlanes(4);
  model_->InsertCartridge(device::Slot::Left, device::kCartridgeColour);
  auto act = [](const char16_t* caption, platform::DialogAction::Verb verb, int control) {
    platform::DialogAction a;
    a.caption = caption;
    a.verb = verb;
    a.control = control;
    platform::QueueDialogAction(a);
  };
  constexpr int kOk = 1098;
  auto dialogs = [] {
    std::vector<std::string> out;
    for (const auto& b : platform::Transcript())
      if (b.kind == TranscriptKind::Dialog) out.emplace_back(b.caption.begin(), b.caption.end());
    return out;
  };
  // The new colour cartridge confirmed: its counters are cleared, the
  // advice to align shows, and the alignment dialog follows; the page
  // prints after the alignment page.
  act(u"Install Cartridge", platform::DialogAction::Verb::Click, 1135);
  act(u"Install Cartridge", platform::DialogAction::Verb::Press, kOk);
  platform::DialogAction typeA;
  typeA.caption = u"Alignment";
  typeA.verb = platform::DialogAction::Verb::Type;
  typeA.control = 1089;
  typeA.text = u"12";
  platform::QueueDialogAction(typeA);
  act(u"Alignment", platform::DialogAction::Verb::Press, kOk);
  jr::JobSettings settings = Settings(300, 4);
  DeviceOutput output;
  ASSERT_TRUE(PrintPage(output, context_, printer_, settings)) << output.problem();
  output.EndDocument(true, false);
  EXPECT_EQ(dialogs(), (std::vector<std::string>{"Install Cartridge", "Alignment"}));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"To get the best print-outs, you must align your cartridge."});
  const auto jobs = model_->Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].pages.size(), 1u) << "the alignment page";
  ASSERT_EQ(jobs[1].pages.size(), 1u);
  EXPECT_EQ(jobs[1].pages[0].planes.size(), 4u);
  EXPECT_TRUE(jobs[1].ended);
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
  AlignmentValues stored;
  GetAlignmentData(printer_, &stored);
  EXPECT_EQ(stored.a, 12);
  EXPECT_EQ(model_->State().leftChanged, 0) << "the change was taken";

  platform::ClearTranscript();
  HMODULE module = LoadLibraryA(stand_in.c_str());
  ASSERT_TRUE(module);
  auto align = reinterpret_cast<DoAlignFn>(GetProcAddress(module, "DoAlign"));
  ASSERT_TRUE(align);
  act(u"Alignment", platform::DialogAction::Verb::Press, kOk);
  std::int16_t record[6] = {};  // A, B, C, D, H, changed
  EXPECT_TRUE(align(u"MFP K770", u"USB001", record, 0, 0, 0, 0, 0, 0, 0));
  FreeLibrary(module);
  EXPECT_EQ(dialogs(), std::vector<std::string>{"Alignment"});
  EXPECT_EQ(record[5], 1) << "OK stores the values";
}

// NT 4 (as Windows 95) has no device road: a job on the USB port opens no
// device, says the printer is off-line and sends the device nothing.
TEST_F(OutputTest, OnNT4TheMonitorOpensNoDevice) {
  PlugModel("K770");
  char16_t root[] = u"Monitors\\K770 Language Monitor";
  LPMONITOREX monitor = InitializePrintMonitor(root);
  ASSERT_TRUE(monitor);
  const platform::MachineSettings before = platform::CurrentSettings();
  auto useVersion = [&](platform::WindowsVersion version) {
    platform::MachineSettings settings = before;
    settings.version = version;
    std::string error;
    ASSERT_TRUE(platform::CreateMachineRoot(machine_.root(), settings, &error)) << error;
    platform::SetMachineRoot(machine_.root());
  };
  {
    useVersion(platform::WindowsVersion::WindowsNT4);
    ASSERT_EQ(GetOsClass(), 2);
    platform::ClearTranscript();
    model_->ClearTranscript();
    HANDLE port{};
    char16_t portName[] = u"USB001";
    char16_t printerName[] = u"MFP K770";
    ASSERT_TRUE(monitor->Monitor.pfnOpenPortEx(portName, printerName, &port, UsbPortMonitorTable()));
    DOC_INFO_1W info{const_cast<char16_t*>(u"Report"), nullptr, const_cast<char16_t*>(u"RAW")};
    EXPECT_FALSE(monitor->Monitor.pfnStartDocPort(port, printerName, 7, 1, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Printer is off-line!"});
    EXPECT_FALSE(MarkerHeld());
    EXPECT_TRUE(monitor->Monitor.pfnClosePort(port));
    EXPECT_TRUE(model_->Transcript().empty());
  }
  useVersion(before.version);
}

INSTANTIATE_TEST_SUITE_P(Routes, OutputTest, ::testing::Values(kRouteDirect, kRoutePortMonitor), RouteName);

// The spooler's side, end to end: finished jobs on the queue of the language
// monitor are despooled through Vemomona.dll and the USB port monitor onto
// the device; a bad job is noted and the next one prints both its pages.
TEST_F(OutputTest, TheMonitorHostPrintsSpooledJobsOnTheDevice) {
  machine_.Install(mfp::testing::BinDir() / kVemoMonFile, std::string(kSystem) + kVemoMonFile);
  PlugModel("K770");
  model_->SetJobPlanes(4);
  platform::spooler::SetDespoolOnDemand(false);
  ASSERT_TRUE(platform::spooler::SetLanguageMonitor(u"MFP K770", u"K770 Language Monitor", u"Vemomona.dll"));
  auto submit = [this](const jr::testing::Bytes& stream) {
    DOC_INFO_1W info{const_cast<char16_t*>(u"Report"), nullptr, const_cast<char16_t*>(u"RAW")};
    DWORD id = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(printer_, const_cast<std::uint8_t*>(stream.data()), static_cast<DWORD>(stream.size()),
                             &written));
    EXPECT_TRUE(EndDocPrinter(printer_));
    return id;
  };
  jr::JobSettings settings = jr::testing::SampleSettings();
  settings.planeCount = 4;
  auto payloads = jr::testing::SamplePayloads();
  std::vector<jr::testing::SamplePayload> first(payloads.begin(), payloads.begin() + 4);
  std::vector<jr::testing::SamplePayload> second(payloads.begin() + 4, payloads.end());
  const jr::testing::Bytes good = jr::testing::StreamOf(settings, {first, second});
  jr::testing::Bytes bad = good;
  bad.resize(bad.size() - 1);
  bad.push_back(0);
  bad.push_back(0);
  const DWORD badId = submit(bad);
  const DWORD goodId = submit(good);
  platform::spooler::MonitorHost host;
  host.SetChunkSize(4096);
  auto one = host.DespoolNext();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->jobId, badId);
  EXPECT_FALSE(one->printed);
  auto two = host.DespoolNext();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->jobId, goodId);
  EXPECT_TRUE(two->printed) << two->message;
  EXPECT_FALSE(host.DespoolNext());
  // The monitor deletes what it printed; the failed job stays, in error,
  // with the monitor's reason.
  EXPECT_EQ(jr::testing::QueuedJobs("MFP K770"), std::vector<DWORD>{badId});
  const auto failed = platform::ReportOfJob(badId);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome, platform::JobOutcome::kFailed);
  EXPECT_NE(failed->reason.find(u"after the last page"), std::u16string::npos)
      << std::string(failed->reason.begin(), failed->reason.end());
  EXPECT_EQ(platform::ReportOfJob(goodId)->outcome, platform::JobOutcome::kPrinted);
  host.CloseAll();
  std::vector<std::u16string> notes;
  for (const auto& b : platform::Transcript())
    if (b.kind == TranscriptKind::Note) notes.push_back(b.caption);
  EXPECT_EQ(notes, (std::vector<std::u16string>{u"VemoMon", u"Spooler"}));  // both accounts of the bad job
  auto jobs = model_->Jobs();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().problems, std::vector<std::string>{});
  EXPECT_TRUE(jobs.back().ended);
  ASSERT_EQ(jobs.back().pages.size(), 2u);
  std::uint64_t dots = 0;
  for (const auto& page : jobs.back().pages)
    for (const auto& plane : page.planes) dots += plane.dots();
  EXPECT_GT(dots, 0u);
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
}

// A job that fails says why (its first failure with the output's own
// reason, as the spooler is told it), keeps the pages it printed, and leaves
// the device as a fresh one: a job that did not complete resets it, and the
// next job prints whole. A cancel from outside stops the job before its next
// band.
TEST_P(OutputTest, AFailedJobSaysWhyAndTheNextJobPrintsWhole) {
  PlugModel("K770", GetParam());
  model_->SetJobPlanes(4);
  jr::JobSettings settings = jr::testing::SampleSettings(300);
  settings.pageWidth = settings.bandWidth = 480;
  settings.pageHeight = settings.bandHeight = 800;  // a band a page
  settings.planeCount = 4;
  const jr::testing::SamplePayload image{"image", jr::kDibImageRecord, ImageRecord(40, 8, 300, 40)};
  const jr::testing::Bytes whole = jr::testing::StreamOf(settings, {{image}, {image}});
  const std::string lut = std::string(kModelFolder) + "colorsN.lut", halftone = std::string(kModelFolder) + "httable.bin";
  const std::string tables = machine_.ReadFile(lut), thresholds = machine_.ReadFile(halftone);
  auto run = [&](const jr::testing::Bytes& stream, std::function<bool()> cancel = {}) {
    return RunJob(stream, std::move(cancel), port_);
  };
  auto resets = [&] {
    unsigned n = 0;
    for (const auto& e : model_->Transcript())
      if (e.kind == WireEntry::Kind::Reply && e.text == "reset") ++n;
    return n;
  };
  int bands = 0;
  struct Case {
    const char* name;
    jr::testing::Bytes stream;
    std::string damaged;  // the model folder's file the job finds cut to 100 bytes, when not empty
    std::function<bool()> cancel;
    std::string reason;  // a part of the failure
    unsigned pages;      // printed before it failed
  };
  const Case cases[] = {
      {"a damaged colour table", whole, lut, {}, "colorsN.lut", 0},
      {"a short halftone table", whole, halftone, {}, "httable.bin holds 100 bytes", 0},
      {"a stream cut in its second page", jr::testing::Bytes(whole.begin(), whole.end() - 10), {}, {},
       "the stream ends after", 1},
      {"a cancel before the second band", whole, {}, [&] { return ++bands == 2; }, "cancelled", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.damaged.empty()) machine_.WriteFile(c.damaged, machine_.ReadFile(c.damaged).substr(0, 100));
    const unsigned resetsBefore = resets();
    const Run failed = run(c.stream, c.cancel);
    machine_.WriteFile(lut, tables);
    machine_.WriteFile(halftone, thresholds);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.failure.find(c.reason), std::string::npos) << failed.failure;
    EXPECT_EQ(failed.pages, c.pages);
    EXPECT_EQ(failed.cancelled, c.cancel != nullptr);
    EXPECT_EQ(resets(), resetsBefore + 1) << "the device is reset once";
    const Run next = run(whole);
    EXPECT_TRUE(next.ok) << next.failure;
    EXPECT_EQ(next.pages, 2u);
    const auto jobs = model_->Jobs();
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(jobs.back().pages.size(), 2u);
    EXPECT_EQ(jobs.back().problems, std::vector<std::string>{});
    EXPECT_TRUE(jobs.back().ended);
  }
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
}

// ---- Recovery: a fault at any point of a job, and the next job ----

// The faults the sweep puts at each point of a job.
enum class Fault {
  kStallOut,  // the device's OUT endpoint halts on that transfer
  kShortOut,  // that OUT transfer takes 5 bytes
  kStallIn,   // the IN endpoint halts on that reply
  kUnplug,    // the device is pulled out on that transfer, and plugged in again
  kCancel,    // the job is cancelled before that band
};

class RecoveryTest : public OutputTest {
 protected:
  // The job: two pages of two bands, each band with a picture.
  jr::testing::Bytes Job() {
    jr::JobSettings settings = jr::testing::SampleSettings(300);
    settings.pageWidth = settings.bandWidth = 480;
    settings.pageHeight = 800;
    settings.bandHeight = 400;
    settings.planeCount = 4;
    const jr::testing::SamplePayload top{"top", jr::kDibImageRecord, ImageRecord(40, 8, 300, 40)};
    const jr::testing::SamplePayload bottom{"bottom", jr::kDibImageRecord, ImageRecord(40, 408, 300, 40)};
    return jr::testing::StreamOf(settings, {{top, bottom}, {top, bottom}});
  }

  // One job as the spooler prints it: the device (or the port) opened for
  // the document and closed at its end.
  Run Print(const jr::testing::Bytes& stream, std::function<bool()> cancel = {}) {
    MONITOR* table = UsbPortMonitorTable();
    HANDLE port{};
    if (GetParam() == kRoutePortMonitor) {
      char16_t name[] = u"USB001";
      EXPECT_TRUE(table->pfnOpenPort(name, &port));
      table->pfnStartDocPort(port, nullptr, 1, 1, nullptr);  // fails while the device is out
      COMMTIMEOUTS t{0, 0, 5000, 0, 8000};
      table->pfnSetPortTimeOuts(port, &t, 0);
    }
    const Run r = RunJob(stream, std::move(cancel), port);
    if (port) {
      table->pfnEndDocPort(port);
      table->pfnClosePort(port);
    }
    return r;
  }

  // Puts the fault at every point of the job in turn (every OUT transfer,
  // every reply, every band), prints the job with it, and then the same job
  // again on the same device with nothing in the way: that one prints
  // whole, whatever the fault left behind.
  void Sweep(Fault fault) {
    PlugModel("K770", GetParam());
    model_->SetJobPlanes(4);
    // Nothing of the fixture holds the device open: each job opens it.
    for (HANDLE h : handles_) CloseHandle(h);
    handles_.clear();
    if (port_) UsbPortMonitorTable()->pfnClosePort(port_);
    port_ = HANDLE{};
    const jr::testing::Bytes job = Job();
    const std::uint64_t outBefore = face_->OutTransfers(), inBefore = face_->InTransfers();
    const Run reference = Print(job);
    ASSERT_TRUE(reference.ok) << reference.failure;
    const std::uint64_t outs = face_->OutTransfers() - outBefore, ins = face_->InTransfers() - inBefore;
    ASSERT_GT(outs, 20u);
    ASSERT_GT(ins, 4u);
    const std::uint64_t points = fault == Fault::kStallIn ? ins : fault == Fault::kCancel ? 4 : outs;
    for (std::uint64_t at = 1; at <= points; ++at) {
      SCOPED_TRACE(::testing::Message() << "the fault at point " << at << " of " << points);
      std::function<bool()> cancel;
      unsigned bands = 0;
      switch (fault) {
        case Fault::kStallOut: face_->StallOutAt(at); break;
        case Fault::kShortOut: face_->ShortOutAt(at, 5); break;
        case Fault::kStallIn: face_->StallInAt(at); break;
        case Fault::kUnplug: {
          auto faults = host_->Faults(id_);
          faults.unplugAfterTransfers = static_cast<long>(at);
          host_->SetFaults(id_, faults);
          break;
        }
        case Fault::kCancel: cancel = [&bands, at] { return ++bands == at; }; break;
      }
      const Run faulted = Print(job, cancel);
      if (!faulted.ok) {
        EXPECT_FALSE(faulted.failure.empty());
      } else {
        EXPECT_EQ(faulted.pages, 2u);
      }
      face_->ClearFaults();
      if (fault == Fault::kUnplug) {
        host_->Drain();
        if (host_->Status().empty()) {
          // Plugged in again: the same printer on a new connection.
          face_ = PrinterModel::MakeFace(model_);
          PlugFace(face_);
        } else {
          auto faults = host_->Faults(id_);
          faults.unplugAfterTransfers = -1;
          host_->SetFaults(id_, faults);
        }
      }
      const std::size_t jobsBefore = model_->JobCount();
      const Run next = Print(job);
      EXPECT_TRUE(next.ok) << "after \"" << faulted.failure << "\": " << next.failure;
      EXPECT_EQ(next.pages, 2u);
      ASSERT_GT(model_->JobCount(), jobsBefore);
      const auto printed = model_->JobAt(model_->JobCount() - 1);
      EXPECT_EQ(printed->pages.size(), 2u);
      EXPECT_EQ(printed->problems, std::vector<std::string>{});
      EXPECT_TRUE(printed->ended);
      if (HasFailure()) return;  // the first point that does not recover says enough
    }
  }
};

TEST_P(RecoveryTest, AfterAStalledWriteAtAnyPointTheNextJobPrints) { Sweep(Fault::kStallOut); }
TEST_P(RecoveryTest, AfterAShortWriteAtAnyPointTheNextJobPrints) { Sweep(Fault::kShortOut); }
TEST_P(RecoveryTest, AfterAStalledReplyAtAnyPointTheNextJobPrints) { Sweep(Fault::kStallIn); }
TEST_P(RecoveryTest, AfterAnUnplugAtAnyPointTheNextJobPrints) { Sweep(Fault::kUnplug); }
TEST_P(RecoveryTest, AfterACancelBeforeAnyBandTheNextJobPrints) { Sweep(Fault::kCancel); }

INSTANTIATE_TEST_SUITE_P(Routes, RecoveryTest, ::testing::Values(kRouteDirect, kRoutePortMonitor), RouteName);

// ---- The debug outputs ----

constexpr const char* kDebugFolder = "C:\\WINNT\\system32\\VemoMon\\";

// The raw dump of a page holds exactly the dots the device prints of the
// same page: for every plane count and resolution, each dump dot is fired
// where the first dot puts the page, and no other. The page's second band
// prints fewer columns than its first.
TEST_F(OutputTest, TheDevicePrintsTheDotsOfTheRawDump) {
  struct Case {
    int planes, dpi, media;  // media: the job's media index, 0 plain paper
  };
  constexpr int kGlossy = 3;
  const Case cases[] = {
      {1, 300, 0},  {3, 300, 0},  {4, 300, 0},       {6, 300, 0},       {1, 600, 0},  {3, 600, 0},
      {4, 600, 0},  {6, 600, 0},  {1, 1200, 0},      {3, 1200, 0},      {4, 1200, 0}, {6, 1200, 0},
      {1, 300, kGlossy}, {4, 600, kGlossy}, {6, 1200, kGlossy},
  };
  PlugModel("K770");
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.planes << " planes at " << k.dpi << " dpi, media " << k.media);
    auto settingsOf = [&] {
      jr::JobSettings s = Settings(k.dpi == 300 ? 300 : 600, k.planes);
      s.highResolution = k.dpi == 1200 ? 1u : 0u;
      s.mediaIndex = static_cast<std::uint16_t>(k.media);
      return s;
    };
    // The dump.
    {
      jr::JobSettings settings = settingsOf();
      vemodpp::FCJobContext context{};
      context.writeHandle = context.readHandle = context.debugHandle = INVALID_HANDLE_VALUE;
      DeviceOutput output;
      ASSERT_TRUE(PrintPage(output, context, printer_, settings, DebugDump::kRaw, Pictures::kCoverThenNarrow))
          << output.problem();
      output.EndDocument(true, false);
    }
    const std::string dump = machine_.ReadFile(std::string(kDebugFolder) + "CMYK1.raw");
    // The device.
    // The cartridges that give the planes: a photo cartridge for six; for
    // three the queue says the right one is missing (the device would not
    // print without it).
    model_->EditState([&](device::PrinterState& s) {
      s.rightCartridge = k.planes == 6 ? device::kCartridgePhoto : device::kCartridgeBlack;
    });
    DWORD right = k.planes == 6 ? kCartPhoto : k.planes == 3 ? kCartNone : kCartBlack;
    SetPrinterDataW(printer_, u"RCartId", REG_DWORD, reinterpret_cast<LPBYTE>(&right), sizeof right);
    model_->SetJobPlanes(k.planes);
    {
      jr::JobSettings settings = settingsOf();
      Route(kRouteDirect);
      DeviceOutput output;
      ASSERT_TRUE(PrintPage(output, context_, printer_, settings, DebugDump::kNone, Pictures::kCoverThenNarrow))
          << output.problem() << ", " << int{context_.planeCount} << " planes";
      ASSERT_EQ(context_.planeCount, k.planes);
      output.EndDocument(true, false);
    }
    auto jobs = model_->Jobs();
    ASSERT_FALSE(jobs.empty());
    ASSERT_EQ(jobs.back().pages.size(), 1u);
    const device::PrintedPage& page = jobs.back().pages[0];
    ASSERT_EQ(page.planes.size(), static_cast<std::size_t>(k.planes));

    // Rows of the dump: 128 page lines, one pass (two at 1200 dpi) each, of
    // every plane's dot positions (480, or 960 at 1200 dpi).
    const int passes = k.dpi == 1200 ? 2 : 1, dotsPerRow = k.dpi == 1200 ? 960 : 480;
    ASSERT_EQ(dump.size(), std::size_t{128} * passes * k.planes * dotsPerRow);
    auto dot = [&](int line, int pass, int plane, int x) {
      return dump[((static_cast<std::size_t>(line) * passes + pass) * k.planes + plane) * dotsPerRow + x] == 0;
    };
    // Dots and output rows on the device's 1200-per-inch grid.
    const int horizontal = 1200 / k.dpi, vertical = k.dpi == 300 ? 4 : k.dpi == 600 ? 2 : 1;
    const int repeats = k.dpi == 300 ? 2 : 1;  // a 300-dpi row is fired on two 600-dpi rows
    auto outputRow = [&](int line, int pass) { return passes == 1 ? line : 2 * line + pass; };
    // The page's offset: the first dump dot (top row first) of the first
    // plane with ink against that plane's first printed dot.
    int ref = -1, ex = -1, ey = -1;
    for (int plane = 0; plane < k.planes && ref < 0; ++plane)
      for (int line = 0; line < 128 && ref < 0; ++line)
        for (int pass = 0; pass < passes && ref < 0; ++pass)
          for (int x = 0; x < dotsPerRow; ++x)
            if (dot(line, pass, plane, x)) {
              ref = plane, ex = x, ey = outputRow(line, pass);
              break;
            }
    ASSERT_GE(ref, 0) << "no dot in the dump";
    const device::DotPlane& first = page.planes[static_cast<std::size_t>(ref)];
    const std::int64_t py = first.FirstRow();
    ASSERT_GE(py, 0);
    std::int64_t px = 0;
    while (!first.Fired(px, py)) ++px;
    const std::int64_t dx = px - std::int64_t{ex} * horizontal, dy = py - std::int64_t{ey} * vertical;
    for (int plane = 0; plane < k.planes; ++plane) {
      std::uint64_t expected = 0, missing = 0;
      for (int line = 0; line < 128; ++line)
        for (int pass = 0; pass < passes; ++pass)
          for (int x = 0; x < dotsPerRow; ++x) {
            if (!dot(line, pass, plane, x)) continue;
            for (int again = 0; again < repeats; ++again) {
              ++expected;
              if (!page.planes[static_cast<std::size_t>(plane)].Fired(
                      x * horizontal + dx, std::int64_t{outputRow(line, pass)} * vertical + dy + 2 * again))
                ++missing;
            }
          }
      EXPECT_GT(expected, 0u) << "plane " << plane;
      EXPECT_EQ(missing, 0u) << "plane " << plane;
      EXPECT_EQ(page.planes[static_cast<std::size_t>(plane)].dots(), expected) << "plane " << plane;
    }
  }
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
}

// Whole jobs through the job engine and the built-in output: the debug
// switches, the files of each page's copy and the links; the device's own
// pipes.
class JobEngineTest : public OutputTest {
 protected:
  void SetSwitch(const char16_t* name, DWORD value) {
    SetPrinterDataW(printer_, name, REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value);
  }

  // A small job of `pages` pages (an image in the first band of each) and
  // `copies` copies; false when the job failed to open or to print.
  bool RunJob(unsigned pages, unsigned copies, std::string* failure = nullptr) {
    jr::JobSettings settings = jr::testing::SampleSettings(300);
    settings.pageWidth = 480;
    settings.pageHeight = 800;  // one band
    settings.bandWidth = 480;
    settings.bandHeight = 800;
    settings.planeCount = 4;
    settings.copies = static_cast<std::uint16_t>(copies);
    jr::testing::SamplePayload image{"image", jr::kDibImageRecord, ImageRecord(40, 8, 300, 40)};
    const jr::testing::Bytes stream =
        jr::testing::StreamOf(settings, std::vector<std::vector<jr::testing::SamplePayload>>(pages, {image}));
    JobPort port{u"USB001", printer_, 1, HANDLE{}, nullptr, kPrinter};
    PrintJob job(std::move(port), MakeBandSink());
    if (!job.Open()) return false;
    const bool ok = job.Write(stream);
    job.Close();
    if (failure) *failure = job.failure();
    return ok;
  }

  bool DumpExists(const std::string& name) { return std::filesystem::exists(machine_.Host(kDebugFolder + name)); }
};

TEST_F(JobEngineTest, EachPagesCopyHasItsOwnFileAndThePreviewHoldsTheFirstBand) {
  SetSwitch(u"Write2RGB", 1);
  std::string failure;
  ASSERT_TRUE(RunJob(2, 2, &failure)) << failure;
  for (const char* name : {"RGB1.raw", "RGB1-2.raw", "RGB2-1.raw", "RGB2-2.raw"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(DumpExists(name));
    // The image's 40 rows of 480 pixels (the rows of its ink).
    EXPECT_EQ(machine_.ReadFile(kDebugFolder + std::string(name)).size(), 40u * 480 * 3);
  }
  EXPECT_FALSE(DumpExists("RGB2.raw"));
  // The first band (800 lines of 480 pixels), bottom-up: its last line first.
  const std::string preview = machine_.ReadFile(std::string(kDebugFolder) + "Preview.raw");
  ASSERT_EQ(preview.size(), 800u * 480 * 3);
  const std::size_t line8 = (799 - 8) * 480 * 3;  // the image's first row
  EXPECT_EQ(static_cast<std::uint8_t>(preview[line8 + 40 * 3 + 2]), 0x40);
  EXPECT_EQ(static_cast<std::uint8_t>(preview[line8 + 39 * 3 + 2]), 0xFF);  // white left of it
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(JobEngineTest, TheFirstSwitchSetWins) {
  SetSwitch(u"Write2Prn", 1);
  SetSwitch(u"Write2Raw", 1);
  ASSERT_TRUE(RunJob(1, 1));
  // One byte per dot position of every plane, for each of the image's rows.
  EXPECT_EQ(machine_.ReadFile(std::string(kDebugFolder) + "CMYK1.raw").size(), 40u * 4 * 480);
  EXPECT_FALSE(DumpExists("Output.prn"));
}

// The command stream goes to Output.prn, the job's end included, and the
// device is never asked anything (there is none).
TEST_F(JobEngineTest, ThePrinterFileHoldsTheWholeCommandStream) {
  SetSwitch(u"Write2Prn", 1);
  std::string failure;
  ASSERT_TRUE(RunJob(2, 1, &failure)) << failure;
  const std::string stream = machine_.ReadFile(std::string(kDebugFolder) + "Output.prn");
  device::PrinterSetup setup;
  setup.planes = 4;
  device::SimulatedPrinter printer(setup);
  printer.Feed({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
  EXPECT_TRUE(printer.Finish()) << printer.Report();
  ASSERT_EQ(printer.pages().size(), 2u);
  for (const auto& page : printer.pages()) EXPECT_GT(page.planes[0].dots(), 0u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(JobEngineTest, DumpsAreNeverWrittenThroughALink) {
  SetSwitch(u"Write2Prn", 1);
  machine_.WriteFile("C:\\precious.txt", "keep");
  std::filesystem::create_directories(machine_.Host(kDebugFolder));
  std::filesystem::create_symlink(machine_.Host("C:\\precious.txt"), machine_.Host(kDebugFolder) / "Output.prn");
  EXPECT_FALSE(RunJob(1, 1));
  EXPECT_EQ(machine_.ReadFile("C:\\precious.txt"), "keep");
  // A folder that is a link is refused as well.
  std::filesystem::remove_all(machine_.Host(kDebugFolder));
  std::filesystem::create_directories(machine_.Host("C:\\elsewhere"));
  std::filesystem::create_directory_symlink(machine_.Host("C:\\elsewhere"),
                                            machine_.Host("C:\\WINNT\\system32\\VemoMon"));
  EXPECT_FALSE(RunJob(1, 1));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\elsewhere") / "Output.prn"));
}

TEST_F(JobEngineTest, TheFolderIsTheMonitorsSetting) {
  const char16_t root[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\K770 Language Monitor";
  HKEY key{};
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, root, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t folder[] = u"C:\\Dumps";
  RegSetValueExW(key, u"DebugFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder);
  RegCloseKey(key);
  SetMonitorRegistryRoot(root);
  SetSwitch(u"Write2Raw", 1);
  const bool ok = RunJob(1, 1);
  SetMonitorRegistryRoot({});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(std::filesystem::exists(machine_.Host("C:\\Dumps\\CMYK1.raw")));
  EXPECT_FALSE(DumpExists("CMYK1.raw"));
}

// A job of the spooler on the route of the device's own pipes (DirectIo 1):
// the job opens both pipes itself and prints; with the device unplugged it
// cannot open.
TEST_F(JobEngineTest, AJobOnTheDevicesPipesPrintsAndAnUnpluggedOneCannotOpen) {
  PlugModel("K770");  // the fixture's own pipes set the route
  ASSERT_EQ(Link().directIo, kRouteDirect);
  model_->SetJobPlanes(4);
  std::string failure;
  ASSERT_TRUE(RunJob(1, 1, &failure)) << failure;
  auto jobs = model_->Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].ended);
  ASSERT_EQ(jobs[0].pages.size(), 1u);
  EXPECT_GT(jobs[0].pages[0].planes[0].dots(), 0u);
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
  for (HANDLE h : handles_) CloseHandle(h);
  handles_.clear();
  ASSERT_EQ(host_->Unplug(id_), STATUS_SUCCESS);
  Link().directIo = kRouteDirect;
  EXPECT_FALSE(RunJob(1, 1));
}

// ---- Copy jobs ----

class CopyJobTest : public OutputTest {
 protected:
  // The copier's settings for the fixture's queue: a page of two bands.
  jr::JobSettings CopySettings() {
    jr::JobSettings s = Settings(300, 4);
    std::memcpy(s.printerName.data(), "MFP K770", 8);
    std::memcpy(s.printerName.data() + 32, "USB001", 6);
    return s;
  }

  // A band of 24-bit rows as a copier scans them.
  static std::vector<std::uint8_t> BandRows(int width, int height) {
    const std::size_t stride = jr::RowBytes(width, 3);
    std::vector<std::uint8_t> rows(stride * height);
    for (int r = 0; r < height; ++r)
      for (int i = 0; i < width; ++i) {
        auto* px = &rows[r * stride + i * 3];
        px[0] = static_cast<std::uint8_t>(i * 4), px[1] = static_cast<std::uint8_t>(r * 3), px[2] = 0x40;
      }
    return rows;
  }

  static CopyBandInfo Band(int index, std::uint32_t length) {
    CopyBandInfo info{};
    info.top = static_cast<std::uint16_t>(64 * index);
    info.bottom = static_cast<std::uint16_t>(64 * index + 64);
    info.width = 480;
    info.height = 64;
    info.recordBytes = length;
    return info;
  }

  // The documents waiting in the fixture's queue.
  std::vector<std::u16string> QueuedDocuments() {
    DWORD needed = 0, returned = 0;
    EnumJobsW(printer_, 0, 100, 1, nullptr, 0, &needed, &returned);
    std::vector<std::u16string> out;
    if (needed == 0) return out;
    std::vector<std::uint64_t> buffer((needed + 7) / 8);
    if (!EnumJobsW(printer_, 0, 100, 1, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &returned))
      return out;
    const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) out.emplace_back(jobs[i].pDocument ? jobs[i].pDocument : u"");
    return out;
  }
};

// The page prints on the device's pipes while the stand-in job waits in
// the queue; the end of the copy deletes it. The copy holds the device, so
// the device lock is never asked for.
TEST_F(CopyJobTest, APagePrintsDirectlyWhileTheStandInJobParks) {
  PlugModel("K770");
  model_->SetJobPlanes(4);
  const jr::JobSettings settings = CopySettings();
  const DWORD id = CopyStartDoc(&settings, 2, 0);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(QueuedDocuments(), std::vector<std::u16string>{u"HardCopy job"});
  const std::vector<std::uint8_t> rows = BandRows(480, 64);
  for (int band = 0; band < 2; ++band) {
    const CopyBandInfo info = Band(band, static_cast<std::uint32_t>(rows.size()));
    EXPECT_TRUE(CopyWriteOneBand(rows.data(), &info, 0)) << band;
  }
  EXPECT_EQ(CopyEndDoc(), 1u);
  ExpectOnePrintedPage();
  EXPECT_EQ(QueuedDocuments(), std::vector<std::u16string>{});
  EXPECT_EQ(Link().deviceHeld, 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

// A cancel lets the running band finish and prints no further band; the
// device's job is ended and the stand-in job deleted as for a whole page.
TEST_F(CopyJobTest, ACancelStopsTheCopyCleanly) {
  PlugModel("K770");
  model_->SetJobPlanes(4);
  const jr::JobSettings settings = CopySettings();
  ASSERT_NE(CopyStartDoc(&settings, 2, 0), 0u);
  const std::vector<std::uint8_t> rows = BandRows(480, 64);
  const CopyBandInfo first = Band(0, static_cast<std::uint32_t>(rows.size()));
  const CopyBandInfo second = Band(1, static_cast<std::uint32_t>(rows.size()));
  ASSERT_TRUE(CopyWriteOneBand(rows.data(), &first, 0));
  EXPECT_EQ(CopyCancelJob(), 1u);
  EXPECT_FALSE(CopyWriteOneBand(rows.data(), &second, 0));
  EXPECT_FALSE(CopyWriteOneBand(rows.data(), &second, 0));  // and every call after
  EXPECT_EQ(CopyEndDoc(), 1u);
  auto jobs = model_->Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].ended);
  EXPECT_EQ(model_->ProtocolProblems(), std::vector<std::string>{});
  EXPECT_EQ(QueuedDocuments(), std::vector<std::u16string>{});
}

// While another job of the printer is being printed the copy does not
// start: the busy box, no stand-in job, nothing sent to the device. Once
// that job is no longer printing the copy goes ahead.
TEST_F(CopyJobTest, AJobBeingPrintedKeepsTheCopyFromStarting) {
  PlugModel("K770");
  model_->SetJobPlanes(4);
  std::u16string name = u"Report", type = u"RAW";
  DOC_INFO_1W info{name.data(), nullptr, type.data()};
  const DWORD other = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(EndDocPrinter(printer_));
  ASSERT_TRUE(platform::MarkJobPrinting(other, true));
  model_->ClearTranscript();
  const jr::JobSettings settings = CopySettings();
  EXPECT_EQ(CopyStartDoc(&settings, 2, 0), 0u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Printer is busy!"});
  EXPECT_EQ(QueuedDocuments(), std::vector<std::u16string>{u"Report"});
  EXPECT_TRUE(model_->Transcript().empty());
  EXPECT_EQ(Link().deviceHeld, 0);

  ASSERT_TRUE(platform::MarkJobPrinting(other, false));
  ASSERT_NE(CopyStartDoc(&settings, 2, 0), 0u) << "a queued job that is not printing is no obstacle";
  const std::vector<std::uint8_t> rows = BandRows(480, 64);
  for (int band = 0; band < 2; ++band) {
    const CopyBandInfo bandInfo = Band(band, static_cast<std::uint32_t>(rows.size()));
    EXPECT_TRUE(CopyWriteOneBand(rows.data(), &bandInfo, 0)) << band;
  }
  EXPECT_EQ(CopyEndDoc(), 1u);
  ExpectOnePrintedPage();
  EXPECT_TRUE(SetJobW(printer_, other, 0, nullptr, JOB_CONTROL_DELETE));
}

// A band whose rows cannot hold its lines, or whose length leaves no room
// for its framing, is refused without failing the copy.
TEST_F(CopyJobTest, ABandLongerThanItsRowsIsRefused) {
  PlugModel("K770");
  model_->SetJobPlanes(4);
  const jr::JobSettings settings = CopySettings();
  ASSERT_NE(CopyStartDoc(&settings, 2, 0), 0u);
  const std::vector<std::uint8_t> rows = BandRows(480, 64);
  const std::uint32_t length = static_cast<std::uint32_t>(rows.size());
  for (std::uint32_t bad : {length - 1, 0xFFFFFFF0u}) {
    const CopyBandInfo info = Band(0, bad);
    EXPECT_FALSE(CopyWriteOneBand(rows.data(), &info, 0)) << bad;
  }
  EXPECT_FALSE(CopyWriteOneBand(rows.data(), nullptr, 0));
  for (int band = 0; band < 2; ++band) {
    const CopyBandInfo info = Band(band, length);
    EXPECT_TRUE(CopyWriteOneBand(rows.data(), &info, 0)) << band;
  }
  EXPECT_EQ(CopyEndDoc(), 1u);
  ExpectOnePrintedPage();
}
}  // namespace
}  // namespace mfp::monitor
