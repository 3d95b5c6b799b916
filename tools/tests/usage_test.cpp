// mfp's usage: asked for, it goes to standard output with exit code 0; a bad
// command line puts it on standard error with exit code 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out, err;
};

Outcome RunMfp(const std::string& args) {
  char pattern[] = "/tmp/mfp-usage-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  std::string command = "MFP_ROOT='" + (dir / "root").string() + "' '" + (mfp::testing::BinDir() / "mfp").string() +
                        "' " + args + " > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  int status = std::system(command.c_str());
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  Outcome o{WEXITSTATUS(status), slurp(dir / "out"), slurp(dir / "err")};
  fs::remove_all(dir);
  return o;
}

TEST(MfpUsage, HelpGoesToStandardOutputAndUsageErrorsToStandardError) {
  struct Case {
    const char* args;
    int code;
    const char* out;  // expected in standard output ("" = it stays empty)
    const char* err;  // expected in standard error ("" = it stays empty)
  };
  const Case cases[] = {
      {"--help", 0, "usage: mfp <command>", ""},
      {"-h", 0, "spool-dump FILE", ""},
      {"setup --help", 0, "usage: mfp setup [--flavour 98|me|2000|xp]", ""},
      {"spool-dump --help", 0, "usage: mfp spool-dump FILE", ""},
      {"transcript -h", 0, "usage: mfp transcript", ""},
      {"raster --help", 0, "--resolution 300|600|1200", ""},
      {"", 2, "", "usage: mfp <command>"},
      {"frobnicate", 2, "", "unknown command 'frobnicate'"},
      {"setup --flavour 95", 2, "", "--flavour takes 98, me, 2000 or xp"},
      {"spool-dump", 2, "", "usage: mfp spool-dump FILE"},
      {"raster --mode rainbow", 2, "", "see mfp raster --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = RunMfp(c.args);
    EXPECT_EQ(o.code, c.code);
    if (*c.out) EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    else EXPECT_EQ(o.out, "");
    if (*c.err) EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    else EXPECT_EQ(o.err, "");
  }
}

}  // namespace
