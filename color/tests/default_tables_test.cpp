// The generated default tables: a valid file whose every table the job's
// selectors reach, neutral on greys and in range, installed and read back
// through the machine's case-insensitive file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "color/huetone.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "tools/datagen/datagen.h"

namespace huetone {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The files are generated once, on the first call, and kept in a static, so the returned reference
// stays valid for later tests. The name must match exactly, case included; an unknown one throws,
// which fails the calling test instead of handing back an empty file.
const mfp::datagen::GeneratedFile& Generated(const std::string& name) {
  static const auto files = mfp::datagen::DefaultDataFiles();
  for (const auto& file : files) {
    if (file.name == name) return file;
  }
  throw std::runtime_error("not generated: " + name);
}

// One pointer per tag, in the order lxColorStartPage takes them. The struct owns no table bytes,
// and an entry stays null when its lookup sets nothing.
struct Tables {
  std::array<const std::uint8_t*, 3> byTag{};
};

// Resolves the three tags for one choice of the other four selectors. The checks are EXPECT
// because gtest's ASSERT needs a void function, so a failed lookup is reported and the loop goes
// on to the next tag.
Tables LookUp(const Bytes& file, std::int32_t mode, std::int32_t media, std::int32_t selector, std::int32_t resolution) {
  Tables tables;
  for (std::int32_t tag = 0; tag < 3; ++tag) {
    const std::int32_t selectors[5] = {mode, media, selector, resolution, tag};
    TableEntry entry;
    // The lookup starts past the file's leading four bytes, the value the first test reads with
    // ReadLe32.
    EXPECT_EQ(lxColorGetTable2(file.data() + 4, &entry.offset, &entry.size, selectors, 5), 0);
    EXPECT_EQ(static_cast<std::size_t>(entry.size), TableSizeForMode(mode));
    EXPECT_EQ(LocateColorTable(file, mode, entry, &tables.byTag[tag]), TableStatus::kFound);
  }
  return tables;
}

// Inks of one grey level (the same value in every channel) per tag.
std::vector<std::array<int, 6>> GreyRamp(const Tables& tables, int mode, int tag) {
  std::vector<std::uint8_t> pixels;
  for (int v = 0; v < 256; ++v) {
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                 static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(tag)});
  }
  ColorPageContext* context = lxColorStartPage(mode, tables.byTag.data(), 0, 0, 0, 0, 0, 0, 256);
  // Six planes are allocated whatever the mode, so a plane that a mode leaves unwritten reads as
  // zero in the sums below.
  std::vector<std::uint8_t> planes(6 * 256, 0);
  lxColorConvert(context, pixels.data(), 0, 0, 0, planes.data(), 0, 256);
  lxColorEndPage(context);
  std::vector<std::array<int, 6>> inks(256);
  for (int v = 0; v < 256; ++v) {
    // Turns planes into one record per grey: ink 3 of grey 10 is read from byte 3 * 256 + 10 =
    // 778.
    for (int k = 0; k < 6; ++k) inks[v][k] = planes[k * 256 + v];
  }
  return inks;
}

TEST(DefaultTables, EveryJobSelectorFindsItsTable) {
  const auto& lut = Generated("colorsN.lut");
  EXPECT_EQ(lut.folder, "model");
  ASSERT_EQ(CheckColorTableFile(lut.bytes), TableStatus::kFound);
  EXPECT_EQ(ReadLe32(lut.bytes.data()), 3480);
  // 4 * 6 * 2 * 3 = 144 combinations, each looked up for three tags, make 432 lookups.
  for (int mode = 0; mode < 4; ++mode)
    for (int media = 0; media < 6; ++media)
      for (int selector = 0; selector < 2; ++selector)
        for (int resolution = 0; resolution < 3; ++resolution) LookUp(lut.bytes, mode, media, selector, resolution);
  const auto& halftone = Generated("httable.bin");
  EXPECT_EQ(halftone.folder, "model");
  EXPECT_EQ(halftone.bytes, Bytes(20000, 0));
}

TEST(DefaultTables, GreysAreNeutralAndDarkerGreysPrintDarker) {
  const Bytes& lut = Generated("colorsN.lut").bytes;
  for (int mode = 0; mode < 4; ++mode) {
    const Tables tables = LookUp(lut, mode, 0, 0, 1);
    for (int tag = 0; tag < 3; ++tag) {
      const auto inks = GreyRamp(tables, mode, tag);
      // Yellow plus black (black alone in mode 0) is the grey's darkness:
      // it never falls as the grey gets darker.
      int previous = 1 << 30;
      // Greys run from black at 0 to white at 255, so darkness may only stay or fall along the
      // loop. The start value of 1 << 30 lies above any sum of two byte inks (at most 510), so
      // grey 0 passes.
      for (int v = 0; v < 256; ++v) {
        const auto& i = inks[v];
        const int darkness = mode == 0 ? i[0] : i[2] + i[3];
        EXPECT_LE(darkness, previous) << "mode " << mode << " tag " << tag << " grey " << v;
        previous = darkness;
        // Equal cyan, magenta and yellow; with six inks yellow splits no
        // further, cyan and magenta split alike into dark and light.
        if (mode >= 1) {
          EXPECT_EQ(i[0], i[1]) << mode << " " << v;
        }
        if (mode == 1 || mode == 2) {
          EXPECT_EQ(i[1], i[2]) << mode << " " << v;
        }
        if (mode == 3) {
          EXPECT_EQ(i[4], i[5]) << v;
        }
        // Inks come from unsigned bytes, so a zero sum means both are zero; the equalities above
        // then extend this to the inks paired with them.
        if (mode >= 2 && tag == 2) {
          EXPECT_EQ(i[0] + i[4], 0) << "text greys in black alone, grey " << v;
        }
      }
      EXPECT_EQ(std::accumulate(inks[255].begin(), inks[255].end(), 0), 0) << "white takes no ink";
      // Full black is read from plane 0 in modes 0 and 1, and from plane 3 in modes 2 and 3. In
      // mode 1 the equalities above carry the 255 to all three inks.
      EXPECT_EQ(inks[0][mode <= 1 ? 0 : 3], 255) << "black, mode " << mode;
    }
  }
}

TEST(DefaultTables, InstalledFilesReadBackWithTheInstallersSpelling) {
  mfp::testing::MachineRoot machine;
  char system[260];
  ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
  const std::string model = std::string(system) + "\\K770";
  ASSERT_TRUE(CreateDirectoryA(model.c_str(), nullptr));
  for (const char* name : {"colorsN.lut", "httable.bin"}) {
    const auto& file = Generated(name);
    machine.WriteFile(model + "\\" + name, std::string(file.bytes.begin(), file.bytes.end()));
  }
  // The installer spells one of them "HTTable.bin"; both spellings open.
  for (const char* name : {"\\COLORSN.LUT", "\\HTTable.bin"}) {
    HANDLE file = CreateFileA((model + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    // The extra byte lets a file longer than the limit show up as a longer read instead of being
    // cut to a size that looks valid.
    Bytes bytes(kMaxTableFileSize + 1);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr));
    CloseHandle(file);
    // Drops the unread zero tail, without which the vectors would differ in length.
    bytes.resize(read);
    // Index 0 is the backslash, so the letter after it tells the two names apart.
    EXPECT_EQ(bytes, Generated(name[1] == 'C' ? "colorsN.lut" : "httable.bin").bytes) << name;
  }
}

}  // namespace
}  // namespace huetone
