// One job per input: the first byte picks the write size (1 to 256 bytes,
// growing by the next bytes' values), the rest is the job's stream.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "monitor/band_replay.h"
#include "monitor/vemomon.h"
#include "platform/machine/control.h"
#include "platform/testing/scratch_folder.h"

namespace {

BOOL WINAPI OpenPort(LPWSTR, PHANDLE port) {
  *port = HANDLE(0x4242);
  return TRUE;
}
BOOL WINAPI Accept(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) { return TRUE; }
BOOL WINAPI Write(HANDLE, LPBYTE, DWORD n, LPDWORD w) {
  *w = n;
  return TRUE;
}
BOOL WINAPI Read(HANDLE, LPBYTE, DWORD, LPDWORD r) {
  *r = 0;
  return FALSE;
}
BOOL WINAPI End(HANDLE) { return TRUE; }

struct Port {
  Port() {
    // A machine of its own for the whole run, on the memory file system
    // where there is room (each job makes and deletes the monitor's marker
    // file and writes the queue's data), with the queue and the device lock
    // library (built beside this program) in its system folder. Waits run
    // on the virtual clock: a job that begins with the copier's marker
    // waits a second for the copy to take it.
    root = mfp::testing::MakeScratchFolder("vemomon-fuzz");
    if (root.empty()) abort();
    namespace fs = std::filesystem;
    auto settings = mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows2000);
    std::string error;
    if (!mfp::platform::CreateMachineRoot(root, settings, &error)) abort();
    mfp::platform::SetMachineRoot(root);
    mfp::platform::UseVirtualClock();
    mfp::platform::AddPrinterQueue("MFP K770", "USB001", "Ridur");
    auto system = mfp::platform::HostPath(settings.systemDirectory);
    std::error_code ec;
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "vantil.dll", *system / "vantil.dll", ec);
    // Held for the whole run: each job loads and frees the lock library, and
    // libFuzzer goes on reading the coverage counters of every module it has
    // seen, so none may be unmapped under it.
    std::u16string lockLibrary = settings.systemDirectory + u"\\vantil.dll";
    if (!LoadLibraryW(lockLibrary.c_str())) abort();
    below.pfnOpenPort = &OpenPort;
    below.pfnStartDocPort = &Accept;
    below.pfnWritePort = &Write;
    below.pfnReadPort = &Read;
    below.pfnEndDocPort = &End;
    below.pfnClosePort = &End;
    // Bands are replayed and go no further: the intake and the replay are
    // what is fuzzed, not a device.
    mfp::monitor::SetBandSinkFactory([] { return std::make_unique<mfp::monitor::ReplaySink>(); });
    std::u16string root16 = u"fuzz";
    table = InitializePrintMonitor(root16.data());
    std::u16string port = u"USB001", printer = u"MFP K770";
    table->Monitor.pfnOpenPortEx(port.data(), printer.data(), &handle, &below);
  }
  ~Port() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
  MONITOR below{};
  LPMONITOREX table = nullptr;
  HANDLE handle{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Port port;
  if (size < 1) return 0;
  std::size_t step = data[0] % 64 + 1;
  // Thousands of copies of a page are a long job, not a fault: the job's
  // copies (a 16-bit field of its header) are kept to a few.
  std::vector<std::uint8_t> job(data, data + size);
  constexpr std::size_t kCopies = 1 + offsetof(mfp::journal::JobHeader, settings) +
                                  offsetof(mfp::journal::JobSettings, copies);
  if (size > kCopies + 1) {
    job[kCopies] &= 3;
    job[kCopies + 1] = 0;
  }
  data = job.data();
  const MONITOR& m = port.table->Monitor;
  std::u16string printer = u"MFP K770";
  if (!m.pfnStartDocPort(port.handle, printer.data(), 1, 1, nullptr)) return 0;
  std::size_t at = 1;
  while (at < size) {
    std::size_t n = std::min(step, size - at);
    DWORD written = 0;
    if (!m.pfnWritePort(port.handle, const_cast<std::uint8_t*>(data + at), static_cast<DWORD>(n), &written)) break;
    at += written ? written : n;
    step = step * 2 % 4093 + 1;
  }
  m.pfnEndDocPort(port.handle);
  return 0;
}
