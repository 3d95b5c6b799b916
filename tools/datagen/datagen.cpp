/*
 * Runs the registered generators in list order at the first request and keeps their joined files,
 * so a generator registered later adds nothing.
 */
#include "tools/datagen/datagen.h"

#include <iterator>

#include "tools/datagen/registry.h"

namespace mfp::datagen {

const std::vector<GeneratedFile>& DefaultDataFiles() {
  static const std::vector<GeneratedFile> files = [] {
    std::vector<GeneratedFile> all;
    for (const auto& generator : Generators()) {
      auto more = generator();
      all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return all;
  }();
  return files;
}

std::vector<Generator>& Generators() {
  // Built at the first call, so start-up registrations from other files may run in any order.
  static std::vector<Generator> list;
  return list;
}

}  // namespace mfp::datagen
