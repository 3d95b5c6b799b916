// mfp spool-dump on a valid job and on a damaged one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/tests/sample_jobs.h"
#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

class SpoolDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-dump-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs mfp spool-dump on `bytes`; the exit code, and the output in *text.
  int Dump(const mfp::journal::testing::Bytes& bytes, std::string* text) {
    fs::path file = dir_ / "job.spl", out = dir_ / "out.txt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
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

  stream.resize(stream.size() - 10);
  EXPECT_EQ(Dump(stream, &text), 1);
  EXPECT_NE(text.find("error at byte"), std::string::npos) << text;
  EXPECT_NE(text.find("the stream ends"), std::string::npos) << text;
}

}  // namespace
