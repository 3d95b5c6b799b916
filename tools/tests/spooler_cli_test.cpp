// mfp print-spool and mfp spooler on a machine set up by mfp setup: the job
// wakes the spooler service, which hands it to the print monitor; without a
// plugged device the port refuses the document, and the job is left with an
// error that mfp spooler jobs and the transcript show; with one it prints.
// A job that fails, a replugged device and a killed spooler leave the next
// job printing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/tests/sample_jobs.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/setup_root.h"

namespace {

namespace fs = std::filesystem;

class SpoolerCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-spl-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ASSERT_EQ(SetUpMachine(), 0) << out_;
  }
  void TearDown() override {
    Run("spooler stop");
    fs::remove_all(dir_);
  }
  std::string Command(const std::string& args, const char* out) const {
    return "MFP_ROOT='" + (dir_ / "root").string() + "' '" + (mfp::testing::BinDir() / "mfp").string() + "' " + args +
           " > '" + (dir_ / out).string() + "' 2>&1";
  }
  int Run(const std::string& args) {
    int code = WEXITSTATUS(std::system(Command(args, "out.txt").c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    out_ = text.str();
    return code;
  }
  // A fresh machine as mfp setup makes it (platform/testing/setup_root.h).
  int SetUpMachine(const std::string& flavour = "2000") {
    return mfp::testing::InstallMachine(dir_ / "root", flavour, [this](const std::string& a) { return Run(a); });
  }
  // A one-page job of every record type, as job.spl.
  void WriteJob() const {
    auto stream = mfp::journal::testing::StreamOf(mfp::journal::testing::SampleSettings(),
                                                  {mfp::journal::testing::SamplePayloads()});
    std::ofstream((dir_ / "job.spl").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  // Status window processes of this machine root.
  int Stelvos() const {
    // "[S]" keeps the pattern from matching the shell that runs pgrep.
    const std::string command = "pgrep -f '" + (dir_ / "root").string() + "/.*[S]telvo' > /dev/null";
    return std::system(command.c_str()) == 0 ? 1 : 0;
  }
  fs::path dir_;
  std::string out_;
};

TEST_F(SpoolerCliTest, AJobWakesTheSpoolerAndShowsInItsQueue) {
  WriteJob();

  EXPECT_EQ(Run("print-spool"), 2);
  EXPECT_EQ(Run("print-spool '" + (dir_ / "none.spl").string() + "'"), 1);
  ASSERT_EQ(Run("print-spool '" + (dir_ / "job.spl").string() + "'"), 0) << out_;
  EXPECT_NE(out_.find("job 1 on MFP K770"), std::string::npos) << out_;
  EXPECT_EQ(Run("print-spool '" + (dir_ / "job.spl").string() + "' --printer Nowhere"), 1);
  EXPECT_NE(out_.find("no printer queue 'Nowhere' (queues: MFP K770"), std::string::npos) << out_;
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
// monitor, and the sheet is written. Pulled out and plugged in again, the
// device prints the next job as the first.
TEST_F(SpoolerCliTest, AJobPrintsOnThePluggedDeviceAndItsSheetIsWritten) {
  WriteJob();
  ASSERT_EQ(Run("device plug"), 0) << out_;
  for (const char* out : {"sheets", "again"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Run("print-spool '" + (dir_ / "job.spl").string() + "' --out '" + (dir_ / out).string() + "'"), 0)
        << out_;
    EXPECT_NE(out_.find("sheet 1 "), std::string::npos) << out_;
    EXPECT_TRUE(fs::exists(dir_ / out / "job-sheet1.png")) << out_;
    EXPECT_FALSE(fs::exists(dir_ / out / "job-sheet2.png")) << out_;
    ASSERT_EQ(Run("device unplug"), 0) << out_;
    ASSERT_EQ(Run("device plug"), 0) << out_;
  }
  Run("device unplug");
  Run("service stop kernel");
}

// A job that fails says why in one line, exits 1 and writes no sheet; it
// stays in its queue with its reason until it is removed, and the next job
// prints. The jobs that left the queue are listed with their outcome.
TEST_F(SpoolerCliTest, AFailedJobSaysWhyStaysInErrorAndTheNextOnePrints) {
  WriteJob();
  ASSERT_EQ(Run("device plug"), 0) << out_;
  const fs::path lut = dir_ / "root" / "c" / "WINNT" / "system32" / "K770" / "colorsN.lut";
  fs::copy_file(lut, dir_ / "colorsN.lut");
  fs::resize_file(lut, 100);
  const std::string job = "print-spool '" + (dir_ / "job.spl").string() + "' --out '" + (dir_ / "sheets").string() + "'";
  ASSERT_EQ(Run(job), 1) << out_;
  EXPECT_NE(out_.find("mfp print-spool: job 1 failed: the document cannot start: "), std::string::npos) << out_;
  EXPECT_NE(out_.find("colorsN.lut"), std::string::npos) << out_;
  EXPECT_FALSE(fs::exists(dir_ / "sheets" / "job-sheet1.png")) << out_;
  ASSERT_EQ(Run("spooler jobs"), 0) << out_;
  EXPECT_NE(out_.find("job 1     error      pages 0/1"), std::string::npos) << out_;
  EXPECT_NE(out_.find("colorsN.lut"), std::string::npos) << out_;

  fs::copy_file(dir_ / "colorsN.lut", lut, fs::copy_options::overwrite_existing);
  ASSERT_EQ(Run(job), 0) << out_;
  EXPECT_TRUE(fs::exists(dir_ / "sheets" / "job-sheet1.png")) << out_;
  ASSERT_EQ(Run("spooler remove 1"), 0) << out_;
  EXPECT_EQ(Run("spooler remove 1"), 1) << out_;
  EXPECT_NE(out_.find("has left its queue"), std::string::npos) << out_;
  EXPECT_EQ(Run("spooler cancel x"), 2) << out_;
  ASSERT_EQ(Run("spooler jobs"), 0) << out_;
  EXPECT_NE(out_.find("no jobs"), std::string::npos) << out_;
  EXPECT_NE(out_.find("job 1     pages 0/1"), std::string::npos) << out_;
  EXPECT_NE(out_.find("failed: the document cannot start"), std::string::npos) << out_;
  EXPECT_NE(out_.find("job 2     pages 1/1"), std::string::npos) << out_;
  EXPECT_NE(out_.find("printed"), std::string::npos) << out_;
  Run("device unplug");
  Run("service stop kernel");
}

// A spooler killed while it prints: the caller learns it at once and exits
// 1, the status window the spooler started ends with it, the job is failed
// with the reason and not printed again, and the next job prints.
TEST_F(SpoolerCliTest, ASpoolerKilledMidJobFailsItsJobAndTheNextOnePrints) {
  WriteJob();
  ASSERT_EQ(Run("device plug"), 0) << out_;
  ASSERT_EQ(Run("device out-of-paper"), 0) << out_;  // the job waits for paper in its first page
  const std::string job = "print-spool '" + (dir_ / "job.spl").string() + "' --out '" + (dir_ / "sheets").string() + "'";
  const std::string caller = Command(job, "caller.txt") + "; echo $? > '" + (dir_ / "caller.rc").string() + "'";
  ASSERT_EQ(std::system(("(" + caller + ") &").c_str()), 0);
  std::string pid;
  for (int i = 0; i < 600 && pid.empty(); ++i) {
    Run("spooler jobs");
    if (out_.find("printing") != std::string::npos && Run("service") == 0) {
      const std::size_t at = out_.find("spooler  running, pid ");
      if (at != std::string::npos) pid = out_.substr(at + 22, out_.find(',', at + 22) - at - 22);
    }
    if (pid.empty()) ::usleep(100000);
  }
  ASSERT_FALSE(pid.empty()) << out_;
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  for (int i = 0; i < 300 && !fs::exists(dir_ / "caller.rc"); ++i) ::usleep(100000);
  std::ifstream rc(dir_ / "caller.rc");
  int code = -1;
  rc >> code;
  EXPECT_EQ(code, 1);
  std::ifstream said(dir_ / "caller.txt");
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("job 1 failed: the spooler ended while it printed the job"), std::string::npos) << text;
  for (int i = 0; i < 50 && Stelvos() > 0; ++i) ::usleep(100000);
  EXPECT_EQ(Stelvos(), 0) << "the status window ends with its spooler";

  ASSERT_EQ(Run("device load-paper"), 0) << out_;
  ASSERT_EQ(Run(job), 0) << out_;
  EXPECT_TRUE(fs::exists(dir_ / "sheets" / "job-sheet1.png")) << out_;
  ASSERT_EQ(Run("spooler jobs"), 0) << out_;
  EXPECT_NE(out_.find("job 1     error      pages 0/1"), std::string::npos) << out_;
  EXPECT_NE(out_.find("the spooler ended while it printed the job"), std::string::npos) << out_;
  Run("device unplug");
  Run("service stop kernel");
}

}  // namespace
