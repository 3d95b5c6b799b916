// The USB transport: MB/s of 1 MiB (four stages) and 256 KiB writes, and
// the round trip of a 256-byte write and its 256-byte reply with a stream
// of writes in flight, in one process (the kernel host in the caller's
// process) and across processes (the machine's kernel host process), beside
// a socketpair doing the same in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/usb_face.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/service/channel.h"
#include "platform/testing/machine_fixture.h"
#include "platform/wdm/host.h"
#include "platform/wdm/remote.h"
#include "usbdriver/inf.h"

namespace {

constexpr char kDriver[] = "C:\\WINNT\\system32\\drivers\\2kscan.sy_";
constexpr char kAlias[] = "\\\\?\\USB#VID_2B8C&PID_0770#MFP0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// One machine for the whole run: the driver and its INF installed.
mfp::testing::MachineRoot& Machine() {
  static auto* m = [] {
    auto* root = new mfp::testing::MachineRoot;
    root->Install(mfp::testing::BinDir() / "2kscan.sy_", kDriver);
    std::filesystem::create_directories(root->Host("C:\\WINNT\\Inf"));
    const ospry::HardwareId ids[] = {{mfp::device::kDefaultUsbModel.vendorId, mfp::device::kDefaultUsbModel.productId}};
    root->WriteFile("C:\\WINNT\\Inf\\k7702k.inf", ospry::GenerateInf(ospry::InfNamesFor(false), ids));
    return root;
  }();
  return *m;
}

// Where the device lives for a benchmark: in this process, or in the
// machine's kernel host process (plugged there with an echoing device).
bool UseLocal() {
  Machine();
  std::string error;
  mfp::platform::StopService("kernel", &error);
  if (mfp::wdm::KernelHost::Current()) return true;
  auto& host = mfp::wdm::KernelHost::StartInProcess();
  auto face = std::make_shared<mfp::device::UsbFace>(mfp::device::UsbFaceOptions{},
                                                     std::make_shared<mfp::device::EchoIntake>());
  mfp::wdm::PlugOptions plug;
  plug.driverPath = kDriver;
  int id = host.Plug(face, plug, &error);
  face->SetPort(host.Port(id));
  static std::shared_ptr<mfp::device::UsbFace> keep;
  keep = face;
  return id > 0;
}

bool UseRemote() {
  Machine();
  mfp::wdm::KernelHost::StopInProcess();
  std::string text;
  mfp::wdm::KernelHostControl("status", &text, true);
  if (text.find("started") != std::string::npos) return true;
  return mfp::wdm::KernelHostControl("plug K770 echo", &text, true) == 0;
}

struct Alias {
  HANDLE h = INVALID_HANDLE_VALUE;
  HANDLE event;
  Alias() {
    h = CreateFileA(kAlias, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED, HANDLE{});
    event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  ~Alias() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    CloseHandle(event);
  }
  // With `onEvent`, the caller waits on the OVERLAPPED's event and then
  // asks for the result without waiting, as the print monitor's device
  // link does; else GetOverlappedResult waits.
  bool Write(const void* data, DWORD n, bool onEvent = false) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD done = 0;
    if (!WriteFile(h, data, n, &done, &ov) && GetLastError() != ERROR_IO_PENDING) return false;
    return Result(&ov, &done, onEvent) && done == n;
  }
  DWORD Read(void* data, DWORD n, bool onEvent = false) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD done = 0;
    if (!ReadFile(h, data, n, &done, &ov) && GetLastError() != ERROR_IO_PENDING) return 0;
    return Result(&ov, &done, onEvent) ? done : 0;
  }
  bool Result(OVERLAPPED* ov, DWORD* done, bool onEvent) {
    if (onEvent) WaitForSingleObject(event, 10000);
    return GetOverlappedResult(h, ov, done, onEvent ? FALSE : TRUE) != FALSE;
  }
};

// Writes of `size` bytes; the echoing device's replies are read back so that
// nothing piles up (the read is the same size: one transfer per reply).
void Writes(benchmark::State& state, bool local) {
  if (!(local ? UseLocal() : UseRemote())) {
    state.SkipWithError("no device");
    return;
  }
  const DWORD size = static_cast<DWORD>(state.range(0));
  std::vector<std::uint8_t> data(size, 0x5A), back(size);
  Alias a;
  if (a.h == INVALID_HANDLE_VALUE) {
    state.SkipWithError("no alias link");
    return;
  }
  for (auto _ : state) {
    if (!a.Write(data.data(), size)) state.SkipWithError("write failed");
    state.PauseTiming();
    a.Read(back.data(), size);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void BM_UsbWriteInProcess(benchmark::State& state) { Writes(state, true); }
void BM_UsbWriteAcrossProcesses(benchmark::State& state) { Writes(state, false); }
BENCHMARK(BM_UsbWriteInProcess)->Arg(1 << 20)->Arg(256 << 10)->UseRealTime();
BENCHMARK(BM_UsbWriteAcrossProcesses)->Arg(1 << 20)->Arg(256 << 10)->UseRealTime();

// A 256-byte write and the read of its reply; with argument 1 while another
// handle streams 64 KiB writes to the device; with 2 alone, each request
// waited for on its event as the print monitor waits.
void RoundTrip(benchmark::State& state, bool local) {
  if (!(local ? UseLocal() : UseRemote())) {
    state.SkipWithError("no device");
    return;
  }
  Alias a;
  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    Alias b;
    std::vector<std::uint8_t> chunk(64 << 10, 1), back(64 << 10);
    while (!stop && state.range(0) == 1) {
      b.Write(chunk.data(), static_cast<DWORD>(chunk.size()));
      b.Read(back.data(), static_cast<DWORD>(back.size()));
    }
  });
  std::uint8_t out[256], in[256];
  std::memset(out, 0x33, sizeof out);
  const bool onEvent = state.range(0) == 2;
  for (auto _ : state) {
    a.Write(out, sizeof out, onEvent);
    DWORD n = a.Read(in, sizeof in, onEvent);
    benchmark::DoNotOptimize(n);
  }
  stop = true;
  streamer.join();
}

void BM_UsbRoundTripInProcess(benchmark::State& state) { RoundTrip(state, true); }
void BM_UsbRoundTripAcrossProcesses(benchmark::State& state) { RoundTrip(state, false); }
BENCHMARK(BM_UsbRoundTripInProcess)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_UsbRoundTripAcrossProcesses)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// The same over a socketpair to a thread that echoes.
void BM_SocketpairWrite(benchmark::State& state) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::thread sink([&] {
    std::vector<char> b(1 << 20);
    while (::read(sv[1], b.data(), b.size()) > 0) {
    }
  });
  std::vector<char> data(size, 1);
  for (auto _ : state) {
    std::size_t sent = 0;
    while (sent < size) sent += static_cast<std::size_t>(::write(sv[0], data.data() + sent, size - sent));
  }
  ::shutdown(sv[0], SHUT_WR);
  sink.join();
  ::close(sv[0]);
  ::close(sv[1]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SocketpairWrite)->Arg(1 << 20)->Arg(256 << 10)->UseRealTime();

void EchoUntilClosed(int fd) {
  char b[256];
  for (;;) {
    ssize_t n = ::read(fd, b, sizeof b);
    if (n <= 0) break;
    if (::write(fd, b, static_cast<std::size_t>(n)) != n) break;
  }
}

// Round trips of 256 bytes to an echo on a thread of this process, or in a
// child process: the floor of a round trip between two processes, whose
// task switches change the address space.
void SocketpairRoundTrips(benchmark::State& state, bool acrossProcesses) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::thread echo;
  pid_t child = -1;
  if (acrossProcesses) {
    child = ::fork();
    if (child == 0) {
      ::close(sv[0]);
      EchoUntilClosed(sv[1]);
      ::_exit(0);
    }
  } else {
    echo = std::thread([&] { EchoUntilClosed(sv[1]); });
  }
  char out[256], in[256];
  std::memset(out, 0x33, sizeof out);
  for (auto _ : state) {
    if (::write(sv[0], out, sizeof out) != 256) break;
    std::size_t got = 0;
    while (got < sizeof in) got += static_cast<std::size_t>(::read(sv[0], in + got, sizeof in - got));
  }
  ::shutdown(sv[0], SHUT_WR);
  if (echo.joinable()) echo.join();
  if (child > 0) ::waitpid(child, nullptr, 0);
  ::close(sv[0]);
  ::close(sv[1]);
}

void BM_SocketpairRoundTrip(benchmark::State& state) { SocketpairRoundTrips(state, false); }
void BM_SocketpairRoundTripAcrossProcesses(benchmark::State& state) { SocketpairRoundTrips(state, true); }
BENCHMARK(BM_SocketpairRoundTrip)->UseRealTime();
BENCHMARK(BM_SocketpairRoundTripAcrossProcesses)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string error;
  mfp::platform::StopService("kernel", &error);
  mfp::wdm::KernelHost::StopInProcess();
  return 0;
}
