// A port monitor below the print monitor for tests: it records every call
// and takes every write.
#pragma once

#include <string>
#include <vector>

#include "platform/spooler/winspool.h"

namespace mfp::monitor::testing {

struct FakePortLog {
  std::vector<std::string> calls;  // "OpenPort USB001", "StartDocPort 7", ...
  COMMTIMEOUTS timeouts{};
  std::size_t bytesWritten = 0;
};

// The table (every slot the print monitor needs) and its log, cleared.
MONITOR FakePortMonitor();
FakePortLog& FakeLog();
inline constexpr std::uint32_t kFakePortHandle = 0x4242;

}  // namespace mfp::monitor::testing
