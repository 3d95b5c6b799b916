// mfp device and mfp service on a machine set up by mfp setup: the kernel
// host process starts on demand, binds the driver by its INF, and ends when
// stopped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/setup_root.h"
#include "platform/wdm/remote.h"

namespace {

namespace fs = std::filesystem;

class DeviceCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-dev-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ASSERT_EQ(SetUpMachine(), 0) << out_;
  }
  void TearDown() override {
    Run("service stop kernel");
    fs::remove_all(dir_);
  }
  int Run(const std::string& args) {
    std::string command = "MFP_ROOT='" + (dir_ / "root").string() + "' '" + (mfp::testing::BinDir() / "mfp").string() +
                          "' " + args + " > '" + (dir_ / "out.txt").string() + "' 2>&1";
    int code = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    out_ = text.str();
    return code;
  }
  // A fresh machine as mfp setup makes it (platform/testing/setup_root.h).
  int SetUpMachine(const std::string& flavour = "2000") {
    return mfp::testing::InstallMachine(dir_ / "root", flavour, [this](const std::string& a) { return Run(a); });
  }
  fs::path dir_;
  std::string out_;
};

TEST_F(DeviceCliTest, PlugStatusFaultAndUnplug) {
  ASSERT_EQ(Run("device status"), 0);
  EXPECT_NE(out_.find("not running"), std::string::npos) << out_;

  ASSERT_EQ(Run("device plug --model K880"), 0) << out_;
  EXPECT_NE(out_.find("USB\\VID_2B8C&PID_0880"), std::string::npos) << out_;
  EXPECT_NE(out_.find("stack   started"), std::string::npos) << out_;
  EXPECT_NE(out_.find("2kscan.sy_"), std::string::npos) << out_;
  EXPECT_NE(out_.find("{28d78fad-5a12-11d1-ae5b-0000f803a8c2} (alias)"), std::string::npos) << out_;

  ASSERT_EQ(Run("service"), 0);
  EXPECT_NE(out_.find("kernel   running"), std::string::npos) << out_;
  EXPECT_NE(Run("device plug"), 0);  // one device at a time
  EXPECT_EQ(Run("device fault stall"), 0) << out_;
  EXPECT_EQ(Run("device fault unplug-after 3"), 0) << out_;
  EXPECT_EQ(Run("device fault clear"), 0) << out_;
  EXPECT_EQ(Run("device fault sideways"), 2);
  EXPECT_EQ(Run("device plug --model K990"), 2);

  ASSERT_EQ(Run("device unplug"), 0) << out_;
  ASSERT_EQ(Run("device status"), 0);
  EXPECT_NE(out_.find("no device plugged"), std::string::npos) << out_;
  ASSERT_EQ(Run("service stop kernel"), 0) << out_;
  ASSERT_EQ(Run("service"), 0);
  EXPECT_NE(out_.find("kernel   not running"), std::string::npos) << out_;
}

TEST_F(DeviceCliTest, ThePrinterActsAndPrintsTheSamePageThroughEachRoute) {
  ASSERT_EQ(Run("device plug"), 0) << out_;
  EXPECT_EQ(Run("device open-door"), 0);
  EXPECT_NE(out_.find("door open"), std::string::npos) << out_;
  EXPECT_EQ(Run("device close-door"), 0);
  EXPECT_EQ(Run("device cartridge right 70"), 0);
  EXPECT_NE(out_.find("right 70"), std::string::npos) << out_;
  EXPECT_EQ(Run("device cartridge right 30"), 0);
  EXPECT_EQ(Run("device cartridge middle 30"), 2);
  EXPECT_EQ(Run("device page 1 1 none.png"), 1);  // nothing printed yet

  // An A6 page at 300 dpi: each route carries the whole command stream of
  // a page as a larger one would, at a sixteenth of an A4 page's dots at
  // 600 dpi.
  ASSERT_EQ(Run("sample '" + (dir_ / "chart.png").string() + "' --size 160x120"), 0) << out_;
  const std::string chart = "raster '" + (dir_ / "chart.png").string() + "' --paper a6 --resolution 300";
  ASSERT_EQ(Run(chart + " --out '" + (dir_ / "memory").string() + "'"), 0) << out_;
  for (const char* mode : {"16", "256"}) {
    const fs::path out = dir_ / mode;
    ASSERT_EQ(Run(chart + " --device " + mode + " --out '" + out.string() + "'"), 0) << out_;
    EXPECT_NE(out_.find("protocol problems 0"), std::string::npos) << out_;
    std::ifstream a(dir_ / "memory" / "chart.png-printed.png", std::ios::binary), b(out / "chart.png-printed.png", std::ios::binary);
    std::stringstream pa, pb;
    pa << a.rdbuf();
    pb << b.rdbuf();
    EXPECT_FALSE(pa.str().empty());
    EXPECT_EQ(pa.str(), pb.str()) << "mode " << mode;
  }
  ASSERT_EQ(Run("device transcript"), 0);
  EXPECT_NE(out_.find("stream"), std::string::npos);

  // The kernel host hands the page back and writes no file itself: mfp
  // writes it (any name will do), and a path in the request is refused.
  const fs::path named = dir_ / "a page.png";
  ASSERT_EQ(Run("device page 0 1 '" + named.string() + "'"), 0) << out_;
  std::ifstream png(named, std::ios::binary);
  char signature[4] = {};
  png.read(signature, 4);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG") << out_;
  mfp::platform::SetMachineRoot(dir_ / "root");
  std::string text;
  EXPECT_EQ(mfp::wdm::KernelHostControl("page 0 1 " + (dir_ / "host.png").string(), &text, false), 2) << text;
  EXPECT_FALSE(fs::exists(dir_ / "host.png"));
}

}  // namespace
