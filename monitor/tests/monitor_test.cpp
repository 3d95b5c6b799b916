// The print monitor's port functions over a recording port monitor, with a
// band sink that records what it receives: jobs written by the journal's
// writer reach the sink band for band, in writes of every size.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "journal/band_spool.h"
#include "journal/tests/sample_jobs.h"
#include "monitor/band_replay.h"
#include "monitor/device_link.h"
#include "monitor/status_link.h"
#include "monitor/tests/fake_port_monitor.h"
#include "monitor/vemomon.h"
#include "platform/machine/control.h"
#include "platform/spooler/monitor_host.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/user/user.h"

namespace mfp::monitor {
namespace {

using journal::testing::Bytes;
using testing::FakeLog;

constexpr const char* kSystem = "C:\\WINNT\\system32\\";
constexpr const char* kPrinter = "MFP K770";
// A record type no reader decodes: carried by its length, whatever it holds.
constexpr std::uint16_t kOpaqueRecord = 0x7E7E;

struct Received {
  unsigned page, copy, index;
  std::array<std::uint8_t, 12> header;
  Bytes bytes;
  bool operator==(const Received&) const = default;
};

std::mutex g_outputLock;  // the sink's output runs on band worker threads

struct Recording {
  std::vector<Received> bands;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> status;
  std::vector<std::pair<unsigned, unsigned>> pageEnds;
  vemodpp::FCJobContext context{};
  int documents = 0, ends = 0;
  bool complete = false;
  int failOutputAt = -1;  // the band (in output order) whose output fails
  int outputs = 0;
  HWND statusWindow{};     // a "Print Status" window when the document started
  int deviceHeld = 0;      // the link's hold on the device while the document printed
};

class RecordingSink final : public BandSink {
 public:
  explicit RecordingSink(std::shared_ptr<Recording> r) : r_(std::move(r)) {}
  bool StartDocument(const SinkDocument& d) override {
    r_->context = *d.context;
    r_->statusWindow = FindWindowW(nullptr, u"Print Status");
    r_->deviceHeld = Link().deviceHeld;
    ++r_->documents;
    return true;
  }
  bool RenderBand(const BandRef&) override { return true; }
  bool OutputBand(const BandRef& b) override {
    std::lock_guard lock(g_outputLock);
    if (r_->outputs++ == r_->failOutputAt) return false;
    Received got{b.page, b.copy, b.index, {}, b.band->bytes};
    std::memcpy(got.header.data(), &b.band->header, 12);
    r_->bands.push_back(std::move(got));
    return true;
  }
  bool EndPage(unsigned page, unsigned copy) override {
    r_->pageEnds.emplace_back(page, copy);
    return true;
  }
  void EndDocument(bool complete, bool) override {
    ++r_->ends;
    r_->complete = complete;
  }
  void OnStatus(std::uint32_t code, std::uint32_t value) override { r_->status.emplace_back(code, value); }

 private:
  std::shared_ptr<Recording> r_;
};

// What the sink should receive for a stream: every band of every page, once
// per copy.
std::vector<Received> Expected(const Bytes& stream) {
  journal::SpoolJobData job;
  journal::SpoolError error;
  EXPECT_TRUE(journal::ReadBandSpoolJob(stream, &job, &error)) << error.message;
  std::vector<Received> out;
  unsigned copies = std::max<unsigned>(job.header.settings.copies, 1);
  for (unsigned p = 0; p < job.pages.size(); ++p) {
    for (unsigned c = 1; c <= copies; ++c) {
      for (unsigned b = 0; b < job.pages[p].bands.size(); ++b) {
        const auto& band = job.pages[p].bands[b];
        Received r{p, c, b, {}, band.bytes};
        std::memcpy(r.header.data(), &band.header, 12);
        out.push_back(std::move(r));
      }
    }
  }
  return out;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseVirtualClock();
    ASSERT_TRUE(platform::AddPrinterQueue(kPrinter, "USB001", "Ridur"));
    machine_.Install(mfp::testing::BinDir() / "vantil.dll", std::string(kSystem) + "vantil.dll");
    SetBandSinkFactory([this] { return std::make_unique<RecordingSink>(rec_); });
    table_ = InitializePrintMonitor(root_.data());
    ASSERT_TRUE(table_);
    below_ = testing::FakePortMonitor();
  }
  void TearDown() override { SetBandSinkFactory(nullptr); }

  const MONITOR& M() const { return table_->Monitor; }
  bool OpenPort(std::u16string port = u"USB001") {
    return M().pfnOpenPortEx(port.data(), printer_.data(), &port_, &below_);
  }
  bool StartDoc(DWORD jobId = 7) {
    DOC_INFO_1W info{doc_.data(), nullptr, raw_.data()};
    return M().pfnStartDocPort(port_, printer_.data(), jobId, 1, reinterpret_cast<LPBYTE>(&info));
  }
  // Writes the stream in pieces of `chunk`, offering again what a write did
  // not take; false at the first failed write.
  bool WriteAll(const Bytes& stream, std::size_t chunk) {
    std::size_t at = 0;
    while (at < stream.size()) {
      DWORD n = static_cast<DWORD>(std::min(chunk, stream.size() - at)), written = 0;
      if (!M().pfnWritePort(port_, const_cast<std::uint8_t*>(stream.data() + at), n, &written)) return false;
      EXPECT_EQ(written, n);
      at += written;
    }
    return true;
  }
  // One job through the port: start, writes, end. False when a write failed.
  bool PrintJob(const Bytes& stream, std::size_t chunk, DWORD jobId = 7) {
    EXPECT_TRUE(StartDoc(jobId));
    bool ok = WriteAll(stream, chunk);
    EXPECT_TRUE(M().pfnEndDocPort(port_));
    return ok;
  }
  std::vector<platform::BoxRecord> Notes() {
    std::vector<platform::BoxRecord> notes;
    for (auto& b : platform::Transcript()) {
      if (b.kind == platform::TranscriptKind::Note) notes.push_back(b);
    }
    return notes;
  }

  mfp::testing::MachineRoot machine_;
  std::shared_ptr<Recording> rec_ = std::make_shared<Recording>();
  LPMONITOREX table_ = nullptr;
  MONITOR below_{};
  HANDLE port_{};
  std::u16string root_ = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\K770 Language Monitor";
  std::u16string printer_ = u"MFP K770", doc_ = u"Report", raw_ = u"RAW";
};

Bytes TwoPageStream(std::uint16_t copies = 1) {
  journal::JobSettings s = journal::testing::SampleSettings();
  s.copies = copies;
  auto payloads = journal::testing::SamplePayloads();
  std::vector<journal::testing::SamplePayload> first(payloads.begin(), payloads.begin() + 4);
  std::vector<journal::testing::SamplePayload> second(payloads.begin() + 4, payloads.end());
  return journal::testing::StreamOf(s, {first, second});
}

TEST_F(MonitorTest, TheSinkReceivesWhatWasSpooledInWritesOfEverySize) {
  const Bytes stream = TwoPageStream();
  const auto expected = Expected(stream);
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_TRUE(OpenPort());
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{113}, std::size_t{114},
                            std::size_t{115}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(chunk);
    rec_->bands.clear();
    EXPECT_TRUE(PrintJob(stream, chunk));
    EXPECT_EQ(rec_->bands, expected);
    EXPECT_TRUE(rec_->complete);
  }
  EXPECT_TRUE(M().pfnClosePort(port_));
  EXPECT_EQ(FakeLog().calls.front(), "OpenPort USB001");
  EXPECT_EQ(FakeLog().calls.back(), "ClosePort");
  // The monitor never passes the spooled bytes on to the port.
  EXPECT_EQ(FakeLog().bytesWritten, 0u);
}

TEST_F(MonitorTest, EachPageIsPrintedOncePerCopy) {
  for (std::uint16_t copies : {0, 1, 3}) {
    SCOPED_TRACE(copies);
    *rec_ = {};
    const Bytes stream = TwoPageStream(copies);
    ASSERT_TRUE(OpenPort());
    EXPECT_TRUE(PrintJob(stream, 1000));
    EXPECT_EQ(rec_->bands, Expected(stream));
    const unsigned n = std::max<unsigned>(copies, 1);
    std::vector<std::uint32_t> newCopies;
    for (auto [code, value] : rec_->status) {
      if (code == kStatusNewCopy) newCopies.push_back(value);
    }
    std::vector<std::uint32_t> want;
    for (unsigned page = 0; page < 2; ++page) {
      for (unsigned c = 1; c <= n; ++c) want.push_back(c);
    }
    EXPECT_EQ(newCopies, want);
    EXPECT_EQ(rec_->pageEnds.size(), 2 * n);
    M().pfnClosePort(port_);
  }
}

TEST_F(MonitorTest, PosterAndReversedJobsArriveAsTheJournalWroteThem) {
  struct Job {
    const char* name;
    std::uint16_t tiles;
    bool reversed;
  };
  for (const Job& j : {Job{"1-up", 1, false}, Job{"4 tiles", 4, false}, Job{"9 tiles", 9, false},
                       Job{"reversed", 1, true}}) {
    SCOPED_TRACE(j.name);
    *rec_ = {};
    journal::JobSettings s = journal::testing::SampleSettings();
    s.posterTiles = j.tiles;
    s.reverseOrder = j.reversed;
    s.copies = 2;
    journal::JournalJob job(s, "Poster");
    for (std::uint8_t sheet = 0; sheet < 2; ++sheet) {
      for (unsigned tile = 0; tile < job.tileCount(); ++tile) {
        for (unsigned band : {0u, 2u}) {
          Bytes mark{static_cast<std::uint8_t>(tile), sheet, static_cast<std::uint8_t>(band)};
          ASSERT_TRUE(job.AddBandRecord(tile, band, kOpaqueRecord, mark));
        }
      }
      ASSERT_TRUE(job.StartNewPage());
    }
    if (j.reversed) job.ReversePageLists();
    journal::MemorySink sink;
    ASSERT_TRUE(job.WriteStream(sink));
    const Bytes stream = sink.Take();
    ASSERT_TRUE(OpenPort());
    EXPECT_TRUE(PrintJob(stream, 777));
    auto expected = Expected(stream);
    EXPECT_EQ(expected.size(), 2u * job.tileCount() * 2 * 2);
    EXPECT_EQ(rec_->bands, expected);
    M().pfnClosePort(port_);
  }
}

TEST_F(MonitorTest, TheDocumentStartsOnTheWriteThatCompletesTheHeader) {
  const Bytes stream = TwoPageStream();
  ASSERT_TRUE(OpenPort());
  ASSERT_TRUE(StartDoc());
  EXPECT_EQ(FakeLog().timeouts.ReadTotalTimeoutConstant, 5000u);
  EXPECT_EQ(FakeLog().timeouts.WriteTotalTimeoutConstant, 8000u);
  for (std::size_t at : {0, 50}) {
    DWORD written = 0;
    EXPECT_TRUE(M().pfnWritePort(port_, const_cast<std::uint8_t*>(stream.data() + at), 50, &written));
    EXPECT_EQ(written, 50u);
    EXPECT_EQ(rec_->documents, 0);
  }
  ASSERT_TRUE(WriteAll(Bytes(stream.begin() + 100, stream.end()), stream.size()));
  EXPECT_EQ(rec_->documents, 1);
  EXPECT_EQ(rec_->context.ioMode, 256);
  EXPECT_EQ(rec_->context.writeHandle.value, testing::kFakePortHandle);
  EXPECT_EQ(rec_->context.readHandle.value, testing::kFakePortHandle);
  EXPECT_TRUE(M().pfnEndDocPort(port_));
  EXPECT_EQ(rec_->bands, Expected(stream));
  DWORD read = 5;
  std::uint8_t b[4];
  EXPECT_FALSE(M().pfnReadPort(port_, b, 4, &read));
  EXPECT_EQ(read, 0u);
}

TEST_F(MonitorTest, TheCopyMarkerCountsOnlyAtTheStartOfAJob) {
  ASSERT_TRUE(OpenPort());
  ASSERT_TRUE(StartDoc());
  std::uint8_t marker[4] = {0xDD, 0xCC, 0xBB, 0xAA};
  for (int i = 0; i < 2; ++i) {
    DWORD written = 9;
    const std::uint64_t before = platform::ClockNow();
    EXPECT_TRUE(M().pfnWritePort(port_, marker, 4, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_GE(platform::ClockNow() - before, 1000u);  // a second per offer
  }
  EXPECT_TRUE(M().pfnEndDocPort(port_));
  // Inside a job the same bytes are data: a record of them, written so
  // that a write starts with them.
  journal::JobSettings s = journal::testing::SampleSettings();
  Bytes data = {0xDD, 0xCC, 0xBB, 0xAA, 1, 2};
  const Bytes stream = journal::testing::StreamOf(s, {{{"marker", kOpaqueRecord, data}}});
  auto at = std::search(stream.begin() + 114, stream.end(), data.begin(), data.begin() + 4) - stream.begin();
  ASSERT_TRUE(StartDoc(8));
  ASSERT_TRUE(WriteAll(Bytes(stream.begin(), stream.begin() + at), stream.size()));
  ASSERT_TRUE(WriteAll(Bytes(stream.begin() + at, stream.end()), stream.size()));
  EXPECT_TRUE(M().pfnEndDocPort(port_));
  EXPECT_EQ(rec_->bands, Expected(stream));
}

TEST_F(MonitorTest, ABadStreamFailsItsJobOnlyAndTheNextJobPrints) {
  const Bytes good = TwoPageStream();
  auto settingsWith = [&](auto change) {
    Bytes b = good;
    journal::JobSettings s;
    std::memcpy(&s, b.data(), sizeof s);
    change(s);
    std::memcpy(b.data(), &s, sizeof s);
    return b;
  };
  struct Bad {
    const char* name;
    Bytes stream;
    const char* says;
  };
  Bytes lying = good;
  lying[114 + 2 + 8] ^= 0x40;  // the first band's records length
  Bytes wide = settingsWith([](journal::JobSettings& s) { s.bandWidth = 20000, s.pageWidth = 20000; });
  // The first band, made 20000 columns wide.
  wide[114 + 2 + 4] = 20000 & 0xFF, wide[114 + 2 + 5] = 20000 >> 8;
  const Bad cases[] = {
      {"a resolution of 450 dpi", settingsWith([](journal::JobSettings& s) { s.resolution = 450; }), "resolution"},
      {"a page band count beyond the page", [&] {
         Bytes b = good;
         b[114] = 0xFF, b[115] = 0xFF;
         return b;
       }(), "bands"},
      {"a records length that does not match its records", lying, "record"},
      {"a band wider than a band may be", wide, "pixels"},
      {"bytes after the last page", [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }(), "follow"},
  };
  ASSERT_TRUE(OpenPort());
  DWORD id = 10;
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ClearTranscript();
    *rec_ = {};
    ASSERT_TRUE(StartDoc(++id));
    EXPECT_FALSE(WriteAll(c.stream, 64));
    // The failure is sticky: nothing more of the job is taken.
    DWORD written = 1;
    EXPECT_FALSE(M().pfnWritePort(port_, const_cast<std::uint8_t*>(good.data()), 10, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(M().pfnEndDocPort(port_));
    auto notes = Notes();
    ASSERT_EQ(notes.size(), 1u);
    std::string text(notes[0].text.begin(), notes[0].text.end());
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_FALSE(rec_->complete);
    // The port is free for the next job, which prints.
    *rec_ = {};
    EXPECT_TRUE(PrintJob(good, 4096, ++id));
    EXPECT_EQ(rec_->bands, Expected(good));
  }
}

TEST_F(MonitorTest, AFailedBandFailsTheJob) {
  const Bytes stream = TwoPageStream(2);
  ASSERT_TRUE(OpenPort());
  rec_->failOutputAt = 1;
  EXPECT_FALSE(PrintJob(stream, 100000));
  EXPECT_EQ(rec_->bands.size(), 1u);
  EXPECT_EQ(Notes().size(), 1u);
  *rec_ = {};
  EXPECT_TRUE(PrintJob(stream, 100000, 8));
  EXPECT_EQ(rec_->bands, Expected(stream));
}

// What the output after the replay saw of each band: sampled pixels and
// tags of its canvas, its ink bounds, and a digest of all its pixels.
struct SeenBand {
  unsigned page, copy, index;
  std::uint32_t topLeft, drawn, scaled;
  std::uint8_t drawnTag;
  InkBounds ink;
  std::uint64_t digest;
};

class CanvasRecorder final : public BandOutput {
 public:
  explicit CanvasRecorder(std::shared_ptr<std::vector<SeenBand>> seen) : seen_(std::move(seen)) {}
  bool OutputBand(const BandRef& b, const CBandCanvas& c) override {
    std::uint64_t digest = 14695981039346656037ull;
    for (int r = 0; r < c.height(); ++r) {
      for (int x = 0; x < c.width(); ++x) {
        digest = (digest ^ c.Pixel(x, r) ^ std::uint64_t{c.Tag(x, r)} << 32) * 1099511628211ull;
      }
    }
    std::lock_guard lock(g_outputLock);
    seen_->push_back({b.page, b.copy, b.index, c.Pixel(0, 0), c.Pixel(3, 2), c.Pixel(12, 6), c.Tag(3, 2), c.ink(),
                      digest});
    return true;
  }

 private:
  std::shared_ptr<std::vector<SeenBand>> seen_;
};

// The job's own sink: every band of every copy is replayed into its canvas
// (the scaled records through the image library of the printer driver
// folder) before its output sees it; a malformed record is left out once
// and reported with the job.
TEST_F(MonitorTest, TheBuiltInSinkReplaysEachBandBeforeItsOutput) {
  char driver[MAX_PATH] = {};
  DWORD needed = 0;
  ASSERT_TRUE(
      GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driver), sizeof driver, &needed));
  machine_.Install(mfp::testing::BinDir() / kImageLibraryFile, std::string(driver) + "\\2\\" + kImageLibraryFile);
  auto seen = std::make_shared<std::vector<SeenBand>>();
  SetBandSinkFactory([seen] { return std::make_unique<ReplaySink>(std::make_unique<CanvasRecorder>(seen)); });

  constexpr std::uint32_t kRed = 0x0000FF;
  journal::PayloadWriter dib;
  dib.Put(journal::DibImageHeader{journal::LeU16(2), journal::LeU16(1), journal::LeU16(3), journal::LeU16(2)});
  for (int r = 0; r < 2; ++r) dib.PutBytes(Bytes{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0});
  // One red source pixel (and its neighbour row) scaled to 4 x 3 at (10, 5).
  journal::StretchDibHeader stretch{};
  stretch.x = 10, stretch.y = 5, stretch.width = 4, stretch.height = 3, stretch.sourceWidth = 1,
  stretch.sourceHeight = 1, stretch.rop3 = SRCCOPY, stretch.rowsLength = 8;
  journal::PayloadWriter scaled;
  scaled.Put(stretch).PutBytes(Bytes{0, 0, 0xFF, 0, 0, 0, 0xFF, 0});
  const Bytes image = dib.Take();
  Bytes truncated = image;
  truncated.resize(truncated.size() - 1);

  journal::JobSettings s = journal::testing::SampleSettings();
  s.pageWidth = 40, s.bandWidth = 40, s.pageHeight = 1000, s.copies = 2;
  std::vector<journal::testing::SamplePayload> records{{"dib", journal::kDibImageRecord, image},
                                                       {"scaled", journal::kStretchDibRecord, scaled.Take()}};
  const auto bands = Expected(journal::testing::StreamOf(s, {records}));
  records.push_back({"short dib", journal::kDibImageRecord, truncated});
  const Bytes stream = journal::testing::StreamOf(s, {records});
  ASSERT_EQ(bands.size(), 2u);  // the band of the records, twice
  ASSERT_TRUE(OpenPort());
  platform::ClearTranscript();
  EXPECT_TRUE(PrintJob(stream, 777));
  ASSERT_EQ(seen->size(), bands.size());
  for (std::size_t i = 0; i < seen->size(); ++i) {
    const SeenBand& b = (*seen)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.copy, bands[i].copy);
    EXPECT_EQ(b.index, bands[i].index);
    EXPECT_EQ(b.topLeft, 0xFFFFFFu);
    EXPECT_EQ(b.drawn, kRed);
    EXPECT_EQ(b.scaled, kRed);
    EXPECT_EQ(b.drawnTag, kImageTag);
    EXPECT_EQ(b.ink.left, 2);
    EXPECT_EQ(b.ink.top, 1);
    EXPECT_EQ(b.ink.right, 14);
    EXPECT_EQ(b.ink.bottom, 8);
    EXPECT_EQ(b.digest, seen->front().digest);  // each copy drawn alike
  }
  auto notes = Notes();
  ASSERT_EQ(notes.size(), 1u);
  std::string text(notes[0].text.begin(), notes[0].text.end());
  EXPECT_NE(text.find("1 malformed record left out"), std::string::npos) << text;
}

TEST_F(MonitorTest, PortsAndTablesItRefuses) {
  EXPECT_EQ(InitializePrintMonitor(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::u16string empty;
  EXPECT_EQ(InitializePrintMonitor(empty.data()), nullptr);

  platform::ClearTranscript();
  EXPECT_FALSE(OpenPort(u"LPT1:"));
  auto boxes = platform::Transcript();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_EQ(boxes[0].text, u"Not support print out to this port: LPT1:\n\nPlease choose port: USB00x");
  EXPECT_TRUE(boxes[0].flags & MB_SYSTEMMODAL);

  EXPECT_TRUE(OpenPort(u"usb001"));
  EXPECT_TRUE(M().pfnClosePort(port_));
  below_.pfnEndDocPort = nullptr;
  EXPECT_FALSE(OpenPort());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINT_MONITOR));
}

TEST_F(MonitorTest, ClosingThePortWithAJobOpenReleasesTheDevice) {
  ASSERT_TRUE(OpenPort());
  ASSERT_TRUE(StartDoc());
  // The busy marker is held: a second start in the port fails.
  EXPECT_FALSE(StartDoc(8));
  EXPECT_TRUE(M().pfnClosePort(port_));
  ASSERT_TRUE(OpenPort());
  EXPECT_TRUE(PrintJob(TwoPageStream(), 4096, 9));
  EXPECT_EQ(rec_->bands, Expected(TwoPageStream()));
}


// ---- The status window ----

// What a status window received: the names, then the commands.
struct StatusMessage {
  std::uint32_t kind;  // WM_COPYDATA's data kind, or 100 + the command code
  std::u16string text;
  std::uint64_t value;
  bool operator==(const StatusMessage&) const = default;
};
std::vector<StatusMessage> g_windowGot;

class StatusWindowTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    g_windowGot.clear();
    Link() = LinkState{};
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterW(printer_.c_str(), &queue_, &defaults));
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
    ClosePrinter(queue_);
    Link() = LinkState{};
    MonitorTest::TearDown();
  }
  // A window titled as the status window, in this process.
  void OpenWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
        g_windowGot.push_back({static_cast<std::uint32_t>(data->dwData),
                               std::u16string(static_cast<const char16_t*>(data->lpData), data->cbData / 2), 0});
        return TRUE;
      }
      if (m == kPrintStatusMessage) {
        g_windowGot.push_back({100 + static_cast<std::uint32_t>(w), u"", static_cast<std::uint64_t>(l)});
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    };
    wc.lpszClassName = u"StatusWindowStandIn";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"StatusWindowStandIn", u"Print Status", 0, 0, 0, 10, 10, HWND{}, HMENU{},
                              HINSTANCE{}, nullptr);
    ASSERT_TRUE(window_);
  }
  // A job of the queue whose document has the name, for the monitor to read.
  DWORD SpoolDocument(std::u16string name) {
    std::u16string raw = u"RAW";
    DOC_INFO_1W info{name.data(), nullptr, raw.data()};
    DWORD id = StartDocPrinterW(queue_, 1, reinterpret_cast<LPBYTE>(&info));
    EndDocPrinter(queue_);
    return id;
  }
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  HANDLE queue_{};
  HWND window_{};
};

// An existing window shows the job from its start: the three names (no
// document name) and no pages yet, then every command of the job in the
// order the job made them, and the job's end.
TEST_F(StatusWindowTest, AnExistingWindowGetsTheNamesAndThenTheJobsCommands) {
  OpenWindow();
  const DWORD id = SpoolDocument(u"Report");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(OpenPort());
  EXPECT_TRUE(PrintJob(TwoPageStream(2), 1000, id));
  Pump();
  ASSERT_GT(g_windowGot.size(), 7u);
  const std::vector<StatusMessage> start(g_windowGot.begin(), g_windowGot.begin() + 7);
  EXPECT_EQ(start[0], (StatusMessage{1, u"MFP K770", 0}));
  EXPECT_EQ(start[1], (StatusMessage{2, u"USB001", 0}));
  EXPECT_EQ(start[2], (StatusMessage{3, u"", 0}));
  EXPECT_EQ(start[3].kind, 101u);
  EXPECT_NE(start[3].value, 0u);  // the queue's handle
  EXPECT_EQ(start[4], (StatusMessage{102, u"", id}));
  EXPECT_EQ(start[5], (StatusMessage{103, u"", 0}));
  EXPECT_EQ(start[6], (StatusMessage{104, u"", 0}));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> commands;
  for (std::size_t i = 7; i < g_windowGot.size(); ++i)
    commands.emplace_back(g_windowGot[i].kind - 100, static_cast<std::uint32_t>(g_windowGot[i].value));
  auto want = rec_->status;
  want.emplace_back(kStatusJobEnd, 0);
  EXPECT_EQ(commands, want);
  // Each page begins with NewPage, the band height, the band count, the page
  // height, the copies and the first copy.
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[0].first, kStatusNewPage);
  EXPECT_EQ(commands[5], std::make_pair(std::uint32_t{kStatusNewCopy}, 1u));
  M().pfnClosePort(port_);
}

// A copier's document never gets a window and holds the device (the copier
// took its lock), whether or not a status window is open.
TEST_F(StatusWindowTest, ACopierDocumentHasNoWindowAndHoldsTheDevice) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) OpenWindow();
    g_windowGot.clear();
    Link().deviceHeld = 0;
    const DWORD id = SpoolDocument(u"hdcopierdoc 12");
    ASSERT_TRUE(OpenPort());
    EXPECT_TRUE(PrintJob(TwoPageStream(), 1000, id));
    Pump();
    // Held for the copier's document only: the next job asks for the device.
    EXPECT_EQ(rec_->deviceHeld, 1);
    EXPECT_EQ(Link().deviceHeld, 0);
    EXPECT_TRUE(g_windowGot.empty());
    EXPECT_EQ(rec_->bands, Expected(TwoPageStream()));
    M().pfnClosePort(port_);
    *rec_ = {};
  }
}

// Without a window the model folder's status program is started for the
// job, shows it while it prints and is ended with it.
TEST_F(StatusWindowTest, TheStatusProgramIsStartedForTheJobAndEndedWithIt) {
  machine_.Install(mfp::testing::BinDir() / "Stelvo.exe", std::string(kSystem) + "K770\\Stelvo.exe");
  const DWORD id = SpoolDocument(u"Report");
  ASSERT_TRUE(OpenPort());
  EXPECT_TRUE(PrintJob(TwoPageStream(), 1000, id));
  ASSERT_TRUE(rec_->statusWindow);
  DWORD owner = 0;
  GetWindowThreadProcessId(rec_->statusWindow, &owner);
  EXPECT_NE(owner, GetCurrentProcessId());
  EXPECT_FALSE(IsWindow(rec_->statusWindow));  // its program has ended
  M().pfnClosePort(port_);
}

// Each job gets a window of its own program, the job right after another
// too: the window of the program ended with the job before is not taken
// for it.
TEST_F(StatusWindowTest, EachJobShowsInTheProgramStartedForIt) {
  machine_.Install(mfp::testing::BinDir() / "Stelvo.exe", std::string(kSystem) + "K770\\Stelvo.exe");
  ASSERT_TRUE(OpenPort());
  std::vector<HWND> windows;
  for (int job = 0; job < 3; ++job) {
    const DWORD id = SpoolDocument(u"Report");
    EXPECT_TRUE(PrintJob(TwoPageStream(), 1000, id));
    ASSERT_TRUE(rec_->statusWindow) << job;
    windows.push_back(rec_->statusWindow);
    EXPECT_FALSE(IsWindow(rec_->statusWindow));  // ended with its job
    for (const auto& note : Notes()) EXPECT_EQ(note.text.find(u"did not answer"), std::u16string::npos) << job;
    *rec_ = {};
  }
  EXPECT_NE(windows[0], windows[1]);
  EXPECT_NE(windows[1], windows[2]);
  M().pfnClosePort(port_);
}

// A window that takes the job's names and then hangs costs the job one
// time-out: the job prints without it instead of waiting for each of its
// commands.
TEST_F(StatusWindowTest, AWindowThatStopsAnsweringCostsOneTimeOutAndTheJobPrintsWithoutIt) {
  mfp::testing::ChildProcess child(mfp::testing::InstallTestChild() + " window \"Print Status\" " +
                                   std::to_string(kPrintStatusMessage));
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ReadLine().rfind("ready ", 0), 0u);
  ASSERT_EQ(WaitForInputIdle(child.process(), 10000), 0u);
  // The clock moves on once the window hangs.
  std::thread clock([&] {
    EXPECT_EQ(child.ReadLine(), "hung");
    platform::AdvanceClock(kStatusSendTimeout);
  });
  const DWORD id = SpoolDocument(u"Report");
  ASSERT_TRUE(OpenPort());
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(PrintJob(TwoPageStream(), 1000, id));
  const ULONGLONG took = GetTickCount64() - start;
  clock.join();
  EXPECT_GE(took, kStatusSendTimeout);
  EXPECT_LT(took, 2 * kStatusSendTimeout);
  EXPECT_EQ(rec_->bands, Expected(TwoPageStream()));
  const auto notes = Notes();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const platform::BoxRecord& n) {
    return n.text == u"the status window did not answer; the job prints without it";
  }));
  child.WriteLine("release");
  M().pfnClosePort(port_);
}
}  // namespace
}  // namespace mfp::monitor
