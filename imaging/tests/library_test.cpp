// The built library: its file, its exports and its entry point.
#include <dlfcn.h>

#include <string>

#include "imaging/tests/support.h"

namespace {

TEST(Library, LoadsUnderItsFileNameAndExportsByPlainName) {
  std::string path = std::string(MFP_BIN_DIR) + "/RastilPa.dll";
  // The slash in the path makes dlopen open exactly this file instead of searching the library
  // path. RTLD_NOW resolves undefined functions here, so a missing one fails the load, not a later
  // call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Must stop the test: glibc's dlsym takes a null handle as the default search scope.
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"InvertImg", "MirrorBW", "MirrorGray", "MirrorColor", "GrayToBW", "GrayToHalftone",
                           "HueSaturation", "GetExtraLineNum", "ScalingGray", "ScalingColor", "ScalingGrayByBand",
                           "ScalingColorByBand", "GetScaleSrcByDst", "DllMain", "BlurGray", "BlurColor", "SharpenGray",
                           "SharpenColor", "UnsharpmaskGray", "UnsharpmaskColor", "MakeClearGray", "MakeClearColor",
                           "MedianGray", "MedianColor", "DescreenGray", "DescreenColor", "DoImageProcess"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // Internals stay hidden.
  EXPECT_EQ(dlsym(lib, "IsMmxAvailable"), nullptr);
  EXPECT_EQ(dlsym(lib, "NormalizeRegion"), nullptr);

  auto invert = reinterpret_cast<PfnInvertImg>(dlsym(lib, "InvertImg"));
  std::uint8_t row[4] = {0, 1, 254, 255};
  // In place, one row of four bytes: 0, 1, 254, 255 become 255, 254, 1, 0.
  EXPECT_EQ(invert(row, row, 4, 1, 0), ImageOpResult::NoError);
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[3], 0);

  using PfnDllMain = BOOL (*)(HINSTANCE, DWORD, LPVOID);
  auto entry = reinterpret_cast<PfnDllMain>(dlsym(lib, "DllMain"));
  // Win32 reason codes: 0 process detach, 1 process attach, 2 thread attach, 3 thread detach.
  for (DWORD reason = 0; reason <= 3; ++reason) EXPECT_EQ(entry(HINSTANCE{}, reason, nullptr), TRUE);
  // Comes last because invert and entry point into the library.
  dlclose(lib);
}

}  // namespace
