// The whole print monitor on one job of one A4 page at 600 dpi in four
// inks: the band spool job as the spooler hands it over, through the job
// engine (reception, the band slots and their worker threads), the band
// replay, the colour library (conversion and halftoning) and the command
// processor (swaths, emission, compression), into the command stream of
// the monitor's printer file ("Write2Prn", on a memory file system): no
// device in the road, so what is timed is the monitor's own work.
//
// Pages: "photo", a landscape drawn as one full-band image (type 80) in
// every band; "text", 2,000 glyphs (type 84) in every band. Cases run on
// one core and on two (the process's affinity: the replay of the next band
// and the output of the last one on a core each), with and without a
// status window taking a notification per row. Besides, the cost of one
// "Progress" printer data write and of one notification, which the band
// worker makes per row (the write at most every 50 ms).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/monitor/band_records.h"
#include "journal/band_spool.h"
#include "monitor/device_link.h"
#include "monitor/device_protocol.h"
#include "monitor/print_job.h"
#include "monitor/vemomon.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/user/user.h"
#include "tools/datagen/datagen.h"
#include "tools/mfp/raster.h"

namespace {

using namespace bench::monitor;
namespace mon = mfp::monitor;

constexpr char16_t kPrinter[] = u"MFP K770";
constexpr const char* kSystem = "C:\\WINNT\\system32\\";
constexpr const char* kModelFolder = "C:\\WINNT\\system32\\K770\\";
constexpr const char* kPrinterFile = "C:\\WINNT\\system32\\VemoMon\\Output.prn";

bool CopyInto(const char* built, const std::string& windowsPath) {
  const auto target = mfp::platform::HostPath(windowsPath);
  if (!target) return false;
  std::error_code error;
  std::filesystem::create_directories(target->parent_path(), error);
  return std::filesystem::copy_file(built, *target, std::filesystem::copy_options::overwrite_existing, error);
}

bool WriteInto(const std::string& windowsPath, const std::vector<std::uint8_t>& bytes) {
  const auto target = mfp::platform::HostPath(windowsPath);
  if (!target) return false;
  std::error_code error;
  std::filesystem::create_directories(target->parent_path(), error);
  FILE* f = std::fopen(target->c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A machine root of its own on a memory file system, with the printer's
// queue, the libraries the monitor loads and the model's data files; the
// printer file switch is on. Removed at the end.
class Machine {
 public:
  Machine() {
    char pattern[] = "/dev/shm/mfp-monitor-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    std::string error;
    if (!mfp::platform::CreateMachineRoot(dir_ / "root",
                                          mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows2000), &error))
      return;
    mfp::platform::SetMachineRoot(dir_ / "root");
    if (!mfp::platform::AddPrinterQueue("MFP K770", "USB001", "Ridur")) return;
    bool ok = CopyInto(MFP_VANTIL_PATH, std::string(kSystem) + "vantil.dll") &&
              WriteInto(std::string(kSystem) + "khmbllcu.ifl", {}) &&
              CopyInto(MFP_HUETONE_PATH, std::string(kModelFolder) + "Huetone.dll") &&
              CopyInto(MFP_VEMODPP_PATH, std::string(kModelFolder) + "VemoDpp.DLL") &&
              CopyInto(MFP_PRAVIK_PATH, std::string(kModelFolder) + "Pravik.dll");
    for (const auto& file : mfp::datagen::DefaultDataFiles())
      if (file.folder == "model") ok = ok && WriteInto(std::string(kModelFolder) + file.name, file.bytes);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    ok = ok && OpenPrinterW(kPrinter, &printer_, &defaults);
    if (ok) mon::WritePrinterDword(printer_, u"Write2Prn", 1);
    ok_ = ok && mon::LoadDeviceLock();
  }
  ~Machine() {
    if (ok_) mon::FreeDeviceLock();
    if (printer_) ClosePrinter(printer_);
    // Kept for a profiler that reads the loaded libraries' symbols afterwards.
    if (!dir_.empty() && !std::getenv("MONITOR_BENCH_KEEP_ROOT")) std::filesystem::remove_all(dir_);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool ok() const { return ok_; }
  HANDLE printer() const { return printer_; }

 private:
  std::filesystem::path dir_;
  HANDLE printer_{};
  bool ok_ = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

jr::JobSettings A4Settings() {
  jr::JobSettings s{};
  s.bandWidth = s.pageWidth = kWidth;
  s.pageHeight = kPageLines;
  s.bandHeight = jr::BandHeightFor(600);
  s.planeCount = 4;
  std::memcpy(s.printerName.data(), "MFP K770", 8);
  std::memcpy(s.printerName.data() + 32, "USB001", 6);
  s.resolution = 600;
  s.sheetFeeder = 1;
  s.orientation = 1;
  s.paperSize = 9;
  s.copies = 1;
  s.pagesPerSheet = 1;
  s.posterTiles = 1;
  s.leftMargin = s.topMargin = s.rightMargin = s.bottomMargin = 5;
  return s;
}

// A one-page job whose bands hold what `fill` gives them.
template <typename Fill>
Bytes JobOf(Fill fill) {
  const jr::JobSettings settings = A4Settings();
  jr::MemorySink sink;
  jr::JobHeader header;
  header.settings = settings;
  header.pageCount = 1;
  jr::WriteJobHeader(sink, header);
  jr::PageNode page(settings.bandHeight);
  page.SplitIntoBands(settings.pageWidth, settings.pageHeight);
  for (jr::BandNode& band : page.bands())
    for (Record& r : fill(band)) band.AddRecord(r.type, std::move(r.data));
  page.Write(sink);
  return sink.Take();
}

// The landscape of mfp raster's photo page, one full-band DIB (bottom-up
// rows of BGR) in each band.
Bytes PhotoJob() {
  const mfp::road::RgbImage photo = mfp::road::DrawPhoto(kWidth, kPageLines);
  return JobOf([&](const jr::BandNode& band) {
    const int top = band.top(), lines = band.height();
    const int stride = Stride(kWidth);
    jr::PayloadWriter p;
    p.Put(jr::DibImageHeader{jr::LeU16(0), jr::LeU16(top), jr::LeU16(kWidth), jr::LeU16(lines)});
    Bytes rows(std::size_t(stride) * lines, 0);
    for (int r = 0; r < lines; ++r) {
      const std::uint8_t* from = photo.Row(top + lines - 1 - r);
      std::uint8_t* to = rows.data() + std::size_t(r) * stride;
      for (int x = 0; x < kWidth; ++x) to[3 * x] = from[3 * x + 2], to[3 * x + 1] = from[3 * x + 1], to[3 * x + 2] = from[3 * x];
    }
    p.PutBytes(rows);
    std::vector<Record> records;
    records.push_back({jr::kDibImageRecord, p.Take()});
    return records;
  });
}

Bytes TextJob() {
  return JobOf([](const jr::BandNode& band) { return TextLines(band.top()); });
}

const Bytes& Job(bool photo) {
  static std::optional<Bytes> kept[2];
  if (!kept[photo]) kept[photo] = photo ? PhotoJob() : TextJob();
  return *kept[photo];
}

// The process runs on its first `cores` processors while alive; threads
// started meanwhile (the band workers) inherit it.
class Cores {
 public:
  explicit Cores(int cores) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < cores; ++cpu)
      if (CPU_ISSET(cpu, &before_)) CPU_SET(cpu, &some), ++n;
    sched_setaffinity(0, sizeof some, &some);
  }
  ~Cores() { sched_setaffinity(0, sizeof before_, &before_); }
  Cores(const Cores&) = delete;
  Cores& operator=(const Cores&) = delete;

 private:
  cpu_set_t before_;
};

LRESULT CALLBACK CountSteps(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

// A window of this thread that takes the job's notifications (they are
// posted; the bench's thread takes them off its queue after each job).
HWND StatusWindow() {
  static HWND window = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CountSteps;
    wc.lpszClassName = u"MonitorBenchStatus";
    RegisterClassW(&wc);
    return CreateWindowExW(0, u"MonitorBenchStatus", u"", 0, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
  }();
  return window;
}

void DrainMessages() {
  MSG message;
  while (PeekMessageW(&message, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Processor time of all the process's threads so far.
double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void WholeMonitor(benchmark::State& state) {
  const bool photo = state.range(0) == 1;
  const int cores = static_cast<int>(state.range(1));
  const bool status = state.range(2) == 1;
  Machine& machine = TheMachine();
  if (!machine.ok()) return state.SkipWithError("no machine root");
  const Bytes& job = Job(photo);
  const HWND window = status ? StatusWindow() : HWND{};
  std::uintmax_t streamBytes = 0;
  Cores affinity(cores);
  const double processStart = ProcessSeconds();
  for (auto _ : state) {
    mon::JobPort port{u"USB001", machine.printer(), 1, HANDLE{}, nullptr, kPrinter};
    mon::PrintJob print(std::move(port), mon::MakeBandSink());
    print.SetStatusWindow(window);
    if (!print.Open()) return state.SkipWithError("the job did not open");
    constexpr std::size_t kWrite = 1 << 20;  // the spooler's writes
    bool ok = true;
    for (std::size_t at = 0; at < job.size() && ok; at += kWrite)
      ok = print.Write({job.data() + at, std::min(kWrite, job.size() - at)});
    print.Close();
    if (!ok || print.failed()) return state.SkipWithError(("the job failed: " + print.failure()).c_str());
    state.PauseTiming();
    DrainMessages();
    std::error_code error;
    streamBytes += std::filesystem::file_size(*mfp::platform::HostPath(kPrinterFile), error);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  // All threads' processor time: the spooler's thread (the CPU column) and
  // the band workers.
  state.counters["all CPU s"] = (ProcessSeconds() - processStart) / n;
  state.counters["pages/min"] = benchmark::Counter(60 * n, benchmark::Counter::kIsRate);
  state.counters["stream MB"] = static_cast<double>(streamBytes) / 1e6 / n;
}
BENCHMARK(WholeMonitor)
    ->ArgNames({"photo", "cores", "status"})
    ->Args({1, 1, 0})
    ->Args({1, 2, 0})
    ->Args({1, 2, 1})
    ->Args({0, 1, 0})
    ->Args({0, 2, 0})
    ->Args({0, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// The seconds that one call a row of an A4 page at 600 dpi would add to the
// page (wall time, pauses included).
void PerPage(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["s a page"] = seconds / static_cast<double>(state.iterations()) * kPageLines;
}

// What the band worker does per row besides the row's work: the printer
// data write (made at most every 50 ms) and the posted notification.
void ProgressWrite(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ok()) return state.SkipWithError("no machine root");
  std::uint32_t row = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) mon::WritePrinterDword(machine.printer(), u"Progress", row++);
  PerPage(state, start);
}
BENCHMARK(ProgressWrite);

void StatusNotification(benchmark::State& state) {
  const HWND window = StatusWindow();
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SendNotifyMessageW(window, mon::kPrintStatusMessage, mon::kStatusProgressStep, 0);
    if (++sent == kPageLines) {
      state.PauseTiming();
      DrainMessages();
      sent = 0;
      state.ResumeTiming();
    }
  }
  PerPage(state, start);
  DrainMessages();
}
BENCHMARK(StatusNotification);

}  // namespace

BENCHMARK_MAIN();
