// mfp print as a user runs it on machines made by mfp setup: a page script
// and a text file spooled as band spool jobs on a queue without the print
// monitor, the installed printer's queue printing on the plugged device on
// both flavours, and bad inputs refused with one clear line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "journal/band_spool.h"
#include "platform/testing/setup_root.h"

namespace {

namespace fs = std::filesystem;

class PrintCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-print-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    for (const auto& [name, pid] : running_) {  // runs a failed case left waiting
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  int Run(const std::string& arguments) {
    const std::string command = "cd '" + dir_.string() + "' && MFP_ROOT='" + (dir_ / "root").string() + "' '" +
                                MFP_BIN_DIR "/mfp' " + arguments + " > out.txt 2>&1";
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }
  // A fresh machine as mfp setup makes it (platform/testing/setup_root.h).
  int SetUpMachine(const std::string& flavour = "2000") {
    return mfp::testing::InstallMachine(dir_ / "root", flavour, [this](const std::string& a) { return Run(a); });
  }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A run of mfp in the background, its output in NAME.txt; Finish waits
  // for it and gives its exit code, its output in output_.
  void Start(const std::string& name, const std::string& arguments) {
    Write(name + ".txt", "");
    const std::string command = "cd '" + dir_.string() + "' && MFP_ROOT='" + (dir_ / "root").string() + "' '" +
                                MFP_BIN_DIR "/mfp' " + arguments + " > " + name + ".txt 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);  // a group of its own, for the tear-down to end
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);  // the shell holds the test's output open no longer than the test
      ::dup2(null, 2);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    running_[name] = pid;
  }
  int Finish(const std::string& name) {
    int status = 0;
    if (::waitpid(running_.at(name), &status, 0) != running_.at(name)) return -1;
    running_.erase(name);
    output_ = Read(name + ".txt");
    return WEXITSTATUS(status);
  }
  // The first line of the background run's output that holds `text`, as
  // soon as it is written (empty when the run ended or 60 s passed first).
  std::string LineWith(const std::string& name, const std::string& text) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, (dir_ / (name + ".txt")).c_str(), IN_MODIFY);
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < until;) {
      siginfo_t info{};  // the run ended: a last look at what it wrote
      ended = ::waitid(P_PID, static_cast<id_t>(running_.at(name)), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid != 0;
      std::istringstream lines(Read(name + ".txt"));
      while (line.empty() && std::getline(lines, line))
        if (line.find(text) == std::string::npos) line.clear();
      if (!line.empty()) break;
      pollfd event{watch, POLLIN, 0};
      if (::poll(&event, 1, 200) > 0) {
        char buffer[4096];
        (void)!::read(watch, buffer, sizeof buffer);
      }
    }
    ::close(watch);
    return line;
  }
  static std::vector<std::uint8_t> Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  mfp::journal::SpoolJobData Job(const std::string& name) const {
    const std::vector<std::uint8_t> bytes = Bytes(dir_ / name);
    mfp::journal::SpoolJobData job;
    mfp::journal::SpoolError error;
    EXPECT_TRUE(mfp::journal::ReadBandSpoolJob(bytes, &job, &error)) << error.message;
    return job;
  }

  fs::path dir_;
  std::string output_;
  std::map<std::string, pid_t> running_;
};

TEST_F(PrintCliTest, AScriptAndATextFileAreSpooled) {
  ASSERT_EQ(SetUpMachine(), 0) << output_;
  ASSERT_EQ(Run("spooler add Spare"), 0) << output_;
  Write("page.txt", "document \"Two pages\"\nline 100 100 2000 2000\npage\nellipse 100 100 900 500 fill FF0000\n");
  ASSERT_EQ(Run("print page.txt --printer Spare --copies 2 --out jobs"), 0) << output_;
  EXPECT_NE(output_.find("stays queued"), std::string::npos) << output_;
  EXPECT_NE(output_.find("2 pages"), std::string::npos) << output_;
  auto job = Job("jobs/page.txt.spl");
  EXPECT_EQ(job.header.pageCount, 2);
  EXPECT_EQ(job.header.settings.copies, 2);

  // Plain text: lines of the device font, as many pages as they need.
  std::string text;
  for (int i = 0; i < 100; ++i) text += "Line " + std::to_string(i) + "\n";
  Write("notes.txt", text);
  ASSERT_EQ(Run("print notes.txt --printer Spare --resolution 600 --landscape"), 0) << output_;
  job = Job("notes.txt.spl");
  EXPECT_EQ(job.header.settings.resolution, 600);
  EXPECT_EQ(job.header.settings.orientation, 2);
  EXPECT_EQ(job.header.pageCount, 2);  // 100 lines, 59 a landscape page
  ASSERT_FALSE(job.pages[0].bands.empty());
  EXPECT_EQ(job.pages[0].bands[0].records.at(0).type, mfp::journal::kGlyphsRecord);
  // The copy, read from the queued job a MiB at a time, is the job's spool
  // file byte for byte (the newest of the queue's two jobs).
  std::vector<fs::path> spooled;
  for (const auto& entry : fs::directory_iterator(dir_ / "root" / "spool"))
    if (entry.path().extension() == ".SPL") spooled.push_back(entry.path());
  ASSERT_EQ(spooled.size(), 2u);
  std::sort(spooled.begin(), spooled.end());
  EXPECT_GT(fs::file_size(spooled.back()), std::uintmax_t{2} << 20);  // three pieces
  EXPECT_TRUE(Bytes(spooled.back()) == Bytes(dir_ / "notes.txt.spl"));
}

TEST_F(PrintCliTest, BadInputsFailWithOneClearLine) {
  ASSERT_EQ(Run("print"), 2);
  EXPECT_NE(output_.find("no file given"), std::string::npos) << output_;
  ASSERT_EQ(Run("print x --paper a3"), 2);
  EXPECT_NE(output_.find("--paper takes"), std::string::npos) << output_;
  ASSERT_EQ(Run("print x --margins 1,2,3"), 2);
  ASSERT_EQ(Run("print --help"), 0);
  EXPECT_NE(output_.find("usage: mfp print FILE"), std::string::npos) << output_;
  ASSERT_EQ(SetUpMachine("98"), 0) << output_;
  ASSERT_EQ(Run("spooler add Spare"), 0) << output_;
  Write("a.txt", "text\n");
  // A Windows 98 machine prints through its own road.
  ASSERT_EQ(Run("print a.txt --printer Spare"), 0) << output_;
  EXPECT_NE(output_.find("stays queued"), std::string::npos) << output_;
  EXPECT_EQ(Job("a.txt.spl").header.pageCount, 1);
  // The installed printer's queue needs the device before the job is made.
  ASSERT_EQ(Run("print a.txt"), 1) << output_;
  EXPECT_NE(output_.find("no printer is plugged in: run `mfp device plug`"), std::string::npos) << output_;
  EXPECT_EQ(Run("print a.txt --nup 2 --poster 4"), 2);
  ASSERT_EQ(SetUpMachine(), 0) << output_;
  ASSERT_EQ(Run("print missing.txt"), 1);
  EXPECT_NE(output_.find("missing.txt: no such file"), std::string::npos) << output_;
  EXPECT_EQ(Run("print a.txt --nup 2"), 2);  // the Windows 98 driver's
  EXPECT_NE(output_.find("Windows 98 driver's"), std::string::npos) << output_;
}

// The whole road on each flavour: the driver stand-in, the journal, the
// spooler, the print monitor and the plugged device, whose sheet is
// written; the job's copy is kept beside it. A jam fails the next job.
TEST_F(PrintCliTest, TheInstalledPrinterPrintsOnThePluggedDevice) {
  Write("page.txt", "document \"Sheet\"\nrect 100 100 1200 800 fill 0000FF\ntext 150 1000 \"On the device\" size 60\n");
  for (const char* flavour : {"98", "2000"}) {
    SCOPED_TRACE(flavour);
    ASSERT_EQ(SetUpMachine(flavour), 0) << output_;
    ASSERT_EQ(Run("device plug"), 0) << output_;
    const std::string out = std::string("sheets") + flavour;
    ASSERT_EQ(Run("print page.txt --out " + out), 0) << output_;
    EXPECT_NE(output_.find("on MFP K770"), std::string::npos) << output_;
    EXPECT_NE(output_.find("sheet 1 "), std::string::npos) << output_;
    EXPECT_TRUE(fs::exists(dir_ / out / "page.txt-sheet1.png")) << output_;
    EXPECT_FALSE(fs::exists(dir_ / out / "page.txt-sheet2.png")) << output_;
    EXPECT_EQ(Job(out + "/page.txt.spl").header.pageCount, 1);
    // A jammed printer fails the job: one line with the box that stopped
    // it, no sheet; the job stays in its queue in error.
    ASSERT_EQ(Run("device jam"), 0) << output_;
    EXPECT_EQ(Run("print page.txt --out jammed" + std::string(flavour)), 1) << output_;
    EXPECT_NE(output_.find("mfp print: job 2 failed: Paper Jam!!"), std::string::npos) << output_;
    EXPECT_FALSE(fs::exists(dir_ / ("jammed" + std::string(flavour)) / "page.txt-sheet1.png")) << output_;
    ASSERT_EQ(Run("spooler jobs"), 0) << output_;
    EXPECT_NE(output_.find("job 2     error"), std::string::npos) << output_;
    Run("device load-paper");
    Run("spooler stop");
    Run("device unplug");
    Run("service stop kernel");
  }
}

// A print that waits on the printer or on a dialog says what it waits for
// and what ends the wait, and says when the wait is over: the printer's
// door, its paper (loaded, or the job cancelled from the Notice dialog), a
// changed cartridge whose dialogs are answered as the lines say, and a job
// that waits for another one to print first.
TEST_F(PrintCliTest, APrintThatWaitsSaysWhatItWaitsForAndWhenTheWaitIsOver) {
  ASSERT_EQ(SetUpMachine(), 0) << output_;
  ASSERT_EQ(Run("device plug"), 0) << output_;
  Write("page.txt", "document \"Sheet\"\nrect 100 100 1200 800 fill 0000FF\n");
  struct Case {
    const char* condition;  // mfp device ...
    const char* waiting;    // the line told as the job waits
    const char* answer;     // mfp ... that ends the wait
    const char* over;       // the line told when it is over
    int code;
  };
  const Case cases[] = {
      {"open-door", "waiting: the printer's door is open; close it (mfp device close-door)", "device close-door",
       "waiting over: the printer's door is closed", 0},
      {"out-of-paper", "waiting: the printer is out of paper; load paper (mfp device load-paper)", "device load-paper",
       "waiting over: paper is loaded", 0},
      {"out-of-paper", "the Notice dialog's Cancel Print (mfp user press Notice 'Cancel Print')",
       "user press Notice 'Cancel Print'", "waiting over: the job no longer waits (the printer is out of paper)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(Run(std::string("device ") + c.condition), 0) << output_;
    Start("print", "print page.txt --out sheets");
    EXPECT_NE(LineWith("print", c.waiting), "") << Read("print.txt");
    ASSERT_EQ(Run(c.answer), 0) << output_;
    EXPECT_EQ(Finish("print"), c.code) << output_;
    EXPECT_NE(output_.find(c.over), std::string::npos) << output_;
    Run("device load-paper");
  }

  // A cartridge of another type: the dialogs that ask for it are answered
  // with the commands their lines give.
  ASSERT_EQ(Run("device cartridge right 40"), 0) << output_;
  Start("print", "print page.txt --out changed");
  const std::string install = LineWith("print", "waiting: the \"Install Cartridge\" dialog");
  const std::size_t from = install.find("press Ok (") + 10;
  ASSERT_NE(from, std::string::npos + 10) << install;
  std::istringstream commands(install.substr(from, install.find("), or ", from) - from));
  for (std::string command; std::getline(commands >> std::ws, command, ';');) {
    ASSERT_EQ(command.rfind("mfp ", 0), 0u) << install;
    ASSERT_EQ(Run(command.substr(4)), 0) << command << ": " << output_;
  }
  const std::string alignment = LineWith("print", "waiting: the \"Alignment\" dialog");
  ASSERT_NE(alignment.find("press OK (mfp user press Alignment OK)"), std::string::npos) << alignment;
  ASSERT_EQ(Run("user press Alignment OK"), 0) << output_;
  EXPECT_EQ(Finish("print"), 0) << output_;
  EXPECT_NE(output_.find("waiting over: the \"Install Cartridge\" dialog was answered"), std::string::npos) << output_;
  EXPECT_NE(output_.find("waiting over: the \"Alignment\" dialog was answered"), std::string::npos) << output_;

  // A job behind one that waits waits for that one.
  ASSERT_EQ(Run("device open-door"), 0) << output_;
  Start("first", "print page.txt --out first");
  EXPECT_NE(LineWith("first", "waiting: the printer's door is open"), "") << Read("first.txt");
  Start("second", "print page.txt --out second");
  const std::string behind =
      LineWith("second", " prints first; this one follows when it has ended (mfp spooler cancel ");
  EXPECT_NE(behind, "") << Read("second.txt");
  EXPECT_EQ(behind.find("door"), std::string::npos) << behind;
  ASSERT_EQ(Run("device close-door"), 0) << output_;
  EXPECT_EQ(Finish("first"), 0) << output_;
  EXPECT_EQ(Finish("second"), 0) << output_;
  EXPECT_NE(output_.find(" has ended"), std::string::npos) << output_;
  EXPECT_NE(output_.find("sheet 1 "), std::string::npos) << output_;
  Run("spooler stop");
  Run("device unplug");
  Run("service stop kernel");
}

// mfp copy-test plays the copier: the page prints on the plugged device
// through the copy functions, the stand-in job leaves the queue, and a
// cancel ends the sheet after the bands already handed over.
TEST_F(PrintCliTest, ACopyPrintsOnThePluggedDeviceAndACancelEndsItEarly) {
  ASSERT_EQ(SetUpMachine(), 0) << output_;
  ASSERT_EQ(Run("device plug"), 0) << output_;
  ASSERT_EQ(Run("sample chart.png --size 800x640"), 0) << output_;
  ASSERT_EQ(Run("copy-test chart.png --out whole"), 0) << output_;
  EXPECT_NE(output_.find("10 of 10 bands printed"), std::string::npos) << output_;
  EXPECT_TRUE(fs::exists(dir_ / "whole" / "chart.png-sheet1.png")) << output_;
  // A copy cancelled part way did not print: no sheet, and the reason.
  ASSERT_EQ(Run("copy-test chart.png --cancel-after 3 --out cut"), 1) << output_;
  EXPECT_NE(output_.find("3 of 10 bands printed, cancelled"), std::string::npos) << output_;
  EXPECT_NE(output_.find("mfp copy-test: the copy was cancelled after 3 of 10 bands"), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(dir_ / "cut" / "chart.png-sheet1.png")) << output_;
  ASSERT_EQ(Run("spooler jobs"), 0) << output_;
  EXPECT_NE(output_.find("no jobs"), std::string::npos) << output_;
  EXPECT_EQ(Run("copy-test"), 2);
  EXPECT_EQ(Run("copy-test missing.png"), 1);
  Run("spooler stop");
  Run("device unplug");
  Run("service stop kernel");
}

}  // namespace
