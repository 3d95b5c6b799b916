// The message catalogue's lookup: Translate over a catalogue of 1,000
// entries (hits and misses, texts of mixed lengths) beside a hash lookup of
// the same texts, and the same lookups after the file was loaded 100 times
// (the time must stay flat). Reports nanoseconds per lookup.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "scanner/message_catalog.h"

namespace {

using mfp::scanner::MessageCatalog;

constexpr int kEntries = 1000;

std::string Source(int i) { return "Scanner text number " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x'); }

std::string File() {
  std::string file;
  for (int i = 0; i < kEntries; ++i) file += "\"" + Source(i) + "\" \"Translation " + std::to_string(i) + "\"\r\n";
  return file;
}

// Every tenth text is not in the catalogue.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kEntries; ++i) texts.push_back(i % 10 == 9 ? Source(i) + "?" : Source(i));
  return texts;
}

void Lookups(benchmark::State& state, int loads) {
  MessageCatalog catalog(1252);
  const std::string file = File();
  for (int i = 0; i < loads; ++i) catalog.LoadContent(file.data(), file.size());
  std::vector<std::string> texts = Texts();
  std::vector<std::string> work = texts;
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      work[i].assign(texts[i]);
      benchmark::DoNotOptimize(catalog.Translate(work[i].data()));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}

void BM_Translate(benchmark::State& state) { Lookups(state, 1); }
void BM_TranslateAfter100Loads(benchmark::State& state) { Lookups(state, 100); }

void BM_HashLookup(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < kEntries; ++i) map.emplace(Source(i), "Translation " + std::to_string(i));
  std::vector<std::string> texts = Texts();
  std::vector<std::string> work = texts;
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      work[i].assign(texts[i]);
      auto it = map.find(work[i]);
      benchmark::DoNotOptimize(it == map.end() ? work[i].data() : it->second.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}

BENCHMARK(BM_Translate);
BENCHMARK(BM_TranslateAfter100Loads);
BENCHMARK(BM_HashLookup);

}  // namespace

BENCHMARK_MAIN();
