/*
 * Pins down the rules that take an image from the stored settings to its destination: which
 * destination is read, what kind and temporary extension it gets, how file and source names are
 * formed and how a page is cut into bands. The tests on the machine fixture go through its
 * registry and files, while the plain ones only compute. Expected values are worked out by hand,
 * so a change of rounding shows up here.
 */
#include "mfpapp/delivery_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <vector>

#include "mfpapp/tests/settings_values.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::mfpapp {
namespace {

class DeliveryRulesTest : public mfp::testing::MachineTest {
 protected:
  static void Set(const std::string& key, const char* name, const std::string& value) {
    SetUserString(key, name, value);
  }
};

TEST_F(DeliveryRulesTest, ReadDestinationTakesTheProgramsEntriesOnlyForAProgramsId) {
  Destination d;
  EXPECT_FALSE(ReadDestination(&d));  // no settings yet: the file destination
  EXPECT_EQ(d.id, "1");

  const std::string key = kSettingsKey;
  Set(key, "DstID", "");  // cleared by the settings interface: the file destination
  EXPECT_FALSE(ReadDestination(&d));
  EXPECT_EQ(d.id, "1");
  Set(key + "\\Dest2", "Path", "C:\\ignored.exe");
  Set(key, "DstID", "2");
  ASSERT_TRUE(ReadDestination(&d));
  EXPECT_EQ(d.id, "2");
  // The Path written under Dest2 is not read, since 2 is not a program's id.
  EXPECT_EQ(d.path, "");

  Set(key, "DstID", "40");
  Set(key + "\\Dest40", "Path", "C:\\Program Files\\Sprint\\SPRINT.exe");
  ASSERT_TRUE(ReadDestination(&d));
  EXPECT_EQ(d.path, "C:\\Program Files\\Sprint\\SPRINT.exe");
  EXPECT_EQ(d.needOcr, 0u);  // a missing NeedOCR is FALSE
  // Only FALSE, in either case, turns OCR off; any other text turns it on, even "0".
  for (const auto& [value, expected] :
       std::initializer_list<std::pair<const char*, std::uint32_t>>{{"FALSE", 0}, {"false", 0}, {"TRUE", 1}, {"0", 1}}) {
    Set(key + "\\Dest40", "NeedOCR", value);
    ASSERT_TRUE(ReadDestination(&d));
    EXPECT_EQ(d.needOcr, expected) << value;
  }
  EXPECT_TRUE(PathIsOcrProgram(d));
  // A value longer than its room is missing, not cut.
  Set(key + "\\Dest40", "Path", std::string(300, 'x'));
  ASSERT_TRUE(ReadDestination(&d));
  // Also shows that the path of the read before does not linger in `d`.
  EXPECT_EQ(d.path, "");
}

// Ids compare as numbers, so "01" is the file destination too. An ordinary program gets .tif for
// 16 and 48 bits, a browser gets .jpg except for 1 bit, and OCR overrides the browser rule only
// for ids from 32 up.
TEST(DeliveryRules, KindsAndTemporaryExtensions) {
  struct Case {
    const char* id;
    const char* path;
    std::uint32_t ocr;
    int bits;
    DeliveryKind kind;
    const char* ext;
  } cases[] = {
      {"1", "", 0, 24, DeliveryKind::File, ".bmp"},
      {"01", "", 0, 24, DeliveryKind::File, ".bmp"},
      {"2", "", 0, 24, DeliveryKind::Print, ".bmp"},
      {"7", "", 0, 8, DeliveryKind::Application, ".bmp"},
      {"33", "c:\\viewer.exe", 0, 16, DeliveryKind::Application, ".tif"},
      {"33", "c:\\viewer.exe", 0, 48, DeliveryKind::Application, ".tif"},
      {"33", "C:\\Program Files\\iexplore.exe", 0, 24, DeliveryKind::Application, ".jpg"},
      {"33", "C:\\Netscape\\netscape.exe", 0, 48, DeliveryKind::Application, ".jpg"},
      {"33", "C:\\Netscape\\netscape.exe", 0, 1, DeliveryKind::Application, ".bmp"},
      {"33", "C:\\Program Files\\iexplore.exe", 1, 24, DeliveryKind::Application, ".bmp"},  // OCR first
      {"5", "C:\\Program Files\\iexplore.exe", 1, 24, DeliveryKind::Application, ".jpg"},   // below 32: no OCR
  };
  for (const Case& c : cases) {
    const Destination d{c.id, c.path, c.ocr};
    EXPECT_EQ(KindOf(c.id), c.kind) << c.id;
    EXPECT_EQ(TemporaryExtension(d, c.bits), c.ext) << c.id << " " << c.path << " " << c.bits;
  }
}

// The first dot is sought in the name alone, so the one in the folder "a.b" does not count. Blanks
// around the base name go, and a 48-bit image gets .tif for its extension.
TEST(DeliveryRules, SaveTargetSplitsAtTheFirstDot) {
  EXPECT_EQ(SaveTarget("C:\\My Documents\\ scan .bmp", false), "C:\\My Documents\\scan.bmp");
  EXPECT_EQ(SaveTarget("C:\\a.b\\Image1.tar.png", false), "C:\\a.b\\Image1.tar.png");
  EXPECT_EQ(SaveTarget("C:\\Docs\\Image1.png", true), "C:\\Docs\\Image1.tif");
  EXPECT_EQ(SaveTarget("C:\\Docs\\Image1", false), "C:\\Docs\\Image1");
}

// The last stored character is dropped: 24 characters give a name of 23, and a lone "x" leaves
// nothing, so the session's source is used. A wholly empty text gives the default source instead.
TEST(DeliveryRules, ChooseSourceByTheStoredNamesLength) {
  EXPECT_EQ(ChooseSource("TamraScan-MFP770 V1.03x", "session"), "TamraScan-MFP770 V1.03");
  EXPECT_EQ(ChooseSource("x", "session"), "session");
  EXPECT_EQ(ChooseSource("", "session"), kDefaultSource);
  // A name keeps at most 33 characters.
  EXPECT_EQ(ChooseSource(std::string(40, 'a'), "session"), std::string(33, 'a'));
}

TEST_F(DeliveryRulesTest, TheStoredSourceReadsBackAsWritten) {
  EXPECT_EQ(ChooseSource(ReadStoredSource(), "session"), kDefaultSource);  // no file yet
  // "X" coming back whole means the stored text is longer than the name, since a lone character
  // would give "session". The other names try a trailing blank and the full 33 characters.
  for (const std::string& name : std::vector<std::string>{"TamraScan-MFP770 V1.03", "X", "Scanner with a blank ", std::string(33, 'n')}) {
    ASSERT_TRUE(WriteStoredSource(name));
    EXPECT_EQ(ChooseSource(ReadStoredSource(), "session"), name);
  }
}

TEST_F(DeliveryRulesTest, MakeTempFileNameTakesTheFirstFreeNumber) {
  char temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
  const std::string folder = temp;
  EXPECT_EQ(MakeTempFileName(folder, "scanimage", ".bmp"), folder + "scanimage1.bmp");
  for (const char* name : {"scanimage1.bmp", "scanimage2.bmp", "scanimage4.bmp"}) {
    machine_.WriteFile(folder + name, "x");
  }
  // The gap at 3 is filled although 4 is taken, and the .tif below starts at 1 because the
  // extension is part of the name tested.
  EXPECT_EQ(MakeTempFileName(folder, "scanimage", ".bmp"), folder + "scanimage3.bmp");
  EXPECT_EQ(MakeTempFileName(folder, "scanimage", ".tif"), folder + "scanimage1.tif");
  EXPECT_EQ(GetFileAttributesA((folder + "scanimage3.bmp").c_str()), INVALID_FILE_ATTRIBUTES);  // not made
}

BITMAPINFOHEADER Header(int width, int height, int bits, int ppm) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biXPelsPerMeter = h.biYPelsPerMeter = ppm;
  return h;
}

// Every destination and source row is covered once, bottom band at the page's bottom.
void ExpectTiled(const PagePlan& plan, int rows) {
  // Source rows count up from 0 while the destination edge moves from the page's bottom to its
  // top, so a gap or an overlap fails at the band where it occurs.
  int src = 0, destBottom = plan.height;
  for (const Band& b : plan.bands) {
    EXPECT_EQ(b.srcY, src);
    EXPECT_EQ(b.destY + b.destHeight, destBottom);
    src += b.srcHeight;
    destBottom = b.destY;
  }
  EXPECT_EQ(src, rows);
  EXPECT_EQ(destBottom, 0);
}

TEST(DeliveryRules, PlanPageScalesFitsAndBands) {
  // A 300-dpi letter scan in colour on a 600-dpi page of 4800 x 6600 pixels.
  const PrinterMetrics printer{600, 600, 4800, 6600};
  PagePlan plan;
  // Pixels per metre: 11811 x 0.0254 = 299.9994 dpi, slightly under 300.
  const int ppm300 = 11811;  // 300 dpi
  ASSERT_TRUE(PlanPage(Header(2550, 3300, 24, ppm300), printer, &plan));
  // 2550 x 600 / 299.9994 rounds down to 5100: too wide, so fitted by width.
  EXPECT_EQ(plan.width, 4800);
  // The height follows the fitted width: 3300 x 4800 / 2550 = 6211.8, rounded down.
  EXPECT_EQ(plan.height, 6211);
  // 3300 rows x 7652 bytes / 10,000,000 + 1 = 3 bands; the last takes 3300 - 2 x 1100 rows.
  ASSERT_EQ(plan.bands.size(), 3u);
  EXPECT_EQ(plan.bands[0].destHeight, 6211 / 3);
  // 6211 / 3 gives 2070 for the first two bands, which leaves 2071 for the last.
  EXPECT_EQ(plan.bands[2].destHeight, 6211 - 2 * (6211 / 3));
  ExpectTiled(plan, 3300);

  // Rows that do not divide evenly: the last band takes the leftover.
  ASSERT_TRUE(PlanPage(Header(5000, 1001, 8, ppm300), PrinterMetrics{300, 300, 5000, 7000}, &plan));
  ASSERT_EQ(plan.bands.size(), 2u);
  // 1001 / 2 gives 500 rows for the first band and 501 for the last.
  EXPECT_EQ(plan.bands[1].srcHeight, 501);
  ExpectTiled(plan, 1001);

  // Resolution 0: one pixel per printer pixel.
  ASSERT_TRUE(PlanPage(Header(100, 50, 1, 0), printer, &plan));
  EXPECT_EQ(plan.width, 100);
  EXPECT_EQ(plan.height, 50);
  ExpectTiled(plan, 50);

  // One row beyond the limit: never more bands than rows.
  ASSERT_TRUE(PlanPage(Header(6'000'000, 2, 8, 0), PrinterMetrics{600, 600, 6'000'000, 6600}, &plan));
  // Each band holds a single row, the least a band can have.
  ASSERT_EQ(plan.bands.size(), 2u);
  ExpectTiled(plan, 2);

  // Refused are depths of 16 and 48 bits, a width of zero and a negative height, which marks a
  // bitmap stored top row first.
  for (const BITMAPINFOHEADER& bad :
       {Header(100, 100, 16, 0), Header(100, 100, 48, 0), Header(0, 100, 8, 0), Header(100, -100, 8, 0)}) {
    EXPECT_FALSE(PlanPage(bad, printer, &plan));
  }
}

}  // namespace
}  // namespace mfp::mfpapp
