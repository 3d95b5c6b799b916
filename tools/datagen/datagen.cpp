#include "tools/datagen/datagen.h"

#include "tools/datagen/registry.h"

namespace mfp::datagen {

std::vector<GeneratedFile> DefaultDataFiles() {
  std::vector<GeneratedFile> files;
  for (const auto& generator : Generators()) {
    auto more = generator();
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::vector<Generator>& Generators() {
  static std::vector<Generator> list;
  return list;
}

}  // namespace mfp::datagen
