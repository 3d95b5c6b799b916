// Many commands on one machine root, as users run them: side by side, after
// each other's failures and after being killed, never on a fresh root each.
//   - Eight prints at once, on each flavour, each print their own document:
//     their sheets are byte for byte those of the same file printed alone.
//   - Scans to files and a copy at once each get their own scan.
//   - Every fault a command that drives a program or a service can meet (no
//     device, a device fault, a refused or cancelled answer, the command,
//     its program or a service killed mid-way, a full disk) fails that run
//     with its reason and leaves the root for the same command to succeed.
// After each, the root is clean: no answers queued for a run, no temporary
// file of a run, no job waiting for a command that ended, no program of a
// run left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/setup_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Waits for something another process does, looking every 50 ms, up to
// `seconds`; whether it happened.
bool Until(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A PNG's width and height from its header (0 x 0 when it is none).
std::pair<unsigned, unsigned> PngSize(const fs::path& file) {
  const std::string bytes = Slurp(file);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  const auto word = [&](int at) {
    unsigned value = 0;
    for (int i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return {word(16), word(20)};
}
unsigned PngWidth(const fs::path& file) { return PngSize(file).first; }

class SharedRoot : public ::testing::Test {
 protected:
  struct Result {
    int code = -1;
    std::string said;  // standard output and error
  };
  // A command started in the background: the process is mfp itself.
  struct Child {
    pid_t pid = -1;
    fs::path log;
  };

  void SetUp() override {
    char pattern[] = "/tmp/mfp-shared-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    for (const fs::path& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
    for (const fs::path& root : roots_) {
      Run(root, "spooler stop");
      Run(root, "service stop kernel");
    }
    fs::remove_all(dir_);
  }

  // A machine of the flavour in dir_/name, its device plugged, and a test
  // chart photo.png in dir_.
  fs::path Machine(const std::string& flavour, const std::string& name = "root") {
    const fs::path root = dir_ / name;
    roots_.push_back(root);
    EXPECT_EQ(mfp::testing::InstallMachine(root, flavour, [&](const std::string& a) { return Run(root, a).code; }), 0);
    EXPECT_EQ(Run(root, "device plug").code, 0);
    if (!fs::exists(dir_ / "photo.png")) {
      EXPECT_EQ(Run(root, "sample photo.png --size 200x300").code, 0);
    }
    return root;
  }

  std::string Command(const fs::path& root, const std::string& args, const fs::path& log) const {
    return "cd '" + dir_.string() + "' && MFP_ROOT='" + root.string() + "' exec '" +
           (mfp::testing::BinDir() / "mfp").string() + "' " + args + " > '" + log.string() + "' 2>&1";
  }
  Result Run(const fs::path& root, const std::string& args) {
    const fs::path log = dir_ / ("run-" + std::to_string(++runs_) + ".log");
    const int status = std::system(Command(root, args, log).c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(log)};
    fs::remove(log);
    return r;
  }
  Child Start(const fs::path& root, const std::string& args) {
    Child child{-1, dir_ / ("child-" + std::to_string(++runs_) + ".log")};
    const std::string command = Command(root, args, child.log);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (::posix_spawn(&child.pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      ADD_FAILURE() << "cannot start " << args;
    }
    return child;
  }
  // The child's exit code (-signal when a signal ended it) and what it said.
  static Result Wait(const Child& child) {
    int status = 0;
    if (::waitpid(child.pid, &status, 0) != child.pid) return {};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), Slurp(child.log)};
  }

  // The processes of the machine, by pid: their command lines.
  static std::map<pid_t, std::string> ProcessesOf(const fs::path& root) {
    std::map<pid_t, std::string> found;
    const std::string mine = "MFP_ROOT=" + root.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string environment = Slurp(entry.path() / "environ");
      bool ours = false;
      for (std::size_t at = 0; at < environment.size() && !ours;) {
        const std::size_t end = environment.find('\0', at);
        ours = environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, mine) == 0;
        at = end == std::string::npos ? environment.size() : end + 1;
      }
      if (!ours) continue;
      std::string line = Slurp(entry.path() / "cmdline");
      for (char& c : line) c = c ? c : ' ';
      found[static_cast<pid_t>(std::stol(name))] = line;
    }
    return found;
  }
  static pid_t ProcessRunning(const fs::path& root, const std::string& part) {
    for (const auto& [pid, line] : ProcessesOf(root))
      if (Contains(line, part)) return pid;
    return 0;
  }
  // Whether a visible window of the machine has that caption.
  bool WindowShown(const fs::path& root, const std::string& caption) {
    return Contains(Run(root, "windows").said, "\"" + caption + "\" visible");
  }

  // What a command run left on the root that it should have taken with it.
  std::vector<std::string> Leftovers(const fs::path& root) {
    std::vector<std::string> left;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((root / "machine.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM dialog_action WHERE run<>''", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) != 0) {
        left.push_back(std::to_string(sqlite3_column_int(st, 0)) + " answers queued for runs");
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / "c", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename();
      if (name.starts_with("mfp-run-") || name.ends_with(".part")) left.push_back(it->path().string());
    }
    const std::string jobs = Run(root, "spooler jobs").said;
    const std::string queued = jobs.substr(0, jobs.find("finished:"));
    if (Contains(queued, " queued ") || Contains(queued, " printing ")) left.push_back("jobs waiting:\n" + jobs);
    for (const auto& [pid, line] : ProcessesOf(root)) {
      if (!Contains(line, "mfp-kernelhost") && !Contains(line, "mfp-spooler") && !Contains(line, "Stelvo")) {
        left.push_back("still running: " + line);
      }
    }
    return left;
  }
  void ExpectClean(const fs::path& root) {
    // The programs of a run that just ended go within moments.
    Until([&] { return Leftovers(root).empty(); }, 10);
    std::string all;
    for (const auto& line : Leftovers(root)) all += line + "\n";
    EXPECT_EQ(all, "");
  }

  // A tmpfs of `size` at dir_/name, or empty when this machine does not let
  // the test mount one.
  fs::path Disk(const std::string& name, const std::string& size) {
    const fs::path at = dir_ / name;
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0) return {};
    mounts_.push_back(at);
    return at;
  }
  // Makes a disk of Disk() hold `room` bytes more than it holds now.
  static bool Shrink(const fs::path& disk, std::uint64_t room) {
    struct statvfs v {};
    if (::statvfs(disk.c_str(), &v) != 0) return false;
    const std::uint64_t used = static_cast<std::uint64_t>(v.f_blocks - v.f_bfree) * v.f_frsize;
    const std::string size = "size=" + std::to_string((used + room) / 4096 * 4096) + ",mode=0700";
    return ::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
  }
  // Fills the disk that holds `folder` to the last byte.
  static void Fill(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    filler.close();
    std::ofstream(folder / "filler-tail", std::ios::binary | std::ios::app) << std::string(4096, 'x');
  }

  fs::path dir_;
  std::vector<fs::path> roots_;
  std::vector<fs::path> mounts_;
  int runs_ = 0;
};

// ---- Prints at once ----

class SharedRootPrints : public SharedRoot, public ::testing::WithParamInterface<const char*> {};

// Eight prints at once of photos, a JPEG, texts of one and of several pages
// and page scripts, each on its own paper, one file twice: each exits 0 with
// the sheets the same print gives alone. photo.png and photo.jpg printed
// into one folder keep their own sheets and spool copies.
TEST_P(SharedRootPrints, EightPrintsAtOnceEachPrintTheirOwnDocument) {
  const fs::path root = Machine(GetParam());
  ASSERT_EQ(Run(root, "sample wide.png --size 300x150").code, 0);
  ASSERT_EQ(Run(root, "scan-to file '" + (dir_ / "photo.jpg").string() + "' --dpi 40 --frame 0,0,2,3").code, 0);
  std::ofstream(dir_ / "one.txt") << "A single line of text\n";
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "Line " + std::to_string(i) + " of a text of several pages\n";
  std::ofstream(dir_ / "pages.txt") << lines;
  std::ofstream(dir_ / "page.txt") << "document \"Shapes\"\nrect 100 100 900 700 fill 00FF00\n";
  std::ofstream(dir_ / "two.txt") << "document \"Two\"\nline 0 0 800 800\npage\nellipse 100 100 600 400 fill FF0000\n";
  // Each on its own paper, so that a sheet the device prints with another
  // print's paper shows.
  struct Print {
    std::string file, options;
  };
  const std::vector<Print> prints = {
      {"photo.png", "--paper a4"}, {"photo.jpg", "--paper a5"}, {"wide.png", "--paper letter --landscape"},
      {"one.txt", "--paper a6"},   {"pages.txt", "--paper a4"}, {"page.txt", "--paper legal"},
      {"two.txt", "--paper b5"},   {"photo.png", "--paper a5"},
  };
  const auto sheets = [](const fs::path& folder, const std::string& file) {
    std::vector<std::string> found;
    for (int n = 1; fs::exists(folder / (file + "-sheet" + std::to_string(n) + ".png")); ++n) {
      found.push_back(Slurp(folder / (file + "-sheet" + std::to_string(n) + ".png")));
    }
    return found;
  };
  std::map<std::string, std::vector<std::string>> alone;  // by file and options
  for (std::size_t i = 0; i < prints.size(); ++i) {
    const Print& p = prints[i];
    const std::string out = "alone/" + std::to_string(i);
    const Result r = Run(root, "print " + p.file + " " + p.options + " --dpi 25 --out " + out);
    ASSERT_EQ(r.code, 0) << p.file << ": " << r.said;
    alone[p.file + p.options] = sheets(dir_ / out, p.file);
    ASSERT_FALSE(alone[p.file + p.options].empty()) << p.file;
  }
  EXPECT_GT(alone["pages.txt--paper a4"].size(), 2u);
  EXPECT_NE(alone["photo.png--paper a4"], alone["photo.png--paper a5"]);
  // Two inputs of one name into one folder keep their own files.
  ASSERT_EQ(Run(root, "print photo.png --dpi 25 --out both").code, 0);
  ASSERT_EQ(Run(root, "print photo.jpg --dpi 25 --out both").code, 0);
  for (const char* file : {"photo.png-sheet1.png", "photo.jpg-sheet1.png", "photo.png.spl", "photo.jpg.spl"}) {
    EXPECT_TRUE(fs::exists(dir_ / "both" / file)) << file;
  }
  EXPECT_NE(Slurp(dir_ / "both" / "photo.png.spl"), Slurp(dir_ / "both" / "photo.jpg.spl"));

  std::vector<Child> children;
  for (std::size_t i = 0; i < prints.size(); ++i) {
    const Print& p = prints[i];
    children.push_back(
        Start(root, "print " + p.file + " " + p.options + " --dpi 25 --out at-once/" + std::to_string(i)));
  }
  for (std::size_t i = 0; i < prints.size(); ++i) {
    const Print& p = prints[i];
    const Result r = Wait(children[i]);
    SCOPED_TRACE(p.file + " " + p.options + " (print " + std::to_string(i) + ")");
    EXPECT_EQ(r.code, 0) << r.said;
    EXPECT_TRUE(sheets(dir_ / "at-once" / std::to_string(i), p.file) == alone[p.file + p.options]) << r.said;
  }
  ExpectClean(root);
}

INSTANTIATE_TEST_SUITE_P(Flavours, SharedRootPrints, ::testing::Values("98", "2000"));

// ---- Scans at once ----

// Two, four and eight scans to files at once, each with a copy beside them:
// each scan is the run's own (its resolution gives its width), and the
// root is clean after each round.
TEST_F(SharedRoot, ScansToFilesAndACopyAtOnceEachGetTheirOwnScan) {
  const fs::path root = Machine("2000");
  fs::create_directories(dir_ / "scans");
  for (int runs : {2, 4, 8}) {
    SCOPED_TRACE(std::to_string(runs) + " scans at once");
    std::vector<Child> scans;
    for (int i = 0; i < runs; ++i) {
      scans.push_back(Start(root, "scan-to file scans/" + std::to_string(runs) + "-" + std::to_string(i) +
                                      ".png --dpi " + std::to_string(30 + i) + " --frame 0,0,1,1"));
    }
    const std::string copies = "copies-" + std::to_string(runs);
    const Child copy = Start(root, "copy --dpi 30 --frame 0,0,1,1 --out " + copies);
    for (int i = 0; i < runs; ++i) {
      const Result r = Wait(scans[i]);
      const fs::path file = dir_ / "scans" / (std::to_string(runs) + "-" + std::to_string(i) + ".png");
      EXPECT_EQ(r.code, 0) << r.said;
      EXPECT_EQ(PngWidth(file), static_cast<unsigned>(30 + i)) << file << "\n" << r.said;
    }
    const Result copied = Wait(copy);
    EXPECT_EQ(copied.code, 0) << copied.said;
    // On the queue's own paper, A4, at the sheets' 100 dpi.
    EXPECT_EQ(PngSize(dir_ / copies / "scan-page1-sheet1.png"), std::make_pair(827u, 1169u)) << copied.said;
    ExpectClean(root);
  }
}

// ---- Faults, each followed by the same command succeeding ----

// A fault that a command meets: what sets it up, the command (and its
// exit code and reason), and what mends it. `then` is the command that
// must succeed afterwards (the same one when empty).
struct Fault {
  const char* what;
  std::vector<std::string> before;
  std::string command;
  int code;
  std::string reason;
  std::vector<std::string> mend;
  std::string then = "";
};

class SharedRootFaults : public SharedRoot, public ::testing::WithParamInterface<const char*> {
 protected:
  void Meet(const fs::path& root, const Fault& f) {
    SCOPED_TRACE(std::string(f.what) + ": " + f.command);
    for (const std::string& step : f.before) ASSERT_EQ(Run(root, step).code, 0) << step;
    const Result failed = Run(root, f.command);
    EXPECT_EQ(failed.code, f.code) << failed.said;
    EXPECT_TRUE(Contains(failed.said, f.reason)) << failed.said;
    for (const std::string& step : f.mend) ASSERT_EQ(Run(root, step).code, 0) << step;
    const std::string again = f.then.empty() ? f.command : f.then;
    const Result r = Run(root, again);
    EXPECT_EQ(r.code, 0) << again << "\n" << r.said;
    ExpectClean(root);
  }
};

const char kNoPrinter[] = "no printer is plugged in: run `mfp device plug`";

// No device, a device fault, values or answers a dialog refuses, and a user
// who cancels: each fails its run at once with the reason; the next run of
// the same command on the same root succeeds.
TEST_P(SharedRootFaults, EachCommandFailsWithTheReasonAndTheNextRunSucceeds) {
  const fs::path root = Machine(GetParam());
  fs::create_directories(dir_ / "f");
  const std::vector<std::string> unplug = {"device unplug"}, plug = {"device plug"};
  const std::vector<Fault> faults = {
      {"no device", unplug, "print photo.png --dpi 25 --out f", 1, kNoPrinter, plug},
      {"no device", unplug, "print-dc photo.png --out f", 1, kNoPrinter, plug},
      {"no device", unplug, "copy-test photo.png --out f", 1, kNoPrinter, plug},
      {"no device", unplug, "copy --dpi 30 --frame 0,0,1,1 --out f", 1, kNoPrinter, plug},
      {"no device", unplug, "scan-to printer --dpi 30 --frame 0,0,1,1 --out f", 1, kNoPrinter, plug},
      {"no device", unplug, "maintain dot-counts", 1, kNoPrinter, plug},
      {"a read error",
       {"scanner next 1 0xFFFF002A"},
       "scan-to file f/s.png --dpi 30 --frame 0,0,1,1",
       1,
       "Read image data failure!",
       {}},
      {"a read error", {"scanner next 1 0xFFFF002A"}, "scan f/s.png --dpi 30", 1, "the scan did not start", {}},
      {"a frame off the bed",
       {},
       "scan-to file f/s.png --dpi 30 --frame 20,20,21,21",
       1,
       "was not written",
       {},
       "scan-to file f/s.png --dpi 30 --frame 0,0,1,1"},
      {"values the dialog refuses",
       {},
       "maintain align --a 99",
       1,
       "the dialog refused the values",
       {},
       "maintain align --a 10"},
  };
  for (const Fault& f : faults) Meet(root, f);
}

// A user who cancels the print while the printer is out of paper: the run
// fails with the job's reason, and once paper is loaded the same print
// prints.
TEST_P(SharedRootFaults, APrintCancelledAtTheOutOfPaperNoticeLeavesTheNextOnePrinting) {
  const fs::path root = Machine(GetParam());
  ASSERT_EQ(Run(root, "device out-of-paper").code, 0);
  const Child print = Start(root, "print photo.png --dpi 25 --out cancelled");
  ASSERT_TRUE(Until([&] { return WindowShown(root, "Notice"); })) << Slurp(print.log);
  ASSERT_EQ(Run(root, "user press Notice 1001").code, 0);
  const Result r = Wait(print);
  EXPECT_EQ(r.code, 1) << r.said;
  EXPECT_TRUE(Contains(r.said, "failed")) << r.said;
  ASSERT_EQ(Run(root, "device load-paper").code, 0);
  const Result again = Run(root, "print photo.png --dpi 25 --out cancelled");
  EXPECT_EQ(again.code, 0) << again.said;
  EXPECT_TRUE(fs::exists(dir_ / "cancelled" / "photo.png-sheet1.png"));
  ExpectClean(root);
}

// Killed mid-way: a print whose job waits behind another (its job leaves
// the queue, never printed), the spooler while it prints (its caller learns
// it and exits 1), and a copy while the printer waits for paper (its
// stand-in job goes). Each time the same command then succeeds.
TEST_P(SharedRootFaults, APrintACopyOrTheSpoolerKilledMidWayLeavesTheNextRunPrinting) {
  const fs::path root = Machine(GetParam());
  const auto jobs = [&] {
    const std::string said = Run(root, "spooler jobs").said;
    return said.substr(0, said.find("finished:"));
  };

  // A print killed while its job waits behind one that waits for paper.
  ASSERT_EQ(Run(root, "device out-of-paper").code, 0);
  const Child first = Start(root, "print photo.png --dpi 25 --out first");
  ASSERT_TRUE(Until([&] { return Contains(jobs(), " printing "); })) << Slurp(first.log);
  ASSERT_EQ(Run(root, "sample wide-second.png --size 300x150").code, 0);
  const Child second = Start(root, "print wide-second.png --dpi 25 --out second");
  ASSERT_TRUE(Until([&] { return Contains(jobs(), " queued "); })) << Slurp(second.log);
  ASSERT_EQ(::kill(second.pid, SIGKILL), 0);
  EXPECT_EQ(Wait(second).code, -SIGKILL);
  EXPECT_TRUE(Until([&] { return !Contains(jobs(), " queued "); })) << jobs();
  ASSERT_EQ(Run(root, "device load-paper").code, 0);
  Result r = Wait(first);
  EXPECT_EQ(r.code, 0) << r.said;
  r = Run(root, "print wide-second.png --dpi 25 --out second");
  EXPECT_EQ(r.code, 0) << r.said;
  EXPECT_TRUE(fs::exists(dir_ / "second" / "wide-second.png-sheet1.png")) << r.said;
  ExpectClean(root);

  // The spooler killed while it prints.
  ASSERT_EQ(Run(root, "device out-of-paper").code, 0);
  const Child printing = Start(root, "print photo.png --dpi 25 --out killed");
  ASSERT_TRUE(Until([&] { return Contains(jobs(), " printing "); })) << Slurp(printing.log);
  const pid_t spooler = ProcessRunning(root, "mfp-spooler");
  ASSERT_NE(spooler, 0);
  ASSERT_EQ(::kill(spooler, SIGKILL), 0);
  r = Wait(printing);
  EXPECT_EQ(r.code, 1) << r.said;
  EXPECT_TRUE(Contains(r.said, "the spooler ended while it printed the job")) << r.said;
  ASSERT_EQ(Run(root, "device load-paper").code, 0);
  r = Run(root, "print photo.png --dpi 25 --out killed");
  EXPECT_EQ(r.code, 0) << r.said;
  ExpectClean(root);

  // A copy killed while the printer waits for paper.
  ASSERT_EQ(Run(root, "device out-of-paper").code, 0);
  const Child copy = Start(root, "copy-test photo.png --out copied");
  ASSERT_TRUE(Until([&] { return WindowShown(root, "Notice"); })) << Slurp(copy.log);
  ASSERT_EQ(::kill(copy.pid, SIGKILL), 0);
  EXPECT_EQ(Wait(copy).code, -SIGKILL);
  EXPECT_TRUE(Until([&] { return !Contains(jobs(), "HardCopy job"); })) << jobs();
  ASSERT_EQ(Run(root, "device load-paper").code, 0);
  r = Run(root, "copy-test photo.png --out copied");
  EXPECT_EQ(r.code, 0) << r.said;
  EXPECT_TRUE(fs::exists(dir_ / "copied" / "photo.png-sheet1.png")) << r.said;
  ExpectClean(root);
}

// Killed mid-scan, while the lamp warms up: mfp itself (the MFP
// application ends with it, and the next run takes what it left), or the
// application (mfp says so and exits 1, leaving no file). Each time the
// same scan then succeeds.
TEST_P(SharedRootFaults, AScanToKilledMidWayOrItsApplicationKilledLeavesTheNextScanWorking) {
  const fs::path root = Machine(GetParam());
  const std::string scan = "scan-to file scanned.png --dpi 30 --frame 0,0,1,1";
  for (const bool killApplication : {false, true}) {
    SCOPED_TRACE(killApplication ? "TamraMFP.exe killed" : "mfp killed");
    ASSERT_EQ(Run(root, "scanner set warmup=600").code, 0);
    const Child run = Start(root, scan);
    ASSERT_TRUE(Until([&] { return WindowShown(root, "Progress"); })) << Slurp(run.log);
    const pid_t application = ProcessRunning(root, "TamraMFP.exe");
    ASSERT_NE(application, 0);
    ASSERT_EQ(::kill(killApplication ? application : run.pid, SIGKILL), 0);
    const Result r = Wait(run);
    if (killApplication) {
      EXPECT_EQ(r.code, 1) << r.said;
      EXPECT_TRUE(Contains(r.said, "TamraMFP.exe")) << r.said;
    } else {
      EXPECT_EQ(r.code, -SIGKILL);
    }
    EXPECT_TRUE(Until([&] { return ProcessRunning(root, "TamraMFP.exe") == 0; }, 10));
    EXPECT_FALSE(fs::exists(dir_ / "scanned.png"));
    ASSERT_EQ(Run(root, "scanner set warmup=0").code, 0);
    const Result again = Run(root, scan);
    EXPECT_EQ(again.code, 0) << again.said;
    EXPECT_EQ(PngWidth(dir_ / "scanned.png"), 30u) << again.said;
    fs::remove(dir_ / "scanned.png");
    ExpectClean(root);
  }
}

// A full disk: with the machine's disk full, each command fails with "not
// enough space"; with the disk of its output full, it fails with "no space
// left on device", leaves no file there and no job printing. Once there is
// space, the same commands succeed.
TEST_P(SharedRootFaults, AFullDiskFailsEachCommandWithTheReasonAndSpaceMendsIt) {
  // The machine's disk: as large as the installed machine (its size depends
  // on the build) and some room for the commands.
  const fs::path machineDisk = Disk("machine-disk", "1g");
  const fs::path outputDisk = machineDisk.empty() ? fs::path() : Disk("output-disk", "4m");
  if (machineDisk.empty() || outputDisk.empty()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  const fs::path root = Machine(GetParam(), "machine-disk/root");
  ASSERT_TRUE(Shrink(machineDisk, 32 << 20));
  std::ofstream(dir_ / "one.txt") << "A single line of text\n";

  Fill(machineDisk);
  const std::vector<std::string> onFullMachine = {
      "print photo.png --dpi 25 --out on-full-machine",
      "scan-to file on-full-machine.png --dpi 30 --frame 0,0,1,1",
      "scan on-full-machine-direct.png --dpi 30",
      "copy-test photo.png --out on-full-machine",
      "answer ok",
  };
  for (const std::string& command : onFullMachine) {
    const Result r = Run(root, command);
    EXPECT_EQ(r.code, 1) << command << "\n" << r.said;
    EXPECT_TRUE(Contains(r.said, "space")) << command << "\n" << r.said;
  }
  fs::remove(machineDisk / "filler");
  fs::remove(machineDisk / "filler-tail");
  for (const std::string& command : onFullMachine) {
    const Result r = Run(root, command);
    EXPECT_EQ(r.code, 0) << command << "\n" << r.said;
  }
  Run(root, "transcript --clear");  // the answer nobody took
  ExpectClean(root);

  Fill(outputDisk);
  const std::vector<std::string> onFullOutput = {
      "print photo.png --dpi 100 --out output-disk",
      "print one.txt --dpi 100 --out output-disk",
      "scan-to file output-disk/scan.png --dpi 200 --frame 0,0,2,2",
      "scan output-disk/scan-direct.png --dpi 200 --frame 0,0,2,2",
      "scan output-disk/scan-direct.tif --dpi 200 --frame 0,0,2,2",
      "sample output-disk/chart.png --size 1000x1000",
  };
  // The jobs the device printed so far: a print that cannot write its
  // files does not print its job either.
  const auto printedJobs = [&] {
    const std::string said = Run(root, "spooler jobs").said;
    std::size_t n = 0;
    for (std::size_t at = 0; (at = said.find("  printed", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const std::size_t printedBefore = printedJobs();
  for (const std::string& command : onFullOutput) {
    const Result r = Run(root, command);
    EXPECT_EQ(r.code, 1) << command << "\n" << r.said;
    EXPECT_TRUE(Contains(r.said, "pace left on device")) << command << "\n" << r.said;
    EXPECT_EQ(printedJobs(), printedBefore) << command << " printed its job";
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(outputDisk)) {
      if (!entry.path().filename().string().starts_with("filler")) made.push_back(entry.path().filename());
    }
    EXPECT_TRUE(made.empty()) << command << " left " << made.front();
  }
  ExpectClean(root);
  fs::remove(outputDisk / "filler");
  fs::remove(outputDisk / "filler-tail");
  // One at a time: the small disk holds each command's files alone.
  for (const std::string& command : onFullOutput) {
    const Result r = Run(root, command);
    EXPECT_EQ(r.code, 0) << command << "\n" << r.said;
    for (const auto& entry : fs::directory_iterator(outputDisk)) fs::remove_all(entry.path());
  }
  ExpectClean(root);
}

INSTANTIATE_TEST_SUITE_P(Flavours, SharedRootFaults, ::testing::Values("98", "2000"));

}  // namespace
