// The job record: its defaults, the bridge's copy from a settings record
// and the TWAIN value codes.
#include "scanner/scan_job_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace mfp::scanner;

// The record is first filled with 0xAB, so a field the defaults leave alone shows that pattern at
// its own width: 0xAB, 0xABAB or 0xABABABAB. A default added to one of the fields checked last
// makes this test fail.
TEST(ScanJobRecord, DefaultsTouchOnlyTheirFields) {
  ScanJobRecord r;
  std::memset(&r, 0xAB, sizeof r);
  ApplyJobDefaults(r, "K770");
  // The unary plus passes a temporary value. The macro takes references, and the fields of a
  // 1262-byte record that holds floats and doubles need not be aligned for one.
  EXPECT_EQ(+r.finalScan, 1u);
  EXPECT_EQ(+r.imageKind, kKindColor);
  EXPECT_EQ(+r.xResolution, 100);
  EXPECT_EQ(+r.filterLevel, 15);
  EXPECT_FLOAT_EQ(+r.twainFrame[2], 4.0f);
  EXPECT_FLOAT_EQ(+r.scanFrame[3], 180.0f);
  EXPECT_EQ(+r.option112, 32);
  EXPECT_EQ(+r.threshold, 128);
  EXPECT_DOUBLE_EQ(+r.colorAdjust[1], 0.5);
  EXPECT_EQ(+r.autoLevelsHighClip, 255);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(+r.levels[c].inputHigh, 255);
    EXPECT_EQ(+r.curves[c].pointCount, 2);
    EXPECT_EQ(+r.curves[c].points[1].output, 255);
  }
  EXPECT_FLOAT_EQ(+r.levels[0].gamma, 1.0f);
  EXPECT_FLOAT_EQ(+r.levels[3].gamma, 1.5f);
  // The gamma of channel 3 depends on the whole model name: D48HX gets 1.0, while D48HXL, which
  // merely begins with the same letters, gets 1.5 like K770.
  EXPECT_FLOAT_EQ(DefaultJob("D48HX").levels[3].gamma, 1.0f);
  EXPECT_FLOAT_EQ(DefaultJob("D48HXL").levels[3].gamma, 1.5f);
  // Fields without a default keep what they held.
  EXPECT_EQ(+r.option10, 0xABAB);
  EXPECT_EQ(+r.negativeFilmValue, 0xABABABABu);
  EXPECT_EQ(+r.documentKind, 0xABAB);
  // Plain char may be signed, and 0xAB would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(r.sourceProfile[0]), 0xABu);
}

TEST(ScanJobRecord, BytesRoundTripAndAShortReadIsRefused) {
  ScanJobRecord r = DefaultJob("K770");
  r.rotation = 90.0;
  auto bytes = RecordBytes(r);
  ASSERT_EQ(bytes.size(), 1262u);
  // Little-endian at the documented offsets.
  EXPECT_EQ(std::to_integer<int>(bytes[16]), 100);
  EXPECT_EQ(std::to_integer<int>(bytes[722]), 128);
  ScanJobRecord back{};
  ASSERT_TRUE(ReadRecord(bytes, &back));
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
  ScanJobRecord untouched{};
  // One byte fewer than the record's 1262 makes the read fail, and the zeroed target keeps its
  // zero resolution.
  EXPECT_FALSE(ReadRecord(bytes.first(1261), &untouched));
  EXPECT_EQ(+untouched.xResolution, 0);
}

TEST(ScanJobRecord, CopyFromTheSettingsProgram) {
  ScanJobRecord from = DefaultJob("K770");
  from.finalScan = 0;
  from.xResolution = 10;  // raised to 30
  from.yResolution = 600;
  // The source carries both manual levels and automatic ones, so the two copies below show which
  // set each kind of scan takes.
  from.levels[0].inputLow = 20;
  from.autoLevels = 1;
  from.autoLevelsLowClip = 5;
  from.colorWizardMode = 3;
  from.documentKind = 1;
  from.option1256 = 9;
  from.reserved1260 = 9;

  ScanJobRecord preview = DefaultJob("K770");
  CopySettingsRecord(from, preview, false);
  EXPECT_EQ(+preview.finalScan, 0u);
  EXPECT_EQ(+preview.xResolution, kMinimumResolution);
  EXPECT_EQ(+preview.yResolution, 600);
  EXPECT_EQ(+preview.autoLevels, 0u);  // automatic levels only for a final scan
  EXPECT_EQ(+preview.levels[0].inputLow, 20);
  // The mode is neither the source's 3 nor the 6 that document kind 1 gives in the table test
  // below.
  EXPECT_EQ(+preview.colorWizardMode, 7);
  // The source holds 9 in this field and the next, so neither value is carried over.
  EXPECT_EQ(+preview.option1256, 0);
  EXPECT_EQ(+preview.reserved1260, 0);

  ScanJobRecord final = DefaultJob("K770");
  CopySettingsRecord(from, final, true);
  // The source says 0, so this 1 cannot have come from it.
  EXPECT_EQ(+final.finalScan, 1u);
  EXPECT_EQ(+final.autoLevels, 1u);
  EXPECT_EQ(+final.autoLevelsLowClip, 5);
  EXPECT_EQ(+final.levels[0].inputLow, 0);  // kept: automatic levels are on
}

TEST(ScanJobRecord, DocumentKindSetsTheColourWizardMode) {
  // Each pair is a document kind and its expected mode; kinds without a mode of their own give 0.
  const std::array<std::pair<std::uint16_t, std::uint16_t>, 10> kinds{{
      {0, 0}, {1, 6}, {2, 3}, {3, 0}, {4, 3}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {9, 0}}};
  for (auto [kind, mode] : kinds) EXPECT_EQ(ColorWizardModeForDocument(2, kind), mode) << kind;
}

TEST(ScanJobRecord, TwainCodes) {
  EXPECT_EQ(ImageKindFromPixelType(0), kKindBlackWhite);
  EXPECT_EQ(ImageKindFromPixelType(1), kKindGray);
  EXPECT_EQ(ImageKindFromPixelType(2), kKindColor);
  EXPECT_EQ(PixelTypeFromImageKind(kKindColor), 2);
  EXPECT_EQ(PixelTypeFromImageKind(kKindGray), 1);
  EXPECT_EQ(PixelTypeFromImageKind(kKindBlackWhite), 0);
  EXPECT_EQ(PixelTypeFromImageKind(3), 1);
  EXPECT_EQ(LightPathFromTwain(0), kLightReflective);
  EXPECT_EQ(LightPathFromTwain(1), kLightPositiveFilm);
  EXPECT_EQ(LightPathFromTwain(7), kLightNegativeFilm);
  EXPECT_EQ(LightPathFromTwain(8), 0);
  EXPECT_EQ(ScanModeFromTwain(0), 1);
  EXPECT_EQ(ScanModeFromTwain(1), 2);
  EXPECT_EQ(ScanModeFromTwain(3), 4);
  // Codes 0, 1 and 3 give the code plus one; 2 breaks that pattern and gives 0.
  EXPECT_EQ(ScanModeFromTwain(2), 0);
  EXPECT_EQ(FilterFromBlur(2, 15).kind, kFilterMoreBlur);
  EXPECT_EQ(FilterFromSharpen(1, 15).kind, kFilterSharpen);
  EXPECT_EQ(FilterFromSharpen(2, 15).kind, kFilterMoreSharpen);
  Filter unsharp = FilterFromUnsharpMask(40, 15);
  EXPECT_EQ(+unsharp.kind, kFilterUnsharpMask);
  // The level is the first argument, not the 15 passed second. A strength of 0 selects no filter
  // at all.
  EXPECT_EQ(+unsharp.level, 40);
  EXPECT_EQ(FilterFromUnsharpMask(0, 15).kind, kFilterNone);
  EXPECT_DOUBLE_EQ(RecordFromTwainLevel(1000.0), 127.0);
  // The way there and back must not round to whole steps: on a linear scale -500 becomes -63.5.
  EXPECT_DOUBLE_EQ(TwainFromRecordLevel(RecordFromTwainLevel(-500.0)), -500.0);
}

}  // namespace
