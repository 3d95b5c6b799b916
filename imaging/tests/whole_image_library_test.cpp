// The built library exports the whole-image operations by their plain names
// and keeps their internals hidden.
#include <dlfcn.h>

#include <string>

#include "imaging/tests/support.h"

namespace {

// The names are looked up in the built library itself rather than linked into the test, so the
// checks see what a program loading it at run time would see. The library must load first, because
// every later step uses its handle.
TEST(Library, ExportsTheWholeImageOperationsByName) {
  std::string path = std::string(MFP_BIN_DIR) + "/RastilPa.dll";
  // RTLD_NOW resolves undefined functions while loading, so a missing dependency fails at the
  // assertion below with dlerror's text.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name :
       {"RotateBandImg", "RotateDIBBandImg", "RotateGrayBandImg", "RotateGrayDIBBandImg", "GetRotateSize",
        "GetRotateSmallSize", "GetRotateSmallSizeEx", "Rotation90Gray", "Rotation90Color", "RotationGray",
        "RotationColor", "RotationSmallGray", "RotationSmallColor", "RotationSmallGrayEx", "RotationSmallColorEx",
        "EraseImageShiftGray", "EraseImageShiftColor", "AutoCropColor", "AutoCropColorEx", "RotateAngleColor",
        "RotateAngleGray", "AutoDescreenColor", "DetectLpiColor", "AutoTypeColor", "Bkground_Remove_Gray",
        "Bkground_Remove_Color", "TPOPositiveAutoRegion", "TPONegativeAutoRegion", "TPOPositiveAutoRegion3390XT",
        "TPONegativeAutoRegion3390XT"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name : {"ComputeRotatedBounds", "ComputeInscribedRect", "FindSensorSeams", "ClassifySeamGray",
                           "Fft1D", "Fft2D", "RgbToHsl", "HslToRgb", "MeasureRegionColor", "FindFrameEdge",
                           "FindMaxSumWindow"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;

  // A call through the bound pointer: the size of a 100 x 50 image at 10
  // degrees.
  auto size = reinterpret_cast<PfnGetRotateSize>(dlsym(lib, "GetRotateSize"));
  // The bounding box is 100 cos 10° + 50 sin 10° = 107.2 wide and 100 sin 10° + 50 cos 10° = 66.6
  // high; the expected 108 and 67 are these rounded up.
  LONG w = 0, h = 0;
  size(100, 50, &w, &h, 10.0f);
  EXPECT_EQ(w, 108);
  EXPECT_EQ(h, 67);
  dlclose(lib);
}

}  // namespace
