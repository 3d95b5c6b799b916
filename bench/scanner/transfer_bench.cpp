// A4 colour pages at 300 and 600 dpi through the data source's memory and
// native transfers (no operation, scaling to half, colour matching from the
// scanner's profile, and a 5-degree rotation, which only a job of the
// settings interface asks for), beside the simulated
// scanner's own reads of the same rows (command 2 alone; also at 150 dpi,
// the resolution of mfp scan's fixed-cost figure) and a memcpy of their
// bytes. Bytes per second are the raw image's bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/scanner_model.h"
#include "outside/dravel/twain32.h"
#include "platform/icm/icm.h"
#include "platform/kernel/win32.h"
#include "platform/testing/machine_fixture.h"
#include "platform/twain/one_value.h"
#include "platform/twain/twain.h"
#include "tools/datagen/scanner_profile.h"

namespace {

constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";
// Width and height in inches: multiplied by the dpi they give pixels, and they go as they are into
// the layout frame and the script.
constexpr float kA4[2] = {8.27f, 11.69f};
// An array, not a pointer, so that sizeof gives the whole string with its terminator, which a
// REG_SZ value has to include.
constexpr char kScript[] = "C:\\rotate.txt";
using DsEntryFn = TW_UINT16(WINAPI*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

// One simulated machine with the data source loaded on it, shared by all the transfer cases. Pages
// run one after another, and each opens and closes the source itself, while the library stays
// loaded between them.
struct Source {
  Source() {
    std::filesystem::create_directories(machine.Host(kFolder));
    // The libraries go into the same folder as the source, and everything is in place before
    // LoadLibraryA below runs.
    for (const char* name : {"TamraScan.ds", "Brennas.dll", "Lutora.dll", "RastilS.dll", "Rastil16S.dll", "Dravel.dll",
                             "Glimmet.dll"})
      machine.Install(mfp::testing::BinDir() / name, std::string(kFolder) + "\\" + name);
    HKEY key{};
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Glimmet", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
      RegSetValueExA(key, "Script", 0, REG_SZ, reinterpret_cast<const BYTE*>(kScript), sizeof kScript);
      RegCloseKey(key);
    }
    char color[MAX_PATH] = {};
    DWORD size = sizeof color;
    if (GetColorDirectoryA(nullptr, color, &size)) {
      const auto profile = mfp::datagen::ScannerProfile("Ombrel9.icm");
      // Built from iterators, since a profile is binary and a C string would end at its first zero
      // byte.
      machine.WriteFile(std::string(color) + "\\Ombrel9.icm", std::string(profile.begin(), profile.end()));
    }
    module = LoadLibraryA((std::string(kFolder) + "\\TamraScan.ds").c_str());
    // Stays null when the library or its export is missing. Triplet calls it unchecked, so
    // Transfer tests it before the first page.
    entry = module ? reinterpret_cast<DsEntryFn>(GetProcAddress(module, "DS_Entry")) : nullptr;
  }
  ~Source() {
    if (module) FreeLibrary(module);
    if (window) DestroyWindow(window);
  }
  // Every request to the source goes through here, with a blank application identity made anew for
  // each call.
  TW_UINT16 Triplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data = nullptr) {
    TW_IDENTITY origin{};
    return entry(&origin, dg, dat, msg, data);
  }
  // A FIX32 fills the 32-bit item of a one-value container, so resolutions and scalings can take
  // the same path as integers.
  void SetFix(TW_UINT16 cap, float value) {
    Set(cap, TWTY_FIX32, mfp::twain::Fix32Item(CTWAIN32::FloatToFIX32(value)));
  }
  void Set(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
    mfp::twain::SetOneValue(cap, type, item,
                            [&](TW_CAPABILITY* c) { return Triplet(DG_CONTROL, DAT_CAPABILITY, MSG_SET, c); });
  }
  // The image of a transfer that is ready: its bytes added to `bytes`.
  bool TakeImage(bool native, std::uint64_t* bytes) {
    if (native) {
      TW_HANDLE handle{};
      const bool ok = Triplet(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) == TWRC_XFERDONE;
      // The size has to be read before the handle is freed. It covers the whole memory block, so
      // any header in front of the pixels counts too.
      if (ok) *bytes += GlobalSize(handle);
      GlobalFree(handle);
      return ok;
    }
    // Allocates on the first memory transfer only; later pages find the 1 MiB block at its size
    // already.
    block.resize(1 << 20);
    for (;;) {
      TW_IMAGEMEMXFER x{};
      // The application owns the buffer and passes it by plain pointer, so each call overwrites
      // the strip before it.
      x.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(block.size()), block.data()};
      const TW_UINT16 r = Triplet(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      if (r != TWRC_SUCCESS && r != TWRC_XFERDONE) return false;
      *bytes += x.BytesWritten;
      // The call that reports XFERDONE also carries data, the last strip, which is why its bytes
      // are added before this test.
      if (r == TWRC_XFERDONE) return true;
    }
  }
  // One page of a rotated job started by the settings interface: the
  // application's loop runs until the source asks to close.
  bool RotatedPage(float dpi, float degrees, bool native, std::uint64_t* bytes) {
    char line[160];
    // At 300 dpi and 5 degrees the second line reads "job dpi=300 frame=0,0,8.27,11.69 rotate=5".
    std::snprintf(line, sizeof line, "announce\njob dpi=%d frame=0,0,%g,%g rotate=%g\nscan\nwait 1\nwait 14 1000\n",
                  static_cast<int>(dpi), kA4[0], kA4[1], degrees);
    machine.WriteFile(kScript, line);
    // Created at the first rotated page and kept for later ones. It is never shown; it serves as
    // the interface's parent and as the timer's owner.
    if (!window) window = CreateWindowExA(0, "STATIC", "bench", WS_POPUP, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
    if (Triplet(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS) != TWRC_SUCCESS) return false;
    TW_USERINTERFACE ui{1, 0, window};
    bool ok = Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS;
    bool taken = false;
    // GetMessageA blocks while the queue is empty. A tick every 100 ms keeps the loop turning, so
    // the source regularly gets a PROCESSEVENT call in which it can report.
    SetTimer(window, 1, 100, nullptr);
    MSG msg{};
    while (ok && GetMessageA(&msg, HWND{}, 0, 0) > 0) {
      TW_EVENT event{&msg, 0};
      // Messages the source does not claim are the application's own to dispatch. TWMessage is
      // looked at in either case.
      if (Triplet(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_NOTDSEVENT) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (event.TWMessage == MSG_CLOSEDSREQ) break;
      if (event.TWMessage != MSG_XFERREADY) continue;
      TW_IMAGEINFO info{};
      ok = Triplet(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS && TakeImage(native, bytes);
      taken = ok;
      TW_PENDINGXFERS pending{};
      // Sent after a failed transfer as well, to end the transfer before the interface is disabled
      // and the source closed.
      Triplet(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    }
    KillTimer(window, 1);
    Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS);
    // A job that closes without delivering an image leaves ok true, so taken is needed to count it
    // as failed.
    return ok && taken;
  }
  // One page; false when any step failed.
  bool Page(float dpi, float scale, bool match, bool native, std::uint64_t* bytes) {
    if (Triplet(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS) != TWRC_SUCCESS) return false;
    // Every setting is sent for each page, the neutral values too (0 here, scaling 1.0), so that
    // no case depends on what the one before it left set.
    Set(ZCAP_COLORWIZARD, TWTY_UINT16, match ? 3 : 0);
    SetFix(ICAP_XRESOLUTION, dpi);
    SetFix(ICAP_YRESOLUTION, dpi);
    SetFix(ICAP_XSCALING, scale);
    SetFix(ICAP_YSCALING, scale);
    TW_IMAGELAYOUT layout{};
    // Read first so that only the frame is replaced and the layout's other fields go back as the
    // source gave them.
    Triplet(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout);
    layout.Frame = TW_FRAME{CTWAIN32::FloatToFIX32(0), CTWAIN32::FloatToFIX32(0), CTWAIN32::FloatToFIX32(kA4[0]),
                            CTWAIN32::FloatToFIX32(kA4[1])};
    Triplet(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
    TW_USERINTERFACE ui{0, 0, HWND{}};
    bool ok = Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS;
    MSG msg{};
    TW_EVENT event{&msg, 0};
    // With no interface shown there is no message loop: a single call with an empty message must
    // already come back as a source event, or the page fails.
    ok = ok && Triplet(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT;
    ok = ok && TakeImage(native, bytes);
    TW_PENDINGXFERS pending{};
    Triplet(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS);
    return ok;
  }

  // Declared first, so it is destroyed last: the destructor's body unloads the library while the
  // machine still exists.
  mfp::testing::MachineRoot machine;
  HMODULE module{};
  DsEntryFn entry = nullptr;
  HWND window{};
  std::vector<std::uint8_t> block;
};

// Let go before the process exits: the outside libraries' own statics are
// made after the source (at its first open) and so are gone before a
// static source would unload them.
std::unique_ptr<Source>& SourceHolder() {
  static std::unique_ptr<Source> source;
  return source;
}

Source& TheSource() {
  auto& source = SourceHolder();
  // Built on first use, so a run filtered to RawReads or Memcpy sets up no machine.
  if (!source) source = std::make_unique<Source>();
  return *source;
}

std::uint64_t RawBytes(int dpi) {
  const auto width = static_cast<std::uint64_t>(kA4[0] * dpi), height = static_cast<std::uint64_t>(kA4[1] * dpi);
  // Rows are padded to a multiple of 4 bytes: at 300 dpi, 2481 pixels take 7443 bytes, rounded up
  // to 7444.
  return (width * 3 + 3) / 4 * 4 * height;
}

// The order matters: the benchmarks pass these as the numbers 0 to 3 in their second argument.
enum class Work { None, Scaling, Matching, Rotation };

void Transfer(benchmark::State& state, bool native) {
  // Fetched ahead of the timed loop, so installing and loading are not measured; opening and
  // closing the source for each page are.
  Source& s = TheSource();
  if (!s.entry) {
    state.SkipWithError("the data source did not load");
    return;
  }
  const auto dpi = static_cast<float>(state.range(0));
  const auto work = static_cast<Work>(state.range(1));
  state.SetLabel(work == Work::None       ? "no operation"
                 : work == Work::Scaling  ? "scaling 50%"
                 : work == Work::Matching ? "colour matching"
                                          : "rotation 5 degrees");
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    const bool ok = work == Work::Rotation
                        ? s.RotatedPage(dpi, 5.0f, native, &bytes)
                        : s.Page(dpi, work == Work::Scaling ? 0.5f : 1.0f, work == Work::Matching, native, &bytes);
    if (!ok) {
      state.SkipWithError("the scan failed");
      return;
    }
    benchmark::DoNotOptimize(bytes);
  }
  // The rate uses the nominal unscaled page, not the bytes counted above, so a half-size page is
  // still credited with the full one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * RawBytes(static_cast<int>(dpi))));
}

void MemoryTransfer(benchmark::State& state) { Transfer(state, false); }
void NativeTransfer(benchmark::State& state) { Transfer(state, true); }

// The scanner's reads alone, in bands of the data source's 4 MiB spool.
void RawReads(benchmark::State& state) {
  const auto dpi = static_cast<std::uint16_t>(state.range(0));
  mfp::device::SimulatedScanner scanner;
  std::vector<std::uint8_t> spool(4u << 20);
  for (auto _ : state) {
    mfp::device::ScanRequest request;
    request.xDpi = request.yDpi = dpi;
    // The size is worked out at 600 per inch whatever the resolution, so the width is 4962 in
    // every case; only xDpi and yDpi change.
    request.width = static_cast<std::uint32_t>(kA4[0] * 600);
    request.height = static_cast<std::uint32_t>(kA4[1] * 600);
    mfp::device::ScanLayout layout;
    scanner.Start(request, {}, &layout);
    // The loop ends at the first read that delivers nothing, so each page includes one final empty
    // read.
    std::uint32_t delivered = 0;
    do {
      scanner.Read(spool.data(), static_cast<std::uint32_t>(spool.size()), static_cast<std::uint32_t>(spool.size()),
                   {}, &delivered);
    } while (delivered);
    scanner.End();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * RawBytes(dpi)));
}

void Memcpy(benchmark::State& state) {
  const std::uint64_t bytes = RawBytes(static_cast<int>(state.range(0)));
  // Both buffers are filled here, so their memory has been touched before timing starts.
  std::vector<std::uint8_t> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    // Makes the compiler treat the copied bytes as used, so the copy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(MemoryTransfer)->ArgsProduct({{300, 600}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(NativeTransfer)->ArgsProduct({{300, 600}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(RawReads)->Arg(150)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Has to come after the last benchmark, since a later TheSource call would build a new source.
  // It does nothing when none was made.
  SourceHolder().reset();
  return 0;
}
