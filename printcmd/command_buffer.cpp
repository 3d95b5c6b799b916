// The command buffer, the carriage arithmetic and the single-command
// emitters. Positions are unsigned 16-bit values on the 1200-per-inch grid;
// sums and differences are formed in int, as the device's own firmware
// arithmetic promotes them, and stored back modulo 65536.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/machine/control.h"
#include "printcmd/command_buffer.h"

namespace mfp::vemodpp {

namespace {

// Every position and step count narrows through here, so a negative sum wraps instead of clamping:
// -8 becomes 65528.
std::uint16_t U16(int value) { return static_cast<std::uint16_t>(value); }

// kNoSpeed marks the plan as empty; FCEmitPrintMove tests moveSpeed against it to decide whether
// the carriage moves at all.
void ClearMovePlan(FCCommandBuffer& buffer) {
  buffer.moveSpeed = kNoSpeed;
  buffer.moveTarget = 0;
  buffer.moveDirection = kNoDirection;
}

void ClearPassPlan(FCCommandBuffer& buffer) {
  buffer.passSpeed = kNoSpeed;
  buffer.passEnd = 0;
  buffer.passFirstFiring = 0;
  buffer.passDirection = kNoDirection;
}

// A feed of 65536 or more does not fit one 16-bit field: below 131070 it is
// halved, above it the first part is 65535.
std::uint32_t FirstFeedPart(std::uint32_t total) {
  // 70001 gives 35000 and leaves 35001. 131069 gives 65534 and leaves 65535, the largest rest that
  // still fits one field, which is why halving stops at 131070.
  if (total < 65536) return total;
  return total < 131070 ? total / 2 : 65535;
}

bool IsSlowFeedMargins(std::uint8_t paperCode) { return paperCode == 7 || paperCode == 8; }

bool HasFixedEject(std::uint8_t paperCode) { return paperCode == 20 || paperCode == 21 || paperCode == 254; }

}  // namespace

// Codes 20, 21 and 254, which have a fixed eject, lie outside these ranges and so get the default
// margins in FCEmitMargins.
bool FCIsSpecialMedia(std::uint8_t paperCode) {
  return (paperCode >= 9 && paperCode <= 17) || (paperCode >= 23 && paperCode <= 28) || paperCode == 253;
}

// Appends all the bytes or none, so a command is never cut in half. The room left is compared with
// the size, rather than a sum with the capacity. A shorter append can still succeed after a failed
// one, so outputOverflow, not the last result, tells that something was dropped.
bool FCAppendOutput(FCCommandBuffer& buffer, std::span<const std::uint8_t> bytes) {
  if (!buffer.output || bytes.size() > kOutputCapacity - buffer.outputLength) {
    buffer.outputOverflow = true;
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), buffer.output.get() + buffer.outputLength);
  buffer.outputLength = static_cast<std::uint16_t>(buffer.outputLength + bytes.size());
  return true;
}

bool FCAppendCommand(FCCommandBuffer& buffer, const PrinterCommand& command) {
  return FCAppendOutput(buffer, CommandBytes(command));
}

// Returns 0 on success and -1 on failure. The old buffer goes first and the new one is moved in
// only when complete, so after a failure the state holds no buffer. The emitters dereference it
// unchecked and may run only after a success.
int FCCreateCommandBuffer(FCCommandState& state) {
  state.commandBuffer.reset();
  if (!platform::AllocationAllowed()) return -1;
  auto buffer = std::unique_ptr<FCCommandBuffer>(new (std::nothrow) FCCommandBuffer());
  if (!buffer || !platform::AllocationAllowed()) return -1;
  buffer->output.reset(new (std::nothrow) std::uint8_t[kOutputCapacity]);
  if (!buffer->output) return -1;
  buffer->outputLength = 0;
  ClearMovePlan(*buffer);
  ClearPassPlan(*buffer);
  buffer->headPosition = kHomePosition;
  buffer->longIdle = state.idleValue > kLongIdle ? 1 : 0;
  buffer->firstPage = 1;
  state.commandBuffer = std::move(buffer);
  return 0;
}

// With these values and zero alignment, column 0 lies at 5216 - 1060 = 4156 for the colour head
// and at 5216 + 1060 = 6276 for the other. They must be set before FCHeadPosition or
// FCEmitPrintMove uses them.
void FCInitCarriageConstants(FCCommandBuffer& buffer) {
  buffer.colourHeadOffset = 1060;
  buffer.printOrigin = 5216;
  buffer.lowLimit = 3080;
  buffer.rightHeadOffset = 1060;
  buffer.highLimit = 17400;
  buffer.servicePosition = 3088;
}

void FCInitServiceCounters(FCCommandBuffer& buffer) {
  buffer.serviceSettings = {{{960000, 256, 1}, {18000000, 384, 1}, {960000, 256, 1}}};
  buffer.dotsSinceService.fill(0);
  buffer.servicePending = 0;
}

// Room for the command and its table is checked as one, since a header without its table would
// make the following bytes be read as table data. Past kRampTableOutputLimit the table is skipped
// without raising the overflow flag.
void FCEmitRampTable(FCCommandBuffer& buffer) {
  if (buffer.outputLength > kRampTableOutputLimit) return;
  if (buffer.outputLength + sizeof(PrinterCommand) + RampTable::kSize > kOutputCapacity) {
    buffer.outputOverflow = true;
    return;
  }
  FCAppendCommand(buffer, MakeLengthCommand(PrinterOpcode::RampTableLoad, RampTable::kSize, 0));
  FCAppendOutput(buffer, buffer.rampTable.bytes());
}

// Table entries count units of 8 positions, the same unit as the steps of a move. A speed of 3 or
// more has no entry and yields 0.
std::uint16_t FCRampUp(const FCCommandBuffer& buffer, unsigned speed) {
  return speed < 3 ? U16(buffer.rampUp[speed] * 8) : 0;
}

std::uint16_t FCRampDown(const FCCommandBuffer& buffer, unsigned speed) {
  return speed < 3 ? U16(buffer.rampDown[speed] * 8) : 0;
}

std::uint16_t FCRampDistance(const FCCommandBuffer& buffer, unsigned speed) {
  return U16(FCRampUp(buffer, speed) + FCRampDown(buffer, speed));
}

// Turns a swath column into a carriage position. With zero alignment, column 100 on the colour
// head gives 4256 at edge 0 and 4205 at edge 1; on the other head it gives 6376 and 6325. alignA
// shifts both colour edges, alignD only edge 0, and alignC only edge 1 of the other head.
std::uint16_t FCHeadPosition(const FCCommandState& state, std::uint8_t head, std::int16_t column, unsigned edge) {
  const FCCommandBuffer& buffer = *state.commandBuffer;
  int position;
  if (head == kColourHead) {
    position = column + buffer.printOrigin + state.alignA - buffer.colourHeadOffset - 15;
    position += edge == 0 ? 15 - state.alignD : -36;
  } else {
    position = column + buffer.printOrigin + buffer.rightHeadOffset;
    if (edge == 1) position += state.alignC - 51;
  }
  return U16(position);
}

// Plans a move that covers at least the ramps plus 128 positions, in multiples of 128. From 5000
// forward to 6000 with a ramp of 800, the distance 1000 becomes 1024: 28 steps, ending at 6024.
// The end can pass the target, so callers must store endPosition, not the target.
CarriageMove FCMoveDistance(const FCCommandBuffer& buffer, std::uint16_t position, std::uint16_t target,
                            unsigned speed, unsigned direction) {
  const int ramp = FCRampDistance(buffer, speed);
  int distance = direction == kForward ? target - position : position - target;
  // A target behind the carriage gives a negative distance, which this raises to the shortest move
  // in the given direction.
  distance = std::max(distance, ramp + 128);
  distance = (distance + 127) / 128 * 128;
  CarriageMove move;
  move.steps = U16((distance - ramp) / 8);
  move.endPosition = U16(direction == kForward ? position + distance : position - distance);
  return move;
}

// Any speed outside 0 to 2 shares the bits of speed 1.
std::uint8_t FCSpeedBits(unsigned speed) {
  switch (speed) {
    case 0: return 0x08;
    case 1: return 0x10;
    case 2: return 0x00;
    default: return 0x10;
  }
}

void FCEmitStartPage(FCCommandState& state) {
  FCAppendCommand(*state.commandBuffer, MakePrinterCommand(PrinterOpcode::StartPage, 0, 0, 0, 0, 0));
}

void FCEmitEndJob(FCCommandState& state) {
  FCAppendCommand(*state.commandBuffer, MakePrinterCommand(PrinterOpcode::EndJob, 0x82, 0, 0, 0, 0));
}

void FCEmitHome(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  FCAppendCommand(buffer, MakePrinterCommand(PrinterOpcode::CarriageHome, 0, 0, 0, 0, 0));
  buffer.headPosition = kHomePosition;
}

void FCEmitMargins(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  std::uint16_t first = 200;
  std::uint16_t second = 400;
  if (IsSlowFeedMargins(state.paperCode)) {
    first = buffer.marginB1;
    second = buffer.marginB2;
  } else if (FCIsSpecialMedia(state.paperCode)) {
    first = buffer.marginC1;
    second = buffer.marginC2;
  }
  FCAppendCommand(buffer, MakeWordCommand(PrinterOpcode::Margins, 0, first, second));
}

void FCEmitEject(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  std::uint16_t feed = 16800;
  if (!HasFixedEject(state.paperCode)) {
    // A page fed past its length plus the eject run would wrap into a feed of
    // up to 54 inches: it needs no further feed at all.
    long long rest = static_cast<long long>(state.pageLength) + 12000 - buffer.pageAdvance;
    // The clamp has to come before the mask: a rest of -200 would otherwise turn into a feed of
    // 65336.
    feed = static_cast<std::uint16_t>(std::max(rest, 0LL) & 0xFFFF);
  }
  std::uint8_t flag = state.ejectFlag ? 0x80 : 0x00;
  FCAppendCommand(buffer, MakeWordCommand(PrinterOpcode::Eject, flag, feed, 0));
}

// Sends the amount together with what FCEmitPrintMove left pending, in as many commands as needed:
// 200000 goes out as 65535, 65535, 34465 and 34465. A total of 0 sends nothing.
void FCEmitPaperAdvance(FCCommandState& state, std::uint32_t amount) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  std::uint32_t total = amount + buffer.pendingAdvance;
  buffer.pendingAdvance = 0;
  if (total == 0) return;
  buffer.pageAdvance += total;
  while (total > 0) {
    std::uint32_t part = FirstFeedPart(total);
    if (!FCAppendCommand(buffer, MakeWordCommand(PrinterOpcode::PaperAdvance, 0x80, U16(part), 0))) return;
    total -= part;
  }
}

// Speed and target come from the move plan, but the direction from the argument. The plan is
// cleared last because the distance and the speed bits both read it.
void FCEmitCarriageMove(FCCommandState& state, unsigned direction) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  CarriageMove move = FCMoveDistance(buffer, buffer.headPosition, buffer.moveTarget, buffer.moveSpeed, direction);
  buffer.headPosition = move.endPosition;
  std::uint8_t bits = FCSpeedBits(buffer.moveSpeed) | (direction == kForward ? 0x04 : 0x00);
  FCAppendCommand(buffer, MakeWordCommand(PrinterOpcode::CarriageMove, bits, move.steps, 0));
  ClearMovePlan(buffer);
}

void FCEmitSwathHeader(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  const std::uint32_t perClass = state.head == kBlackHead ? 124800 : 115200;
  // The dot class fills bits 1 to 3: 300000 dots on the black head give 2, stored as 0x04. The cap
  // of 7 keeps it clear of the 0x10 flag.
  std::uint8_t flags = static_cast<std::uint8_t>(std::min<std::uint32_t>(buffer.swathDots / perClass, 7) << 1);
  if (state.columnBytes == 26) flags |= 0x10;
  if (state.firingMode == 1) flags |= buffer.passSpeed == 0 ? 0x60 : 0x20;
  if (state.firingMode == 3) flags |= 0x40;
  if (state.head == kColourHead) flags |= 0x80;
  if (buffer.passDirection == kForward) flags |= 0x01;
  CarriageMove move =
      FCMoveDistance(buffer, buffer.headPosition, buffer.passEnd, buffer.passSpeed, buffer.passDirection);
  buffer.headPosition = move.endPosition;
  // Cleared only now, as the flags and the move above depend on the pass plan.
  ClearPassPlan(buffer);
  auto opcode = state.compressed == 1 ? PrinterOpcode::SwathCompressed : PrinterOpcode::SwathRaw;
  FCAppendCommand(buffer, MakeWordCommand(opcode, flags, state.columnCount, move.steps));
}

void FCEmitPrintMove(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  // Kept aside because the plan may be cleared below, while the command still carries the planned
  // direction.
  const std::uint8_t plannedDirection = buffer.moveDirection;
  // With a service due and the carriage already at the left, the next swath
  // services the head from where the carriage stands.
  if (buffer.servicePending && buffer.headPosition <= buffer.printOrigin) ClearMovePlan(buffer);
  std::uint16_t steps = 0;
  if (buffer.moveSpeed != kNoSpeed) {
    // A reverse move that would stop short of the service position is extended to reach it.
    if (buffer.servicePending && buffer.moveDirection == kReverse && buffer.servicePosition < buffer.moveTarget)
      buffer.moveTarget = buffer.servicePosition;
    CarriageMove move =
        FCMoveDistance(buffer, buffer.headPosition, buffer.moveTarget, buffer.moveSpeed, buffer.moveDirection);
    steps = move.steps;
    buffer.headPosition = move.endPosition;
  }
  const std::uint32_t after = state.advanceAfter;
  const std::uint32_t feed = FirstFeedPart(after);
  // An advance of 100000 feeds 50000 here and leaves 50000 for FCEmitPaperAdvance. Only the part
  // sent now is added to pageAdvance, since the rest is counted when it goes out.
  if (feed != after) buffer.pendingAdvance = after - feed;
  buffer.pageAdvance += feed;
  std::uint8_t bits = FCSpeedBits(buffer.moveSpeed) | (plannedDirection == kForward ? 0x04 : 0x00);
  FCAppendCommand(buffer, MakeWordCommand(PrinterOpcode::PrintMove, bits, steps, U16(feed)));
  ClearMovePlan(buffer);
}

void FCEmitDataHeader(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  std::int16_t column;
  unsigned edge;
  // The position sent is that of the edge where printing begins: the start column going forward,
  // the end column in reverse. Only a forward swath of speed class 0 is shifted by 8 columns.
  if (state.swathDirection == kForward) {
    column = static_cast<std::int16_t>(state.speedClass == 0 ? state.swathStart + 8 : state.swathStart);
    edge = 0;
  } else {
    column = state.swathEnd;
    edge = 1;
  }
  FCAppendCommand(buffer, MakeLengthCommand(PrinterOpcode::SwathData, state.dataLength & 0xFFFFFF,
                                            FCHeadPosition(state, state.head, column, edge)));
}

}  // namespace mfp::vemodpp
