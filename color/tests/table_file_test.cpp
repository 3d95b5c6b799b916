// The bounded reading of a colour table file: the job's file as the print
// monitor looks it up, and files that must be refused.
#include <gtest/gtest.h>

#include <functional>

#include "color/huetone.h"
#include "color/tests/table_fixtures.h"

namespace huetone {
namespace {

using testing::Bytes;
using testing::JobFile;

using Selectors = std::array<std::int32_t, 5>;

// Every directory entry, through the export and through the bounded finder:
// the same entry, a table inside the file with the expected bytes.
void ExpectAllTablesFound(const Bytes& file) {
  ASSERT_EQ(CheckColorTableFile(file), TableStatus::kFound);
  // Read after the check has passed: a file that fails it ends this helper at the ASSERT above,
  // though the calling test goes on.
  const std::int32_t length = ReadLe32(file.data());
  Selectors s{};
  for (s[0] = 0; s[0] < 4; ++s[0])
    for (s[1] = 0; s[1] < 6; ++s[1])
      for (s[2] = 0; s[2] < 2; ++s[2])
        for (s[3] = 0; s[3] < 3; ++s[3])
          for (s[4] = 0; s[4] < 3; ++s[4]) {
            std::int32_t offset = 0, size = 0;
            // The export takes the directory itself, which starts after the four-byte length, and
            // reports success as 0. It gives an offset and a size but no pointer.
            ASSERT_EQ(lxColorGetTable2(file.data() + 4, &offset, &size, s.data(), 5), 0);
            const std::uint8_t* table = nullptr;
            TableEntry entry;
            ASSERT_EQ(FindColorTable(file, s, &table, &entry), TableStatus::kFound);
            EXPECT_EQ(entry.offset, offset);
            // Offsets count from the data area, which starts after the length field and the L
            // bytes it announces: with L = 3480, offset 1 is file byte 3485.
            ASSERT_EQ(table, file.data() + 4 + length + offset);
            const Bytes expected = JobFile::ExpectedTable(s);
            ASSERT_EQ(static_cast<std::size_t>(size), expected.size());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), table))
                << "mode " << s[0] << " media " << s[1] << " selector " << s[2] << " resolution " << s[3]
                << " tag " << s[4];
          }
}

TEST(ColorTableFile, JobFileTablesAreFoundByEverySelector) {
  const JobFile job = JobFile::Build();
  // 3480 is 4 bytes for the dimension count, 5 x 4 for the dimensions and 2 x 4 x 432 for the
  // offset and size arrays.
  EXPECT_EQ(ReadLe32(job.bytes.data()), 3480);
  EXPECT_EQ(job.entries[JobFile::TableNumber(JobFile::kMarkers[0].selectors)].offset % 2, 1);
  ExpectAllTablesFound(job.bytes);
}

TEST(ColorTableFile, DataAreaStartsAfterTheDirectoryLengthGiven) {
  // One byte more in L than the directory needs: the tables move with it.
  const JobFile job = JobFile::Build(1);
  EXPECT_EQ(ReadLe32(job.bytes.data()), 3481);
  ExpectAllTablesFound(job.bytes);
}

// One refused file with the answer of each function. The answers differ where the trouble lies in
// a single table entry or in the selectors: the check passes such a file and the finder turns it
// down. The loop calls make inside the test, so its lambdas may capture locals by reference.
struct BadFile {
  const char* name;
  std::function<Bytes()> make;
  TableStatus check;      // CheckColorTableFile
  TableStatus find;       // FindColorTable for `selectors`
  Selectors selectors;
};

// Overwrites four bytes of a good job file, counted from file byte 0: position 0 is the directory
// length, 4 the dimension count, 8 + 4 x i dimension i.
Bytes Patched(std::size_t at, std::int32_t value) {
  Bytes file = JobFile::Build().bytes;
  WriteLe32(file.data() + at, value);
  return file;
}

TEST(ColorTableFile, BadFilesAreRefusedWithoutReadingOutside) {
  const Selectors job = {2, 0, 0, 1, 0};
  const Selectors sixInks = {3, 0, 0, 1, 0};
  const std::int32_t sixInkTable = JobFile::TableNumber(sixInks);
  const BadFile cases[] = {
      {"cut inside the directory", [] { Bytes f = JobFile::Build().bytes; f.resize(2000); return f; },
       TableStatus::kDirectoryPastEnd, TableStatus::kDirectoryPastEnd, job},
      {"shorter than the directory length", [] { return Bytes{0x10, 0}; }, TableStatus::kNoDirectoryLength,
       TableStatus::kNoDirectoryLength, job},
      {"directory length beyond the file", [] { return Patched(0, 400000); }, TableStatus::kDirectoryPastEnd,
       TableStatus::kDirectoryPastEnd, job},
      {"negative directory length", [] { return Patched(0, -8); }, TableStatus::kDirectoryPastEnd,
       TableStatus::kDirectoryPastEnd, job},
      {"four dimensions", [] { return Patched(4, 4); }, TableStatus::kCountMismatch, TableStatus::kCountMismatch,
       job},
      {"a zero dimension", [] { return Patched(8 + 4 * 2, 0); }, TableStatus::kBadDimension,
       TableStatus::kBadDimension, job},
      {"dimensions beyond the directory", [] { return Patched(8 + 4 * 1, 60); }, TableStatus::kDirectoryTooShort,
       TableStatus::kDirectoryTooShort, job},
      {"table past the end",
       [&] {
         Bytes f = JobFile::Build().bytes;
         // What remains after the length field and the directory. The table needs 19652 bytes, so
         // an offset of dataSize - 19651 leaves it one byte short of room.
         const auto dataSize = static_cast<std::int32_t>(f.size()) - 4 - ReadLe32(f.data());
         WriteLe32(f.data() + testing::OffsetEntryPosition(JobFile::TableNumber(job)), dataSize - 19651);
         return f;
       },
       TableStatus::kFound, TableStatus::kTablePastEnd, job},
      {"negative offset", [&] { return Patched(testing::OffsetEntryPosition(JobFile::TableNumber(job)), -2); },
       TableStatus::kFound, TableStatus::kTablePastEnd, job},
      {"six-ink entry of 256 bytes", [&] { return Patched(testing::SizeEntryPosition(sixInkTable), 256); },
       TableStatus::kFound, TableStatus::kTableTooSmall, sixInks},
      {"media index beyond its dimension", [] { return JobFile::Build().bytes; }, TableStatus::kFound,
       TableStatus::kSelectorOutOfRange, {2, 6, 0, 1, 0}},
      {"over 1 MiB with a table past 1 MiB",
       [&] {
         Bytes f = JobFile::Build().bytes;
         const std::int32_t length = ReadLe32(f.data());
         const Bytes grid = testing::LinearGrid(4);
         // The copied grid fills the last bytes and its entry points exactly there, so the table
         // lies inside the file and the file's size is the sole ground for refusal. The offset
         // leaves out the length field and the directory because entries count from the data area.
         f.resize(kMaxTableFileSize + 4096, 0);
         std::copy(grid.begin(), grid.end(), f.end() - static_cast<std::ptrdiff_t>(grid.size()));
         WriteLe32(f.data() + testing::OffsetEntryPosition(JobFile::TableNumber(job)),
                   static_cast<std::int32_t>(f.size() - grid.size()) - 4 - length);
         return f;
       },
       TableStatus::kFileTooLarge, TableStatus::kFileTooLarge, job},
  };
  for (const BadFile& c : cases) {
    // An exact-size copy: under the sanitizers any read past it fails.
    const Bytes file = c.make();
    EXPECT_EQ(CheckColorTableFile(file), c.check) << c.name;
    const std::uint8_t* table = nullptr;
    EXPECT_EQ(FindColorTable(file, c.selectors, &table), c.find) << c.name;
    // A refusal must leave the caller's pointer as it was; it goes in as null, so a stray write
    // would show.
    EXPECT_EQ(table, nullptr) << c.name;
    EXPECT_STRNE(DescribeTableStatus(c.find), DescribeTableStatus(TableStatus::kFound)) << c.name;
  }
}

TEST(ColorTableFile, LocatingAnExportResultIsBounded) {
  // The monitor's way: check once, look up through the export, then locate.
  const JobFile job = JobFile::Build();
  ASSERT_EQ(CheckColorTableFile(job.bytes), TableStatus::kFound);
  const std::uint8_t* table = nullptr;
  // Mode 2 needs four planes of 17 x 17 x 17 bytes, 4 x 4913 = 19652. Offset 0 is the pad byte,
  // which does not matter: locating judges size and bounds, not contents.
  EXPECT_EQ(LocateColorTable(job.bytes, 2, {0, 19652}, &table), TableStatus::kFound);
  EXPECT_EQ(table, job.bytes.data() + 4 + 3480);
  table = nullptr;
  const auto dataSize = static_cast<std::int32_t>(job.bytes.size()) - 4 - 3480;
  // A table may end exactly at the end of the file: 256 bytes at dataSize - 256 fit, and one byte
  // further on they do not.
  EXPECT_EQ(LocateColorTable(job.bytes, 0, {dataSize - 256, 256}, &table), TableStatus::kFound);
  EXPECT_EQ(LocateColorTable(job.bytes, 0, {dataSize - 255, 256}, &table), TableStatus::kTablePastEnd);
  // Six planes need 6 x 4913 = 29478 bytes, so 29477 is one too few. Mode 4 is refused even with
  // the full size, since the modes run from 0 to 3.
  EXPECT_EQ(LocateColorTable(job.bytes, 3, {0, 29477}, &table), TableStatus::kTableTooSmall);
  EXPECT_EQ(LocateColorTable(job.bytes, 4, {0, 29478}, &table), TableStatus::kUnknownColorMode);
}

}  // namespace
}  // namespace huetone
