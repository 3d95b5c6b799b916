// The job store file: defaults, files written back word for word, short
// files refused, a blob shorter than announced.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "scanner/config_store.h"

namespace {

using mfp::scanner::ConfigStore;
using mfp::scanner::DefaultConfigStore;
using mfp::scanner::LoadConfigFile;
using mfp::scanner::SaveConfigFile;
using mfp::scanner::ScanJobRecord;

constexpr const char* kPath = "C:\\WINNT\\Twain_32\\Tam77_00\\Cfg.dat";

// Spells a number as the file holds it, lowest byte first: 1302 is 0x0516 and becomes 16 05 00 00.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A file of `count` records (each filled with its number) and `blob`,
// whose header announces `blobLength`.
std::string File(std::uint16_t count, const std::string& blob, std::uint32_t blobLength) {
  // The header is 44 bytes: five 32-bit words, four 16-bit words, the record count at offset 28,
  // one more 16-bit word and three 32-bit words.
  std::string f = Le32(7) + Le32(0x4000000) + Le32(1302) + Le32(blobLength) + Le32(9);
  // The explicit length is needed because the text contains zero bytes, at which a plain literal
  // would end.
  f += std::string("\x01\x00\x02\x00\x03\x00\x12\x00", 8);
  f += std::string(1, static_cast<char>(count)) + std::string(1, static_cast<char>(count >> 8));
  f += std::string("\x05\x00", 2) + Le32(6) + Le32(31) + Le32(8);
  // Records filled with A, B, C and so on make a lost or swapped one visible in the comparison.
  for (std::uint16_t i = 0; i < count; ++i) f += std::string(sizeof(ScanJobRecord), static_cast<char>('A' + i));
  return f + blob;
}

class ConfigStoreTest : public mfp::testing::MachineTest {
 protected:
  ConfigStoreTest() {
    // CreateDirectoryA makes one level at a time, so the parent comes first.
    CreateDirectoryA("C:\\WINNT\\Twain_32", nullptr);
    CreateDirectoryA("C:\\WINNT\\Twain_32\\Tam77_00", nullptr);
  }
  ScanJobRecord job_ = mfp::scanner::DefaultJob("K770 Scanner");
};

TEST_F(ConfigStoreTest, AMissingFileGivesTheDefaultsWithTheDefaultJob) {
  ConfigStore store;
  EXPECT_FALSE(LoadConfigFile(kPath, &store));
  store = DefaultConfigStore();
  // Changed after the default store was made; the bytes at the end show that the saved record is
  // the job passed to the save.
  job_.xResolution = 600;  // saved as the job stands at the time of the save
  ASSERT_TRUE(SaveConfigFile(kPath, store, job_));
  const std::string bytes = machine_.ReadFile(kPath);
  ASSERT_EQ(bytes.size(), 44 + sizeof(ScanJobRecord));
  EXPECT_EQ(bytes.substr(0, 44), Le32(0) + Le32(0x4000000) + Le32(1302) + Le32(0) + Le32(0) +
                                     std::string("\x01\x00\x01\x00\x01\x00\x12\x00\x01\x00\x00\x00", 12) +
                                     Le32(0) + Le32(30) + Le32(0));
  EXPECT_EQ(bytes.substr(44), std::string(reinterpret_cast<const char*>(&job_), sizeof job_));
}

TEST_F(ConfigStoreTest, FilesAreWrittenBackWordForWord) {
  for (std::uint16_t count : {0, 1, 3}) {
    const std::string original = File(count, "blob!", 5);
    machine_.WriteFile(kPath, original);
    ConfigStore store;
    ASSERT_TRUE(LoadConfigFile(kPath, &store)) << count;
    EXPECT_EQ(store.RecordCount(), count);
    // job_ is passed here too but must not reach the file: a loaded store writes its own records,
    // and with a count of 0 it writes none.
    ASSERT_TRUE(SaveConfigFile(kPath, store, job_)) << count;
    EXPECT_EQ(machine_.ReadFile(kPath), original) << count;
  }
}

TEST_F(ConfigStoreTest, ShortFilesAreRefusedAndAShortBlobKeepsWhatWasRead) {
  const std::string full = File(2, "", 0);
  // 10 and 30 end inside the 44-byte header; the last size is one byte short of the second
  // record's end.
  for (std::size_t size : {std::size_t{10}, std::size_t{30}, full.size() - 1}) {
    machine_.WriteFile(kPath, full.substr(0, size));
    ConfigStore store;
    EXPECT_FALSE(LoadConfigFile(kPath, &store)) << size;
  }
  // The header announces almost 4 GiB while three bytes follow, so the length cannot be taken as
  // the amount to keep.
  machine_.WriteFile(kPath, File(1, "abc", 0xFFFFFF00u));
  ConfigStore store;
  ASSERT_TRUE(LoadConfigFile(kPath, &store));
  EXPECT_EQ(store.blob, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  ASSERT_TRUE(SaveConfigFile(kPath, store, job_));
  // The save announces the three bytes it holds, not the length the loaded header gave.
  EXPECT_EQ(machine_.ReadFile(kPath), File(1, "abc", 3));
}

}  // namespace
