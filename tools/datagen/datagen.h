// Default data files written into the machine root by mfp setup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfp::datagen {

// One generated file: where it goes (a folder name of the deliverable
// manifest: system, model, driver2, ...), its Windows file name, its bytes.
struct GeneratedFile {
  std::string folder;
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Every default data file, from the generators that exist. They are made
// once a process (an alignment page and the tables take a while) and kept.
const std::vector<GeneratedFile>& DefaultDataFiles();

}  // namespace mfp::datagen
