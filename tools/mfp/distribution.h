// The distribution folder (the "CD"): every file of the package where the
// installer library and the main installer look for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mfp::cli {

// The folder of the running mfp, where bin/deliverables.txt lies.
std::filesystem::path ProgramFolder();

// The colour grid files of Tintra9: not the installer's (mfp setup adds them).
bool IsGridFile(const std::string& name);

bool LayOutDistribution(const std::filesystem::path& dir, std::string* error);

}  // namespace mfp::cli
