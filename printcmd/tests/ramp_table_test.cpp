// The ramp table: the model folder's file when it is exactly one table long,
// else the built-in default for the paper code; the content of the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "printcmd/tests/test_support.h"
#include "tools/datagen/datagen.h"

namespace mfp::vemodpp {
namespace {

using testing::Bytes;
using testing::Job;

// Reads a word with the high byte first: 0x03, 0x20 gives 800. It checks no bounds, so `at + 1`
// must lie inside the span.
std::uint16_t Be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// A table the defaults cannot be mistaken for: ramp 1024/768, 1024/512,
// 384/256; margin pairs (256, 272), (800, 500), (900, 500); elsewhere a
// pattern with runs of 0x1B and 0xA5 that must go out untouched.
std::string CustomTable(std::size_t size = 8192) {
  // The pattern goes in first and the meaningful fields are laid over it. Each loop also stops at
  // `size`, so the same function can build the empty and the one-byte-short files of the fallback
  // test.
  std::string t(size, '\0');
  for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  for (std::size_t i = 100; i < 140 && i < size; ++i) t[i] = i < 120 ? '\x1B' : '\xA5';
  // The ramp bytes count in units of 8: 0x80 x 8 = 1024 and 0x60 x 8 = 768. The margins below are
  // plain words with the high byte first and start at byte 4112.
  const unsigned char head[] = {0x80, 0x60, 0x80, 0x40, 0x30, 0x20, 0x00, 0x00};
  const unsigned char margins[] = {0x01, 0x00, 0x01, 0x10, 0x03, 0x20, 0x01, 0xF4, 0x03, 0x84, 0x01, 0xF4};
  for (std::size_t i = 0; i < sizeof head && i < size; ++i) t[i] = static_cast<char>(head[i]);
  for (std::size_t i = 0; i < sizeof margins && 4112 + i < size; ++i) t[4112 + i] = static_cast<char>(margins[i]);
  return t;
}

class RampTableTest : public mfp::testing::MachineTest {
 protected:
  // Overwrites a table installed earlier, so a test can try several in a row. The folder must
  // exist before the file is written.
  void InstallTable(const std::string& bytes) {
    std::filesystem::create_directories(machine_.Host("C:\\WINNT\\system32").parent_path());
    std::filesystem::create_directories(machine_.Host("C:\\WINNT\\system32") / "K770");
    machine_.WriteFile("C:\\WINNT\\system32\\K770\\ravorir.rmp", bytes);
  }

  // The ESC 'P' payload of a first page.
  Bytes FirstPageTable(std::uint8_t paper, std::uint16_t* marginFirst = nullptr) {
    FCCommandState state;
    state.paperCode = paper;
    EXPECT_EQ(FCCreateCommandBuffer(state), 0);
    const std::uint8_t* out = nullptr;
    std::uint32_t n = FCBuildStartPage(state, &out);
    EXPECT_GE(n, 8u + 8192u);
    // An ASSERT cannot be used in a function that returns a value. The empty result makes the
    // caller's comparison fail instead of reading past the output.
    if (n < 8 + 8192) return {};
    EXPECT_EQ(out[1], 0x50);
    if (marginFirst) *marginFirst = Be16(std::span(out, n), 8 + 8192 + 8 + 3);
    return Bytes(out + 8, out + 8 + 8192);
  }

  static Bytes Default(RampDefault which) {
    auto b = FCDefaultRampTable(which).bytes();
    return Bytes(b.begin(), b.end());
  }
};

// Guards the path written out in InstallTable. If the system folder were elsewhere, the files
// would never be found and the fallback test would pass without testing anything.
TEST_F(RampTableTest, SystemFolderIsWhereTheTestLooks) {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  EXPECT_STREQ(system, "C:\\WINNT\\system32");
}

// Paper code 7 would get default B, so this also shows that a valid file wins over the choice by
// paper.
TEST_F(RampTableTest, AFileOfExactlyOneTableIsSentVerbatimAndParsed) {
  const std::string custom = CustomTable();
  InstallTable(custom);
  std::uint16_t margin = 0;
  Bytes sent = FirstPageTable(7, &margin);
  EXPECT_EQ(sent, Bytes(custom.begin(), custom.end()));
  EXPECT_EQ(margin, 800);  // pair B of the file

  Job job(9);
  // The distance is the sum of a speed's two ramps: 1024 + 768 = 1792, 1024 + 512 = 1536 and 384 +
  // 256 = 640.
  EXPECT_EQ(FCRampDistance(job.buffer(), 0), 1792);
  EXPECT_EQ(FCRampDistance(job.buffer(), 1), 1536);
  EXPECT_EQ(FCRampDistance(job.buffer(), 2), 640);
  EXPECT_EQ(job.buffer().marginA1, 256);
  EXPECT_EQ(job.buffer().marginA2, 272);
  EXPECT_EQ(job.buffer().marginB2, 500);
  EXPECT_EQ(job.buffer().marginC1, 900);
  EXPECT_EQ(job.buffer().marginC2, 500);
  // One position at every speed: 16 steps, moves of 1920, 1664 and 768.
  for (unsigned s = 0; s < 3; ++s) EXPECT_EQ(FCMoveDistance(job.buffer(), 5000, 5001, s, 0).steps, 16);
  EXPECT_EQ(FCMoveDistance(job.buffer(), 5000, 5001, 0, 0).endPosition, 5000 + 1920);
  EXPECT_EQ(FCMoveDistance(job.buffer(), 5000, 5001, 1, 0).endPosition, 5000 + 1664);
  EXPECT_EQ(FCMoveDistance(job.buffer(), 5000, 5001, 2, 0).endPosition, 5000 + 768);
}

TEST_F(RampTableTest, WrongSizesAndMissingFilesFallBackToTheDefaultOfThePaper) {
  // One byte short, one byte long, empty and two tables long: none may be cut or padded to fit.
  // Codes 6 and 7 lie on either side of the border between the defaults.
  for (std::size_t size : {std::size_t{8191}, std::size_t{8193}, std::size_t{0}, std::size_t{16384}}) {
    InstallTable(CustomTable(size));
    EXPECT_EQ(FirstPageTable(6), Default(RampDefault::A)) << size;
    EXPECT_EQ(FirstPageTable(7), Default(RampDefault::B)) << size;
  }
  // The folder stays and just the file goes, which is a different case from a file of the wrong
  // size.
  std::filesystem::remove(machine_.Host("C:\\WINNT\\system32\\K770\\ravorir.rmp"));
  EXPECT_EQ(FirstPageTable(0), Default(RampDefault::A));
  EXPECT_EQ(FirstPageTable(28), Default(RampDefault::B));
}

// The driver's lookup has to ignore case by itself, since the file system that holds the simulated
// machine may tell cases apart.
TEST_F(RampTableTest, TheFileNameIsFoundWhateverItsCase) {
  const std::string custom = CustomTable();
  std::filesystem::create_directories(machine_.Host("C:\\WINNT\\system32") / "K770");
  machine_.WriteFile("C:\\WINNT\\system32\\K770\\Ravorir.RMP", custom);
  EXPECT_EQ(FirstPageTable(0), Bytes(custom.begin(), custom.end()));
}

TEST_F(RampTableTest, DefaultChoiceByPaperCode) {
  // Default B for the codes 7 to 17 and 23 to 28; A for all others.
  constexpr int kSlow[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 25, 26, 27, 28};
  constexpr int kFast[] = {0, 1, 5, 6, 18, 19, 20, 21, 22, 29, 30, 100, 255};
  for (int code : kSlow) EXPECT_EQ(FCDefaultRampFor(static_cast<std::uint8_t>(code)), RampDefault::B) << code;
  for (int code : kFast) EXPECT_EQ(FCDefaultRampFor(static_cast<std::uint8_t>(code)), RampDefault::A) << code;
  // Counts over all 256 codes: 11 from 7 to 17 and 6 from 23 to 28 make 17. As each of those was
  // checked above, an equal total leaves no room for another.
  int slow = 0;
  for (int code = 0; code < 256; ++code) slow += FCDefaultRampFor(static_cast<std::uint8_t>(code)) == RampDefault::B;
  EXPECT_EQ(slow, 17);  // no code outside the two runs
}

TEST_F(RampTableTest, DefaultTablesHoldTheDeviceValues) {
  for (RampDefault which : {RampDefault::A, RampDefault::B}) {
    Bytes t = Default(which);
    ASSERT_EQ(t.size(), 8192u);
    // In units of 8 these are the ramps 1160/824, 1160/568 and 248/200. The words at 4112 are the
    // margin pairs (310, 401), (600, 411) and (700, 411).
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 6), (Bytes{0x91, 0x67, 0x91, 0x47, 0x1F, 0x19}));
    EXPECT_EQ(Bytes(t.begin() + 4112, t.begin() + 4124),
              (Bytes{0x01, 0x36, 0x01, 0x91, 0x02, 0x58, 0x01, 0x9B, 0x02, 0xBC, 0x01, 0x9B}));
    // The carriage profile at 1024 falls from 4999 and rises back to it.
    EXPECT_EQ(Bytes(t.begin() + 1024, t.begin() + 1032), (Bytes{0x13, 0x87, 0x10, 0xDA, 0x0E, 0xBF, 0x0D, 0x0F}));
    EXPECT_EQ(Bytes(t.begin() + 1528, t.begin() + 1536), (Bytes{0x0C, 0x7C, 0x0E, 0x4C, 0x10, 0x95, 0x13, 0x87}));
    // The fall may have flat stretches, so equal neighbours are allowed; the turn comes at byte
    // 1280.
    for (std::size_t i = 1024; i + 2 < 1280; i += 2) EXPECT_GE(Be16(t, i), Be16(t, i + 2)) << i;
    for (std::size_t i = 1280; i + 2 < 1536; i += 2) EXPECT_LE(Be16(t, i), Be16(t, i + 2)) << i;
    EXPECT_EQ(Bytes(t.begin() + 6144, t.begin() + 6152), (Bytes{0x1A, 0xD9, 0x0D, 0xA2, 0x09, 0x35, 0x06, 0xFE}));
  }
  Bytes a = Default(RampDefault::A);
  Bytes b = Default(RampDefault::B);
  // Default A repeats its 254 bytes from 6144 at 6656, while B holds other values there. The loop
  // below shows that this block is the sole difference between the two tables.
  EXPECT_TRUE(std::equal(a.begin() + 6656, a.begin() + 6910, a.begin() + 6144));
  EXPECT_EQ(Bytes(b.begin() + 6656, b.begin() + 6668),
            (Bytes{0x1B, 0x81, 0x0E, 0x71, 0x0A, 0x07, 0x07, 0xCF, 0x06, 0x7A, 0x05, 0x96}));
  for (std::size_t i = 0; i < 8192; ++i) {
    if (i < 6656 || i >= 6910) {
      ASSERT_EQ(a[i], b[i]) << "byte " << i;
    }
  }
  EXPECT_NE(Bytes(a.begin() + 6656, a.begin() + 6910), Bytes(b.begin() + 6656, b.begin() + 6910));
  // Some blocks are constant and some zero.
  EXPECT_TRUE(std::all_of(a.begin() + 3072, a.begin() + 4096, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(Be16(a, 512), Be16(a, 1022));
}

// A model folder with this file sends default A for any paper, also for those that would get B
// without it, because a file of the right size comes first.
TEST_F(RampTableTest, TheGeneratedModelFileIsDefaultA) {
  int found = 0;
  for (const auto& file : datagen::DefaultDataFiles()) {
    if (file.name != "ravorir.rmp") continue;
    ++found;
    EXPECT_EQ(file.folder, "model");
    EXPECT_EQ(file.bytes, Default(RampDefault::A));
  }
  // Catches a missing entry, which the loop would pass over silently, as well as a duplicate.
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace mfp::vemodpp
