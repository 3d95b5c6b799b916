// The default "ravorir.rmp" of the model folder: the command processor's
// built-in table A (docs/ramp-table.md), so that a job prints the same with
// the installed file as without it on plain paper.
#include "printcmd/vemodpp.h"
#include "tools/datagen/registry.h"

namespace {

[[maybe_unused]] const bool registeredRampTable = mfp::datagen::Register([] {
  auto table = mfp::vemodpp::FCDefaultRampTable(mfp::vemodpp::RampDefault::A).bytes();
  return std::vector<mfp::datagen::GeneratedFile>{
      {"model", "ravorir.rmp", std::vector<std::uint8_t>(table.begin(), table.end())}};
});

}  // namespace
