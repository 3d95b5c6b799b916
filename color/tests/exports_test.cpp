// The built library: exactly the eight exports, loadable by name, and a
// conversion through them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "color/huetone.h"
#include "color/tests/exported_functions.h"
#include "platform/testing/machine_fixture.h"

namespace {

// One set of names serves both tests: the first compares it with the function symbols nm lists,
// the second resolves each name with dlsym in the loaded library. The second test then calls the
// library only through the resolved pointers, cast to the function types of the header. Colour and
// halftone work follow the same order: a start call yields a context, convert fills a buffer the
// caller owns, and an end call finishes the page.
const std::set<std::string> kExports = {"lxColorGetTable",     "lxColorGetTable2",  "lxColorStartPage",
                                        "lxColorConvert",      "lxColorEndPage",    "lxHalftoneStartPage",
                                        "lxHalftoneConvert",   "lxHalftoneEndPage"};

std::string LibraryPath() { return (mfp::testing::BinDir() / "Huetone.dll").string(); }

TEST(HuetoneLibrary, ExportsExactlyTheEightNames) {
  bool ok = false;
  const std::set<std::string> functions = color_testing::ExportedFunctions(LibraryPath(), &ok);
  ASSERT_TRUE(ok);
  // Comparing whole sets fails on an extra export as well as on a missing one.
  EXPECT_EQ(functions, kExports);
}

TEST(HuetoneLibrary, ConvertsThroughTheBoundExports) {
  // RTLD_NOW makes an unresolved symbol fail here, not at a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookup for others.
  void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const std::string& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  auto start = reinterpret_cast<LxColorStartPageFn>(dlsym(library, "lxColorStartPage"));
  auto convert = reinterpret_cast<LxColorConvertFn>(dlsym(library, "lxColorConvert"));
  auto end = reinterpret_cast<LxColorEndPageFn>(dlsym(library, "lxColorEndPage"));
  auto halftoneStart = reinterpret_cast<LxHalftoneStartPageFn>(dlsym(library, "lxHalftoneStartPage"));
  auto halftoneEnd = reinterpret_cast<LxHalftoneEndPageFn>(dlsym(library, "lxHalftoneEndPage"));

  std::vector<std::uint8_t> mono(256);
  // Each entry holds its own index, so the table itself leaves values unchanged.
  for (int i = 0; i < 256; ++i) mono[i] = static_cast<std::uint8_t>(i);
  const std::uint8_t* tables[3] = {mono.data(), mono.data(), mono.data()};
  ColorPageContext* context = start(0, tables, 0, 0, 0, 0, 0, 0, 8);
  ASSERT_NE(context, nullptr);
  const std::uint8_t pixels[8] = {10, 20, 30, 0, 255, 255, 255, 2};
  std::uint8_t plane[2] = {};
  EXPECT_EQ(convert(context, pixels, 0, 0, 0, plane, 0, 2), 1);
  // 233 is 22 below 255, while the plain mean of 10, 20 and 30 is 20: the channels do not weigh
  // equally.
  EXPECT_EQ(plane[0], 233);
  EXPECT_EQ(plane[1], 0);
  end(context);

  auto halftoneConvert = reinterpret_cast<LxHalftoneConvertFn>(dlsym(library, "lxHalftoneConvert"));
  HalftonePageContext* halftone = halftoneStart(0, 1, 8, 0, 0, nullptr);
  ASSERT_NE(halftone, nullptr);
  const std::uint8_t black[8] = {255, 255, 255, 255, 255, 255, 255, 255};
  std::uint8_t bits[1] = {};
  EXPECT_EQ(halftoneConvert(halftone, black, bits, 1, 0, 8), 1);
  EXPECT_EQ(bits[0], 0xFF);
  ::testing::internal::CaptureStdout();
  halftoneEnd(halftone);
  // Ending a null page prints nothing, so the captured text must hold exactly one report.
  halftoneEnd(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nHalftone Ccount=0\nHalftone Mcount=0\nHalftone Ycount=0\nHalftone Kcount=8"
            "\nHalftone ccount=0\nHalftone mcount=0");
  // Unloading comes last because every function pointer above becomes invalid with it.
  dlclose(library);
}

}  // namespace
