// mfp setup on a scratch folder: what it installs, and what it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "platform/machine/control.h"
#include "platform/machine/registry.h"
#include "platform/testing/machine_fixture.h"
#include "platform/user/user.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the CR LF pairs that the tests compare. A file that cannot be opened gives an
// empty string, so a missing file shows up as a failed comparison, not as an exception.
std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the built mfp program as a separate process against roots inside a scratch folder that
// belongs to one test. Run() sends both output streams to dir_/out.txt, which the next Run()
// overwrites, so a test has to read the text of one run before it starts another.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-setup-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  int Run(const fs::path& root, const std::string& options = "") {
    // The assignment in front of the command sets MFP_ROOT for that one process only. The paths
    // are quoted, but the options are not, so that the shell splits "--flavour 98 --force" into
    // separate arguments.
    std::string command = "MFP_ROOT='" + root.string() + "' '" + (mfp::testing::BinDir() / "mfp").string() +
                          "' setup " + options + " > '" + (dir_ / "out.txt").string() + "' 2>&1";
    // system() returns a wait status, not the exit code: an exit with 1 comes back as 256, and
    // WEXITSTATUS turns it into 1 again.
    return WEXITSTATUS(std::system(command.c_str()));
  }
  fs::path dir_;
};

TEST_F(SetupTest, InstallsTheSystemIntoAFreshRoot) {
  fs::path root = dir_ / "root";
  // Without options the system folder is c/WINNT; the run with --flavour 98 further down gives
  // c/WINDOWS instead.
  ASSERT_EQ(Run(root), 0);
  EXPECT_TRUE(fs::exists(root / "machine.ini"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/vantil.dll"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/K770/Pravik.dll"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/K770/Stelvo.exe"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/khmbllcu.ifl"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/Ridur.ini"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/spool/drivers/w32x86/2/Ridur.ini"));
  EXPECT_TRUE(fs::is_directory(root / "c/WINNT/TEMP"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/drivers/2kscan.sy_"));
  EXPECT_TRUE(fs::exists(root / "c/WINNT/Inf/k7702k.inf"));
  // Other makers' programs: the OCR program and a destination application.
  EXPECT_TRUE(fs::exists(root / "c/Program Files/Sprint/sprint.exe"));
  EXPECT_TRUE(fs::exists(root / "c/Program Files/Viewer/Viewer.exe"));

  // Setting up again is refused with one line, and touches nothing of the
  // machine; with --force it starts from nothing.
  std::ofstream(root / "c/stray.txt") << "x";
  // Maps the path of each regular file to its size and write time. Comparing two such maps shows a
  // file that was added, removed, resized or rewritten; folders are not recorded.
  auto state = [&] {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    return files;
  };
  // Taken after stray.txt is written, so that file is part of what the refused run must leave
  // alone. The output of that run goes to dir_, outside the root, and does not disturb the
  // comparison.
  const auto before = state();
  ASSERT_EQ(Run(root, "--flavour 98"), 1);
  // Compares the whole output, so one more line from the refused run would fail the test.
  EXPECT_EQ(FileText(dir_ / "out.txt"), "mfp setup: " + root.string() +
                                            " is a machine root already: `mfp setup --force` makes it afresh "
                                            "(erasing its C:\\ and all in it), or set MFP_ROOT to a new folder\n");
  EXPECT_EQ(state(), before);
  ASSERT_EQ(Run(root, "--flavour 98 --force"), 0);
  EXPECT_FALSE(fs::exists(root / "c/stray.txt"));
  EXPECT_TRUE(fs::exists(root / "c/WINDOWS/SYSTEM/vantil.dll"));
  EXPECT_TRUE(fs::exists(root / "c/WINDOWS/system32/drivers/98scan.sy_"));
  EXPECT_TRUE(fs::exists(root / "c/WINDOWS/Inf/k77098.inf"));
}

TEST_F(SetupTest, TheInstallerPlacesTheLanguagesFilesAndAddsThePrinter) {
  fs::path root = dir_ / "root";
  ASSERT_EQ(Run(root, "--flavour me --language de"), 0) << FileText(dir_ / "out.txt");
  const fs::path system = root / "c/WINDOWS/SYSTEM";
  // rfind with position 0 can match only at the start, so a result of 0 means that the file begins
  // with this line.
  EXPECT_EQ(FileText(system / "Ridur.ini").rfind("; language: German\r\n", 0), 0u);
  EXPECT_EQ(FileText(system / "unidrv.dll"), "unidrv (German)\r\n");  // from the "Driver" spelling
  EXPECT_EQ(FileText(root / "c/WINDOWS/Twain_32/Tam77_00/MESSAGE.MSG")
                .rfind("; message.msg: the texts of the scanner data source in German.\r\n", 0),
            0u);
  // The driver's files moved from the system folder into the model folder.
  EXPECT_TRUE(fs::exists(system / "K770/VemoDpp.dll"));
  EXPECT_FALSE(fs::exists(system / "VemoDpp.dll"));
  // The colour profiles are profiles.
  const std::string profile = FileText(system / "spool/drivers/color/Ombrel5.icm");
  // An ICC profile starts with a 128-byte header that has the signature "acsp" at bytes 36 to 39.
  // The size is asserted first because substr throws when its start lies past the end.
  ASSERT_GT(profile.size(), 128u);
  EXPECT_EQ(profile.substr(36, 4), "acsp");

  mfp::testing::MachineRoot unused;  // a platform in this process, pointed at the installed machine
  // Has to follow the fixture above and precede the registry reads below, which would otherwise
  // not look at the root that setup filled.
  mfp::platform::SetMachineRoot(root);
  // Returns a marker text in place of failing, so a mismatch tells whether the key or only the
  // value was absent.
  auto value = [](HKEY rootKey, const char* key, const char* name) {
    HKEY k{};
    if (RegOpenKeyExA(rootKey, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string("<no key>");
    char data[256] = {};
    // Goes in as the room in the buffer and comes back as the bytes stored. A value longer than
    // 256 bytes makes the query fail and reads as "<no value>".
    DWORD size = sizeof data;
    LONG e = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(k);
    // The stored size counts the terminating NUL, so the string keeps it: "USB001" comes back as 7
    // bytes. That is why the expected texts have '\0' appended.
    return e == ERROR_SUCCESS ? std::string(data, size) : std::string("<no value>");
  };
  EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\MFP K770", "PIDVID"),
            std::string("USB\\VID_2B8C&PID_0770\\") + '\0');
  EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\MFP K770", "Port"),
            std::string("USB001") + '\0');
  EXPECT_EQ(value(HKEY_LOCAL_MACHINE,
                  "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers\\MFP K770",
                  "Monitor"),
            std::string("K770 Language Monitor") + '\0');
  EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\MFP K770",
                  "Language Monitor"),
            std::string("K770 Language Monitor") + '\0');
  EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Monitors\\K770 Language Monitor",
                  "Driver"),
            std::string("Vemomona.dll") + '\0');
  // A null name asks for the default value of the key.
  EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\sprint.exe", nullptr),
            std::string("C:\\Program Files\\Sprint\\sprint.exe") + '\0');
}

TEST_F(SetupTest, TheDistributionFolderHoldsThePathsTheInstallerLooksFor) {
  const fs::path cd = dir_ / "cd";
  // No MFP_ROOT is set here, because the folder to lay out is an argument. The string is kept so
  // that the same command can run a second time below.
  std::string command = "'" + (mfp::testing::BinDir() / "mfp").string() + "' cd '" + cd.string() + "' > '" +
                        (dir_ / "out.txt").string() + "' 2>&1";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << FileText(dir_ / "out.txt");
  // On a file system that tells case apart, "K770" and "k770", or "Driver" and "Drivers", are
  // different folders, so each path must exist exactly as spelt.
  for (const char* path : {"mfp770.exe", "SETUP.EXE", "C_Lavet/setup.exe", "K770/Drivers/Scanner/IN_/k7702k.in_",
                           "K770/Drivers/Scanner/IN_/k77098.in_", "K770/Drivers/Scanner/SYSTEM/2kscan.sy_",
                           "K770/Drivers/Scanner/SYSTEM/98scan.sy_", "k770/Driver/Printer/Italian/Win98/unidrv.dll",
                           "k770/Drivers/Printer/English/Win98/unidrv.dll", "K770/Drivers/Scanner/DRIVER/English/MESSAGE.MSG",
                           "K770/Drivers/Scanner/Msg/English/message.msg", "K770/Drivers/Scanner/ICM/vemoscan.icm",
                           "K770/Package/files.ini"}) {
    EXPECT_TRUE(fs::exists(cd / path)) << path;
  }
  EXPECT_EQ(FileText(cd / "SETUP.ini"), "[Location]\r\nPath=D:\\mfp770.exe\r\n");
  // The INF binds the device's id to the USB driver.
  const std::string inf = FileText(cd / "K770/Drivers/Scanner/IN_/k7702k.in_");
  EXPECT_NE(inf.find("VID_2B8C&PID_0770"), std::string::npos);
  EXPECT_NE(inf.find("2kscan.sy_"), std::string::npos);
  EXPECT_TRUE(fs::exists(cd / "K770/Drivers/Scanner/SYSTEM/Glimmet.dll"));
  // Laid out again, the folder is made afresh (a folder of other files is
  // refused: the table of failures).
  std::ofstream(cd / "stray.txt") << "x";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << FileText(dir_ / "out.txt");
  EXPECT_FALSE(fs::exists(cd / "stray.txt"));
}

TEST_F(SetupTest, TheGridFilesAreInstalledAndConvertThroughTheLibrary) {
  fs::path root = dir_ / "root";
  ASSERT_EQ(Run(root), 0);
  EXPECT_TRUE(fs::exists(root / "c/WINNT/system32/Tintra9.dll"));
  EXPECT_EQ(fs::file_size(root / "c/WINNT/system32/RGB2CMYK9.dat"), 2916u);
  const std::string mfp = "MFP_ROOT='" + root.string() + "' '" + (mfp::testing::BinDir() / "mfp").string() + "' ";
  const std::string out = (dir_ / "colours.txt").string();
  // Gives the exit code with all that was printed, errors included, so one helper serves both the
  // conversions and the refusals.
  const auto convert = [&](const std::string& args) {
    const int code = WEXITSTATUS(std::system((mfp + "rgb2cmyk " + args + " > '" + out + "' 2>&1").c_str()));
    std::ifstream in(out);
    return std::make_pair(code, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  };
  // Natural: half of black in black; the black style: all of it.
  EXPECT_EQ(convert("0,0,0 32,64,96"), std::make_pair(0, std::string("0,0,0 -> 128 128 128 128\n"
                                                                   "32,64,96 -> 160 128 96 63\n")));
  EXPECT_EQ(convert("--style 2 0,0,0").second, "0,0,0 -> 0 0 0 255\n");
  // Bad arguments, here two components in place of three, exit with 2; the missing table below
  // exits with 1.
  EXPECT_EQ(convert("1,2").first, 2);
  EXPECT_EQ(convert("--media 6 1,2,3").first, 2);
  // Stays after the other conversions, since the root lacks this table from here on.
  fs::remove(root / "c/WINNT/system32/CMY_vid_cad.dat");
  const auto missing = convert("--style 0 --media 5 1,2,3");
  EXPECT_EQ(missing.first, 1);
  EXPECT_NE(missing.second.find("CMY_vid_cad.dat is missing"), std::string::npos) << missing.second;
}

TEST_F(SetupTest, RefusesAFolderThatIsNotAMachineRoot) {
  fs::path other = dir_ / "documents";
  fs::create_directories(other);
  std::ofstream(other / "letter.txt") << "keep me";
  EXPECT_NE(Run(other), 0);
  EXPECT_TRUE(fs::exists(other / "letter.txt"));
  // This root does not exist yet, so the refusal cannot come from a folder already in use, only
  // from the flavour.
  EXPECT_NE(Run(dir_ / "root", "--flavour 95"), 0);
}

}  // namespace

namespace {

// Three parties share one machine root: an mfp process queues the answer, MessageBoxA in this
// process takes it, and another mfp process prints the transcript. The order of the two boxes
// matters, because the first uses up the only answer.
TEST(UserTest, AnswersQueuedWithMfpReachTheNextBoxesAndTheTranscriptShowsThem) {
  mfp::testing::MachineRoot machine;
  auto mfp = (mfp::testing::BinDir() / "mfp").string();
  std::string env = "MFP_ROOT='" + machine.root().string() + "' ";
  ASSERT_EQ(std::system((env + mfp + " answer cancel").c_str()), 0);
  // The refused word must not enter the queue either, or the second box below would not fall back
  // to its default button.
  EXPECT_NE(std::system((env + mfp + " answer maybe 2>/dev/null").c_str()), 0);
  EXPECT_EQ(MessageBoxA(HWND{}, "Out of paper", "Printer", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(HWND{}, "Done", "Printer", MB_OKCANCEL), IDOK);  // queue empty: the default button
  std::string out = machine.root().parent_path().string() + "/t.txt";
  ASSERT_EQ(std::system((env + mfp + " transcript > '" + out + "'").c_str()), 0);
  std::ifstream in(out);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The flags are those given to MessageBoxA: MB_OKCANCEL is 1, shown as 0x1.
  EXPECT_NE(all.find("Printer: Out of paper (flags 0x1) -> cancel"), std::string::npos) << all;
  EXPECT_NE(all.find("Printer: Done (flags 0x1) -> ok"), std::string::npos) << all;
}

}  // namespace
