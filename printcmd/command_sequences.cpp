// Page, swath and job sequences. For every swath the carriage gets a
// positioning move that gives the print pass its run-up, the pass ends where
// the following swath can start from, and the move after the pass heads for
// the following swath's run-up point; the speed of each move is the fastest
// whose ramp fits the distance. The heads are serviced at every page start
// and whenever a head has fired more dots than its threshold since its last
// service, but only once the carriage is back at the left of the print area.
#include <cstdlib>

#include "printcmd/command_sequences.h"

namespace mfp::vemodpp {

namespace {

// Speed classes 1 and 2 print at carriage speed 1, every other class at speed 0.
unsigned PassSpeed(const FCCommandState& state) {
  return state.speedClass == 1 || state.speedClass == 2 ? 1 : 0;
}

void PlanMove(FCCommandBuffer& buffer, unsigned speed, int target, std::uint8_t direction) {
  buffer.moveSpeed = static_cast<std::uint16_t>(speed);
  buffer.moveTarget = static_cast<std::uint16_t>(target);
  buffer.moveDirection = direction;
}

void PlanNoMove(FCCommandBuffer& buffer) { PlanMove(buffer, kNoSpeed, 0, kNoDirection); }

void Move(FCCommandState& state, unsigned speed, int target, std::uint8_t direction) {
  PlanMove(*state.commandBuffer, speed, target, direction);
  FCEmitCarriageMove(state, direction);
}

// The bytes stay owned by the command buffer. With the length back at 0, the next builder writes
// over them from the start.
std::uint32_t HandOut(FCCommandBuffer& buffer, const std::uint8_t** out) {
  std::uint32_t length = buffer.outputLength;
  if (out) *out = buffer.output.get();
  buffer.outputLength = 0;
  return length;
}

bool NoBuffer(const FCCommandState& state, const std::uint8_t** out) {
  if (state.commandBuffer && state.commandBuffer->output) return false;
  if (out) *out = nullptr;
  return true;
}

// dotsSinceService ranges of each head.
constexpr std::size_t kColourCounters = 0;
constexpr std::size_t kBlackCounter = 3;
constexpr std::size_t kPhotoCounters = 4;

bool AnyAbove(const FCCommandBuffer& buffer, std::size_t first, std::size_t count, std::uint32_t threshold) {
  for (std::size_t i = first; i < first + count; ++i)
    if (buffer.dotsSinceService[i] > threshold) return true;
  return false;
}

}  // namespace

std::uint8_t FCChooseDirection(const FCCommandState& state, std::uint16_t position) {
  if (state.directionMode == 0) return kForward;
  if (state.directionMode == 1) return kReverse;
  // A forward pass starts at the left column and a reverse pass at the right one, so the nearer of
  // the two wins. From 3000 with the edges at 2500 and 3200 the distances are 500 and 200, which
  // gives reverse; a tie gives forward.
  int a = FCHeadPosition(state, state.nextHead, state.nextLeft, 0);
  int b = FCHeadPosition(state, state.nextHead, state.nextRight, 1);
  int toStart = static_cast<std::int16_t>(position - a);
  int toEnd = static_cast<std::int16_t>(position - b);
  return std::abs(toEnd) < std::abs(toStart) ? kReverse : kForward;
}

bool FCCheckServiceDue(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  // A service already pending stays due with the amount and kind chosen earlier, whichever head
  // prints now.
  if (buffer.servicePending) return true;
  const FCServiceSetting* setting = nullptr;
  bool due = false;
  if (state.head == kColourHead) {
    setting = &buffer.serviceSettings[0];
    due = AnyAbove(buffer, kColourCounters, 3, setting->threshold);
  } else if (state.head == kBlackHead) {
    setting = &buffer.serviceSettings[1];
    due = AnyAbove(buffer, kBlackCounter, 1, setting->threshold);
  } else if (state.head == kPhotoHead) {
    setting = &buffer.serviceSettings[2];
    due = AnyAbove(buffer, kPhotoCounters, 3, setting->threshold);
  }
  if (due) {
    buffer.serviceAmount = setting->amount;
    buffer.serviceKind = setting->kind;
  }
  return due;
}

void FCBuildServiceStep(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  buffer.servicePending = 0;
  // With no amount there is no command to send, and the dot counters keep their values.
  if (buffer.serviceAmount == 0) return;
  if (buffer.headPosition > kHomePosition) {
    if (buffer.servicePosition + FCRampDistance(buffer, 0) < buffer.headPosition)
      Move(state, 0, buffer.servicePosition, kReverse);
    FCEmitHome(state);
  }
  // The one command stands for the colour head and the second head together, so both sets are
  // cleared whichever head was due.
  for (std::size_t i = 0; i < 3; ++i) buffer.dotsSinceService[kColourCounters + i] = 0;
  if (buffer.secondHead == kPhotoHead) {
    for (std::size_t i = 0; i < 3; ++i) buffer.dotsSinceService[kPhotoCounters + i] = 0;
  } else {
    buffer.dotsSinceService[kBlackCounter] = 0;
  }
  // The amount goes out in units of 32: 384 becomes 12 and 768 becomes 24. It has to stay below
  // 8192 to fit the byte.
  FCAppendCommand(buffer, MakePrinterCommand(PrinterOpcode::HeadService, 0x80,
                                             static_cast<std::uint8_t>(buffer.serviceAmount / 32),
                                             static_cast<std::uint8_t>(buffer.serviceKind), 0, 0));
  buffer.headPosition = buffer.servicePosition;
}

// Sets the pass fields and sends the moves that give the pass its run-up. For an empty range it
// clears the planned move and leaves the earlier pass fields as they were.
void FCPlanSwathMove(FCCommandState& state, std::int16_t start, std::int16_t end, std::uint8_t head,
                     std::uint8_t direction) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  PlanNoMove(buffer);
  if (start > end) return;
  buffer.passSpeed = static_cast<std::uint16_t>(PassSpeed(state));
  const int up = FCRampUp(buffer, buffer.passSpeed);
  const int down = FCRampDown(buffer, buffer.passSpeed);
  const int r0 = FCRampDistance(buffer, 0) + 8;
  const int r1 = FCRampDistance(buffer, 1) + 8;
  const int r2 = FCRampDistance(buffer, 2) + 8;
  // Taken before any move, because Move changes headPosition and the targets below are relative to
  // the starting point.
  const int p = buffer.headPosition;
  // Tries the speeds from 0 up. With r0 = 600 and r1 = 400, a distance of 450 gives speed 1 and
  // one of 100 gives speed 2.
  auto speedFor = [&](int d) -> unsigned { return d >= r0 ? 0 : d >= r1 ? 1 : 2; };
  if (direction == kForward) {
    const int first = FCHeadPosition(state, head, start, 0);
    const int begin = first - up;
    buffer.passDirection = kForward;
    buffer.passFirstFiring = static_cast<std::uint16_t>(first);
    buffer.passEnd = static_cast<std::uint16_t>(FCHeadPosition(state, head, end, 0) + down);
    if (begin < p) {
      const int d = p - begin;
      if (d >= r2) {
        Move(state, speedFor(d), begin, kReverse);
      } else if (p - r2 < buffer.lowLimit) {
        // Too close to the left end to back up by a whole ramp: go right first.
        Move(state, 2, p + r2, kForward);
        // The way is now r2 + d, so a whole ramp fits. With p = 1000, begin = 950, r2 = 200 and
        // lowLimit = 900, the carriage goes to 1200 and then back 250.
        Move(state, 2, begin, kReverse);
      } else {
        Move(state, 2, p - r2, kReverse);
      }
    }
  } else {
    const int first = FCHeadPosition(state, head, end, 1);
    const int begin = first + up;
    buffer.passDirection = kReverse;
    buffer.passFirstFiring = static_cast<std::uint16_t>(first);
    buffer.passEnd = static_cast<std::uint16_t>(FCHeadPosition(state, head, start, 1) - down);
    if (p < begin) {
      const int d = begin - p;
      // Too close to the right end to advance by a whole ramp: go left first.
      if (d < r2 && buffer.highLimit < p + r2) Move(state, 2, p - d, kReverse);
      Move(state, speedFor(d), begin, kForward);
    }
  }
}

// Pushes passEnd further out, never back in, so that the next pass can start from there. Without a
// pending service, two passes in the same direction leave it alone, as the carriage has to return
// between them anyway.
void FCAdjustSwathEnd(FCCommandState& state, std::int16_t nextLeft, std::int16_t nextRight, std::uint8_t nextHead,
                      std::uint8_t passDirection, std::uint8_t nextDirection) {
  if (nextLeft > nextRight) return;
  FCCommandBuffer& buffer = *state.commandBuffer;
  const int up = FCRampUp(buffer, buffer.passSpeed);
  // A pending service outranks the next swath: the reverse pass runs on to the service position,
  // since FCBuildSwathCommands services only at the left of the print area.
  if (buffer.servicePending && passDirection == kReverse) {
    if (buffer.servicePosition < buffer.passEnd) buffer.passEnd = buffer.servicePosition;
  } else if (passDirection == kForward && nextDirection == kReverse) {
    // If the next right column fires at 3100 and the run-up is 150, a pass ending at 3000 is
    // extended to 3250.
    const int t = FCHeadPosition(state, nextHead, nextRight, 1) + up;
    if (t > buffer.passEnd) buffer.passEnd = static_cast<std::uint16_t>(t);
  } else if (passDirection == kReverse && nextDirection == kForward) {
    const int t = FCHeadPosition(state, nextHead, nextLeft, 0) - up;
    if (t < buffer.passEnd) buffer.passEnd = static_cast<std::uint16_t>(t);
  }
}

// Plans the move after the pass without sending it, measured from where the pass will leave the
// carriage. A way too short to plan here is left to FCPlanSwathMove of the next swath.
void FCPlanFollowingMove(FCCommandState& state, std::uint16_t positionAfter, std::int16_t nextLeft,
                         std::int16_t nextRight, std::uint8_t nextHead, std::uint8_t nextDirection) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  PlanNoMove(buffer);
  if (nextRight < nextLeft) return;
  buffer.passSpeed = static_cast<std::uint16_t>(PassSpeed(state));
  const int up = FCRampUp(buffer, buffer.passSpeed);
  const int r0 = FCRampDistance(buffer, 0) + 8;
  const int r1 = FCRampDistance(buffer, 1) + 8;
  const int position = positionAfter;
  if (nextDirection == kForward) {
    const int begin = FCHeadPosition(state, nextHead, nextLeft, 0) - up;
    if (position <= begin) return;
    const int d = position - begin;
    if (d >= r0) {
      PlanMove(buffer, 0, begin, kReverse);
    } else if (d >= r1) {
      PlanMove(buffer, 1, begin, kReverse);
    } else if (position - r1 >= buffer.lowLimit) {
      // Too near for a ramp, so the target overshoots begin by going back a whole speed 1 ramp.
      // From 1000 with begin at 900, r1 = 400 and lowLimit = 500, it is 600.
      PlanMove(buffer, 1, position - r1, kReverse);
    }
  } else {
    const int begin = FCHeadPosition(state, nextHead, nextRight, 1) + up;
    if (begin <= position || begin > buffer.highLimit) return;
    const int d = begin - position;
    if (d >= r0) {
      PlanMove(buffer, 0, begin, kForward);
    } else if (d >= r1) {
      PlanMove(buffer, 1, begin, kForward);
    } else if (position + r1 <= buffer.highLimit) {
      PlanMove(buffer, 1, position + r1, kForward);
    }
  }
}

void FCBuildParkMove(FCCommandState& state) {
  FCCommandBuffer& buffer = *state.commandBuffer;
  // Parks at speed 0 or 1, whichever first has room for its ramp; nearer than that the carriage
  // stays where it is.
  if (buffer.servicePosition + FCRampDistance(buffer, 0) < buffer.headPosition)
    Move(state, 0, buffer.servicePosition, kReverse);
  else if (buffer.servicePosition + FCRampDistance(buffer, 1) < buffer.headPosition)
    Move(state, 1, buffer.servicePosition, kReverse);
}

std::uint32_t FCBuildStartPage(FCCommandState& state, const std::uint8_t** out) {
  if (NoBuffer(state, out)) return 0;
  FCCommandBuffer& buffer = *state.commandBuffer;
  // The table has to be loaded before it is parsed, and the ramps must be known before the service
  // step below plans its move.
  if (buffer.firstPage) {
    FCLoadRampTable(state);
    FCParseRampTable(state);
    FCInitCarriageConstants(buffer);
    FCEmitRampTable(buffer);
    FCInitServiceCounters(buffer);
    buffer.firstPage = 0;
  }
  buffer.pageAdvance = 0;
  buffer.pendingAdvance = 0;
  FCEmitHome(state);
  FCEmitMargins(state);
  // Must be set before the service step, which picks the counters to clear by it.
  buffer.secondHead = state.planeCount == 6 ? kPhotoHead : kBlackHead;
  buffer.servicePending = 1;
  if (buffer.longIdle) {
    buffer.serviceAmount = 768;
    buffer.serviceKind = 2;
    buffer.longIdle = 0;
  } else {
    buffer.serviceAmount = 384;
    buffer.serviceKind = 1;
  }
  FCBuildServiceStep(state);
  FCEmitStartPage(state);
  return HandOut(buffer, out);
}

std::uint32_t FCBuildSwathCommands(FCCommandState& state, const std::uint8_t** out) {
  if (NoBuffer(state, out)) return 0;
  FCCommandBuffer& buffer = *state.commandBuffer;
  FCEmitPaperAdvance(state, state.advanceBefore);
  FCEmitPaperAdvance(state, state.advanceRest);

  // The dots of this swath are counted before the check, so a swath that takes a head over its
  // threshold can still be serviced first.
  buffer.swathDots = 0;
  if (state.head == kBlackHead) {
    buffer.dotsSinceService[kBlackCounter] += state.dotCounts[0];
    buffer.swathDots = state.dotCounts[0];
  } else if (state.head == kColourHead || state.head == kPhotoHead) {
    const std::size_t first = state.head == kPhotoHead ? kPhotoCounters : kColourCounters;
    for (std::size_t i = 0; i < 3; ++i) {
      buffer.dotsSinceService[first + i] += state.dotCounts[i];
      buffer.swathDots += state.dotCounts[i];
    }
  }

  buffer.servicePending = FCCheckServiceDue(state) ? 1 : 0;
  // Right of the print origin the service waits: servicePending stays set and is tried again at
  // the next swath.
  if (buffer.servicePending && buffer.headPosition <= buffer.printOrigin) FCBuildServiceStep(state);

  if (state.swathEnd < state.swathStart) {
    if (state.advanceAfter != 0) FCEmitPaperAdvance(state, state.advanceAfter);
    return HandOut(buffer, out);
  }

  FCPlanSwathMove(state, state.swathStart, state.swathEnd, state.head, state.swathDirection);
  // Uses passEnd before it is extended, because the extension itself depends on this direction.
  const std::uint8_t nextDirection = FCChooseDirection(state, buffer.passEnd);
  FCAdjustSwathEnd(state, state.nextLeft, state.nextRight, state.nextHead, buffer.passDirection, nextDirection);
  // The planned end is not taken as the final position; FCMoveDistance tells where the move leaves
  // the carriage.
  const std::uint16_t positionAfter =
      FCMoveDistance(buffer, buffer.headPosition, buffer.passEnd, buffer.passSpeed, buffer.passDirection).endPosition;
  FCPlanFollowingMove(state, positionAfter, state.nextLeft, state.nextRight, state.nextHead, nextDirection);
  FCEmitSwathHeader(state);
  FCEmitPrintMove(state);
  FCEmitDataHeader(state);
  return HandOut(buffer, out);
}

std::uint32_t FCBuildEndPage(FCCommandState& state, const std::uint8_t** out) {
  if (NoBuffer(state, out)) return 0;
  if (state.speedClass != 0) {
    FCBuildParkMove(state);
    FCEmitEject(state);
  } else {
    FCEmitEject(state);
    FCBuildParkMove(state);
  }
  return HandOut(*state.commandBuffer, out);
}

std::uint32_t FCBuildEndJob(FCCommandState& state, FCOutputBuffer* out) {
  if (NoBuffer(state, nullptr)) {
    if (out) out->reset();
    return 0;
  }
  FCEmitHome(state);
  if (state.skipJobEnd != 1) FCEmitEndJob(state);
  FCCommandBuffer& buffer = *state.commandBuffer;
  // The length is saved first because the reset below destroys the buffer it comes from.
  const std::uint32_t length = buffer.outputLength;
  buffer.outputLength = 0;
  // With a null out the bytes are freed together with the command buffer.
  if (out) *out = std::move(buffer.output);
  state.commandBuffer.reset();
  return length;
}

}  // namespace mfp::vemodpp
