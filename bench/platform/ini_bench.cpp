// GetPrivateProfileSectionNames and the key listing of one section on files
// of 10,000 to 160,000 sections (one key each) and on one section of as many
// keys. The time per name stays flat as the file grows: the listing is
// linear in the file's length (it once compared every name with every name
// before it, 8 s for 40,000 sections).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"

namespace {

namespace fs = std::filesystem;

// A fresh machine root with C:\WINNT\big.ini of `count` sections of one key
// (sections) or one section of `count` keys.
class BigIni {
 public:
  BigIni(int count, bool sections) {
    char pattern[] = "/tmp/mfp-ini-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::string error;
    mfp::platform::CreateMachineRoot(dir_ / "root", mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows2000),
                                     &error);
    mfp::platform::SetMachineRoot(dir_ / "root");
    std::ofstream out(*mfp::platform::HostPath(std::string_view("C:\\WINNT\\big.ini")), std::ios::binary);
    if (!sections) out << "[All]\r\n";
    for (int i = 0; i < count; ++i) {
      if (sections) out << "[Section " << i << "]\r\n";
      out << "Key" << i << "=value\r\n";
    }
  }
  ~BigIni() { fs::remove_all(dir_); }

 private:
  fs::path dir_;
};

void SectionNames(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  BigIni ini(count, true);
  std::vector<char> buffer(static_cast<std::size_t>(count) * 16 + 2);
  for (auto _ : state) {
    DWORD n = GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()), "big.ini");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(SectionNames)->ArgName("sections")->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

void KeyNames(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  BigIni ini(count, false);
  std::vector<char> buffer(static_cast<std::size_t>(count) * 16 + 2);
  for (auto _ : state) {
    DWORD n = GetPrivateProfileStringA("All", nullptr, "", buffer.data(), static_cast<DWORD>(buffer.size()), "big.ini");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(KeyNames)->ArgName("keys")->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
