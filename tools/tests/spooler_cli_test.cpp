// mfp print-spool and mfp spooler on a machine set up by mfp setup: the job
// wakes the spooler service, which hands it to the print monitor; without a
// plugged device the port refuses the document, and the job is left with an
// error that mfp spooler jobs and the transcript show; with one it prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/tests/sample_jobs.h"
#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

class SpoolerCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-spl-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ASSERT_EQ(Run("setup"), 0) << out_;
  }
  void TearDown() override {
    Run("spooler stop");
    fs::remove_all(dir_);
  }
  int Run(const std::string& args) {
    std::string command = "MFP_ROOT='" + (dir_ / "root").string() + "' '" + (mfp::testing::BinDir() / "mfp").string() +
                          "' " + args + " > '" + (dir_ / "out.txt").string() + "' 2>&1";
    int code = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    out_ = text.str();
    return code;
  }
  fs::path dir_;
  std::string out_;
};

TEST_F(SpoolerCliTest, AJobWakesTheSpoolerAndShowsInItsQueue) {
  auto stream = mfp::journal::testing::StreamOf(mfp::journal::testing::SampleSettings(),
                                                {mfp::journal::testing::SamplePayloads()});
  std::ofstream((dir_ / "job.spl").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));

  EXPECT_EQ(Run("print-spool"), 2);
  EXPECT_EQ(Run("print-spool '" + (dir_ / "none.spl").string() + "'"), 1);
  ASSERT_EQ(Run("print-spool '" + (dir_ / "job.spl").string() + "'"), 0) << out_;
  EXPECT_NE(out_.find("job 1 on MFP K770"), std::string::npos) << out_;
  EXPECT_EQ(Run("print-spool '" + (dir_ / "job.spl").string() + "' --printer Nowhere"), 1);
  // Stopping the service lets it finish the job that woke it.
  ASSERT_EQ(Run("spooler stop"), 0) << out_;
  ASSERT_EQ(Run("spooler jobs"), 0) << out_;
  EXPECT_NE(out_.find("MFP K770 on USB001, monitor Vemomona.dll"), std::string::npos) << out_;
  EXPECT_NE(out_.find("job 1     error      pages 0/1"), std::string::npos) << out_;
  ASSERT_EQ(Run("transcript"), 0);
  EXPECT_NE(out_.find("Spooler: Job 1 on MFP K770: printing failed"), std::string::npos) << out_;
  EXPECT_EQ(Run("spooler sideways"), 2);
}

// With the device plugged the job prints: the spooler service hands it to
// the print monitor, which prints it on the device through the USB port
// monitor, and the sheet is written.
TEST_F(SpoolerCliTest, AJobPrintsOnThePluggedDeviceAndItsSheetIsWritten) {
  auto stream = mfp::journal::testing::StreamOf(mfp::journal::testing::SampleSettings(),
                                                {mfp::journal::testing::SamplePayloads()});
  std::ofstream((dir_ / "job.spl").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  ASSERT_EQ(Run("device plug"), 0) << out_;
  ASSERT_EQ(Run("print-spool '" + (dir_ / "job.spl").string() + "' --out '" + (dir_ / "sheets").string() + "'"), 0)
      << out_;
  EXPECT_NE(out_.find("sheet 1 "), std::string::npos) << out_;
  EXPECT_TRUE(fs::exists(dir_ / "sheets" / "job-sheet1.png")) << out_;
  Run("device unplug");
  Run("service stop kernel");
}

}  // namespace
