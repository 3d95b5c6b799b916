// A machine root is its owner's alone, and names from the machine reach a
// terminal only escaped: mfp, its services and the installed system run at
// umask 000 and leave nothing the group or others may read, write or enter;
// a document, a file and a window named with terminal escape sequences are
// shown escaped by every command that shows them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/setup_root.h"

namespace {

namespace fs = std::filesystem;

class PrivateRootCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-private-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    Run("spooler stop");
    Run("service stop kernel");
    fs::remove_all(dir_);
  }

  int Run(const std::string& arguments) {
    const std::string command = "cd '" + dir_.string() + "' && MFP_ROOT='" + root().string() + "' '" +
                                MFP_BIN_DIR "/mfp' " + arguments + " > out.txt 2>&1";
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }
  fs::path root() const { return dir_ / "root"; }

  fs::path dir_;
  std::string output_;
};

bool IsElf(const fs::path& file) {
  char magic[4] = {};
  std::ifstream(file, std::ios::binary).read(magic, 4);
  return std::string(magic, 4) == "\x7F" "ELF";
}

// Everything under the root whose mode is not its owner's alone: folders
// 0700, sockets 0600, programs and libraries 0700, other files 0600.
std::vector<std::string> OpenToOthers(const fs::path& root) {
  std::vector<std::string> found;
  auto check = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;  // gone meanwhile (a process's socket, a journal)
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
  };
  check(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    check(it->path());
  }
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

// What reaches the terminal holds printable ASCII and line ends only.
void ExpectShownSafely(const std::string& output, const char* command) {
  for (char c : output) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\n' || (b >= 0x20 && b < 0x7F)) continue;
    ADD_FAILURE() << command << " printed byte " << static_cast<int>(b) << ":\n" << output;
    return;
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

}  // namespace
