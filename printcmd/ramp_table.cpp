// The ramp table: the built-in defaults, loading "ravorir.rmp" from the model
// folder, and reading the ramp distances and margins out of it.
// docs/ramp-table.md describes the layout of the defaults.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "printcmd/command_buffer.h"
#include "setup/model_folder.h"

namespace mfp::vemodpp {

namespace {

constexpr std::size_t kBlockValues = 256;  // 512-byte blocks of big-endian 16-bit values

using Block = std::array<std::uint16_t, kBlockValues>;

// Step periods that fall from the given anchors towards `cruise`, each the
// previous one's distance to the cruise period times num/den.
std::vector<std::uint16_t> GeometricRamp(std::initializer_list<std::uint16_t> anchors, std::uint16_t cruise,
                                         unsigned num, unsigned den, std::size_t count) {
  std::vector<std::uint16_t> values(anchors);
  while (values.size() < count) {
    unsigned previous = values.back();
    values.push_back(static_cast<std::uint16_t>(cruise + (previous - cruise) * num / den));
  }
  values.resize(count);
  return values;
}

// Periods a / (n + 1) + b after the given anchors, never below `floor`.
std::vector<std::uint16_t> HyperbolicRamp(std::initializer_list<std::uint16_t> anchors, unsigned a, unsigned b,
                                          unsigned floor, std::size_t count) {
  std::vector<std::uint16_t> values(anchors);
  while (values.size() < count) {
    unsigned n = static_cast<unsigned>(values.size());
    values.push_back(static_cast<std::uint16_t>(std::max(floor, a / (n + 1) + b)));
  }
  values.resize(count);
  return values;
}

// A carriage profile: accelerate over the first half of the block, decelerate
// over the second (the deceleration curve is stored backwards from the end).
Block CarriageProfile(const std::vector<std::uint16_t>& up, const std::vector<std::uint16_t>& down) {
  Block block{};
  for (std::size_t i = 0; i < kBlockValues / 2; ++i) {
    block[i] = up[i];
    block[kBlockValues - 1 - i] = down[i];
  }
  return block;
}

Block Constant(std::uint16_t value) {
  Block block;
  block.fill(value);
  return block;
}

Block Curve(const std::vector<std::uint16_t>& values) {
  Block block{};
  std::copy(values.begin(), values.end(), block.begin());
  return block;
}

void PutBlock(RampTable& table, std::size_t index, const Block& block) {
  auto bytes = table.bytes();
  for (std::size_t i = 0; i < kBlockValues; ++i) {
    bytes[index * 512 + 2 * i] = static_cast<std::uint8_t>(block[i] >> 8);
    bytes[index * 512 + 2 * i + 1] = static_cast<std::uint8_t>(block[i]);
  }
}

// The paper-feed curves occupy the first 127 values of blocks 12 and 13.
constexpr std::size_t kFeedCurveValues = 127;

RampTable MakeDefault(RampDefault which) {
  RampTable table{};
  const std::size_t half = kBlockValues / 2;
  PutBlock(table, 1, Constant(3000));
  PutBlock(table, 2, CarriageProfile(GeometricRamp({4999, 4314, 3775, 3343}, 1700, 787, 1000, half),
                                     GeometricRamp({4999, 4245, 3660, 3196}, 1700, 776, 1000, half)));
  PutBlock(table, 3, CarriageProfile(GeometricRamp({4999}, 2300, 800, 1000, half),
                                     GeometricRamp({4999}, 2300, 800, 1000, half)));
  PutBlock(table, 4, CarriageProfile(GeometricRamp({4999}, 3400, 700, 1000, half),
                                     GeometricRamp({4999}, 3400, 700, 1000, half)));
  PutBlock(table, 5, Constant(4000));
  PutBlock(table, 9, Constant(2000));
  auto normalFeed = HyperbolicRamp({6873, 3490, 2357, 1790}, 6766, 107, 640, kFeedCurveValues);
  auto slowFeed = HyperbolicRamp({7041, 3697, 2567, 1999, 1658, 1430}, 6688, 353, 760, kFeedCurveValues);
  PutBlock(table, 12, Curve(normalFeed));
  PutBlock(table, 13, Curve(which == RampDefault::A ? normalFeed : slowFeed));
  // Host data: ramp distances per speed (units of 8) and the margin pairs.
  table.ramp = {{{0x91, 0x67}, {0x91, 0x47}, {0x1F, 0x19}}};
  table.unused = {0, 0};
  table.marginA = {0x01, 0x36, 0x01, 0x91};
  table.marginB = {0x02, 0x58, 0x01, 0x9B};
  table.marginC = {0x02, 0xBC, 0x01, 0x9B};
  return table;
}

bool IsSlowFeedPaper(std::uint8_t paperCode) {
  return (paperCode >= 7 && paperCode <= 17) || (paperCode >= 23 && paperCode <= 28);
}

// Reads the model folder's table; false when it is missing, unreadable or not
// exactly one table long.
bool ReadRampFile(RampTable& table) {
  const std::string folder = setup::ModelFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "\\ravorir.rmp";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, HANDLE{});
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  if (size == RampTable::kSize && high == 0) {
    RampTable read{};
    DWORD got = 0;
    if (ReadFile(file, read.bytes().data(), RampTable::kSize, &got, nullptr) && got == RampTable::kSize) {
      table = read;
      ok = true;
    }
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

std::span<const std::uint8_t, RampTable::kSize> RampTable::bytes() const {
  return std::span<const std::uint8_t, kSize>(reinterpret_cast<const std::uint8_t*>(this), kSize);
}

std::span<std::uint8_t, RampTable::kSize> RampTable::bytes() {
  return std::span<std::uint8_t, kSize>(reinterpret_cast<std::uint8_t*>(this), kSize);
}

std::uint16_t RampTable::MarginWord(const std::array<std::uint8_t, 4>& pair, int index) {
  return static_cast<std::uint16_t>(pair[2 * index] << 8 | pair[2 * index + 1]);
}

const RampTable& FCDefaultRampTable(RampDefault which) {
  static const RampTable a = MakeDefault(RampDefault::A);
  static const RampTable b = MakeDefault(RampDefault::B);
  return which == RampDefault::A ? a : b;
}

RampDefault FCDefaultRampFor(std::uint8_t paperCode) {
  return IsSlowFeedPaper(paperCode) ? RampDefault::B : RampDefault::A;
}

void FCLoadRampTable(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  if (!ReadRampFile(buffer.rampTable)) buffer.rampTable = FCDefaultRampTable(FCDefaultRampFor(state.paperCode));
}

void FCParseRampTable(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  const RampTable& table = buffer.rampTable;
  for (std::size_t s = 0; s < 3; ++s) {
    buffer.rampUp[s] = table.ramp[s][0];
    buffer.rampDown[s] = table.ramp[s][1];
  }
  buffer.marginA1 = RampTable::MarginWord(table.marginA, 0);
  buffer.marginA2 = RampTable::MarginWord(table.marginA, 1);
  buffer.marginB1 = RampTable::MarginWord(table.marginB, 0);
  buffer.marginB2 = RampTable::MarginWord(table.marginB, 1);
  buffer.marginC1 = RampTable::MarginWord(table.marginC, 0);
  buffer.marginC2 = RampTable::MarginWord(table.marginC, 1);
}

}  // namespace mfp::vemodpp
