// Vemo32a.dll as the 16-bit driver finds it in the system folder of a
// Windows 98 machine, and the image library it loads from there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "journal/tests/sample_jobs.h"
#include "journal/vemo32a.h"
#include "journal/win98_journal.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::journal {
namespace {

constexpr const char* kSystem = "C:\\WINDOWS\\SYSTEM\\";
constexpr const char* kPrinter = "MFP Printer";

ArgSlot P(const void* p) { return reinterpret_cast<ArgSlot>(p); }

class Vemo32aTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::AddPrinterQueue(kPrinter, "USB001", "Ridur"));
    machine_.Install(mfp::testing::BinDir() / kVemo32aFile, std::string(kSystem) + kVemo32aFile);
  }
  void InstallImageLibrary() {
    machine_.Install(mfp::testing::BinDir() / "RastilPa.dll", std::string(kSystem) + "RastilPa.dll");
  }

  mfp::testing::MachineRoot machine_{platform::Flavour::Windows98};
};

TEST_F(Vemo32aTest, TheDriverFindsItsExportsAndPrintsThroughThem) {
  HMODULE module = LoadLibraryA(kVemo32aFile);
  ASSERT_TRUE(module);
  std::map<std::string, FARPROC> exports;
  for (const char* name : kVemo32aExports) {
    exports[name] = GetProcAddress(module, name);
    EXPECT_TRUE(exports[name]) << name;
  }
  auto call = [&](const char* name, std::initializer_list<ArgSlot> args) {
    ArgSlots a{};
    std::copy(args.begin(), args.end(), a.begin());
    auto fn = reinterpret_cast<Vemo32Export>(exports.at(name));
    return fn(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
  };
  auto endDoc = reinterpret_cast<EndDoc32Export>(exports.at("EndDoc32"));

  JobSettings s = testing::SampleSettings();
  ASSERT_EQ(call("StartDoc32", {P(&s), P("Letter to the bank")}), 1u);
  EXPECT_EQ(call("SetToLandscape", {}), 1u);
  for (const char* idle : {"Pixel32", "DIBBlt32", "BitmapBits32", "DeviceSelectBitmap32"}) {
    EXPECT_EQ(call(idle, {}), 1u) << idle;
  }
  EXPECT_EQ(call("OnePageDump32", {}), 1u);
  EXPECT_EQ(call("OnePageDump32", {}), 1u);
  EXPECT_EQ(endDoc(0), 1u);
  auto ids = testing::QueuedJobs(kPrinter);
  ASSERT_EQ(ids.size(), 1u);
  SpoolJobData job;
  std::string problem;
  ASSERT_TRUE(testing::ReadSpooledJob(ids[0], &job, &problem)) << problem;
  EXPECT_EQ(job.header.pageCount, 2);
  EXPECT_EQ(job.header.settings.orientation, 2);

  // A document still open when the library is unloaded leaves no job.
  ASSERT_EQ(call("StartDoc32", {P(&s), P("Unfinished")}), 1u);
  EXPECT_EQ(testing::QueuedJobs(kPrinter).size(), 2u);
  FreeLibrary(module);
  EXPECT_EQ(testing::QueuedJobs(kPrinter).size(), 1u);
}

TEST_F(Vemo32aTest, TheImageLibraryScalesAndFindsSourceRectangles) {
  InstallImageLibrary();
  Win98Job job(testing::SampleSettings(), "Photo");
  const ImageLibrary& images = job.images();
  ASSERT_TRUE(images.loaded());

  // The destination span (0,0)-(100,50) of a 200 x 100 image drawn from a
  // 100 x 50 source: the source's top-left quarter.
  ScaleSrcRect r{};
  EXPECT_EQ(images.CallGetScaleSrcByDst(PackPoint(0, 0), PackPoint(100, 50), PackPoint(0, 0), PackPoint(200, 100),
                                        PackPoint(0, 0), PackPoint(100, 50), &r, 0),
            1);
  EXPECT_EQ((std::array<int, 4>{r.left, r.top, r.right, r.bottom}), (std::array<int, 4>{0, 0, 50, 25}));

  // Grey images of equal sizes are copied by the bridge.
  const std::uint8_t grey[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  std::uint8_t copy[8] = {};
  images.CallScalingGray(grey, copy, 3, 2, 3, 2);
  EXPECT_EQ(std::memcmp(grey, copy, 8), 0);

  // One colour pixel (and its neighbour row) scaled to 2 x 2.
  const std::uint8_t pixel[8] = {10, 20, 30, 0, 10, 20, 30, 0};
  std::uint8_t scaled[16] = {};
  images.ScaleByBand(pixel, scaled, 1, 1, 2, 2, 3, pixel + 4);
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(scaled[row * 8 + 3 * i], 10);
      EXPECT_EQ(scaled[row * 8 + 3 * i + 2], 30);
    }
  }
  // No pixel size but 1 and 3 is scaled.
  std::uint8_t untouched[16] = {};
  images.ScaleByBand(pixel, untouched, 1, 1, 2, 2, 2, pixel + 4);
  EXPECT_TRUE(std::all_of(std::begin(untouched), std::end(untouched), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Vemo32aTest, WithoutTheImageLibraryNothingIsScaled) {
  // Not installed: the job records without it.
  Win98Job job(testing::SampleSettings(), "Photo");
  EXPECT_FALSE(job.images().loaded());
  // A module without the library's entries: the same.
  HMODULE other = LoadLibraryA(kVemo32aFile);
  ASSERT_TRUE(other);
  for (const ImageLibrary& images : {ImageLibrary(HMODULE{}), ImageLibrary(other)}) {
    ScaleSrcRect r{7, 7, 7, 7};
    EXPECT_EQ(images.CallGetScaleSrcByDst(0, PackPoint(1, 1), 0, PackPoint(1, 1), 0, PackPoint(1, 1), &r, 0), 0);
    EXPECT_EQ(r.left, 7);
    const std::uint8_t src[4] = {9, 9, 9, 0};
    std::uint8_t dst[8] = {};
    images.ScaleByBand(src, dst, 1, 1, 2, 1, 3, src);
    images.CallScalingGray(src, dst, 3, 1, 3, 1);  // not even the plain copy
    EXPECT_TRUE(std::all_of(std::begin(dst), std::end(dst), [](std::uint8_t b) { return b == 0; }));
  }
  FreeLibrary(other);
}

}  // namespace
}  // namespace mfp::journal
