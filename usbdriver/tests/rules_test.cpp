// The driver's pure rules: pipe names, stage plans, idle power states,
// descriptor checks.
#include <gtest/gtest.h>

#include <string>

#include "usbdriver/ospry.h"

namespace ospry {
namespace {

// A name gives a pipe only if its number is below the interface's pipe count, so the same name can
// pass in one row and fail in another: \PIPE07 is good with 8 pipes and refused with 7.
TEST(PipeNames, LastDigitRunNamesThePipe) {
  struct Case {
    std::u16string name;
    ULONG pipes;
    PipeName::Kind kind;
    ULONG number;
  } cases[] = {
      {u"\\PIPE00", 2, PipeName::Pipe, 0},
      {u"\\PIPE01", 2, PipeName::Pipe, 1},
      {u"\\PIPE07", 8, PipeName::Pipe, 7},
      {u"\\PIPE07", 7, PipeName::NotAPipe, 0},
      {u"\\PIPE12", 13, PipeName::Pipe, 12},
      {u"\\PIPE12", 2, PipeName::NotAPipe, 0},
      {u"\\PIPE1x", 2, PipeName::Pipe, 1},        // digits, then letters
      {u"\\P3IPE1", 2, PipeName::Pipe, 1},        // only the last run counts
      {u"\\PIPE", 2, PipeName::NoNumber, 0},
      {u"7PIPE", 8, PipeName::NoNumber, 0},       // the first character never counts
      {u"7", 8, PipeName::NoNumber, 0},
      {u"", 2, PipeName::NoNumber, 0},
      {u"\\PIPE01", 0, PipeName::NotAPipe, 0},    // an interface without pipes
      {u"\\PIPE4294967296", 2, PipeName::NotAPipe, 0},  // no wrap round to pipe 0
      {u"\\PIPE18446744073709551617", 2, PipeName::NotAPipe, 0},
      {u"\\PIPE000000000000000000001", 2, PipeName::Pipe, 1},  // leading zeros are fine
  };
  for (const Case& c : cases) {
    // The size is a count of characters, not bytes; DispatchCreate divides the file name's byte
    // length by sizeof(WCHAR) for the same reason.
    PipeName p = ParsePipeName(c.name.data(), c.name.size(), c.pipes);
    EXPECT_EQ(p.kind, c.kind) << std::string(c.name.begin(), c.name.end()) << " with " << c.pipes << " pipes";
    // The number means something only for a real pipe, so the 0 in the other rows is never
    // compared.
    if (c.kind == PipeName::Pipe) {
      EXPECT_EQ(p.number, c.number);
    }
  }
}

TEST(StagePlans, SplitAtTheStageSize) {
  struct Case {
    ULONG length;
    // Offset and length of each expected stage, in sending order. For 0xC0010 three full stages of
    // 0x40000 reach 0xC0000, which leaves 0x10 for the fourth; a length of 0 still gives one empty
    // stage.
    std::vector<std::pair<ULONG, ULONG>> stages;
  } cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 1}}},
      {0x40000, {{0, 0x40000}}},
      {0x40001, {{0, 0x40000}, {0x40000, 1}}},
      {0x100000, {{0, 0x40000}, {0x40000, 0x40000}, {0x80000, 0x40000}, {0xC0000, 0x40000}}},
      {0xC0010, {{0, 0x40000}, {0x40000, 0x40000}, {0x80000, 0x40000}, {0xC0000, 0x10}}},
  };
  for (const Case& c : cases) {
    auto plan = PlanStages(c.length);
    // This must stop the test on a mismatch, as the loop below indexes the expected stages by the
    // plan's size.
    ASSERT_EQ(plan.size(), c.stages.size()) << c.length;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].offset, c.stages[i].first) << c.length;
      EXPECT_EQ(plan[i].length, c.stages[i].second) << c.length;
    }
  }
}

// D3 never counts as an idle state, so a device that offers nothing else gets
// PowerDeviceUnspecified.
TEST(IdlePower, DeepestSleepStateShallowerThanD3) {
  struct Case {
    DEVICE_POWER_STATE s1, s2, s3, idle;
  } cases[] = {
      {PowerDeviceD1, PowerDeviceD2, PowerDeviceD3, PowerDeviceD2},
      {PowerDeviceD2, PowerDeviceD3, PowerDeviceD3, PowerDeviceD2},
      {PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, PowerDeviceUnspecified},
      {PowerDeviceD1, PowerDeviceD1, PowerDeviceD1, PowerDeviceD1},
      {PowerDeviceD2, PowerDeviceD1, PowerDeviceD3, PowerDeviceD1},  // the last listed wins
  };
  for (const Case& c : cases) {
    // Zeroed, so the system states not set below read as PowerDeviceUnspecified.
    DEVICE_CAPABILITIES caps{};
    caps.DeviceState[PowerSystemSleeping1] = c.s1;
    caps.DeviceState[PowerSystemSleeping2] = c.s2;
    caps.DeviceState[PowerSystemSleeping3] = c.s3;
    EXPECT_EQ(IdlePowerState(caps), c.idle);
  }
}

TEST(Descriptors, WalkRefusesBadLengths) {
  // Configuration, interface and endpoint descriptors of 9 + 9 + 7 bytes, matching the total
  // length of 25 in byte 2.
  std::vector<std::uint8_t> good = {9, 2, 25, 0, 1, 1, 0, 0xC0, 1, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 1, 2, 64, 0, 0};
  EXPECT_TRUE(ConfigurationWellFormed(good.data(), good.size()));
  auto zero = good;
  // Byte 18 is the endpoint's length byte; a walk that steps by a zero length would never move on.
  zero[18] = 0;
  EXPECT_FALSE(ConfigurationWellFormed(zero.data(), zero.size()));
  auto crossing = good;
  // From offset 18, nine bytes would end at 27, past the 25 there are.
  crossing[18] = 9;
  EXPECT_FALSE(ConfigurationWellFormed(crossing.data(), crossing.size()));
  auto shortEndpoint = good;
  shortEndpoint[18] = 3;
  shortEndpoint.resize(22);
  EXPECT_FALSE(ConfigurationWellFormed(shortEndpoint.data(), shortEndpoint.size()));
  // Four bytes reach the end of the total-length field but not of the nine-byte header.
  EXPECT_FALSE(ConfigurationWellFormed(good.data(), 4));
}

}  // namespace
}  // namespace ospry
