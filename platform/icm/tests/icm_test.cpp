// Colour management over LittleCMS: the standard profile, profiles by file
// name and their headers, transforms with and without a proofing target,
// and bitmaps translated through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/icm/icm.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/icc_profiles.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::testing::ProfileClass;

class IcmTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    ASSERT_TRUE(GetColorDirectoryA(nullptr, folder, &size));
    folder_ = folder;
    Place("Scanner.icm", mfp::testing::RgbProfile(ProfileClass::Scanner, 1.8));
    Place("Monitor.icm", mfp::testing::RgbProfile(ProfileClass::Monitor, 2.2));
    Place("Printer.icm", mfp::testing::CmykPrinterProfile());
  }
  void Place(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    ASSERT_GT(bytes.size(), 128u) << name;
    machine_.WriteFile(folder_ + "\\" + name, std::string(bytes.begin(), bytes.end()));
  }
  static HPROFILE Open(const std::string& name) {
    PROFILE p{PROFILE_FILENAME, const_cast<char*>(name.c_str()), static_cast<DWORD>(name.size() + 1)};
    return OpenColorProfileA(&p, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
  }
  static std::string StandardPath() {
    char path[MAX_PATH] = {};
    DWORD size = sizeof path;
    EXPECT_TRUE(GetStandardColorSpaceProfileA(nullptr, LCS_WINDOWS_COLOR_SPACE, path, &size));
    return path;
  }
  // A transform from the source profile to `dest`, proofed through
  // `target` when one is named.
  static HTRANSFORM Transform(const char* source, const std::string& dest, const char* target = nullptr) {
    LOGCOLORSPACEA cs{};
    cs.lcsSignature = LCS_SIGNATURE;
    cs.lcsVersion = 0x400;
    cs.lcsSize = sizeof cs;
    cs.lcsCSType = LCS_CALIBRATED_RGB;
    cs.lcsIntent = LCS_GM_IMAGES;
    std::snprintf(cs.lcsFilename, sizeof cs.lcsFilename, "%s", source);
    HPROFILE d = Open(dest);
    HPROFILE t = target ? Open(target) : HPROFILE{};
    EXPECT_TRUE(d);
    HTRANSFORM h = CreateColorTransformA(&cs, d, t, ENABLE_GAMUT_CHECKING | NORMAL_MODE);
    CloseColorProfile(d);
    if (t) CloseColorProfile(t);
    return h;
  }
  std::string folder_;
};

TEST_F(IcmTest, TheStandardProfileIsWrittenOnFirstUseInTheColourDirectory) {
  DWORD size = 4;
  char small[4];
  EXPECT_FALSE(GetStandardColorSpaceProfileA(nullptr, LCS_sRGB, small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  const std::string path = StandardPath();
  EXPECT_EQ(size, path.size() + 1);
  EXPECT_EQ(path.rfind(folder_ + "\\", 0), 0u);
  EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  HPROFILE p = Open(path);
  ASSERT_TRUE(p);
  PROFILEHEADER header{};
  ASSERT_TRUE(GetColorProfileHeader(p, &header));
  EXPECT_EQ(header.phClass, CLASS_MONITOR);
  EXPECT_EQ(header.phDataColorSpace, SPACE_RGB);
  EXPECT_EQ(header.phSignature, IcmSignature("acsp"));
  EXPECT_TRUE(CloseColorProfile(p));
  EXPECT_FALSE(CloseColorProfile(p));
}

TEST_F(IcmTest, ProfilesOpenByNameAndTellTheirClassAndSpace) {
  struct Case {
    const char* name;
    DWORD cls, space;
  };
  for (const Case& c : {Case{"Scanner.icm", CLASS_SCANNER, SPACE_RGB}, Case{"Monitor.icm", CLASS_MONITOR, SPACE_RGB},
                        Case{"Printer.icm", CLASS_PRINTER, SPACE_CMYK}}) {
    HPROFILE p = Open(c.name);
    ASSERT_TRUE(p) << c.name;
    PROFILEHEADER header{};
    ASSERT_TRUE(GetColorProfileHeader(p, &header));
    EXPECT_EQ(header.phClass, c.cls) << c.name;
    EXPECT_EQ(header.phDataColorSpace, c.space) << c.name;
    CloseColorProfile(p);
  }
  // A full path works as well as a bare name.
  HPROFILE full = Open(folder_ + "\\Scanner.icm");
  EXPECT_TRUE(full);
  CloseColorProfile(full);
  // Missing files and bytes that are no profile open nothing.
  EXPECT_FALSE(Open("Missing.icm"));
  machine_.WriteFile(folder_ + "\\Broken.icm", std::string(300, 'x'));
  EXPECT_FALSE(Open("Broken.icm"));
  machine_.WriteFile(folder_ + "\\Short.icm", "acsp");
  EXPECT_FALSE(Open("Short.icm"));
}

TEST_F(IcmTest, TranslationMapsTheSourceProfilesColoursInEitherByteOrder) {
  const std::string standard = StandardPath();
  HTRANSFORM same = Transform(standard.c_str(), standard);
  HTRANSFORM scanner = Transform("Scanner.icm", standard);
  ASSERT_TRUE(same);
  ASSERT_TRUE(scanner);
  // Two rows of two pixels with a stride of 8: the padding stays.
  std::vector<std::uint8_t> rgb = {0, 0, 0, 128, 128, 128, 0xEE, 0xEE, 255, 0, 0, 200, 100, 50, 0xEE, 0xEE};
  std::vector<std::uint8_t> out(rgb.size(), 0xEE);
  ASSERT_TRUE(TranslateBitmapBits(same, rgb.data(), BM_RGBTRIPLETS, 2, 2, 8, out.data(), BM_RGBTRIPLETS, 8, nullptr, 0));
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_LE(std::abs(out[i] - rgb[i]), 1) << i;
  // Gamma 1.8 to the standard space lifts the mid-tones and keeps black.
  std::vector<std::uint8_t> matched = rgb;
  ASSERT_TRUE(TranslateBitmapBits(scanner, matched.data(), BM_RGBTRIPLETS, 2, 2, 8, matched.data(), BM_RGBTRIPLETS, 8,
                                  nullptr, 0));
  EXPECT_EQ(matched[0], 0);
  EXPECT_GT(matched[3], 140);
  EXPECT_EQ(matched[6], 0xEE);
  // The same pixels as B, G, R come out as the same colours.
  std::vector<std::uint8_t> bgr = rgb;
  for (std::size_t p : {0u, 3u, 8u, 11u}) std::swap(bgr[p], bgr[p + 2]);
  ASSERT_TRUE(TranslateBitmapBits(scanner, bgr.data(), BM_BGRTRIPLETS, 2, 2, 8, bgr.data(), BM_BGRTRIPLETS, 8, nullptr,
                                  0));
  for (std::size_t p : {0u, 3u, 8u, 11u}) std::swap(bgr[p], bgr[p + 2]);
  EXPECT_EQ(bgr, matched);
  // Stride 0: rows padded to 4 bytes.
  std::vector<std::uint8_t> packed = rgb;
  ASSERT_TRUE(TranslateBitmapBits(scanner, packed.data(), BM_RGBTRIPLETS, 2, 2, 0, packed.data(), BM_RGBTRIPLETS, 0,
                                  nullptr, 0));
  EXPECT_EQ(packed, matched);
  EXPECT_FALSE(TranslateBitmapBits(scanner, rgb.data(), 99, 2, 2, 0, rgb.data(), BM_RGBTRIPLETS, 0, nullptr, 0));
  EXPECT_TRUE(DeleteColorTransform(same));
  EXPECT_TRUE(DeleteColorTransform(scanner));
  EXPECT_FALSE(DeleteColorTransform(scanner));
  EXPECT_FALSE(TranslateBitmapBits(scanner, rgb.data(), BM_RGBTRIPLETS, 2, 2, 0, rgb.data(), BM_RGBTRIPLETS, 0, nullptr,
                                   0));
}

// Proofed through the printer the colours are those its paper and inks
// can give: black becomes its darkest gray; no pixel gets an alarm colour.
TEST_F(IcmTest, AProofingTargetShowsThePrintersGamut) {
  const std::string standard = StandardPath();
  HTRANSFORM proof = Transform(standard.c_str(), standard, "Printer.icm");
  ASSERT_TRUE(proof);
  std::vector<std::uint8_t> px = {0, 0, 0, 128, 128, 128, 0, 0, 255, 255, 255, 255};
  ASSERT_TRUE(TranslateBitmapBits(proof, px.data(), BM_RGBTRIPLETS, 4, 1, 0, px.data(), BM_RGBTRIPLETS, 0, nullptr, 0));
  EXPECT_GT(px[0], 20);
  EXPECT_NEAR(px[0], px[1], 4);
  EXPECT_NEAR(px[3], px[5], 6);
  EXPECT_GT(px[8], 100);  // blue stays blue
  DeleteColorTransform(proof);
  // Without the source's file there is no transform.
  EXPECT_FALSE(Transform("Missing.icm", standard));
}

}  // namespace
