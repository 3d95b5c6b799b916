// Recovery as a user meets it, on one machine root whose path is longer
// than a Unix socket address (set up by mfp setup itself): a fault put at
// points of a job (at the document's start, in its pages, at its end) — a
// stalled or short write, a stalled reply, the printer pulled out, the
// spooler or the kernel host killed, a cancel — fails that job with one
// line that names the reason, or lets it print, and the next job on the
// same root prints without a restart (only a printer pulled out is plugged
// in again, as a user would).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecoveryCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-recovery-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // A root deep in the user's folders: its services' sockets are longer
    // than a socket address holds.
    root_ = dir_;
    for (int i = 0; root_.native().size() < 200; ++i) root_ /= "folder-" + std::string(40, static_cast<char>('a' + i));
    root_ /= "root";
    ASSERT_EQ(Run("setup"), 0) << err_;
    ASSERT_EQ(Run("device plug"), 0) << err_;
    ASSERT_EQ(Run("sample '" + (dir_ / "small.png").string() + "' --size 120x90"), 0) << err_;
    // The job's transfers, from one that prints whole: the points below lie
    // at its start, in its middle and at its end.
    Print("reference");
    ASSERT_EQ(code_, 0) << err_;
    const std::uint64_t before = OutTransfers();
    Print("reference");
    ASSERT_EQ(code_, 0) << err_;
    transfers_ = OutTransfers() - before;
    ASSERT_GT(transfers_, 10u) << out_;
  }
  void TearDown() override {
    Run("spooler stop");
    Run("service stop kernel");
    fs::remove_all(dir_);
  }

  std::string Command(const std::string& args, const std::string& out) const {
    return "MFP_ROOT='" + root_.string() + "' '" + (mfp::testing::BinDir() / "mfp").string() + "' " + args + " > '" +
           (dir_ / (out + ".out")).string() + "' 2> '" + (dir_ / (out + ".err")).string() + "'";
  }
  int Run(const std::string& args, const std::string& out = "run") {
    code_ = WEXITSTATUS(std::system(Command(args, out).c_str()));
    out_ = Slurp(dir_ / (out + ".out"));
    err_ = Slurp(dir_ / (out + ".err"));
    return code_;
  }
  // mfp print of the small image into `out`.
  std::string PrintArgs(const std::string& out) const {
    return "print '" + (dir_ / "small.png").string() + "' --out '" + (dir_ / out).string() + "'";
  }
  int Print(const std::string& out) { return Run(PrintArgs(out), out); }
  // The same in the background; Finish waits for it.
  void Start(const std::string& out) {
    background_ = ::fork();
    if (background_ == 0) {
      ::execl("/bin/sh", "sh", "-c", Command(PrintArgs(out), out).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(background_, 0);
    backgroundOut_ = out;
  }
  void Finish() {
    int status = 0;
    ASSERT_EQ(::waitpid(background_, &status, 0), background_);
    code_ = WEXITSTATUS(status);
    out_ = Slurp(dir_ / (backgroundOut_ + ".out"));
    err_ = Slurp(dir_ / (backgroundOut_ + ".err"));
  }

  std::uint64_t OutTransfers() {
    Run("device status", "status");
    const std::size_t at = out_.find(" bytes received in ");
    return at == std::string::npos ? 0 : std::stoull(out_.substr(at + 19));
  }
  // Until the device holds the transfer the hold fault waits for, or the
  // background print has ended (the point lies past its job): false then.
  bool WaitForHold() {
    for (int i = 0; i < 3000; ++i) {
      Run("device status", "status");
      if (out_.find("holding an OUT transfer") != std::string::npos) return true;
      if (::waitpid(background_, nullptr, WNOHANG) == background_) {
        background_ = -1;
        return false;
      }
    }
    ADD_FAILURE() << "the device never held a transfer";
    return false;
  }
  // The pid of a running service, from mfp service.
  pid_t ServicePid(const std::string& name) {
    Run("service", "service");
    const std::string head = name + std::string(9 - name.size(), ' ') + "running, pid ";
    const std::size_t at = out_.find(head);
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(out_.substr(at + head.size())));
  }

  // The points of the job a fault is put at: its first transfers (the
  // document's start), a few in its pages, its last ones (its end). A
  // stalled write in a page costs the 10 s the print monitor waits for the
  // device's word: those come at fewer points (the print monitor's own
  // tests put every fault at every point of a job).
  std::vector<std::uint64_t> Points(bool few = false) const {
    if (few) return {1, transfers_ / 2, transfers_ - 1};
    return {1, 3, transfers_ / 3, transfers_ / 2, 2 * transfers_ / 3, transfers_ - 1};
  }

  // The faulted job failed with one line naming `reason`, or printed whole;
  // the next job prints whole on the same root.
  void ExpectFailedOrPrinted(const std::string& reason) {
    if (code_ == 0) {
      EXPECT_NE(out_.find("sheet 1 "), std::string::npos) << out_;
      return;
    }
    EXPECT_EQ(code_, 1) << err_;
    EXPECT_EQ(err_.find('\n'), err_.size() - 1) << "one line: " << err_;
    EXPECT_NE(err_.find(reason), std::string::npos) << err_;
  }
  void ExpectTheNextJobPrints() {
    fs::remove_all(dir_ / "next");
    ASSERT_EQ(Print("next"), 0) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "next" / "small.png-sheet1.png")) << out_;
  }

  fs::path dir_, root_;
  int code_ = 0;
  std::string out_, err_;
  std::uint64_t transfers_ = 0;
  pid_t background_ = -1;
  std::string backgroundOut_;
};

TEST_F(RecoveryCli, AfterAStalledOrShortTransferAtAnyPointTheNextJobPrints) {
  for (const char* fault : {"stall", "stall-in", "short 5"}) {
    for (const std::uint64_t at : Points(std::string(fault) == "stall")) {
      SCOPED_TRACE(std::string(fault) + " at transfer " + std::to_string(at));
      ASSERT_EQ(Run(std::string("device fault ") + fault + " --after " + std::to_string(at)), 0) << err_;
      Print("faulted");
      ExpectFailedOrPrinted("failed: ");
      ASSERT_EQ(Run("device fault clear"), 0) << err_;
      ExpectTheNextJobPrints();
    }
  }
}

TEST_F(RecoveryCli, APrinterPulledOutAtAnyPointIsNamedAndPrintsTheNextJobOncePluggedIn) {
  for (const std::uint64_t at : Points()) {
    SCOPED_TRACE("unplugged at transfer " + std::to_string(at));
    ASSERT_EQ(Run("device fault unplug-after " + std::to_string(at)), 0) << err_;
    Print("faulted");
    ExpectFailedOrPrinted("the printer was unplugged");
    Run("device unplug");  // when the fault did not pull it out (the job ended first)
    ASSERT_EQ(Run("device plug"), 0) << err_;
    ExpectTheNextJobPrints();
  }
}

// The spooler or the kernel host killed while the device holds a transfer
// of the job: the caller says so in one line, and the next job prints (the
// next kernel host finds the printer still plugged in).
TEST_F(RecoveryCli, AServiceKilledAtAnyPointOfAJobLeavesTheNextJobPrinting) {
  struct Case {
    const char* service;
    const char* reason;
  };
  for (const Case& c :
       {Case{"spooler", "the spooler ended while it printed the job"}, Case{"kernel", "the kernel host ended"}}) {
    for (const std::uint64_t at : Points()) {
      SCOPED_TRACE(std::string(c.service) + " killed at transfer " + std::to_string(at));
      ASSERT_EQ(Run("device fault hold --after " + std::to_string(at)), 0) << err_;
      Start("faulted");
      if (!WaitForHold()) {
        FAIL() << "the job ended before the point";
      }
      const pid_t pid = ServicePid(c.service);
      ASSERT_GT(pid, 0) << out_;
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      Finish();
      // (Killed at the job's end, the kernel host may have taken the job's
      // last bytes: the job printed, and its sheets went with the host.)
      EXPECT_EQ(code_, 1) << out_ << err_;
      EXPECT_NE(err_.find(c.reason), std::string::npos) << out_ << err_;
      EXPECT_EQ(err_.find('\n'), err_.size() - 1) << "one line: " << err_;
      EXPECT_FALSE(fs::exists(dir_ / "faulted" / "small.png-sheet1.png"));
      ASSERT_EQ(Run("device fault clear"), 0) << err_;
      ExpectTheNextJobPrints();
    }
  }
}

// A cancel while the device holds a transfer of the job: the job stops at
// its next band once the device takes data again (or ends, when no band
// was left), and the next job prints.
TEST_F(RecoveryCli, ACancelAtAnyPointOfAJobLeavesTheNextJobPrinting) {
  for (const std::uint64_t at : Points()) {
    SCOPED_TRACE("cancelled at transfer " + std::to_string(at));
    ASSERT_EQ(Run("device fault hold --after " + std::to_string(at)), 0) << err_;
    Start("faulted");
    ASSERT_TRUE(WaitForHold());
    ASSERT_EQ(Run("spooler jobs"), 0) << err_;
    const std::size_t printing = out_.find(" printing ");
    ASSERT_NE(printing, std::string::npos) << out_;
    const std::size_t job = out_.rfind("job ", printing);
    ASSERT_EQ(Run("spooler cancel " + std::to_string(std::stoul(out_.substr(job + 4)))), 0) << err_;
    ASSERT_EQ(Run("device fault clear"), 0) << err_;
    Finish();
    ExpectFailedOrPrinted("was cancelled");
    ExpectTheNextJobPrints();
  }
}

}  // namespace
