// The simulated printer taking one job of 2,000 text-like A4 pages (one
// ink, 300 dpi, lines of dots down the page), written in 64 KiB transfers
// as the USB face hands them over, its page store on disk: pages a second
// of processor time over the job's first and last 200 pages, the growth of
// the heap between them, and the room its pages take at the end, in memory
// and in the page store. A second run prints 50 jobs of 20 pages on one
// device whose store has the room of 16 MiB: the oldest jobs' pages go,
// and the speed stays the same.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "device/printer_model.h"
#include "device/usb_face.h"
#include "printcmd/page_engine.h"

namespace mfp::vemodpp {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kA4Width = 2480;  // 300-dpi columns
constexpr std::int32_t kA4Rows = 3507;    // 300-dpi rows
constexpr std::size_t kTransfer = 64 * 1024;

// A job's stream cut where its pages begin and end: the job's start, one
// page (every page of the job is the same), the job's end.
struct JobStream {
  std::vector<std::uint8_t> start, page, end;
};

JobStream TextJob() {
  FCJobContext c{};
  c.rowWidth = kA4Width;
  c.planeCount = 1;
  c.planeVariant = 1;
  c.resolutionCode = 0;
  c.compression = 1;
  c.alignA = c.alignC = c.alignD = 15;
  c.alignB = 8;
  c.keepMono = 1;
  c.topMargin = 60;
  std::vector<std::uint8_t> out;
  std::vector<std::size_t> cuts;
  FCStartDoc(&c);
  FCSetOutputSink(c, [&](std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  });
  const auto rowBytes = static_cast<std::size_t>(kA4Width / 8);
  // Text: 50 lines of 30 rows a page, each row's dots a fifth of the line.
  std::mt19937 random(5);
  std::vector<std::uint8_t> ink(rowBytes), blank(rowBytes, 0);
  for (auto& b : ink) b = static_cast<std::uint8_t>(random() % 5 == 0 ? random() : 0);
  for (int page = 0; page < 2; ++page) {
    cuts.push_back(out.size());
    FCStartPage(&c);
    for (std::int32_t r = 0; r < kA4Rows; ++r) {
      const bool inked = r > 150 && r < kA4Rows - 150 && r % 64 < 30;
      FCOutputStrip(&c, inked ? ink.data() : blank.data(), r, 0, static_cast<INT>(rowBytes));
    }
    FCEndPage(&c);
  }
  cuts.push_back(out.size());
  FCEndDoc(&c);
  // The first page's bytes are the job's start and a page like the second.
  const std::size_t pageBytes = cuts[2] - cuts[1];
  JobStream job;
  job.start.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cuts[1] - pageBytes));
  job.page.assign(out.begin() + static_cast<std::ptrdiff_t>(cuts[1]),
                  out.begin() + static_cast<std::ptrdiff_t>(cuts[2]));
  job.end.assign(out.begin() + static_cast<std::ptrdiff_t>(cuts[2]), out.end());
  return job;
}

void Send(device::PrinterModel& model, device::UsbFace& face, std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kTransfer)
    model.Accept(bytes.subspan(at, std::min(kTransfer, bytes.size() - at)), face);
}

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

constexpr std::size_t kSpan = 200;  // the pages whose pace is measured, at the start and at the end

double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Bytes of the heap in use.
double HeapMb() { return static_cast<double>(::mallinfo2().uordblks) / 1e6; }

double FolderMb(const fs::path& dir) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) bytes += e.file_size(ec);
  return static_cast<double>(bytes) / 1e6;
}

// range(0) jobs of range(1) pages each; range(2): the page store's room in
// MiB (0: the device's own).
void LongJob(benchmark::State& state) {
  const auto jobs = static_cast<int>(state.range(0));
  const auto pages = static_cast<int>(state.range(1));
  const JobStream job = TextJob();
  const fs::path store = fs::temp_directory_path() / ("printer-model-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    device::PrinterModel::Options options;
    options.jobPlanes = 1;
    options.sheet = device::SheetOfTenthsMm(2100, 2970);
    options.pageStore = store;
    if (state.range(2)) options.pageStoreBytes = static_cast<std::uint64_t>(state.range(2)) << 20;
    auto model = std::make_shared<device::PrinterModel>(options);
    auto face = device::PrinterModel::MakeFace(model);
    const double residentBefore = ResidentMb();
    // The processor time of each page (this thread does all the device's
    // work: a busy machine slows its wall clock, not this), and the heap
    // once the first pages printed.
    std::vector<double> seconds;
    double heapAfterFirst = 0;
    for (int j = 0; j < jobs; ++j) {
      Send(*model, *face, job.start);
      for (int p = 0; p < pages; ++p) {
        const double before = ThreadSeconds();
        Send(*model, *face, job.page);
        seconds.push_back(ThreadSeconds() - before);
        if (seconds.size() == kSpan) heapAfterFirst = HeapMb();
      }
      Send(*model, *face, job.end);
    }
    if (model->JobCount() != static_cast<std::size_t>(jobs) ||
        model->JobPages(static_cast<std::size_t>(jobs - 1)) != static_cast<std::size_t>(pages)) {
      state.SkipWithError("the device printed other jobs than those sent");
    }
    const double first = std::accumulate(seconds.begin(), seconds.begin() + kSpan, 0.0);
    const double last = std::accumulate(seconds.end() - kSpan, seconds.end(), 0.0);
    state.counters["first 200 pages/s"] = kSpan / first;
    state.counters["last 200 pages/s"] = kSpan / last;
    state.counters["resident growth MB"] = ResidentMb() - residentBefore;
    state.counters["heap growth after page 200 MB"] = HeapMb() - heapAfterFirst;
    state.counters["pages in memory MB"] = static_cast<double>(model->PageBytesInMemory()) / 1e6;
    state.counters["page store MB"] = FolderMb(store);
    state.counters["stream MB/page"] = static_cast<double>(job.page.size()) / 1e6;
    face.reset();
    model.reset();
    fs::remove_all(store);
  }
}
BENCHMARK(LongJob)
    ->ArgNames({"jobs", "pages", "room MiB"})
    ->Args({1, 2000, 0})
    ->Args({50, 20, 16})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace mfp::vemodpp
BENCHMARK_MAIN();
