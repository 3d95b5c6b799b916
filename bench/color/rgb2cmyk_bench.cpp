// RGB2CMYK_data of the built Tintra9.dll on 10^6 random colours, one call a
// colour as callers make them, beside LittleCMS 2 converting the same
// colours in one batch through a device link whose 9-point grid holds the
// same default table ("RGB2CMYK9.dat"). Prints nanoseconds per colour.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "color/tintra9.h"
#include "platform/machine/control.h"
#include "tools/datagen/datagen.h"

namespace {

// Both benchmarks convert this many colours in each iteration and multiply their counter by it, so
// the two figures compare directly.
constexpr std::size_t kColours = 1000000;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// The lambda returns a copy, made on the first call, so the bytes outlive the list they came from.
const std::vector<std::uint8_t>& DefaultGridFile() {
  static const std::vector<std::uint8_t> bytes = [] {
    for (const auto& file : mfp::datagen::DefaultDataFiles())
      if (file.name == "RGB2CMYK9.dat") return file.bytes;
    Fail("no default RGB2CMYK9.dat");
  }();
  return bytes;
}

const std::vector<std::uint8_t>& Colours() {
  static const std::vector<std::uint8_t> rgb = [] {
    std::vector<std::uint8_t> v(3 * kColours);
    std::mt19937 random(29);
    // The fixed seed gives both benchmarks the same colours in every run; each byte keeps the low
    // 8 bits of one 32-bit draw.
    for (auto& byte : v) byte = static_cast<std::uint8_t>(random());
    return v;
  }();
  return rgb;
}

// The library loaded in a machine root of its own with the default grid in
// the system folder.
struct Library {
  // The order matters: the machine root is set before HostPath is asked for a path, and the grid
  // file is written before the library loads and its table call runs.
  Library() {
    char pattern[] = "/tmp/mfp-bench-XXXXXX";
    if (!::mkdtemp(pattern)) Fail("no temporary folder");
    root = std::filesystem::path(pattern);
    std::string error;
    const auto settings = mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows2000);
    if (!mfp::platform::CreateMachineRoot(root / "root", settings, &error)) Fail(error);
    mfp::platform::SetMachineRoot(root / "root");
    std::string system(settings.systemDirectory.begin(), settings.systemDirectory.end());
    const auto host = mfp::platform::HostPath(system + "\\RGB2CMYK9.dat");
    if (!host) Fail("no system folder");
    const auto& bytes = DefaultGridFile();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library is loaded.
    std::ofstream(*host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    // RTLD_NOW binds every symbol here, so a missing one fails at once and no lookup falls into
    // the timed loop.
    handle = dlopen(MFP_TINTRA9_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) Fail(dlerror());
    load = reinterpret_cast<Rgb2CmykTableFn>(dlsym(handle, "RGB2CMYK_table"));
    convert = reinterpret_cast<Rgb2CmykDataFn>(dlsym(handle, "RGB2CMYK_data"));
    if (!load || !convert) Fail("missing exports");
    load(1, 0);
  }
  ~Library() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
  void* handle = nullptr;
  Rgb2CmykTableFn load = nullptr;
  Rgb2CmykDataFn convert = nullptr;
};

void Tintra9(benchmark::State& state) {
  // Static, because the benchmark runner may enter this function several times while it settles
  // the iteration count; the folder and library are set up once.
  static Library library;
  const auto& rgb = Colours();
  std::vector<std::uint32_t> out(kColours);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kColours; ++i) out[i] = library.convert(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate is colours per second and kInvert turns it into seconds per colour: 10 iterations in
  // 0.25 s are 40 million a second, shown as 25n.
  state.counters["ns/colour"] = benchmark::Counter(static_cast<double>(kColours) * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same grid as a LittleCMS 2 device link: 9 nodes an axis, 8-bit in,
// four 8-bit inks out.
void LittleCms(benchmark::State& state) {
  tintra9::CmykGrid grid{};
  if (!tintra9::ReadGridFile(DefaultGridFile(), grid)) Fail("bad default grid");
  std::vector<cmsUInt16Number> clut(tintra9::kEntryCount * 4);
  // Byte k of a packed entry becomes ink k. Times 257 spreads 8 bits over 16 exactly: 0x80 becomes
  // 0x8080 and 0xFF becomes 0xFFFF. Node order is kept, so grid and CLUT must run through the axes
  // alike.
  for (std::size_t i = 0; i < tintra9::kEntryCount; ++i)
    for (int k = 0; k < 4; ++k) clut[4 * i + k] = static_cast<cmsUInt16Number>(((grid[i] >> (8 * k)) & 0xFF) * 257);
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, cmsSigCmykData);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 4);
  cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, tintra9::kNodes, 3, 4, clut.data()));
  cmsWriteTag(link, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  // A device link already holds both ends, so the output profile is null. Four packed 8-bit inks
  // fill exactly one 32-bit element of out.
  cmsHTRANSFORM transform = cmsCreateTransform(link, TYPE_RGB_8, nullptr, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(link);
  if (!transform) Fail("LittleCMS refused the device link");
  const auto& rgb = Colours();
  std::vector<std::uint32_t> out(kColours);
  for (auto _ : state) {
    cmsDoTransform(transform, rgb.data(), out.data(), kColours);
    benchmark::DoNotOptimize(out.data());
  }
  cmsDeleteTransform(transform);
  state.counters["ns/colour"] = benchmark::Counter(static_cast<double>(kColours) * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(Tintra9)->Unit(benchmark::kMillisecond);
BENCHMARK(LittleCms)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
