// The source manager Twain_32.dll: its own states, the sources it finds
// under <Windows>\Twain_32, opening and closing them, and triplets handed
// to the open source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "platform/twain/twain.h"

namespace {

// Each test gets a machine with the manager and three copies of one test source, called only
// through the exported DSM_Entry. That source reports its folder's name as its ProductName, so the
// folder names below are the names the tests look up.
class SourceManagerTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "Twain_32.dll", "C:\\WINNT\\Twain_32.dll");
    // Installed out of alphabetical order, so the sorted list expected below cannot come from the
    // order of installation.
    for (const char* folder : {"Beta", "Alpha", "Refuses"})
      machine_.Install(mfp::testing::BinDir() / "TestModsource.dll",
                       std::string("C:\\WINNT\\Twain_32\\") + folder + "\\Source.ds");
    // If the manager took this file for a source, the list of exactly three names would not match.
    machine_.WriteFile("C:\\WINNT\\Twain_32\\Alpha\\readme.txt", "not a source");
    module_ = LoadLibraryA("C:\\WINNT\\Twain_32.dll");
    ASSERT_TRUE(module_);
    entry_ = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(module_, "DSM_Entry"));
    ASSERT_TRUE(entry_);
  }
  // GoogleTest runs this even when an ASSERT in SetUp stopped early, so the module may still be
  // null.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // The manager gets app_ by address and writes its Id there, so every call in a test speaks for
  // the same application.
  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }
  // Asked with no destination, so the manager answers, even when the failure came from a source.
  // Read it straight after the failing call.
  TW_UINT16 Condition() {
    TW_STATUS status{};
    Call(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }
  TW_UINT16 Identity(TW_UINT16 msg, TW_IDENTITY* id) { return Call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, id); }

  HMODULE module_{};
  DSMENTRYPROC entry_ = nullptr;
  TW_IDENTITY app_{};
};

TEST_F(SourceManagerTest, FindsOpensAndClosesSources) {
  TW_IDENTITY id{};
  EXPECT_EQ(Identity(MSG_GETFIRST, &id), TWRC_FAILURE);  // not open yet
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
  HWND parent{};
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
  // The unary plus passes a copy: EXPECT_NE binds references, and 2-byte packing may leave the
  // field misaligned for one.
  EXPECT_NE(+app_.Id, 0u);

  std::vector<std::string> names;
  for (TW_UINT16 rc = Identity(MSG_GETFIRST, &id); rc == TWRC_SUCCESS; rc = Identity(MSG_GETNEXT, &id))
    names.push_back(id.ProductName);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Refuses"}));
  EXPECT_EQ(Identity(MSG_GETNEXT, &id), TWRC_ENDOFLIST);

  TW_IDENTITY beta{};
  std::strcpy(beta.ProductName, "Beta");
  // Opening sets the test source's own flag, so it later answers 0x40 plus the data group, 0x42
  // for DG_IMAGE, instead of 0xEE.
  ASSERT_EQ(Identity(MSG_OPENDS, &beta), TWRC_SUCCESS);
  EXPECT_NE(+beta.Id, 0u);
  EXPECT_EQ(Identity(MSG_OPENDS, &beta), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_MAXCONNECTIONS);
  // The rest goes to the source's DS_Entry; an unknown one is refused.
  EXPECT_EQ(Call(&beta, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr), 0x40 + DG_IMAGE);
  TW_IDENTITY stranger{};
  stranger.Id = 999;
  EXPECT_EQ(Call(&stranger, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_BADDEST);
  // The manager does not close while a source is open.
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
  ASSERT_EQ(Identity(MSG_CLOSEDS, &beta), TWRC_SUCCESS);
  // The record still holds the Id from the opening, but after the close that Id no longer reaches
  // a source.
  EXPECT_EQ(Call(&beta, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, ASourceThatRefusesToOpenGivesItsCondition) {
  HWND parent{};
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
  TW_IDENTITY id{};
  std::strcpy(id.ProductName, "Refuses");
  EXPECT_EQ(Identity(MSG_OPENDS, &id), TWRC_FAILURE);
  // This code is set inside the source itself, so the manager must have fetched it when the
  // opening failed.
  EXPECT_EQ(Condition(), TWCC_OPERATIONERROR);
  std::strcpy(id.ProductName, "Nowhere");
  EXPECT_EQ(Identity(MSG_OPENDS, &id), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_NODS);
  // No name: the default, the first found.
  TW_IDENTITY any{};
  ASSERT_EQ(Identity(MSG_OPENDS, &any), TWRC_SUCCESS);
  // The manager fills in the caller's record, so the application learns which source it was given.
  EXPECT_STREQ(any.ProductName, "Alpha");
  EXPECT_EQ(Identity(MSG_CLOSEDS, &any), TWRC_SUCCESS);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

}  // namespace
