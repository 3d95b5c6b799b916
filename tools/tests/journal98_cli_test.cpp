// mfp journal98 and mfp print as a user runs them on a Windows 98 machine
// made by mfp setup: the demonstration script, an image and a text file
// spooled through the journal, and bad inputs refused with one clear line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "journal/band_spool.h"
#include "platform/testing/setup_root.h"

namespace {

namespace fs = std::filesystem;

// Runs the mfp binary through the shell against a throwaway root folder, then checks its exit
// code, its printed text and the spool files it leaves. Each test installs a machine of one
// flavour first, because the commands act on the root that MFP_ROOT names. Run replaces output_ on
// each call, so the checks on a command's text must come before the next Run or SetUpMachine.
// Where the text is not enough, the spool file is parsed with ReadBandSpoolJob and its header and
// records are compared with the options given.
class Journal98CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/mfp-journal98-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments are pasted into the shell line as they are, so callers must put single quotes
  // around paths. MFP_ROOT is set for this one command only. Standard output and standard error
  // share out.txt, so a test can look for a message without knowing which stream carried it.
  int Run(const std::string& arguments) {
    const std::string command = "MFP_ROOT='" + (dir_ / "root").string() + "' '" MFP_BIN_DIR "/mfp' " + arguments +
                                " > '" + (dir_ / "out.txt").string() + "' 2>&1";
    // system gives a wait status, not the exit code: on Linux an exit with 2 comes back as 512,
    // and WEXITSTATUS turns it into 2 again.
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }
  // A fresh machine as mfp setup makes it (platform/testing/setup_root.h).
  int SetUpMachine(const std::string& flavour = "2000") {
    // The helper gets Run as a callback, so commands it runs that way use this test's root and
    // leave their text in output_, which the callers print when the setup fails.
    return mfp::testing::InstallMachine(dir_ / "root", flavour, [this](const std::string& a) { return Run(a); });
  }
  // The single quotes are part of the string, ready for the shell line that Run builds.
  static std::string Demo() { return "'" MFP_SOURCE_DIR "/outside/page/samples/demo-page.txt'"; }

  fs::path dir_;
  std::string output_;
};

TEST_F(Journal98CliTest, TheDemonstrationDocumentIsSpooled) {
  ASSERT_EQ(SetUpMachine("98"), 0) << output_;
  const fs::path out = dir_ / "demo.spl";
  // Two document pages at two to a sheet make one spooled page, so the checks below expect 2
  // document pages but a page count of 1. The three copies are kept as a setting and do not raise
  // that count.
  ASSERT_EQ(Run("journal98 " + Demo() + " --nup 2 --landscape --copies 3 --out '" + out.string() + "'"), 0) << output_;
  EXPECT_NE(output_.find("2 document pages"), std::string::npos) << output_;
  EXPECT_NE(output_.find("(0 refused)"), std::string::npos) << output_;
  EXPECT_NE(output_.find("1 pages"), std::string::npos) << output_;
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mfp::journal::SpoolJobData job;
  mfp::journal::SpoolError error;
  ASSERT_TRUE(mfp::journal::ReadBandSpoolJob(bytes, &job, &error)) << error.message;
  EXPECT_EQ(job.header.pageCount, 1);
  EXPECT_EQ(job.header.settings.orientation, 2);
  EXPECT_EQ(job.header.settings.copies, 3);
  EXPECT_EQ(mfp::journal::PrinterNameOf(job.header.settings), "MFP Printer");

  // The same script without --nup: each document page is now a page of its own, so the count is 2.
  ASSERT_EQ(Run("journal98 " + Demo() + " --dump --out '" + out.string() + "'"), 0) << output_;
  EXPECT_NE(output_.find("page count 2"), std::string::npos) << output_;
}

TEST_F(Journal98CliTest, BadInputsFailWithOneClearLine) {
  std::ofstream(dir_ / "bad.txt") << "page\ntext 1 2 \"open\n";
  // Status 2 is expected for a command line that is wrong in itself, 1 for a well-formed one whose
  // script or output path fails.
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"journal98", 2, "no script given"},
      {"journal98 " + Demo() + " --nup 3", 2, "--nup takes 1, 2, 4 or 6"},
      {"journal98 " + Demo() + " --margins 1,2,3", 2, "--margins takes L,T,R,B"},
      {"journal98 " + Demo() + " --paper tabloid", 2, "--paper takes"},
      {"journal98 '" + (dir_ / "none.txt").string() + "'", 1, "cannot open"},
      {"journal98 '" + (dir_ / "bad.txt").string() + "'", 1, "line 2: a quoted text is not closed"},
      {"journal98 " + Demo() + " --out '" + dir_.string() + "'", 1, "cannot write"},  // a folder
  };
  ASSERT_EQ(SetUpMachine("98"), 0) << output_;
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.status) << c.arguments << "\n" << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    // The reason on one line; a bad command line's usage after it.
    EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), c.status == 2 ? 2 : 1) << output_;
  }
  // A Windows 2000 machine has no Windows 98 journal.
  ASSERT_EQ(SetUpMachine(), 0) << output_;
  // The same script spools on the Windows 98 machine, so the refusal here comes from the flavour
  // alone.
  EXPECT_EQ(Run("journal98 " + Demo()), 1);
  EXPECT_NE(output_.find("is not a Windows 98 machine"), std::string::npos) << output_;
}

// The records of a spooled copy, by type.
std::map<int, int> RecordTypes(const fs::path& file, mfp::journal::SpoolJobData* job) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mfp::journal::SpoolError error;
  EXPECT_TRUE(mfp::journal::ReadBandSpoolJob(bytes, job, &error)) << error.message;
  std::map<int, int> types;
  for (const auto& page : job->pages) {
    for (const auto& band : page.bands) {
      for (const auto& r : band.records) ++types[r.type];
    }
  }
  return types;
}

TEST_F(Journal98CliTest, PrintSpoolsImagesAndTextThroughTheJournal) {
  ASSERT_EQ(SetUpMachine("98"), 0) << output_;
  ASSERT_EQ(Run("spooler add Spare"), 0) << output_;  // a queue without the print monitor keeps its jobs
  const std::string chart = (dir_ / "chart.png").string();
  ASSERT_EQ(Run("sample '" + chart + "' --size 200x280"), 0) << output_;
  const std::string out = (dir_ / "out").string();
  ASSERT_EQ(Run("print '" + chart + "' --printer Spare --out '" + out + "'"), 0) << output_;
  EXPECT_NE(output_.find("1 document pages"), std::string::npos) << output_;
  EXPECT_NE(output_.find("stays queued"), std::string::npos) << output_;
  mfp::journal::SpoolJobData job;
  // The small chart is stretched onto the page: StretchDIB records.
  auto types = RecordTypes(dir_ / "out" / "chart.png.spl", &job);
  EXPECT_EQ(job.header.pageCount, 1);
  // Indexing the map yields 0 for a type that never occurred, so a missing record type fails the
  // comparison instead of throwing.
  EXPECT_GT(types[mfp::journal::kStretchDibRecord], 0);

  // A poster works the other way round from --nup: one document page is spread over four tiles, so
  // the page count is 4.
  ASSERT_EQ(Run("print '" + chart + "' --printer Spare --poster 4 --landscape --copies 2 --out '" + out + "'"), 0) << output_;
  types = RecordTypes(dir_ / "out" / "chart.png.spl", &job);
  EXPECT_EQ(job.header.pageCount, 4);
  EXPECT_EQ(job.header.settings.posterTiles, 4);
  EXPECT_EQ(job.header.settings.orientation, 2);
  EXPECT_EQ(job.header.settings.copies, 2);

  // Text: a line that wraps, a tab, a form feed: two pages, 2 up on one sheet.
  std::ofstream(dir_ / "note.txt") << "Dear printer,\n\tplease " << std::string(300, 'x') << "\n\fThe end\n";
  ASSERT_EQ(Run("print '" + (dir_ / "note.txt").string() + "' --printer Spare --nup 2 --reverse --out '" + out + "'"), 0) << output_;
  EXPECT_NE(output_.find("2 document pages"), std::string::npos) << output_;
  types = RecordTypes(dir_ / "out" / "note.txt.spl", &job);
  EXPECT_EQ(job.header.pageCount, 1);
  EXPECT_EQ(job.header.settings.pagesPerSheet, 2);
  EXPECT_EQ(job.header.settings.reverseOrder, 1);
  // The note has three lines with text in them, so the count has to exceed one record for each.
  EXPECT_GT(types[mfp::journal::kTextRecord], 3);
}

TEST_F(Journal98CliTest, PrintRefusesWhatItCannotPrint) {
  // The explicit length keeps all five bytes; without it the string would end at the first zero
  // byte and hold only "MZ".
  std::ofstream(dir_ / "binary.dat") << std::string("MZ\0\0\x90", 5);
  // The eight signature bytes are those of a real PNG, so the file looks like one at its start and
  // only what follows is wrong.
  std::ofstream(dir_ / "broken.png") << "\x89PNG\r\n\x1A\nnot really";
  std::ofstream(dir_ / "note.txt") << "hello\n";
  const std::string note = "'" + (dir_ / "note.txt").string() + "'";
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"print", 2, "no file given"},
      {"print " + note + " --nup 3", 2, "--nup takes 1, 2, 4 or 6"},
      {"print " + note + " --nup 2 --poster 4", 2, "--nup and --poster do not go together"},
      {"print " + note + " --out", 2, "--out takes a folder"},
      {"print '" + (dir_ / "none.txt").string() + "'", 1, "no such file"},
      {"print '" + (dir_ / "binary.dat").string() + "'", 1, "not a PNG, JPEG or plain-text file"},
      {"print '" + (dir_ / "broken.png").string() + "'", 1, "PNG"},
  };
  ASSERT_EQ(SetUpMachine("98"), 0) << output_;
  // A queue named with --printer must be there: it is not made on the fly.
  ASSERT_EQ(Run("print " + note + " --printer Typo"), 1) << output_;
  EXPECT_NE(output_.find("no printer queue 'Typo' (queues: MFP K770)"), std::string::npos) << output_;
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.status) << c.arguments << "\n" << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    // The reason on one line; a bad command line's usage after it.
    EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), c.status == 2 ? 2 : 1) << output_;
  }
  // A Windows 2000 machine prints through its own road.
  ASSERT_EQ(SetUpMachine(), 0) << output_;
  // Setting up the machine again leaves it without a Spare queue, so the command fails here and
  // succeeds unchanged once the queue is added below.
  EXPECT_EQ(Run("print " + note + " --printer Spare"), 1) << output_;
  EXPECT_NE(output_.find("no printer queue 'Spare'"), std::string::npos) << output_;
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 1) << output_;
  ASSERT_EQ(Run("spooler add Spare"), 0) << output_;
  EXPECT_EQ(Run("print " + note + " --printer Spare"), 0) << output_;
  EXPECT_NE(output_.find("graphics journal"), std::string::npos) << output_;
  ASSERT_EQ(Run("spooler jobs"), 0) << output_;
  EXPECT_EQ(output_.find("Typo"), std::string::npos) << output_;
}

}  // namespace
