// Every mfp command's failures as a user meets them, on one machine set up
// by mfp setup: a bad command line exits 2 with the problem on the first
// line of standard error and the usage after it; a command that cannot do
// what was asked exits 1 with one line that names the reason (and, where
// the user can mend it, what to do).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Reads the file byte for byte; one that can't be opened yields an empty string, not an error.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole suite shares one machine and one folder, made once before the first test and removed
// after the last. Whatever a command changes there is still in place for the next one, so the
// order of commands matters.
class MfpFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mfp-failures-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The folder "root" becomes the machine that most rows run on, and the row that runs plain
    // `setup` again relies on it being there already.
    ASSERT_EQ(Run("setup", dir_ / "root").code, 0) << Slurp(dir_ / "out");
    ASSERT_EQ(Run("sample '" + (dir_ / "photo.png").string() + "' --size 200x300", dir_ / "root").code, 0);
    // The unknown step sits between two others, so the row that uses this script can check that
    // the message names 'frobnicate' itself.
    std::ofstream(dir_ / "bad-script.txt") << "announce\nfrobnicate\nscan\n";
    // This file exists and can be read but holds no picture, which separates "not an image" from
    // "no such file" in the rows.
    std::ofstream(dir_ / "text.txt") << "not an image\n";
    // A folder that already holds a user's file: `cd` must refuse it, and the test checks at its
    // end that the file is still there.
    fs::create_directories(dir_ / "full");
    std::ofstream(dir_ / "full" / "keep.txt") << "a file of the user's\n";
  }
  // The stop commands find their services through the machine root, so they have to run before the
  // folder that holds it is deleted. Their exit codes are ignored, since a service may not be
  // running.
  static void TearDownTestSuite() {
    Run("spooler stop", dir_ / "root");
    Run("service stop kernel", dir_ / "root");
    fs::remove_all(dir_);
  }

  // Only the exit code and standard error are judged. Standard output stays in the file "out"
  // until the next run overwrites it.
  struct Outcome {
    int code;
    std::string err;
  };
  // mfp with the arguments on the machine root, its output in the suite's
  // folder.
  static Outcome Run(const std::string& args, const fs::path& root) {
    // The shell starts in the suite's folder, so a file written under a relative name lands there
    // and goes with it. The arguments are pasted in unquoted and split by the shell, which is why
    // rows with a path such as C:\a.xyz put single quotes around it: without them the shell would
    // drop the backslash.
    const std::string command = "cd '" + dir_.string() + "' && MFP_ROOT='" + root.string() + "' '" +
                                (mfp::testing::BinDir() / "mfp").string() + "' " + args + " > '" +
                                (dir_ / "out").string() + "' 2> '" + (dir_ / "err").string() + "'";
    // std::system returns a wait status and not the exit code: on Linux an exit with 2 arrives as
    // 512, and WEXITSTATUS turns it back into 2.
    const int status = std::system(command.c_str());
    return {WEXITSTATUS(status), Slurp(dir_ / "err")};
  }

  // Static because SetUpTestSuite and Run are static and work without a test object; it has its
  // value only once the suite's set-up has run.
  static fs::path dir_;
};

fs::path MfpFailures::dir_;

// The suite's folder for {dir} in a row.
std::string Expand(std::string text, const std::string& dir) {
  // Each round replaces the first "{dir}" left, five characters long, so a row with two paths
  // takes two rounds. The loop ends because the folder's own name contains no "{dir}".
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// Runs a table of command lines one after another against the shared machine and holds each to the
// same contract. The checks are EXPECTs, so one wrong row doesn't hide the results of those after
// it.
TEST_F(MfpFailures, EachCommandExitsWithItsCodeAndOneLineThatNamesTheReason) {
  struct Case {
    // Shell text after "mfp", in which {dir} stands for the suite's folder.
    const char* args;
    int code;
    // Only a part of the line has to match, so a row can leave out the command's prefix or a path
    // that changes from run to run.
    const char* first;       // in the first line of standard error ("" for a command that succeeds)
    bool noMachine = false;  // run on a root that holds no machine
  };
  // The rows depend on their order. Those up to `device plug` expect no printer, the second
  // `device plug` fails because the first succeeded, the two dialog rows after it need the device,
  // and the last row unplugs it. A new row that needs a printer belongs between plug and unplug.
  // /proc/nope serves as a folder that can't be made, since /proc takes no new directories even
  // from root.
  const Case cases[] = {
      {"", 2, "usage: mfp <command>"},
      {"frobnicate", 2, "mfp: unknown command 'frobnicate'"},
      {"print {dir}/photo.png", 1, "mfp print: no machine in", true},
      {"spooler jobs", 1, "run `mfp setup` first", true},
      {"setup", 1, "is a machine root already: `mfp setup --force` makes it afresh"},
      {"setup --flavour 95", 2, "mfp setup: --flavour takes 98, me, 2000 or xp"},
      {"setup --frob", 2, "mfp setup: unknown option '--frob'"},
      {"cd", 2, "mfp cd: it needs a DIR"},
      {"cd --into {dir}/cd", 2, "mfp cd: unknown option '--into'"},
      {"cd /proc/nope/x", 1, "mfp cd: cannot make the folder /proc/nope/x"},
      {"cd {dir}/full", 1, "has files and is no distribution folder"},
      {"transcript --x", 2, "mfp transcript: unknown option '--x'"},
      {"answer purple", 2, "mfp answer: unknown button 'purple'"},
      {"windows --x", 2, "mfp windows: unknown option '--x'"},
      {"screenshot Nowhere", 2, "mfp screenshot: it needs a WINDOW and a FILE"},
      {"screenshot Nowhere {dir}/w.png", 1, "mfp screenshot: no window \"Nowhere\""},
      {"user frob", 2, "mfp user: unknown action 'frob'"},
      {"user press Nowhere", 2, "mfp user: press takes WINDOW BUTTON"},
      {"user press Nowhere OK", 1, "mfp user: no window \"Nowhere\""},
      {"spool-dump {dir}/photo.png", 1, "photo.png is not a band spool job"},
      {"spool-dump {dir}/none.spl", 1, "mfp spool-dump: cannot open"},
      {"replay {dir}/photo.png", 2, "mfp replay: --page N is needed"},
      {"replay {dir}/photo.png --page x --out {dir}/r", 2, "mfp replay: --page takes a page number from 1"},
      {"replay {dir}/photo.png --page 1 --out {dir}/r", 1, "photo.png is not a band spool job"},
      {"journal98 --frob", 2, "mfp journal98: unknown option '--frob'"},
      {"journal98 {dir}/none.txt", 1, "mfp journal98: cannot open"},
      {"print", 2, "mfp print: no file given"},
      {"print {dir}/photo.png --dpi 5", 2, "--dpi takes 25 to 600"},
      {"print {dir}/none.png", 1, "none.png: no such file"},
      {"print {dir}/photo.png --out /proc/nope", 1, "mfp print: cannot make the folder /proc/nope"},
      {"print {dir}/photo.png --printer Nowhere", 1, "no printer queue 'Nowhere' (queues: MFP K770)"},
      {"print {dir}/photo.png --out {dir}/o", 1, "mfp print: no printer is plugged in: run `mfp device plug`"},
      {"print-dc", 2, "mfp print-dc: no image given"},
      {"print-dc {dir}/photo.png --out {dir}/o", 1, "no printer is plugged in: run `mfp device plug`"},
      {"raster --mode rainbow", 2, "see mfp raster --help"},
      {"raster {dir}/none.png", 1, "none.png: no such file"},
      {"copy-test {dir}/photo.png --copies 0", 2, "mfp copy-test: --copies takes 1 to 99"},
      {"copy-test {dir}/photo.png --out {dir}/o", 1, "no printer is plugged in: run `mfp device plug`"},
      {"print-spool {dir}/photo.png --out {dir}/o --dpi 5", 2, "mfp print-spool: --dpi takes 25 to 600"},
      {"print-spool {dir}/photo.png", 1, "photo.png is not a band spool job"},
      {"device frob", 2, "mfp device: unknown command 'frob'"},
      {"device plug --model K999", 2, "mfp device: no model K999 (K770, K880 or ENGINE)"},
      {"device unplug", 1, "mfp device: no device plugged: run `mfp device plug`"},
      {"device jam", 1, "mfp device: no printer is plugged in: run `mfp device plug`"},
      {"device page 0 1 {dir}/page.png", 1, "mfp device: no printer is plugged in: run `mfp device plug`"},
      {"service frob", 2, "mfp service: unknown command 'frob'"},
      {"service stop bogus", 2, "mfp service: no service 'bogus' (kernel, spooler)"},
      {"spooler frob", 2, "mfp spooler: unknown command 'frob'"},
      {"spooler cancel abc", 2, "'abc' is not a job number"},
      {"spooler remove 999", 1, "mfp spooler remove: no job 999"},
      {"scanner frob", 2, "mfp scanner: unknown command 'frob'"},
      {"scanner page {dir}/none.png", 1, "mfp scanner: no image"},
      {"scanner page {dir}/text.txt", 1, "text.txt: not a BMP, PNG or JPEG image"},
      {"scanner set foo=1", 2, "mfp scanner: unknown setting foo"},
      {"scanner set dpi", 2, "mfp scanner: dpi: KEY=VALUE expected"},
      {"scanner log everything", 2, "mfp scanner: log takes nothing more or --clear"},
      {"scan {dir}/x.png --type purple", 2, "mfp scan: --type takes color, gray or bw, not 'purple'"},
      {"scan {dir}/x.gif", 2, "mfp scan: the output file must end in .png or .tif"},
      {"scan /proc/nope/x.png", 1, "mfp scan: the folder /proc/nope does not exist"},
      {"scan --ui {dir}/none.txt {dir}/ui.png", 1, "mfp scan: no script"},
      {"scan --ui {dir}/bad-script.txt {dir}/ui.png", 1, "bad-script.txt: the step 'frobnicate' is unknown"},
      {"scan-to frob", 2, "mfp scan-to: unknown destination 'frob'"},
      {"scan-to file {dir}/x.png --pages 40", 2, "mfp scan-to: --pages takes 1 to 18"},
      {"copy --mode purple", 2, "mfp copy: --mode takes color, gray or bw"},
      {"scan-to file 'C:\\a.xyz'", 1, "C:\\a.xyz: the application saves .bmp, .tif"},
      {"scan-to file 'C:\\nope\\x.png'", 1, "the folder C:\\nope\\ does not exist in the machine: make it first"},
      {"scan-to file /proc/nope/x.png", 1, "the folder /proc/nope does not exist: make it first"},
      {"scan-to ocr {dir}/x.doc", 1, "x.doc: the recognised text is saved as .txt or .rtf"},
      {"scan-to app 'C:\\nope.exe'", 1, "mfp scan-to: no program C:\\nope.exe in the machine"},
      {"scan-to app /bin/sh", 1, "/bin/sh is not a program of the machine"},
      {"scan-to printer Nowhere", 1, "no printer queue 'Nowhere'"},
      {"scan-to printer", 1, "mfp scan-to: no printer is plugged in: run `mfp device plug`"},
      {"rgb2cmyk 300,0,0", 2, "mfp rgb2cmyk: bad colour '300,0,0'"},
      {"sample", 2, "mfp sample: no FILE given"},
      {"sample {dir}/s.png --size 1x1", 2, "mfp sample: --size takes WIDTHxHEIGHT, 64 to 20000 pixels a side"},
      {"maintain", 2, "mfp maintain: no action given"},
      {"maintain frob", 2, "mfp maintain: unknown action 'frob'"},
      {"maintain align --width 3", 2, "mfp maintain align: unknown option '--width'"},
      {"maintain help --topic 9", 2, "--topic takes 1, 2 or 3"},
      {"maintain align --png /proc/nope/a.png", 1, "the folder /proc/nope does not exist"},
      {"maintain clean --out /proc/nope", 1, "mfp maintain: cannot make the folder /proc/nope"},
      {"maintain dot-counts", 1, "mfp maintain: no printer is plugged in: run `mfp device plug`"},
      {"maintain connect", 1, "mfp maintain connect: the device is not connected: run `mfp device plug`"},
      // With the device plugged in.
      {"device plug", 0, ""},
      {"device plug", 1, "mfp device: a device is plugged already"},
      {"maintain align --a 99", 1, "the dialog refused the values: Please enter an integer between 0 and 30."},
      {"maintain paper --width 5", 1, "the dialog refused the values: Please enter an integer between 105"},
      {"device unplug", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string args = Expand(c.args, dir_.string());
    // Adds the row's arguments to each failure message below; without it a failure would show only
    // the line of the check, which is the same for each row.
    SCOPED_TRACE(args);
    // The folder "none" is never created by the test, so its rows meet a root that doesn't exist
    // at all.
    const Outcome o = Run(args, c.noMachine ? dir_ / "none" : dir_ / "root");
    EXPECT_EQ(o.code, c.code) << o.err;
    // Without a newline find gives npos and the whole text is taken, so empty error output yields
    // an empty first line.
    const std::string first = o.err.substr(0, o.err.find('\n'));
    // An empty expected text is found in any line, so the rows that succeed are judged by their
    // exit code alone.
    EXPECT_NE(first.find(Expand(c.first, dir_.string())), std::string::npos) << o.err;
    if (c.code == 1) {
      // Comparing the whole output with the first line plus one newline fails both on a second
      // line and on a missing line end.
      EXPECT_EQ(o.err, first + "\n") << "one line";
    } else if (c.code == 2) {
      // The usage of the command itself (of mfp for an unknown command).
      const std::string usage = "usage: mfp " + args.substr(0, args.find(' '));
      // The command is the first word of the row: "maintain align --width 3" asks for "usage: mfp
      // maintain". The general usage is accepted too, because "frobnicate" has none of its own;
      // for the empty row the text sought is just "usage: mfp ".
      EXPECT_TRUE(o.err.find(usage) != std::string::npos || o.err.find("usage: mfp <command>") != std::string::npos)
          << o.err;
    }
  }
  // Checked after the loop because the rows marked noMachine must have been refused without
  // leaving a folder behind.
  EXPECT_FALSE(fs::exists(dir_ / "none")) << "a command on a root without a machine made it";
  // Shows that the refused `cd` left the folder's contents alone, which its exit code and message
  // by themselves wouldn't prove.
  EXPECT_TRUE(fs::exists(dir_ / "full" / "keep.txt"));
}

}  // namespace
