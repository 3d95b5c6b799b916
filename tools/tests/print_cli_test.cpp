// mfp print as a user runs it on machines made by mfp setup: a page script
// and a text file spooled as band spool jobs on a queue without the print
// monitor, the installed printer's queue printing on the plugged device on
// both flavours, and bad inputs refused with one clear line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  void TearDown() override { fs::remove_all(dir_); }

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
