// The exports that need no device: the colour setting dialog (texts,
// Default, OK halves the values, Cancel keeps them), the custom paper
// dialog (limits of the edits, the spins and Enter), and help topics.
#include <algorithm>

#include "maintenance/tests/maintenance_fixture.h"

namespace mfp::maintenance::testing {
namespace {

using Verb = platform::DialogAction::Verb;
constexpr char16_t kColour[] = u"Color Setting";
constexpr char16_t kPaper[] = u"Custom paper";

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class SmallDialogsTest : public MaintenanceFixture {
 protected:
  bool K880() const override { return false; }
  std::intptr_t Run(const char* name, void* record) {
    return Export(name)(reinterpret_cast<std::uintptr_t>(record), 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
};

TEST_F(SmallDialogsTest, ColourValuesAreDoubledShownShiftedAndStoredHalved) {
  Do(kColour, Verb::Drag, kGreenTrackbar, u"", -3);
  Press(kColour, IDOK);
  ColorSettingValues record{25, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Run("DebugEgg", &record), 1);
  EXPECT_EQ(record.red, 25);    // started at 50, shown as 25
  EXPECT_EQ(record.green, -1);  // -3 shows as -2, is stored as -1
  EXPECT_EQ(record.changed, 1);
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(Contains(dialogs, "1107:   25")) << dialogs[0];
  EXPECT_TRUE(Contains(dialogs, "1112:   -2")) << dialogs[0];
}

TEST_F(SmallDialogsTest, ColourDefaultZeroesAndCancelKeepsTheRecord) {
  Do(kColour, Verb::Drag, kSaturationTrackbar, u"", -100);
  Click(kColour, kDefaultButton);
  Press(kColour, IDOK);
  Do(kColour, Verb::Drag, kContrastTrackbar, u"", 80);
  Press(kColour, IDCANCEL);
  ColorSettingValues record{10, -20, 30, 40, -50, 50, 0};
  EXPECT_EQ(Run("DebugEgg", &record), 1);
  EXPECT_EQ(record.red + record.green + record.blue + record.brightness + record.contrast + record.saturation, 0);
  EXPECT_EQ(record.changed, 1);
  ColorSettingValues kept{10, -20, 30, 40, -50, 50, 0};
  EXPECT_EQ(Run("DebugEgg", &kept), 1);
  EXPECT_EQ(kept.contrast, -50);
  EXPECT_EQ(kept.changed, 0);
  EXPECT_EQ(Run("DebugEgg", nullptr), 0);
}

TEST_F(SmallDialogsTest, PaperSizeStartsLimitedAndCancelClearsOnlyTheFlag) {
  Press(kPaper, IDCANCEL);
  CustomPaperSize record{300, 100, 1};
  EXPECT_EQ(Run("DoCustSize", &record), 1);
  EXPECT_EQ(record.widthMm, 300);
  EXPECT_EQ(record.lengthMm, 100);
  EXPECT_EQ(record.changed, 0);
  EXPECT_TRUE(Contains(Dialogs(), "1103: 256"));
  EXPECT_TRUE(Contains(Dialogs(), "1105: 148"));
}

TEST_F(SmallDialogsTest, PaperLimitsOfOkEnterAndSpins) {
  Type(kPaper, kPaperWidthEdit, u"100");
  Press(kPaper, kOkButton);  // below 105: the range message, the dialog stays
  Key(kPaper, VK_RETURN);    // Enter limits the width to 105
  Do(kPaper, Verb::Spin, kPaperLengthSpin, u"", 200);  // the length stops at 297
  Press(kPaper, kOkButton);
  CustomPaperSize record{210, 200, 0};
  EXPECT_EQ(Run("DoCustSize", &record), 1);
  EXPECT_EQ(record.widthMm, 105);
  EXPECT_EQ(record.lengthMm, 297);
  EXPECT_EQ(record.changed, 1);
  EXPECT_TRUE(Contains(Boxes(), "between 105 and 256")) << ::testing::PrintToString(Boxes());

  // Spin steps take the width past the spin's own end (216) up to 256.
  Do(kPaper, Verb::Spin, kPaperWidthSpin, u"", 3);
  Press(kPaper, kOkButton);
  CustomPaperSize wide{214, 200, 0};
  EXPECT_EQ(Run("DoCustSize", &wide), 1);
  EXPECT_EQ(wide.widthMm, 217);
}

TEST_F(SmallDialogsTest, HelpTopicsOpenTheirContexts) {
  const char path[] = "C:\\WINNT\\help\\Ridur.chm";
  for (std::uintptr_t topic : {1, 2, 3, 4, 0})
    EXPECT_EQ(Export("OnLineHelp")(0, reinterpret_cast<std::uintptr_t>(path), 0, topic, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"HtmlHelp: C:\\WINNT\\help\\Ridur.chm context 16",
                                               "HtmlHelp: C:\\WINNT\\help\\Ridur.chm context 17",
                                               "HtmlHelp: C:\\WINNT\\help\\Ridur.chm context 18"}));
  EXPECT_FALSE(MonitorLoaded());
}

}  // namespace
}  // namespace mfp::maintenance::testing

namespace mfp::maintenance::testing {
namespace {

TEST_F(SmallDialogsTest, VersionsOfTheDriverFilesFromTheirResources) {
  machine_.Install(mfp::testing::BinDir() / "Hulm32a.dll", std::string(kSystem) + "Hulm32a.dll");
  machine_.WriteFile(std::string(kSystem) + "Vemo32a.dll", "no version block here");
  Press(u"ShowVersion", kVersionOkButton);
  EXPECT_EQ(Export("ShowVersion")(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  // Files without version information run on into the next name.
  EXPECT_TRUE(Contains(Dialogs(), "1153: Ridur.drv:  Hulm32a.dll:  1.0.0.1\nVemomona.dll:  1.0.0.1\n"
                                  "Vemo32a.dll:  VemoDpp.dll:  "))
      << ::testing::PrintToString(Dialogs());
}

// The files where the installation puts them: the driver interface's
// dialogs with the driver's files (the printer driver folder's "2"), the
// print command processor in the model folder under its own name.
TEST_F(SmallDialogsTest, VersionsOfTheFilesWhereTheyAreInstalled) {
  char driver[MAX_PATH] = {};
  DWORD needed = 0;
  ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driver), MAX_PATH, &needed));
  std::filesystem::create_directories(machine_.Host(std::string(driver) + "\\2"));
  machine_.Install(mfp::testing::BinDir() / "Hulm32a.dll", std::string(driver) + "\\2\\Hulm32a.dll");
  std::filesystem::create_directories(machine_.Host(std::string(kSystem) + "K770"));
  machine_.Install(mfp::testing::BinDir() / "VemoDpp.DLL", std::string(kSystem) + "K770\\VemoDpp.DLL");
  Press(u"ShowVersion", kVersionOkButton);
  EXPECT_EQ(Export("ShowVersion")(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(Contains(Dialogs(), "Hulm32a.dll:  1.0.0.1\n")) << ::testing::PrintToString(Dialogs());
  EXPECT_TRUE(Contains(Dialogs(), "VemoDpp.dll:  1.0.0.1\n")) << ::testing::PrintToString(Dialogs());
}

}  // namespace
}  // namespace mfp::maintenance::testing

namespace mfp::maintenance::testing {
namespace {

// A German Ridur.ini: the library reads it when it starts and translates
// its dialogs' captions and controls and its boxes.
TEST_F(SmallDialogsTest, AGermanDriverIniTranslatesDialogsAndBoxes) {
  machine_.WriteFile(std::string(kSystem) + "Ridur.ini",
                     "[MAINTENANCE]\r\n"
                     "\"Custom paper\"=\"Eigenes Papierformat\"\r\n"
                     "\"Paper Width\"=\"Papierbreite\"\r\n"
                     "\"Cancel\"=\"Abbrechen\"\r\n"
                     "; a comment: \"No Cartridge!\" = \"Keine Patrone!\"\r\n"
                     "\"error to load Vemomona.dll\"=\"Vemomona.dll kann nicht geladen werden\"\r\n");
  std::filesystem::remove(*platform::HostPath(std::string(kSystem) + "Vemomona.dll"));
  Press(u"Eigenes Papierformat", IDCANCEL);
  CustomPaperSize paper{210, 297, 0};
  EXPECT_EQ(Run("DoCustSize", &paper), 1);
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(Contains(dialogs, "Eigenes Papierformat: ")) << dialogs[0];
  EXPECT_TRUE(Contains(dialogs, "Papierbreite")) << dialogs[0];
  EXPECT_TRUE(Contains(dialogs, "2: Abbrechen")) << dialogs[0];
  AlignResult record{};
  EXPECT_EQ(Call("DoAlign", &record), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"HulmADV32: Vemomona.dll kann nicht geladen werden"});
}

}  // namespace
}  // namespace mfp::maintenance::testing
