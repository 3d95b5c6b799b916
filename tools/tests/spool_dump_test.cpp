// mfp spool-dump on a valid job and on a damaged one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>

#include "journal/tests/sample_jobs.h"
#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs the built mfp program through the shell, so the tests check the exit code and the printed
// text as a caller gets them.
class SpoolDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-dump-XXXXXX";
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array, not a
    // pointer to a literal.
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs mfp spool-dump on `bytes`; the exit code, and the output in *text.
  int Dump(const mfp::journal::testing::Bytes& bytes, std::string* text) {
    fs::path file = dir_ / "job.spl";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the child process opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return DumpFile(file, text);
  }
  int DumpFile(const fs::path& file, std::string* text) {
    fs::path out = dir_ / "out.txt";
    // 2>&1 has to follow the redirection to the file: error messages then land in out.txt too. The
    // quotes keep paths with spaces whole.
    std::string command = "'" + (mfp::testing::BinDir() / "mfp").string() + "' spool-dump '" + file.string() +
                          "' > '" + out.string() + "' 2>&1";
    int status = WEXITSTATUS(std::system(command.c_str()));
    std::ostringstream s;
    s << std::ifstream(out).rdbuf();
    *text = s.str();
    return status;
  }
  fs::path dir_;
};

TEST_F(SpoolDumpTest, ShowsAJobAndWhereADamagedOneFails) {
  auto stream = mfp::journal::testing::SampleStreams()[2];
  std::string text;
  EXPECT_EQ(Dump(stream, &text), 0);
  EXPECT_NE(text.find("page count 1"), std::string::npos) << text;
  EXPECT_NE(text.find("record 1: type 4 PenOutputRecord"), std::string::npos) << text;
  EXPECT_NE(text.find("end of the job"), std::string::npos) << text;

  // The start of the job stays intact, so the dump gets going and fails only where the bytes run
  // out.
  stream.resize(stream.size() - 10);
  EXPECT_EQ(Dump(stream, &text), 1);
  EXPECT_NE(text.find("error at byte"), std::string::npos) << text;
  EXPECT_NE(text.find("the stream ends"), std::string::npos) << text;
}

TEST_F(SpoolDumpTest, ShowsNamesWithoutTerminalControlsAndStopsEndlessInputAtItsFirstError) {
  using namespace mfp::journal::testing;
  auto settings = SampleSettings();
  // The literal is split because a hex escape takes every hex digit after it: unsplit, \x9b would
  // swallow the 2.
  const char name[] = "Evil\x1b]0;owned\x07\x9b" "2J\\";
  std::memcpy(settings.printerName.data(), name, sizeof name);
  std::string text;
  EXPECT_EQ(Dump(StreamOf(settings, {{}}), &text), 0) << text;
  // A backslash in the name comes out doubled, which tells it from one that starts an escape.
  EXPECT_NE(text.find("printer \"Evil\\x1B]0;owned\\x07\\x9B2J\\\\\""), std::string::npos) << text;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7F)) << "byte " << int{b} << " in the output";
  }

  // An endless input ends at its first bad field, at once and in little memory.
  EXPECT_EQ(DumpFile("/dev/zero", &text), 1);
  // Zeros read as a resolution of 0. Comparing the whole text shows that nothing else was printed.
  EXPECT_EQ(text, "mfp spool-dump: /dev/zero is not a band spool job (resolution 0 dpi (300 to 1200 dpi are printable))\n");
}

}  // namespace
