// The scripted language monitor of the monitor host's tests (ScriptMon.dll).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mfp::monitor::testing {

inline constexpr const char* kScriptMonFile = "ScriptMon.dll";
inline constexpr long kFailWrite = -1;
inline constexpr long kDeleteJob = -2;
inline constexpr long kReportError = -3;       // SetJob level 1: the error with kReportedReason
inline constexpr long kCancelElsewhere = -4;   // another process cancels the job
inline constexpr long kEndProcess = -5;        // the process ends at once, as a killed spooler
inline constexpr const char16_t* kReportedReason = u"the monitor's own reason";

using ScriptWritesFn = void (*)(const long* script, std::size_t n);
using TakenBytesFn = std::size_t (*)(std::uint8_t* out, std::size_t room);
using CallsMadeFn = std::size_t (*)(char* out, std::size_t room);

}  // namespace mfp::monitor::testing
