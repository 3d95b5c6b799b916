// The files of a machine root as the platform opens them: a file it makes
// gets exactly its mode whatever the umask, one that is there keeps its
// own, and nothing planted in a file's place (a link, a FIFO, a folder,
// another user's file) is ever opened, followed or truncated.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine/private_files.h"
#include "platform/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace mfp::platform;

constexpr uid_t kNobody = 65534;

class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    umask_ = ::umask(0);
    dir_ = mfp::testing::MakeScratchFolder("mfp-private-files");
    ASSERT_FALSE(dir_.empty());
    std::ofstream(target()) << "precious\n";
    ASSERT_EQ(::chmod(target().c_str(), 0644), 0);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::umask(umask_);
  }
  // What a planted link points at: it must stay as it is.
  fs::path target() const { return dir_ / "target"; }
  void ExpectTargetUntouched() {
    std::ifstream in(target());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "precious\n");
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }

  fs::path dir_;
  mode_t umask_ = 0;
};

mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(PrivateFilesTest, AFileMadeGetsItsModeAndOneThereKeepsItsOwn) {
  bool created = false;
  int fd = OpenPrivateFile(dir_ / "new", O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateFileMode, &created);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(created);
  EXPECT_EQ(ModeOf(dir_ / "new"), 0600u);  // at umask 000

  fd = OpenPrivateFile(target(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode, &created);
  ASSERT_GE(fd, 0);
  char first = 0;
  EXPECT_EQ(::read(fd, &first, 1), 1);
  ::close(fd);
  EXPECT_FALSE(created);
  EXPECT_EQ(first, 'p');
  ExpectTargetUntouched();
}

// Whatever the open asks for (made when missing, truncated, appended to,
// read), a link, a FIFO (which does not block the open) and a folder in a
// file's place are refused; the link's target stays as it was.
TEST_F(PrivateFilesTest, NothingPlantedInAFilesPlaceIsOpened) {
  fs::create_symlink(target(), dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& planted : {Case{"link", ELOOP}, Case{"fifo", EPERM}, Case{"folder", EPERM}}) {
    for (const int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND, O_RDWR}) {
      SCOPED_TRACE(std::string(planted.name) + " flags " + std::to_string(flags));
      errno = 0;
      const int fd = OpenPrivateFile(dir_ / planted.name, flags | O_CLOEXEC);
      EXPECT_EQ(fd, -1);
      if (fd >= 0) ::close(fd);
      // Opened for writing, a folder and a FIFO without a reader are
      // refused by open itself (EISDIR, ENXIO).
      if (planted.error == ELOOP || flags == O_RDONLY) {
        EXPECT_EQ(errno, planted.error);
      }
    }
  }
  EXPECT_FALSE(WritePrivateFile(dir_ / "link", "owned"));
  EXPECT_FALSE(AppendPrivateFile(dir_ / "link", "owned"));
  PrivateFileReader reader(dir_ / "link");
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(reader.error(), ELOOP);
  EXPECT_EQ(PrivateFileError(ELOOP), "a symbolic link, not followed");
  ExpectTargetUntouched();
}

// A file another user put in the root is neither opened nor truncated.
TEST_F(PrivateFilesTest, AnotherUsersFileIsNotOpenedNorTruncated) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs a test that runs as root";
  ASSERT_EQ(::chown(target().c_str(), kNobody, kNobody), 0);
  for (const int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_TRUNC}) {
    SCOPED_TRACE(flags);
    errno = 0;
    const int fd = OpenPrivateFile(target(), flags | O_CLOEXEC);
    EXPECT_EQ(fd, -1);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_FALSE(WritePrivateFile(target(), "owned"));
  EXPECT_EQ(PrivateFileError(EPERM), "not a file of yours, not opened");
  ExpectTargetUntouched();
}

}  // namespace
