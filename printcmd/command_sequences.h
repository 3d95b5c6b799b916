// The command sequences of a page and a job: page start, one swath with its
// carriage planning and head service, page end and job end.
//
// Each builder returns the number of bytes it produced, hands out the output
// and resets the output length; the caller writes the bytes before the next
// builder call. A state without a command buffer produces nothing.
#pragma once

#include <cstdint>

#include "printcmd/command_buffer.h"

namespace mfp::vemodpp {

using FCOutputBuffer = std::unique_ptr<std::uint8_t[]>;

std::uint32_t FCBuildStartPage(FCCommandState& state, const std::uint8_t** out);
std::uint32_t FCBuildSwathCommands(FCCommandState& state, const std::uint8_t** out);
std::uint32_t FCBuildEndPage(FCCommandState& state, const std::uint8_t** out);
// Also frees the command buffer; the output moves to the caller, who frees it
// after writing it.
std::uint32_t FCBuildEndJob(FCCommandState& state, FCOutputBuffer* out);

// The direction (0 forward, 1 reverse) the following swath should take from
// a carriage position.
std::uint8_t FCChooseDirection(const FCCommandState& state, std::uint16_t position);

// Steps of the builders.
bool FCCheckServiceDue(FCCommandState& state);
void FCBuildServiceStep(FCCommandState& state);
void FCPlanSwathMove(FCCommandState& state, std::int16_t start, std::int16_t end, std::uint8_t head,
                     std::uint8_t direction);
void FCAdjustSwathEnd(FCCommandState& state, std::int16_t nextLeft, std::int16_t nextRight, std::uint8_t nextHead,
                      std::uint8_t passDirection, std::uint8_t nextDirection);
void FCPlanFollowingMove(FCCommandState& state, std::uint16_t positionAfter, std::int16_t nextLeft,
                         std::int16_t nextRight, std::uint8_t nextHead, std::uint8_t nextDirection);
void FCBuildParkMove(FCCommandState& state);

}  // namespace mfp::vemodpp
