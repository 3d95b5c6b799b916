// VemoDpp.DLL as the print monitor uses it: loaded from the model folder,
// its exports bound by name, a job written to the debug file.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <string>

#include "device/printed_page.h"
#include "platform/kernel/win32.h"
#include "platform/testing/machine_fixture.h"
#include "printcmd/vemodpp.h"

namespace {

using mfp::vemodpp::FCJobContext;

// Install target only. SetUp asks for the same file in different letter case, so the load also
// depends on path lookup ignoring case.
constexpr const char* kDll = "C:\\WINNT\\system32\\K770\\VemoDpp.DLL";

class VemoDppDllTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "VemoDpp.DLL", kDll);
    module_ = LoadLibraryA("C:\\WINNT\\system32\\k770\\vemodpp.dll");
    ASSERT_TRUE(module_);
  }
  // gtest runs TearDown even after a fatal failure in SetUp, so the module may still be null here.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // The cast is unchecked, so Fn must match the export's real signature and calling convention. A
  // missing export is only a non-fatal failure and comes back as null, so callers have to check
  // the pointer before calling it.
  template <class Fn>
  Fn Bind(const char* name) {
    auto fn = reinterpret_cast<Fn>(GetProcAddress(module_, name));
    EXPECT_TRUE(fn) << name;
    return fn;
  }
  HMODULE module_{};
};

TEST(VemoDppImage, CarriesTheModuleRevision) {
  // Binary mode keeps the bytes unaltered for the search. The revision comes from the header this
  // test was built with, so a DLL built with a different one fails.
  std::ifstream in(mfp::testing::BinDir() / "VemoDpp.DLL", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  EXPECT_NE(image.find(mfp::vemodpp::kRevision), std::string::npos);
}

TEST_F(VemoDppDllTest, PrintsAJobToTheDebugFile) {
  auto startDoc = Bind<FCStartDocFn>("FCStartDoc");
  auto startPage = Bind<FCStartPageFn>("FCStartPage");
  auto outputStrip = Bind<FCOutputStripFn>("FCOutputStrip");
  auto endPage = Bind<FCEndPageFn>("FCEndPage");
  auto endDoc = Bind<FCEndDocFn>("FCEndDoc");
  auto getResolution = Bind<FCGetResolutionFn>("FCGetResolution");
  auto setResolution = Bind<SetResolutionAndShingleFn>("SetResolutionAndShingle");
  auto setPort = Bind<SetPortMonitorFunctionFn>("SetPortMonitorFunction");
  ASSERT_TRUE(startDoc && startPage && outputStrip && endPage && endDoc && getResolution && setResolution && setPort);
  EXPECT_EQ(setPort(HANDLE{}, nullptr), TRUE);

  // Value-initialised, so every field not set below reaches the DLL as zero or null.
  FCJobContext context{};
  context.rowWidth = 320;
  context.planeCount = 4;
  context.planeVariant = 1;
  context.compression = 1;
  context.alignA = context.alignC = context.alignD = 15;
  context.alignB = 8;
  context.keepMono = 1;
  context.ioMode = 16;
  // With no usable device handles, the job's bytes can only go to the debug file.
  context.writeHandle = context.readHandle = INVALID_HANDLE_VALUE;
  setResolution(&context, 600, 2);
  EXPECT_EQ(context.resolutionCode, 2);
  EXPECT_EQ(context.shinglePercent, 1);
  context.debugHandle =
      CreateFileA("C:\\Output.prn", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, HANDLE{});
  ASSERT_NE(context.debugHandle, INVALID_HANDLE_VALUE);

  ASSERT_EQ(startDoc(&context), 1);
  BYTE mode = 0;
  WORD dpi = 0;
  EXPECT_EQ(getResolution(&context, &mode, &dpi), TRUE);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(dpi, 600);
  ASSERT_EQ(startPage(&context), 1);
  // The stride is taken from the DLL's page state instead of being worked out from rowWidth, so
  // the buffer of four planes fits what outputStrip reads.
  const std::uint32_t rowBytes = context.pageState->rowBytes;
  std::vector<BYTE> planes(rowBytes * 4u, 0);
  std::uint64_t dots = 0;
  for (INT row = 0; row < 300; ++row) {
    for (std::uint32_t i = 0; i < planes.size(); ++i) {
      // Sets two dots in every fifth byte, shifted by one byte per row: row 0 fills bytes 0, 5, 10
      // and row 1 fills bytes 1, 6, 11, as 7 + 13 = 20 divides by 5.
      planes[i] = static_cast<BYTE>((row * 7 + i * 13) % 5 == 0 ? 0x81 : 0);
      dots += static_cast<unsigned>(std::popcount(planes[i]));
    }
    ASSERT_EQ(outputStrip(&context, planes.data(), row, 0, static_cast<INT>(rowBytes)), 0);
  }
  EXPECT_EQ(endPage(&context), 1);
  endDoc(&context);
  EXPECT_EQ(context.pageState, nullptr);
  // The test opened this file, so it closes it, and only after endDoc, so that the whole job is in
  // the file before it is read back.
  CloseHandle(context.debugHandle);

  const std::string file = machine_.ReadFile("C:\\Output.prn");
  mfp::device::PrinterSetup setup;
  // Must equal the context's planeCount, or the stream would be read with the wrong plane layout.
  setup.planes = 4;
  setup.paperCode = 0;
  mfp::device::SimulatedPrinter printer(setup);
  printer.Feed(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  printer.Finish();
  EXPECT_TRUE(printer.ok()) << printer.Report();
  ASSERT_EQ(printer.pages().size(), 1u);
  std::uint64_t printed = 0;
  for (const auto& plane : printer.pages()[0].planes) printed += plane.dots();
  // Compares totals over all planes, which shows lost or doubled dots but not their positions.
  EXPECT_EQ(printed, dots);
  EXPECT_EQ(printer.parser().jobsEnded(), 1u);
}

TEST_F(VemoDppDllTest, AJobWithoutAnOutputFailsItsPageStart) {
  auto startDoc = Bind<FCStartDocFn>("FCStartDoc");
  auto startPage = Bind<FCStartPageFn>("FCStartPage");
  auto endDoc = Bind<FCEndDocFn>("FCEndDoc");
  // The write and read handles stay zero and the debug handle is invalid, so there is nowhere to
  // write. startDoc still succeeds; the failure first shows at startPage, and endDoc must still
  // leave pageState null.
  FCJobContext context{};
  context.rowWidth = 160;
  context.planeCount = 1;
  context.debugHandle = INVALID_HANDLE_VALUE;
  ASSERT_EQ(startDoc(&context), 1);
  EXPECT_EQ(startPage(&context), 0);
  endDoc(&context);
  EXPECT_EQ(context.pageState, nullptr);
}

}  // namespace
