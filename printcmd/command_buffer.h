// The command generator's state: the per-swath command state that the page
// layer fills, the per-job command buffer with the carriage geometry, the
// ramp table and the head-service counters, and the emitters that append one
// command each.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "printcmd/vemodpp.h"

namespace mfp::vemodpp {

inline constexpr std::size_t kOutputCapacity = 20480;
// The first-page setup leaves out the ramp table when the output already
// holds more than this many bytes.
inline constexpr std::uint16_t kRampTableOutputLimit = 12280;
inline constexpr std::uint16_t kHomePosition = 2048;
inline constexpr std::uint32_t kLongIdle = 28800;

// Head codes.
inline constexpr std::uint8_t kColourHead = 1;
inline constexpr std::uint8_t kBlackHead = 3;
inline constexpr std::uint8_t kPhotoHead = 5;

// "No planned move or pass" markers.
inline constexpr std::uint16_t kNoSpeed = 3;
inline constexpr std::uint8_t kNoDirection = 99;

// Directions: 0 forward (towards higher positions), 1 reverse.
inline constexpr std::uint8_t kForward = 0;
inline constexpr std::uint8_t kReverse = 1;

// Settings of one head's service.
struct FCServiceSetting {
  std::uint32_t threshold = 0;  // dots per colour that make a service due
  std::uint32_t amount = 0;
  std::uint32_t kind = 0;
};

struct FCCommandBuffer {
  std::unique_ptr<std::uint8_t[]> output;  // kOutputCapacity bytes
  std::uint16_t outputLength = 0;
  std::uint16_t colourHeadOffset = 0;
  std::uint16_t headPosition = 0;
  std::uint16_t printOrigin = 0;
  std::uint16_t lowLimit = 0;
  std::uint16_t rightHeadOffset = 0;
  std::uint16_t marginC1 = 0;
  std::uint16_t marginB1 = 0;
  std::uint16_t marginA1 = 0;
  std::uint16_t moveSpeed = kNoSpeed;
  std::uint16_t moveTarget = 0;
  std::uint16_t passSpeed = kNoSpeed;
  std::uint16_t passEnd = 0;
  std::uint16_t passFirstFiring = 0;
  std::uint16_t highLimit = 0;
  std::uint16_t servicePosition = 0;
  std::uint16_t marginC2 = 0;
  std::uint16_t marginB2 = 0;
  std::uint16_t marginA2 = 0;
  std::array<FCServiceSetting, 3> serviceSettings{};  // colour, black, photo
  // Three colour-head colours, the black head, three photo-head colours.
  std::array<std::uint32_t, 7> dotsSinceService{};
  std::uint32_t pageAdvance = 0;
  std::uint32_t serviceAmount = 0;
  std::uint32_t swathDots = 0;
  std::uint32_t pendingAdvance = 0;
  std::uint32_t serviceKind = 0;
  RampTable rampTable{};
  std::array<std::uint8_t, 3> rampUp{};
  std::array<std::uint8_t, 3> rampDown{};
  std::uint8_t longIdle = 0;
  std::uint8_t moveDirection = kNoDirection;
  std::uint8_t passDirection = kNoDirection;
  std::uint8_t secondHead = kBlackHead;
  std::uint8_t firstPage = 0;
  std::uint8_t servicePending = 0;
  // Set when an append did not fit the output; nothing partial is kept.
  bool outputOverflow = false;
};

// Filled by the page layer before each builder call.
struct FCCommandState {
  std::unique_ptr<FCCommandBuffer> commandBuffer;
  std::uint16_t columnCount = 0;
  std::int16_t swathStart = 0;
  std::int16_t nextLeft = 0;
  std::int16_t nextRight = 0;  // below nextLeft when there is no following swath
  std::int16_t swathEnd = 0;   // below swathStart for a swath without data
  std::array<std::uint32_t, 3> dotCounts{};
  std::uint32_t advanceAfter = 0;
  std::uint32_t dataLength = 0;
  std::uint32_t advanceBefore = 0;
  std::uint32_t advanceRest = 0;  // fed after advanceBefore as a command of its own
  std::uint8_t columnBytes = 0;
  std::uint8_t directionMode = 0;  // following swath: 0 forward, 1 reverse, 2 choose
  std::uint8_t nextHead = 0;
  std::uint8_t swathDirection = 0;
  std::uint8_t head = 0;
  std::uint8_t firingMode = 0;
  std::uint8_t compressed = 0;
  std::uint32_t idleValue = 0;
  std::uint16_t pageLength = 0;
  std::uint8_t skipJobEnd = 0;
  std::uint8_t alignD = 0;
  std::uint8_t alignC = 0;
  std::uint8_t planeCount = 0;
  std::uint8_t alignA = 0;
  std::uint8_t paperCode = 0;
  std::uint8_t speedClass = 0;
  std::uint8_t ejectFlag = 0;
};

// A carriage move as the device makes it: the steps it is sent and where it
// leaves the carriage.
struct CarriageMove {
  std::uint16_t steps = 0;
  std::uint16_t endPosition = 0;
};

// Paper codes 9 to 17, 23 to 28 and 253: the special media.
bool FCIsSpecialMedia(std::uint8_t paperCode);

// 0, or -1 when an allocation fails (the state then holds no buffer).
int FCCreateCommandBuffer(FCCommandState& state);

// First-page setup.
void FCLoadRampTable(FCCommandState& state);
void FCParseRampTable(FCCommandState& state);
void FCInitCarriageConstants(FCCommandBuffer& buffer);
void FCEmitRampTable(FCCommandBuffer& buffer);
void FCInitServiceCounters(FCCommandBuffer& buffer);

// Ramp-up, ramp-down and whole ramp distance of a carriage speed (0..2), in
// positions; 0 for any other speed.
std::uint16_t FCRampUp(const FCCommandBuffer& buffer, unsigned speed);
std::uint16_t FCRampDown(const FCCommandBuffer& buffer, unsigned speed);
std::uint16_t FCRampDistance(const FCCommandBuffer& buffer, unsigned speed);
// The carriage position at which a head fires a column; edge 0 for a forward
// pass, 1 for a reverse pass. 16-bit arithmetic.
std::uint16_t FCHeadPosition(const FCCommandState& state, std::uint8_t head, std::int16_t column, unsigned edge);
CarriageMove FCMoveDistance(const FCCommandBuffer& buffer, std::uint16_t position, std::uint16_t target,
                            unsigned speed, unsigned direction);
// The ESC '1' / ESC 'B' speed bits of a carriage speed.
std::uint8_t FCSpeedBits(unsigned speed);

// Emitters: each appends one command (ESC '#' one or more) and updates the
// tracked carriage position, paper advance and plans.
void FCEmitStartPage(FCCommandState& state);
void FCEmitEndJob(FCCommandState& state);
void FCEmitHome(FCCommandState& state);
void FCEmitMargins(FCCommandState& state);
void FCEmitEject(FCCommandState& state);
void FCEmitPaperAdvance(FCCommandState& state, std::uint32_t amount);
void FCEmitCarriageMove(FCCommandState& state, unsigned direction);
void FCEmitSwathHeader(FCCommandState& state);
void FCEmitPrintMove(FCCommandState& state);
void FCEmitDataHeader(FCCommandState& state);

// Append behind the output; refused whole (and outputOverflow set) when the
// bytes do not fit, so the output never holds part of a command.
bool FCAppendOutput(FCCommandBuffer& buffer, std::span<const std::uint8_t> bytes);
bool FCAppendCommand(FCCommandBuffer& buffer, const PrinterCommand& command);

}  // namespace mfp::vemodpp
