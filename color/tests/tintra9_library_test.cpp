// The built library: its three exports, the grid files it reads from the
// system folder, and its life after the free.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "color/tests/exported_functions.h"
#include "color/tintra9.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"

namespace {

std::string LibraryPath() { return (mfp::testing::BinDir() / "Tintra9.dll").string(); }

// A grid file whose every entry is `value`.
std::string UniformFile(std::uint32_t value) {
  // On a uniform grid the interpolation finds no differences, so every colour converts to value
  // and one conversion tells which file is loaded.
  tintra9::CmykGrid grid;
  grid.fill(value);
  const auto bytes = tintra9::WriteGridFile(grid);
  return std::string(bytes.begin(), bytes.end());
}

// Opens and closes the library around each test, since the loaded grid and the freed state live in
// the library, not in the fixture. A test first writes grid files to the machine, then loads and
// converts through the exports looked up here.
class Tintra9Library : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    library_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    load_ = reinterpret_cast<Rgb2CmykTableFn>(dlsym(library_, "RGB2CMYK_table"));
    convert_ = reinterpret_cast<Rgb2CmykDataFn>(dlsym(library_, "RGB2CMYK_data"));
    free_ = reinterpret_cast<FreeRgb2CmykTableFn>(dlsym(library_, "freeRGB2CMYK_table"));
    ASSERT_TRUE(load_ && convert_ && free_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stops at its first ASSERT, so the handle may be null.
    if (library_) dlclose(library_);
  }
  void WriteGrid(const std::string& name, const std::string& bytes) {
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(folder, MAX_PATH), 0u);
    machine_.WriteFile(std::string(folder) + "\\" + name, bytes);
  }

  void* library_ = nullptr;
  Rgb2CmykTableFn load_ = nullptr;
  Rgb2CmykDataFn convert_ = nullptr;
  FreeRgb2CmykTableFn free_ = nullptr;
};

TEST(Tintra9Exports, ExactlyTheThreeNames) {
  bool ok = false;
  const std::set<std::string> functions = color_testing::ExportedFunctions(LibraryPath(), &ok);
  // Checked before the names, so that a failed listing is not reported as a wrong set of exports.
  ASSERT_TRUE(ok);
  EXPECT_EQ(functions, (std::set<std::string>{"RGB2CMYK_table", "RGB2CMYK_data", "freeRGB2CMYK_table"}));
}

TEST_F(Tintra9Library, EachStyleAndMediaLoadsItsOwnFile) {
  const char* const kNames[3][6] = {
      {"CMY_vid_pln.dat", "CMY_vid_cot.dat", "CMY_vid_pho.dat", "CMY_vid_trn.dat", "CMY_vid_iro.dat", "CMY_vid_cad.dat"},
      {"RGB2CMYK9.dat", "CMY_nat_cot.dat", "CMY_nat_pho.dat", "CMY_nat_trn.dat", "CMY_nat_iro.dat", "CMY_nat_cad.dat"},
      {"CMY_blk_pln.dat", "CMY_blk_cot.dat", "CMY_blk_pho.dat", "CMY_blk_trn.dat", "CMY_blk_iro.dat", "CMY_blk_cad.dat"},
  };
  // All files are written before the first load, holding multiples 1 to 18 of 0x01010100, so a
  // wrongly chosen file shows as another number.
  for (std::uint32_t style = 0; style < 3; ++style)
    for (std::uint32_t media = 0; media < 6; ++media) WriteGrid(kNames[style][media], UniformFile(0x01010100 * (style * 6 + media + 1)));
  EXPECT_EQ(convert_(100, 150, 200), 0u) << "the grid starts zeroed";
  for (std::uint32_t style = 0; style < 3; ++style)
    for (std::uint32_t media = 0; media < 6; ++media) {
      load_(style, media);
      EXPECT_EQ(convert_(100, 150, 200), 0x01010100 * (style * 6 + media + 1)) << kNames[style][media];
    }
  // Only the low byte of each argument names the file.
  load_(0x7FFFFF01, 0x100);
  EXPECT_EQ(convert_(1, 2, 3), 0x01010100u * 7);
}

TEST_F(Tintra9Library, AFailedLoadKeepsTheTableInUse) {
  WriteGrid("RGB2CMYK9.dat", UniformFile(0x11223344));
  // One byte short of a whole grid; its value must not show up after the load, not even in part.
  WriteGrid("CMY_nat_cot.dat", UniformFile(0x55667788).substr(0, tintra9::kGridFileSize - 1));
  load_(1, 0);
  ASSERT_EQ(convert_(255, 255, 255), 0x11223344u);
  struct Case { std::uint32_t style, media; const char* what; };
  for (const Case& c : {Case{3, 0, "no such style"}, Case{0, 6, "no such media"}, Case{2, 2, "missing file"},
                        Case{1, 1, "short file"}}) {
    // Clears the error left by the case before, so the check after the loop sees what the last
    // case set. That check relies on the short file staying last.
    SetLastError(0);
    load_(c.style, c.media);
    EXPECT_EQ(convert_(255, 255, 255), 0x11223344u) << c.what;
    EXPECT_EQ(convert_(0, 0, 0), 0x11223344u) << c.what;
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

TEST_F(Tintra9Library, AfterTheFreeNothingHappens) {
  WriteGrid("CMY_vid_pln.dat", UniformFile(0x80808080));
  load_(0, 0);
  ASSERT_EQ(convert_(10, 20, 30), 0x80808080u);
  // The free is final: conversions then give 0, a later load brings nothing back although the file
  // is still there, and a second free must be tolerated.
  free_();
  EXPECT_EQ(convert_(10, 20, 30), 0u);
  load_(0, 0);
  EXPECT_EQ(convert_(10, 20, 30), 0u);
  free_();
}

}  // namespace
