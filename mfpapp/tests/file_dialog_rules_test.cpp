/*
 * Checks how a file name follows the type chosen in the dialog, and when a confirmed name is
 * accepted. The name rules run on plain strings; confirming runs on a test machine's temporary
 * folder, because ConfirmName also probes whether the folder can be used. Type indexes count from
 * 1 within a set, and the set follows from the image's pixel type.
 */
#include "mfpapp/file_dialog_rules.h"

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::mfpapp {
namespace {

TEST(FileDialogRules, TypeChangesReplaceOnlyAKnownExtension) {
  struct Case {
    int set, index;
    const char* name;
    const char* expected;
  } cases[] = {
      {1, 7, "Image1.bmp", "Image1.jpg"},
      {1, 2, "Image1.PNG", "Image1.tif"},
      {0, 1, "Image1", "Image1.bmp"},
      {0, 5, "scan.txt", "scan.txt.png"},
      {2, 6, "Image1.bmp", "Image1.jpg"},  // set 2's sixth type is JPEG
      {0, 6, "Image1.bmp", "Image1.gif"},
      {0, 7, "Image1.jpg", "Image1.jpg"},  // set 0 has no JPEG: nothing known, nothing to add
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameForType(c.set, c.index, c.name), c.expected) << c.set << " " << c.index << " " << c.name;
  }
  EXPECT_EQ(SetOfPixelType(0), 0);
  EXPECT_EQ(SetOfPixelType(1), 1);
  EXPECT_EQ(SetOfPixelType(7), 2);
  EXPECT_FALSE(IsKnownExtension(2, ".gif"));
  EXPECT_TRUE(IsKnownExtension(1, ".JPG"));
}

class FileDialogTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    folder_ = temp;
  }
  std::string folder_;
};

TEST_F(FileDialogTest, ConfirmingForcesTheTypesExtension) {
  struct Case {
    int index;
    const char* name;
    Confirmation::Result result;
    const char* file;
  } cases[] = {
      {2, "scan", Confirmation::Accept, "scan.tif"},
      {1, "scan.BMP", Confirmation::Accept, "scan.BMP"},
      {5, "scan.bmp", Confirmation::Accept, "scan.bmp.png"},
      {1, ".bmp", Confirmation::KeepOpen, ""},
      {1, "   .bmp", Confirmation::KeepOpen, ""},
      {1, "  ", Confirmation::KeepOpen, ""},
  };
  for (const Case& c : cases) {
    // Unlike a type change, confirming adds to a different known extension: type 5 turns scan.bmp
    // into scan.bmp.png. A name that is blank before its extension keeps the dialog open.
    const Confirmation r = ConfirmName(0, c.index, folder_ + c.name);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(r.fileName, c.file) << c.name;
    if (c.result == Confirmation::Accept) {
      EXPECT_EQ(r.fullPath, folder_ + c.file);
    }
  }
}

TEST_F(FileDialogTest, TheFolderProbeLeavesNothingAndTouchesNoFile) {
  machine_.WriteFile(folder_ + "~test", "the user's");
  EXPECT_EQ(ConfirmName(1, 1, folder_ + "scan").result, Confirmation::Accept);
  EXPECT_EQ(machine_.ReadFile(folder_ + "~test"), "the user's");
  // With ~test taken, ~test1 is the next name a probe could use, so it must not be left behind
  // either.
  EXPECT_EQ(GetFileAttributesA((folder_ + "~test1").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ConfirmName(1, 1, folder_ + "no such folder\\scan").result, Confirmation::InvalidDirectory);
}

}  // namespace
}  // namespace mfp::mfpapp
