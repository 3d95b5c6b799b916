// Before writing code, read CONTRIBUTING.md at the top of this tree: the project rules.
// Generators register themselves at start-up; a file <name>_gen.cpp in this
// folder holds one and is picked up by the build:
//
//   static const bool registered = mfp::datagen::Register([] {
//     return std::vector<mfp::datagen::GeneratedFile>{{"model", "colorsN.lut", MakeColorTables()}};
//   });
#pragma once

#include <functional>
#include <vector>

#include "tools/datagen/datagen.h"

namespace mfp::datagen {

using Generator = std::function<std::vector<GeneratedFile>()>;
std::vector<Generator>& Generators();
inline bool Register(Generator generator) {
  Generators().push_back(std::move(generator));
  return true;
}

}  // namespace mfp::datagen
