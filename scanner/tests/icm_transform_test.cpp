// Colour matching: which profiles the transform goes between, the kinds of
// target profiles, and the box of a translation without a transform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/icm/icm.h"
#include "platform/testing/icc_profiles.h"
#include "platform/testing/machine_fixture.h"
#include "scanner/icm_transform.h"

namespace {

using mfp::scanner::CIcmTransform;
using mfp::testing::ProfileClass;

class IcmTransformTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    ASSERT_TRUE(GetColorDirectoryA(nullptr, folder, &size));
    folder_ = folder;
    Place("Ombrel9.icm", mfp::testing::RgbProfile(ProfileClass::Scanner, 1.8));
    Place("Monitor.icm", mfp::testing::RgbProfile(ProfileClass::Monitor, 1.0));
    Place("RgbPrinter.icm", mfp::testing::RgbProfile(ProfileClass::Printer, 2.2));
    Place("Printer.icm", mfp::testing::CmykPrinterProfile());
  }
  void Place(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    machine_.WriteFile(folder_ + "\\" + name, std::string(bytes.begin(), bytes.end()));
  }
  // One mid-gray and one black pixel through the object's transform.
  static std::vector<std::uint8_t> Matched(CIcmTransform& icm) {
    std::vector<std::uint8_t> px = {128, 128, 128, 0, 0, 0, 0, 0};
    EXPECT_TRUE(icm.TranslateBits(BM_BGRTRIPLETS, 2, 1, px.data(), px.data()));
    return px;
  }
  std::string folder_;
};

TEST_F(IcmTransformTest, ProfilesAreClassifiedByClassAndSpace) {
  struct Case {
    const char* name;
    std::uint16_t kind;
  };
  for (const Case& c : {Case{"Ombrel9.icm", 1}, Case{"Monitor.icm", 2}, Case{"RgbPrinter.icm", 2},
                        Case{"Printer.icm", 3}, Case{"Missing.icm", 0}}) {
    EXPECT_EQ(CIcmTransform::ClassifyProfile(c.name), c.kind) << c.name;
  }
}

TEST_F(IcmTransformTest, TheTransformGoesFromTheSourceToTheChosenTarget) {
  CIcmTransform icm;
  EXPECT_EQ(icm.sourceProfile(), "Ombrel9.icm");
  EXPECT_EQ(icm.targetProfile(), icm.standardProfile());
  EXPECT_FALSE(icm.standardProfile().empty());
  EXPECT_EQ(icm.standardProfile().find('\\'), std::string::npos);
  // The scanner's gamma 1.8 into the standard space lifts the mid-tones.
  ASSERT_EQ(icm.CreateTransform(), 1);
  EXPECT_EQ(icm.targetKind(), 2);
  const auto scanner = Matched(icm);
  EXPECT_GT(scanner[0], 140);
  EXPECT_EQ(scanner[3], 0);
  // Empty names: the standard profile to itself. The family's profile
  // name counts as the standard one.
  icm.SetSourceProfile("");
  icm.SetTargetProfile("Lumaview 70 Series.icm");
  ASSERT_EQ(icm.CreateTransform(), 1);
  EXPECT_EQ(icm.targetKind(), 2);
  EXPECT_NEAR(Matched(icm)[0], 128, 1);
  // A linear monitor as the target darkens the mid-tones.
  icm.SetTargetProfile("Monitor.icm");
  ASSERT_EQ(icm.CreateTransform(), 1);
  EXPECT_LT(Matched(icm)[0], 100);
  // A CMYK printer: proofed on the standard space, black becomes the
  // printer's darkest gray.
  icm.SetTargetProfile("Printer.icm");
  icm.SetIntent(1);
  EXPECT_EQ(icm.intent(), 1);
  ASSERT_EQ(icm.CreateTransform(), 1);
  EXPECT_EQ(icm.targetKind(), 3);
  EXPECT_GT(Matched(icm)[3], 20);
  icm.SetIntent(9);
  EXPECT_EQ(icm.intent(), 1);
  // A missing profile: no transform, and no box.
  icm.SetTargetProfile("Missing.icm");
  EXPECT_EQ(icm.CreateTransform(), 0);
  EXPECT_FALSE(icm.HasTransform());
}

TEST_F(IcmTransformTest, TranslatingWithoutATransformShowsItsBox) {
  std::vector<unsigned> boxes;
  CIcmTransform icm([&](unsigned id) { boxes.push_back(id); });
  std::uint8_t px[4] = {1, 2, 3, 0};
  EXPECT_EQ(icm.TranslateBits(BM_RGBTRIPLETS, 1, 1, px, px), 0);
  EXPECT_EQ(boxes, std::vector<unsigned>{542});
  EXPECT_EQ(px[0], 1);
  ASSERT_EQ(icm.CreateTransform(), 1);
  EXPECT_EQ(icm.DeleteTransform(), 1);
  EXPECT_EQ(icm.TranslateBits(BM_RGBTRIPLETS, 1, 1, px, px), 0);
  EXPECT_EQ(boxes.size(), 2u);
}

}  // namespace
