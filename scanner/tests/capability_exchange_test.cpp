// The default job pushed into the protocol class's store and the values
// the application negotiated through SET triplets pulled back.
#include <gtest/gtest.h>

#include "outside/dravel/capability_store.h"
#include "outside/dravel/protocol.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "scanner/capability_exchange.h"

namespace {

using mfp::dravel::ReadItem;
using mfp::dravel::WriteItem;
using mfp::scanner::BedFacts;
using mfp::scanner::PullCapsToJob;
using mfp::scanner::PushJobToCaps;
using mfp::scanner::ScanJobRecord;

// Answers the open with 0 at once, so the protocol object can be opened with no scanner behind it.
class OpeningRoot : public mfp::scanner::CTamraScanAppRoot {
 public:
  TW_UINT16 OpenSource() override { return 0; }
};

// Opens the source in the constructor, so each test starts in the state where capabilities may be
// negotiated. job_ is the record the tests push and the starting point of Pull; first_ is the
// record that PullCapsToJob consults for values the capabilities do not carry, such as the filter
// level.
class CapabilityExchangeTest : public mfp::testing::MachineTest {
 protected:
  CapabilityExchangeTest() { protocol_.Run(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, nullptr); }

  // Negotiates one value as an application would: it fills a one-value container, sends MSG_SET
  // and returns the protocol's return code.
  TW_UINT16 Set(TW_UINT16 cap, TW_UINT16 type, double value) {
    HGLOBAL h = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    auto* at = static_cast<std::uint8_t*>(GlobalLock(h));
    // Only the low byte of the 16-bit item type is written. The type codes used here fit in it,
    // and GHND has zeroed the high byte.
    at[0] = static_cast<std::uint8_t>(type);
    WriteItem(at + offsetof(TW_ONEVALUE, Item), type, value);
    GlobalUnlock(h);
    TW_CAPABILITY c{cap, TWON_ONEVALUE, h};
    TW_UINT16 rc = protocol_.Run(nullptr, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    // The container of a SET belongs to the caller, whatever the return code.
    GlobalFree(h);
    return rc;
  }
  // The range a capability advertises: minimum and maximum.
  std::pair<double, double> Range(TW_UINT16 cap) {
    // The handle goes in null: for a GET the source allocates the container and the caller frees
    // it.
    TW_CAPABILITY c{cap, TWON_DONTCARE16, HGLOBAL{}};
    EXPECT_EQ(protocol_.Run(nullptr, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c), TWRC_SUCCESS);
    const auto* at = static_cast<const std::uint8_t*>(GlobalLock(c.hContainer));
    std::pair<double, double> r{ReadItem(at + offsetof(TW_RANGE, MinValue), TWTY_FIX32),
                                ReadItem(at + offsetof(TW_RANGE, MaxValue), TWTY_FIX32)};
    GlobalUnlock(c.hContainer);
    GlobalFree(c.hContainer);
    return r;
  }
  ScanJobRecord Pull() {
    // Works on a copy, so job_ stays as it was and a test can pull again after negotiating more.
    ScanJobRecord job = job_;
    PullCapsToJob(protocol_, first_, &job);
    return job;
  }

  // Declared before protocol_, which takes its address, so it is built first and destroyed last.
  OpeningRoot root_;
  mfp::dravel::Twain32 protocol_{&root_};
  ScanJobRecord job_ = mfp::scanner::DefaultJob("K770 Scanner");
  ScanJobRecord first_ = mfp::scanner::DefaultJob("K770 Scanner");
};

TEST_F(CapabilityExchangeTest, ResolutionLimitsFollowTheOpticalResolution) {
  // Read before the first push, while the store still has its own range.
  const double defaultMinimum = Range(ICAP_XRESOLUTION).first;
  struct Case {
    std::uint16_t optical;
    double maximum, minimum;
  } cases[] = {{300, 9600, defaultMinimum}, {600, 19200, defaultMinimum}, {1200, 19200, 50}};
  // The maximum is 32 times the optical resolution up to 19200: 300 gives 9600 and 600 gives
  // 19200, but 1200 stays at 19200 instead of 38400. The minimum changes to 50 at 1200 alone.
  for (const Case& c : cases) {
    PushJobToCaps(protocol_, job_, BedFacts{8.5f, 11.7f, c.optical});
    EXPECT_EQ(protocol_.CapValue(ICAP_XNATIVERESOLUTION), c.optical);
    // The vertical native resolution is twice the horizontal one, so 600 gives 1200.
    EXPECT_EQ(protocol_.CapValue(ICAP_YNATIVERESOLUTION), 2 * c.optical);
    for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
      EXPECT_EQ(Range(cap), std::make_pair(c.minimum, c.maximum)) << c.optical;
    }
  }
}

TEST_F(CapabilityExchangeTest, PushedValuesComeBackUnchangedAndUnset) {
  job_.imageKind = mfp::scanner::kKindGray;
  job_.xResolution = 150;
  job_.yResolution = 200;
  job_.brightness = 12.7;
  job_.twainFrame[2] = 4.25f;
  PushJobToCaps(protocol_, job_, BedFacts{8.5f, 11.7f, 600});
  EXPECT_EQ(protocol_.ICap_GetCurPixelType(), TWPT_GRAY);
  // The job counts brightness to 127 where the capability counts to 1000: 12.7 * 1000 / 127 = 100.
  EXPECT_NEAR(CTWAIN32::FIX32ToFloat(protocol_.ICap_GetCurBrightness()), 100, 1e-3);
  // A push stores the value without marking it as set. That mark separates the application's
  // choice from the pushed default, and without it the pull leaves the job's brightness alone.
  EXPECT_FALSE(protocol_.ICap_GetbBrightnessIsSet());
  ScanJobRecord back = job_;
  PullCapsToJob(protocol_, first_, &back);
  EXPECT_EQ(back.imageKind, mfp::scanner::kKindGray);
  EXPECT_EQ(back.xResolution, 150);
  EXPECT_EQ(back.yResolution, 200);
  EXPECT_DOUBLE_EQ(back.brightness, 12.7);  // not negotiated: kept
  EXPECT_NEAR(back.twainFrame[2], 4.25f, 1e-4);
}

TEST_F(CapabilityExchangeTest, NegotiatedValuesReachTheJob) {
  first_.filterLevel = 7;
  first_.descreenLpi = 133;
  ASSERT_EQ(Set(ICAP_BRIGHTNESS, TWTY_FIX32, 500), TWRC_SUCCESS);
  ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(Set(ICAP_LIGHTPATH, TWTY_UINT16, 1), TWRC_SUCCESS);
  ASSERT_EQ(Set(ZCAP_BLUR, TWTY_UINT16, 1), TWRC_SUCCESS);
  ASSERT_EQ(Set(ZCAP_SHARPEN, TWTY_UINT16, 2), TWRC_SUCCESS);
  ASSERT_EQ(Set(ZCAP_DESCREEN, TWTY_UINT16, 0), TWRC_SUCCESS);
  ASSERT_EQ(Set(ZCAP_SCANMODE, TWTY_UINT16, 3), TWRC_SUCCESS);
  ASSERT_EQ(Set(ZCAP_MIRROR, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_EQ(Set(ZCAP_COLORWIZARD, TWTY_UINT16, 2), TWRC_SUCCESS);
  // A value unlike the negotiated 2 shows below that the mode came from the first record.
  first_.colorWizardMode = 9;
  ScanJobRecord job = Pull();
  // The reverse of the push scale: 500 * 127 / 1000 = 63.5.
  EXPECT_NEAR(job.brightness, 63.5, 1e-3);
  EXPECT_EQ(job.imageKind, mfp::scanner::kKindBlackWhite);
  EXPECT_EQ(job.lightPath, mfp::scanner::kLightPositiveFilm);
  // Blur 1 then sharpen 2: the later filter stands, with the first record's level.
  EXPECT_EQ(job.filterKind, mfp::scanner::kFilterMoreSharpen);
  EXPECT_EQ(job.filterLevel, 7);
  EXPECT_EQ(job.descreen, 0);
  // Descreening is negotiated off, yet its line count still comes from the first record.
  EXPECT_EQ(job.descreenLpi, 133);
  // The capability's scan mode 3 is 4 in the job; the two numberings differ.
  EXPECT_EQ(job.scanMode, 4);
  EXPECT_EQ(job.mirror, 1);
  EXPECT_EQ(job.colorWizardMode, 9);  // 2 is not taken
  // An unsharp mask replaces both, with its own level.
  ASSERT_EQ(Set(ZCAP_UNSHARPMASK, TWTY_UINT16, 40), TWRC_SUCCESS);
  job = Pull();
  EXPECT_EQ(job.filterKind, mfp::scanner::kFilterUnsharpMask);
  EXPECT_EQ(job.filterLevel, 40);
}

TEST_F(CapabilityExchangeTest, AnUnknownPixelTypeLeavesTheFirstRecordsKind) {
  // Stored directly instead of through a SET triplet, so the pull meets a pixel type for which it
  // has no image kind.
  protocol_.ICap_SetCurPixelType(3);
  first_.imageKind = mfp::scanner::kKindGray;
  EXPECT_EQ(Pull().imageKind, mfp::scanner::kKindGray);
}

TEST(BytesPerLineTest, RowsAreWholeWordsUnlessPacked) {
  struct Case {
    TW_INT32 width;
    TW_INT16 bits;
    bool packed;
    std::uint32_t bytes;
  } cases[] = {{100, 1, false, 16}, {101, 24, false, 304}, {101, 24, true, 303}, {3, 48, false, 20}, {0, 24, false, 0}};
  // Unpacked rows are rounded up to four bytes: 100 pixels of 1 bit need 13 bytes and take 16, 101
  // of 24 bits need 303 and take 304, and 3 of 48 bits need 18 and take 20. Packed rows keep the
  // 303, and a width of zero gives 0.
  for (const Case& c : cases) {
    TW_IMAGEINFO info{};
    info.ImageWidth = c.width;
    info.BitsPerPixel = c.bits;
    EXPECT_EQ(mfp::scanner::BytesPerLine(info, c.packed), c.bytes) << c.width << "x" << c.bits;
  }
}

}  // namespace
