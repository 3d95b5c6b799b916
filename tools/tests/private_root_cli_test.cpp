// A machine root is its owner's alone, and names from the machine reach a
// terminal only escaped: mfp, its services and the installed system run at
// umask 000 and leave nothing the group or others may read, write or enter;
// a root another user owns, or one others may write into, is refused by
// every command and service; nothing planted in the root is followed; the
// files written for the user keep the user's modes; a value with control
// characters never reaches a script; a name full of terminal escapes and
// line breaks is shown escaped by every command that shows it; `--` ends
// every command's options.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/module/resource.h"
#include "platform/testing/setup_root.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kMe = static_cast<uid_t>(-1);
constexpr uid_t kNobody = 65534;

// A title change, a screen clear, an 8-bit control sequence introducer (as
// a byte and as a UTF-8 C1 control) and a line that passes for mfp's own.
const std::string kEvil = "\x1B]0;owned\x07\x1B[2J\x9B" "6n\xC2\x9B" "1m\nforged: line";

class PrivateRootCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    umask_ = ::umask(0);  // every case at umask 000
    char pattern[] = "/tmp/mfp-private-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    machineRoot_ = root();
  }
  void TearDown() override {
    machineRoot_ = root();
    Run("spooler stop");
    Run("service stop kernel");
    fs::remove_all(dir_);
    ::umask(umask_);
  }

  // Runs mfp with `arguments` (words of the shell) in the test's folder, as
  // this user or as `user`; the exit status, with the output kept.
  int Run(const std::string& arguments, uid_t user = kMe) { return RunProgram(MFP_BIN_DIR "/mfp", arguments, user); }
  int RunProgram(const std::string& program, const std::string& arguments, uid_t user = kMe) {
    const fs::path out = dir_ / "out.txt";
    const std::string command =
        "cd '" + dir_.string() + "' && MFP_ROOT='" + machineRoot_.string() + "' exec '" + program + "' " + arguments;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
      if (user != kMe && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(126);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return WEXITSTATUS(status);
  }
  fs::path root() const { return dir_ / "root"; }
  void Install() {
    ASSERT_EQ(mfp::testing::InstallMachine(root(), "2000", [this](const std::string& a) { return Run(a); }), 0)
        << output_;
  }

  fs::path dir_;
  fs::path machineRoot_;  // MFP_ROOT of the commands run
  std::string output_;
  mode_t umask_ = 0;
};

bool IsRoot() { return ::geteuid() == 0; }

// "name, uid N" of a user, as the refusals name one.
std::string UserText(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return std::string(user ? user->pw_name : "?") + ", uid " + std::to_string(uid);
}

// Calls `visit` for `root` and everything under it that is still there
// (a process's socket or journal may go meanwhile), with its lstat.
void ForEachIn(const fs::path& root, const std::function<void(const fs::path&, const struct stat&)>& visit) {
  auto at = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) visit(p, st);
  };
  at(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    at(it->path());
  }
}

// Every entry under `root`, the root included: its kind and mode, owner,
// size, time of change and, for a link, its target; what a refused command
// leaves exactly as it was.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  ForEachIn(root, [&](const fs::path& p, const struct stat& st) {
    std::ostringstream e;
    e << std::oct << st.st_mode << std::dec << " " << st.st_uid << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
      << st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) e << " -> " << fs::read_symlink(p).string();
    entries[p.string()] = e.str();
  });
  return entries;
}

// Gives the whole tree under `root` (the root included) to `user`.
void GiveTo(const fs::path& root, uid_t user) {
  ForEachIn(root, [&](const fs::path& p, const struct stat&) { EXPECT_EQ(::lchown(p.c_str(), user, user), 0) << p; });
}

mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Lines(const std::string& output) { return static_cast<int>(std::count(output.begin(), output.end(), '\n')); }

bool IsElf(const fs::path& file) {
  char magic[4] = {};
  std::ifstream(file, std::ios::binary).read(magic, 4);
  return std::string(magic, 4) == "\x7F" "ELF";
}

// Everything under the root whose mode is not its owner's alone: folders
// 0700, sockets 0600, programs and libraries 0700, other files 0600.
std::vector<std::string> OpenToOthers(const fs::path& root) {
  std::vector<std::string> found;
  ForEachIn(root, [&](const fs::path& p, const struct stat& st) {
    mode_t want = 0;
    if (S_ISDIR(st.st_mode)) {
      want = 0700;
    } else if (S_ISSOCK(st.st_mode)) {
      want = 0600;
    } else if (S_ISREG(st.st_mode)) {
      want = IsElf(p) ? 0700 : 0600;
    } else {
      found.push_back(p.string() + ": neither a folder, a file nor a socket");
      return;
    }
    if ((st.st_mode & 07777) != want) {
      char modes[32];
      std::snprintf(modes, sizeof modes, " is %04o, not %04o", st.st_mode & 07777, want);
      found.push_back(fs::relative(p, root).string() + modes);
    }
  });
  return found;
}

// The machine at work at umask 000: installed, the device plugged, a page
// printed through the spooler service and the kernel host, a scan saved by
// the MFP application; checked while the services still run.
TEST_F(PrivateRootCliTest, EveryFolderFileAndSocketIsTheOwnersAloneAtUmask000) {
  const mode_t before = ::umask(0);
  ASSERT_EQ(Run("setup"), 0) << output_;
  ASSERT_EQ(Run("device plug"), 0) << output_;
  std::ofstream(dir_ / "page.txt") << "document \"Sheet\"\nrect 100 100 600 400 fill 0000FF\n";
  ASSERT_EQ(Run("print page.txt --dpi 25 --out sheets"), 0) << output_;
  EXPECT_TRUE(fs::exists(dir_ / "sheets" / "page.txt-sheet1.png")) << output_;
  ASSERT_EQ(Run("scan-to file 'C:\\page.bmp' --dpi 30 --mode gray --frame 0,0,1,1"), 0) << output_;
  ::umask(before);
  ASSERT_TRUE(fs::is_socket(root() / "services" / "kernel.sock"));
  ASSERT_TRUE(fs::is_socket(root() / "services" / "spooler.sock"));
  const auto open = OpenToOthers(root());
  std::string list;
  for (const auto& line : open) list += line + "\n";
  EXPECT_TRUE(open.empty()) << list;
  // mfp's own temporary script is gone once the scan is done.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    EXPECT_NE(entry.path().filename(), "mfp-scan-to.txt") << entry.path();
  }
}

// What reaches the terminal holds printable ASCII and line ends only, and
// no line of it is one a name forged.
void ExpectShownSafely(const std::string& output, const std::string& command) {
  for (char c : output) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\n' || (b >= 0x20 && b < 0x7F)) continue;
    ADD_FAILURE() << command << " printed byte " << static_cast<int>(b) << ":\n" << output;
    return;
  }
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t text = line.find_first_not_of(' ');
    if (text != std::string::npos && (line.compare(text, 6, "forged") == 0 || line.compare(text, 4, "1151") == 0)) {
      ADD_FAILURE() << command << " printed a forged line:\n" << output;
    }
  }
}

// A title change, a screen clear and an 8-bit control sequence introducer
// in a document's name, a file's name and a window's caption.
TEST_F(PrivateRootCliTest, ANameWithEscapesIsShownEscapedByEveryCommandThatShowsIt) {
  const std::string evil = "\x1B]0;owned\x07\x1B[2J\x9B" "6n";
  ASSERT_EQ(mfp::testing::InstallMachine(root(), "2000", [this](const std::string& a) { return Run(a); }), 0)
      << output_;
  const std::string file = "page" + evil + ".txt";
  std::ofstream(dir_ / file) << "document \"" << evil << "\"\nrect 100 100 600 400 fill 0000FF\n";
  ASSERT_EQ(Run("spooler add Spare"), 0) << output_;  // a queue that keeps its jobs
  ASSERT_EQ(Run("print '" + file + "' --printer Spare --out jobs"), 0) << output_;
  ExpectShownSafely(output_, "mfp print");
  EXPECT_NE(output_.find("page\\x1B]0;owned\\x07\\x1B[2J\\x9B6n.txt"), std::string::npos) << output_;

  ASSERT_EQ(Run("spooler jobs"), 0) << output_;
  ExpectShownSafely(output_, "mfp spooler jobs");
  EXPECT_NE(output_.find("\\x1B]0;owned\\x07\\x1B[2J"), std::string::npos) << output_;
  ASSERT_EQ(Run("spool-dump 'jobs/page" + evil + ".txt.spl'"), 0) << output_;
  ExpectShownSafely(output_, "mfp spool-dump");
  EXPECT_NE(Run("spool-dump 'missing" + evil + ".spl'"), 0);
  ExpectShownSafely(output_, "mfp spool-dump");

  // Any process of the machine shows a box and a window so named.
  mfp::platform::SetMachineRoot(root());
  MessageBoxA(nullptr, evil.c_str(), evil.c_str(), MB_OK);
  HWND window = CreateWindowExA(0, "STATIC", evil.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, HWND{}, HMENU{},
                                HINSTANCE{}, nullptr);
  ASSERT_TRUE(window);
  ASSERT_EQ(Run("windows"), 0) << output_;
  ExpectShownSafely(output_, "mfp windows");
  EXPECT_NE(output_.find("\\x1B]0;owned\\x07\\x1B[2J\\u203A6n"), std::string::npos) << output_;
  DestroyWindow(window);
  ASSERT_EQ(Run("transcript"), 0) << output_;
  ExpectShownSafely(output_, "mfp transcript");
  EXPECT_NE(output_.find("\\x1B]0;owned\\x07\\x1B[2J\\u203A6n: \\x1B]0;owned"), std::string::npos) << output_;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string list;
  for (const auto& line : lines) list += line + "\n";
  return list;
}

// mfp setup makes the root folder 0700 whatever it was: an empty folder
// that was there (open to all, sticky and open to all, the usual 0755) and
// a machine made afresh; a command takes the root at once.
TEST_F(PrivateRootCliTest, SetupMakesTheRootFolderItselfTheOwnersAlone) {
  struct Case {
    mode_t mode;
    const char* arguments;
    bool machine;  // a machine is there before
  };
  for (const Case& c : {Case{0777, "setup", false}, Case{01777, "setup --copy", false}, Case{0755, "setup", false},
                        Case{0777, "setup --force", true}}) {
    SCOPED_TRACE(std::string(c.arguments) + " on " + std::to_string(c.mode));
    fs::remove_all(root());
    if (c.machine) {
      ASSERT_NO_FATAL_FAILURE(Install());
    } else {
      fs::create_directory(root());
    }
    ASSERT_EQ(::chmod(root().c_str(), c.mode), 0);
    ASSERT_EQ(Run(c.arguments), 0) << output_;
    EXPECT_EQ(ModeOf(root()), 0700u);
    EXPECT_TRUE(OpenToOthers(root()).empty()) << Listed(OpenToOthers(root()));
    EXPECT_EQ(Run("rgb2cmyk 10,20,30"), 0) << output_;
  }
}

// A folder another user owns is never taken over, nor erased by --force:
// empty, or holding that user's files.
TEST_F(PrivateRootCliTest, SetupLeavesAFolderOfAnotherUserAsItWas) {
  if (!IsRoot()) GTEST_SKIP() << "another user's folder needs a test that runs as root";
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "with a file");
    fs::remove_all(root());
    fs::create_directory(root());
    if (!empty) std::ofstream(root() / "theirs.txt") << "theirs\n";
    ASSERT_EQ(::chmod(root().c_str(), 0777), 0);
    GiveTo(root(), kNobody);
    const auto before = Snapshot(root());
    for (const char* arguments : {"setup", "setup --force", "setup --copy --force"}) {
      EXPECT_EQ(Run(arguments), 1) << arguments << ": " << output_;
      EXPECT_EQ(Lines(output_), 1) << output_;
      EXPECT_NE(output_.find("belongs to another user (" + UserText(kNobody) + "; mode 0777), not to you (" +
                             UserText(::geteuid()) + ")"),
                std::string::npos)
          << output_;
      EXPECT_EQ(Snapshot(root()), before) << arguments;
    }
  }
}

// Every command of the machine, and both services started by hand, refuse
// a root whose folder its group or others may write into, one another user
// owns and one reached through another user's link: one line that names
// the owner and the mode, exit 1, and everything in the root as it was.
TEST_F(PrivateRootCliTest, EveryCommandAndServiceRefusesARootOthersCouldTakeOver) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_EQ(Run("sample chart.png --size 64x64"), 0) << output_;
  std::ofstream(dir_ / "page.txt") << "document \"Sheet\"\nrect 100 100 600 400 fill 0000FF\n";
  const std::vector<std::string> commands = {"answer ok",
                                             "copy",
                                             "copy-test chart.png",
                                             "device plug",
                                             "device status",
                                             "journal98 page.txt",
                                             "maintain clean",
                                             "maintain paper --width 100",
                                             "print page.txt",
                                             "print-dc chart.png",
                                             "print-spool page.spl",
                                             "raster chart.png",
                                             "replay page.spl --page 1 --out replayed",
                                             "rgb2cmyk 10,20,30",
                                             "scan scan.png",
                                             "scan --preview preview.png",
                                             "scan-to file 'C:\\scan.bmp'",
                                             "scanner show",
                                             "scanner model K9",
                                             "screenshot Desktop shot.png",
                                             "service list",
                                             "service start kernel",
                                             "spooler start",
                                             "spooler jobs",
                                             "transcript",
                                             "user press Notice OK",
                                             "windows"};
  const std::string me = UserText(::geteuid());
  struct State {
    const char* name;
    mode_t mode;
    bool theirs;  // the root's tree another user's
    bool link;    // reached through another user's link
    std::string says;
  };
  const std::string writable = ") lets its group or others write into it: refused";
  std::vector<State> states = {
      {"open to all", 0777, false, false, "(yours: " + me + "; mode 0777" + writable},
      {"open to its group", 0770, false, false, "(yours: " + me + "; mode 0770" + writable},
      {"sticky and open to all", 01777, false, false, "(yours: " + me + "; mode 1777" + writable}};
  if (IsRoot()) {
    states.push_back({"another user's", 0700, true, false,
                      "belongs to another user (" + UserText(kNobody) + "; mode 0700), not to you (" + me +
                          "): refused"});
    states.push_back({"another user's link", 0700, false, true,
                      "is a symbolic link of another user (" + UserText(kNobody) + "), not yours (" + me +
                          "): not followed"});
  }
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    ASSERT_EQ(::chmod(root().c_str(), state.mode), 0);
    if (state.theirs) {
      GiveTo(root(), kNobody);
    }
    if (state.link) {
      machineRoot_ = dir_ / "link";
      fs::create_symlink(root(), machineRoot_);
      ASSERT_EQ(::lchown(machineRoot_.c_str(), kNobody, kNobody), 0);
    }
    const auto before = Snapshot(root());
    std::vector<std::string> all = commands;
    if (state.theirs || state.link) all.push_back("setup --force");  // the cure for a root of one's own only
    for (const std::string& command : all) {
      EXPECT_EQ(Run(command), 1) << command << ": " << output_;
      EXPECT_EQ(Lines(output_), 1) << command << ": " << output_;
      EXPECT_EQ(output_.rfind("mfp " + command.substr(0, command.find(' ')) + ": the machine root ", 0), 0u)
          << command << ": " << output_;
      EXPECT_NE(output_.find(state.says), std::string::npos) << command << ": " << output_;
    }
    for (const char* service : {"mfp-kernelhost", "mfp-spooler"}) {
      EXPECT_EQ(RunProgram(std::string(MFP_BIN_DIR "/") + service, ""), 1) << service << ": " << output_;
      EXPECT_EQ(Lines(output_), 1) << output_;
      EXPECT_NE(output_.find(state.says), std::string::npos) << service << ": " << output_;
    }
    EXPECT_EQ(Snapshot(root()), before);
    if (state.theirs) {
      GiveTo(root(), ::geteuid());
    }
    if (state.link) fs::remove(machineRoot_);
    machineRoot_ = root();
  }
  ASSERT_EQ(::chmod(root().c_str(), 0700), 0);
  EXPECT_EQ(Run("rgb2cmyk 10,20,30"), 0) << output_;  // its own again, the root serves
}

// Another user running mfp on this user's root is told whose it is, not to
// make a machine there.
TEST_F(PrivateRootCliTest, AnotherUserIsToldWhoseTheRootIs) {
  if (!IsRoot()) GTEST_SKIP() << "another user needs a test that runs as root";
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the test's folder is open to all, the root is not
  const auto before = Snapshot(root());
  const std::string says =
      "belongs to another user (" + UserText(::geteuid()) + "; mode 0700), not to you (" + UserText(kNobody) + ")";
  for (const char* command : {"transcript", "scanner show", "setup --force"}) {
    EXPECT_EQ(Run(command, kNobody), 1) << command << ": " << output_;
    EXPECT_EQ(Lines(output_), 1) << output_;
    EXPECT_NE(output_.find(says), std::string::npos) << command << ": " << output_;
  }
  EXPECT_EQ(RunProgram(MFP_BIN_DIR "/mfp-kernelhost", "", kNobody), 1) << output_;
  EXPECT_NE(output_.find(says), std::string::npos) << output_;
  EXPECT_EQ(Snapshot(root()), before);
}

// A link planted in the root in place of a file mfp opens there, and
// (where the test runs as root) another user's file in its place, are
// refused with one line by the command that would open it; what the link
// points at stays as it was, and with the file back the command works on
// the same root.
TEST_F(PrivateRootCliTest, APlantedLinkOrAnotherUsersFileInTheRootIsNeverOpened) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_EQ(Run("device plug"), 0) << output_;
  ASSERT_EQ(Run("sample chart.png --size 64x64"), 0) << output_;
  ASSERT_EQ(Run("scanner set dpi=600"), 0) << output_;  // the scanner's set-up file is there
  const fs::path precious = dir_ / "precious";
  std::ofstream(precious) << "precious\n";
  ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
  struct Case {
    const char* file;  // in the root
    const char* command;
    const char* link;     // what the command says of a link there
    const char* foreign;  // and of another user's file
  };
  const Case cases[] = {
      {"mfp.log", "raster chart.png --out raster", "a symbolic link, not followed", "not a file of yours, not opened"},
      {"devices/scanner.ini", "scanner show", "a symbolic link, not followed", "not a file of yours, not opened"},
      {"machine.ini", "transcript", "a symbolic link, not followed", "not a file of yours, not opened"},
      {"machine.db", "spooler jobs", "a symbolic link, not followed", "not a file of yours, not opened"},
      {"c/WINNT/system32/Tintra9.dll", "rgb2cmyk 10,20,30", "refused (a link, or a file not yours",
       "refused (a link, or a file not yours"},
  };
  for (const Case& c : cases) {
    const fs::path file = root() / c.file, saved = dir_ / "saved";
    for (const bool link : {true, false}) {
      if (!link && !IsRoot()) continue;
      SCOPED_TRACE(std::string(c.file) + (link ? " a link" : " another user's"));
      const bool there = fs::exists(file);
      if (link) {
        if (there) fs::rename(file, saved);
        fs::create_symlink(precious, file);
      } else {
        if (!there) std::ofstream(file) << "";
        ASSERT_EQ(::lchown(file.c_str(), kNobody, kNobody), 0);
      }
      EXPECT_EQ(Run(c.command), 1) << output_;
      EXPECT_EQ(Lines(output_), 1) << output_;
      EXPECT_NE(output_.find(link ? c.link : c.foreign), std::string::npos) << output_;
      EXPECT_EQ(ReadFile(precious), "precious\n");
      EXPECT_EQ(ModeOf(precious), 0600u);
      if (link) {
        fs::remove(file);
        if (there) fs::rename(saved, file);
      } else {
        ASSERT_EQ(::lchown(file.c_str(), ::geteuid(), ::getegid()), 0);
        if (!there) fs::remove(file);
      }
      EXPECT_EQ(Run(c.command), 0) << output_;
    }
  }
}

// Files mfp writes for the user outside the root: a new one with the user's
// umask, one that is there keeping its mode, a link of the user's own
// followed, one of another user in a sticky folder refused (the target
// untouched); under the root a file is private, a link there refused. A
// scan saved over a private file keeps it private.
TEST_F(PrivateRootCliTest, FilesWrittenForTheUserKeepTheUsersModes) {
  ASSERT_NO_FATAL_FAILURE(Install());
  const std::string png = "\x89PNG";
  struct Case {
    const char* name;
    mode_t umask;
    mode_t existing;  // 0: the file is new
    mode_t want;
  };
  for (const Case& c : {Case{"new.png", 0, 0, 0666}, Case{"new-027.png", 027, 0, 0640},
                        Case{"private.png", 0, 0600, 0600}, Case{"shared.png", 0, 0640, 0640},
                        Case{"root/c/in-drive.png", 0, 0, 0600}, Case{"root/in-root.png", 0, 0, 0600},
                        Case{"root/kept.png", 022, 0640, 0600}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / c.name;
    if (c.existing) {
      std::ofstream(file) << "old";
      ASSERT_EQ(::chmod(file.c_str(), c.existing), 0);
    }
    ::umask(c.umask);
    EXPECT_EQ(Run(std::string("sample ") + c.name + " --size 64x64"), 0) << output_;
    ::umask(0);
    EXPECT_EQ(ModeOf(file), c.want);
    EXPECT_EQ(ReadFile(file).substr(0, 4), png);
  }

  // A link of the user's own is followed; the file it leads to keeps its mode.
  const fs::path precious = dir_ / "precious.png";
  std::ofstream(precious) << "precious";
  ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
  fs::create_symlink(precious, dir_ / "mine.png");
  EXPECT_EQ(Run("sample mine.png --size 64x64"), 0) << output_;
  EXPECT_TRUE(fs::is_symlink(dir_ / "mine.png"));
  EXPECT_EQ(ReadFile(precious).substr(0, 4), png);
  EXPECT_EQ(ModeOf(precious), 0600u);

  // Links that are never followed leave their target as it was.
  std::ofstream(precious) << "precious";
  std::vector<std::pair<std::string, std::string>> refused = {
      {"root/planted.png", "a symbolic link in the machine root: not followed"}};
  if (IsRoot()) {
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    refused.push_back({"shared/theirs.png", "a symbolic link of another user (uid 65534): not followed"});
  }
  for (const auto& [name, says] : refused) {
    SCOPED_TRACE(name);
    fs::create_symlink(precious, dir_ / name);
    if (name.starts_with("shared/")) {
      ASSERT_EQ(::lchown((dir_ / name).c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(Run("sample " + name + " --size 64x64"), 1) << output_;
    EXPECT_EQ(Lines(output_), 1) << output_;
    EXPECT_NE(output_.find(says), std::string::npos) << output_;
    EXPECT_EQ(ReadFile(precious), "precious");
    EXPECT_EQ(ModeOf(precious), 0600u);
  }

  // A scan saved outside the root over a private file of the user's.
  ASSERT_EQ(Run("device plug"), 0) << output_;
  std::ofstream(dir_ / "scan.bmp") << "old";
  ASSERT_EQ(::chmod((dir_ / "scan.bmp").c_str(), 0600), 0);
  ASSERT_EQ(Run("scan-to file scan.bmp --dpi 30 --mode gray --frame 0,0,1,1"), 0) << output_;
  EXPECT_EQ(ReadFile(dir_ / "scan.bmp").substr(0, 2), "BM");
  EXPECT_EQ(ModeOf(dir_ / "scan.bmp"), 0600u);
}

// A value with a control character that would go into a script, an INI
// file or the registry of the machine is refused (exit 2, the value shown
// escaped) before anything of the machine changes.
TEST_F(PrivateRootCliTest, ValuesWithControlCharactersAreRefusedBeforeTheMachineChanges) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_EQ(Run("scanner set dpi=600"), 0) << output_;
  const auto before = Snapshot(root());
  for (const std::string command : {"scan --preview 'p\nsave-preview x.png'", "scan-to file 'C:\\a\nb.bmp'",
                                    "scan-to file 'C:\\ok.bmp' --original 'a\x1B[2J.png'", "scan-to printer 'Q\rR'",
                                    "scan-to app 'C:\\x\ny.exe'", "scan-to ocr 'C:\\t\x7F.txt'",
                                    "copy --original 'a\nb.png'", "scanner model 'K\x1B[2J'",
                                    "scanner set 'model=a\nb'", "scanner page 'p\xC2\x9B.bmp'",
                                    "spooler add 'Q\nR'", "maintain paper --width '1\n2'",
                                    "maintain help --file 'a\tb.chm'"}) {
    EXPECT_EQ(Run(command), 2) << command << ": " << output_;
    EXPECT_NE(output_.find("holds control characters"), std::string::npos) << command << ": " << output_;
    ExpectShownSafely(output_, command);
  }
  EXPECT_EQ(Snapshot(root()), before);
}

MFP_DIALOG(kForged,
           mfp::res::Dialog(300, u"Forged", 10, 10, 180, 60, WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME)
               .Font(u"MS Sans Serif", 8),
           mfp::res::LText(u"name\n1151: OK\x1E" u"1152: Cancel", 1001, 7, 9, 160, 20),
           mfp::res::DefPushButton(u"Go", IDOK, 120, 40, 50, 14));

// Windows of the machine that answer what mfp asks of them, as a
// program's do: a modal dialog, run by a thread of its own, whose control's
// text holds a line break and the controls' separator, and windows named
// `captions` on the same thread.
class MachineWindows {
 public:
  explicit MachineWindows(std::vector<std::string> captions) : captions_(std::move(captions)) {
    std::future<void> shown = shown_.get_future();
    thread_ = std::thread([this] {
      DialogBoxParamA(GetModuleHandleW(nullptr), MAKEINTRESOURCEA(300), HWND{}, Proc, reinterpret_cast<LPARAM>(this));
    });
    shown.wait();
  }
  ~MachineWindows() {
    PostMessageA(dialog_, WM_COMMAND, IDOK, 0);
    thread_.join();
  }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT m, WPARAM wParam, LPARAM lParam) {
    static MachineWindows* self = nullptr;
    if (m == WM_INITDIALOG) {
      self = reinterpret_cast<MachineWindows*>(lParam);
      self->dialog_ = dialog;
      for (const std::string& caption : self->captions_) {
        self->windows_.push_back(CreateWindowExA(0, "STATIC", caption.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 40, 20,
                                                 HWND{}, HMENU{}, HINSTANCE{}, nullptr));
      }
      PostMessageA(dialog, WM_APP, 0, 0);  // handled once the dialog is shown and its loop runs
      return TRUE;
    }
    if (m == WM_APP) {
      self->shown_.set_value();
      return TRUE;
    }
    if (m == WM_COMMAND && LOWORD(wParam) == IDOK) {
      for (HWND window : self->windows_) DestroyWindow(window);
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    return FALSE;
  }

  std::vector<std::string> captions_;
  std::vector<HWND> windows_;
  HWND dialog_{};
  std::promise<void> shown_;
  std::thread thread_;
};

// One name full of terminal escapes, C1 controls and a line break, given
// to every command that can show it (as a file, a folder, a queue, a
// model, a window, a button, a service, the root), and a dialog whose
// control's text holds a line break and the controls' separator: what
// reaches the terminal is escaped, and no line is one the name forged.
TEST_F(PrivateRootCliTest, OneNameFullOfEscapesIsShownEscapedByEveryCommand) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_EQ(Run("device plug"), 0) << output_;
  ASSERT_EQ(Run("sample chart.png --size 64x64"), 0) << output_;
  std::ofstream(dir_ / "page.txt") << "document \"Sheet\"\nrect 100 100 600 400 fill 0000FF\n";
  // The machine's windows: one named so, a plain one, a dialog.
  mfp::platform::SetMachineRoot(root());
  auto windows = std::make_unique<MachineWindows>(std::vector<std::string>{kEvil, "Plain"});
  // A model with C1 controls only, as a hand-edited set-up file may hold.
  ASSERT_EQ(Run("scanner set dpi=600"), 0) << output_;
  std::ofstream(root() / "devices" / "scanner.ini", std::ios::app) << "model=K\xC2\x9B" "6n\n";

  struct Case {
    std::string arguments;  // '%' stands for the name
    bool shown;             // the name (its start) is in the output
  };
  const Case cases[] = {
      {"'%'", true},
      {"answer '%'", true},
      {"cd 'cd%'", true},
      {"copy --original '%'", true},
      {"copy-test '%'", true},
      {"copy-test chart.png --printer '%'", true},
      {"device plug --model '%'", true},
      {"device page 0 0 '%.png'", false},
      {"journal98 '%'", false},
      {"maintain '%'", true},
      {"maintain clean --printer '%'", true},
      {"maintain paper --width '%'", true},
      {"print '%'", true},
      {"print page.txt --printer '%'", false},
      {"print-dc '%'", true},
      {"print-dc chart.png --printer '%'", true},
      {"print-spool '%'", true},
      {"raster '%'", true},
      {"raster chart.png --out 'raster%'", false},
      {"replay '%' --page 1 --out replayed", true},
      {"rgb2cmyk '%'", true},
      {"sample 's%.png' --size 64x64", true},
      {"scan --dpi 50 'scan%.png'", true},
      {"scan --preview 'preview%.png'", true},
      {"scan-to file '%'", true},
      {"scan-to printer '%'", true},
      {"scan-to app '%'", true},
      {"scan-to ocr '%'", true},
      {"scanner model '%'", true},
      {"scanner page '%'", true},
      {"scanner set 'model=%'", true},
      {"scanner show", false},
      {"screenshot '%' shot.png", true},
      {"screenshot Plain 'shot%.png'", true},
      {"service start '%'", true},
      {"service stop '%'", true},
      {"spool-dump '%'", true},
      {"spooler add '%'", true},
      {"spooler cancel '%'", true},
      {"transcript", false},
      {"user press '%' OK", true},
      {"user press Plain '%'", true},
      {"windows", true},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments;
    if (const std::size_t name = arguments.find('%'); name != std::string::npos) arguments.replace(name, 1, kEvil);
    Run(arguments);
    ExpectShownSafely(output_, c.arguments);
    if (c.shown) {
      EXPECT_NE(output_.find("\\x1B]0;owned"), std::string::npos) << c.arguments << ": " << output_;
    }
  }
  // The scanner's model with its C1 controls, and the dialog's control a line.
  ASSERT_EQ(Run("scanner show"), 0) << output_;
  EXPECT_NE(output_.find("model=K\\xC2\\x9B6n"), std::string::npos) << output_;
  ASSERT_EQ(Run("transcript"), 0) << output_;
  EXPECT_NE(output_.find("dialog Forged (style 0x"), std::string::npos) << output_;
  EXPECT_NE(output_.find("\n    1001: name\\n1151: OK 1152: Cancel\n    1: Go\n"), std::string::npos) << output_;
  windows.reset();

  // The root's own path, shown by setup and, with the kernel running, by
  // service list.
  machineRoot_ = dir_ / ("root" + kEvil);
  for (const char* command : {"setup --copy", "service start kernel", "service list", "service stop kernel"}) {
    EXPECT_EQ(Run(command), 0) << command << ": " << output_;
    ExpectShownSafely(output_, command);
  }
  Run("service start kernel");
  EXPECT_EQ(Run("service list"), 0) << output_;
  EXPECT_NE(output_.find("root\\x1B]0;owned"), std::string::npos) << output_;
  Run("service stop kernel");
}

// `--` ends the options of every command: a word with a leading '-' before
// it is an option (an unknown one refused, exit 2), after it a name.
TEST_F(PrivateRootCliTest, DashDashEndsTheOptionsOfEveryCommand) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_EQ(Run("device plug"), 0) << output_;
  ASSERT_EQ(Run("sample -- -chart.png --size 64x64"), 2) << output_;  // options before `--` only
  ASSERT_EQ(Run("sample --size 64x64 -- -chart.png"), 0) << output_;
  std::ofstream(dir_ / "-page.txt") << "document \"Sheet\"\nrect 100 100 600 400 fill 0000FF\n";
  ASSERT_EQ(Run("spooler add Spare"), 0) << output_;
  mfp::platform::SetMachineRoot(root());
  const MachineWindows windows({"Plain"});
  struct Case {
    std::string refused;  // the name taken for an option
    std::string taken;    // the name after `--`
    std::string made;     // what the command then writes
  };
  const Case cases[] = {
      {"sample -s.png", "sample --size 64x64 -- -s.png", "-s.png"},
      {"cd -cd", "cd -- -cd", "-cd"},
      {"print -page.txt --printer Spare --out jobs", "print --printer Spare --out jobs -- -page.txt",
       "jobs/-page.txt.spl"},
      {"spool-dump -page.txt", "spool-dump -- jobs/-page.txt.spl", ""},
      {"raster -chart.png", "raster --out raster -- -chart.png", "raster"},
      {"scan -scan.png", "scan --dpi 50 -- -scan.png", "-scan.png"},
      {"scan --preview -preview.png", "scan --preview -- -preview.png", "-preview.png"},
      {"scan-to file -st.bmp", "scan-to file --dpi 30 --mode gray --frame 0,0,1,1 -- -st.bmp", "-st.bmp"},
      {"scanner page -chart.png", "scanner page -- -chart.png", ""},
      {"screenshot Plain -shot.png", "screenshot -- Plain -shot.png", "-shot.png"},
      {"replay -job.spl --page 1 --out replayed", "replay --page 1 --out replayed -- jobs/-page.txt.spl",
       "replayed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.refused), 2) << c.refused << ": " << output_;
    EXPECT_NE(output_.find("unknown option '-"), std::string::npos) << c.refused << ": " << output_;
    EXPECT_EQ(Run(c.taken), 0) << c.taken << ": " << output_;
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::exists(dir_ / c.made)) << c.taken << ": " << output_;
    }
  }
}

}  // namespace
