// CopyMFPFiles on a CD that holds every language's files: each file placed
// holds its own CD path, so the tree shows which one went where.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include <sqlite3.h>

#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "setup/ruddle.h"
#include "setup/tests/setup_fixture.h"

namespace mfp::setup_test {
namespace {

using platform::WindowsVersion;

// Checks CopyMFPFiles by the contents of the files it places. WriteCd fills the CD with files that
// hold their own path in lower case, Expected maps each target to the CD path it must hold, and
// ExpectPlacement compares the two; the driver's own files carry the mark "support:" instead of a
// path. Prepare has to run before CopyMFPFiles. The parameterised test crosses Windows versions
// and languages, and the single tests change one thing after Prepare, such as a deleted CD file, a
// file already installed, a missing queue or a refused registry write.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The expected folders are kept apart from FoldersOf, so that a wrong path in that table shows as
// a misplaced file. English differs from the others: its scanner message lies below DRIVER, not
// msg.
struct LanguageRow {
  const char* word;
  const char* driverIni;
  const char* printerHelp;
  const char* scannerMessage;
  const char* scannerHelp;
  const char* win98;
};
// The per-language folders, as the CD spells them.
const LanguageRow kLanguages[] = {
    {"TChinese", "\\k770\\Drivers\\Printer\\TChinese", "\\K770\\Drivers\\Printer\\TChinese",
     "\\K770\\Drivers\\Scanner\\msg\\TChinese", "\\K770\\Drivers\\Scanner\\HELP\\TChinese",
     "\\k770\\Drivers\\Printer\\TChinese\\Win98"},
    {"SChinese", "\\k770\\Drivers\\Printer\\SChinese", "\\K770\\Drivers\\Printer\\SChinese",
     "\\K770\\Drivers\\Scanner\\msg\\SChinese", "\\K770\\Drivers\\Scanner\\HELP\\SChinese",
     "\\k770\\Drivers\\Printer\\SChinese\\Win98"},
    {"German", "\\k770\\Drivers\\Printer\\German", "\\K770\\Drivers\\Printer\\German",
     "\\K770\\Drivers\\Scanner\\msg\\German", "\\K770\\Drivers\\Scanner\\HELP\\German",
     "\\k770\\Driver\\Printer\\German\\Win98"},
    {"Spanish", "\\k770\\Drivers\\Printer\\Spanish", "\\K770\\Drivers\\Printer\\Spanish",
     "\\K770\\Drivers\\Scanner\\msg\\SPANISH", "\\K770\\Drivers\\Scanner\\HELP\\SPANISH",
     "\\k770\\Driver\\Printer\\Spanish\\Win98"},
    {"French", "\\k770\\Drivers\\Printer\\French", "\\K770\\Drivers\\Printer\\French",
     "\\K770\\Drivers\\Scanner\\msg\\French", "\\K770\\Drivers\\Scanner\\HELP\\French",
     "\\k770\\Driver\\Printer\\French\\Win98"},
    {"Italian", "\\k770\\Drivers\\Printer\\Italian", "\\K770\\Drivers\\Printer\\Italian",
     "\\K770\\Drivers\\Scanner\\msg\\ITALIAN", "\\K770\\Drivers\\Scanner\\HELP\\ITALIAN",
     "\\k770\\Driver\\Printer\\Italian\\Win98"},
    {"English", "\\k770\\Drivers\\Printer\\English", "\\K770\\Drivers\\Printer\\English",
     "\\K770\\Drivers\\Scanner\\DRIVER\\English", "\\K770\\Drivers\\Scanner\\HELP\\English",
     "\\k770\\Drivers\\Printer\\English\\Win98"},
};
// The word must be one of the table's, as the entry found is dereferenced at once.
const LanguageRow& Row(const char* word) {
  return *std::find_if(std::begin(kLanguages), std::end(kLanguages),
                       [&](const LanguageRow& r) { return std::string(r.word) == word; });
}

// Spelled out again rather than taken from kDriverSupportFiles, so a file added there has to be
// added here before these tests look for it.
constexpr const char* kSupportFiles[] = {"VemoDpp.dll",  "HTTable.bin",  "Stelvo.exe",  "Ravorir.rmp",
                                         "colorsN.lut",  "Huetone.dll",  "Pravik.dll",  "Vemoalgn.out",
                                         "Vemocln.out",  "Vemoaln6.out", "Vemoaln3.out", "Vemoalnk.out",
                                         "Vemohelp.chm"};
constexpr const char* kScanner = "\\K770\\Drivers\\Scanner";
constexpr const char* kIcm[] = {"Ombrel5.icm",  "Ombrel8.icm",  "Ombrel9.icm",  "Ombrel11.icm", "Ombrel13.icm",
                                "Ombrel14.icm", "Ombrel19.icm", "Ombrel20.icm", "Ombrel21.icm", "Ombret8.icm",
                                "Ombret9.icm",  "Ombret13.icm", "Ombret14.icm", "Ombret19.icm", "Ombret20.icm",
                                "vemoscan.icm"};

// Target (Windows path) -> CD path (below S) of the file it must hold.
using Placement = std::map<std::string, std::string>;

// `nt5`: Windows 2000 or XP, whose driver files wait in the printer driver
// folder; elsewhere they wait in the system folder.
Placement Expected(const std::string& w, const std::string& y, bool win98, bool nt5, const LanguageRow& l) {
  // The callers pass the Windows folder as w and the system folder as y. win98 and nt5 are
  // separate flags because Windows 95 and NT 4 have neither set.
  const std::string d = w + "\\Twain_32\\Tam77_00";
  const std::string sc = kScanner;
  Placement p;
  // The INF changes its name on the way, from .in_ to .inf, while the USB driver further down
  // keeps its .sy_ name; the bytes are the CD file's in both cases.
  if (win98) {
    p[w + "\\Inf\\k77098.inf"] = sc + "\\IN_\\k77098.in_";
    p[y + "\\unidrv.dll"] = std::string(l.win98) + "\\unidrv.dll";
  } else {
    p[w + "\\Inf\\k7702k.inf"] = sc + "\\IN_\\k7702k.in_";
  }
  // The help file stays in the system folder unless the move of the
  // driver's files below takes it from there into the model folder.
  if (nt5) p[y + "\\Vemohelp.chm"] = std::string(l.printerHelp) + "\\Vemohelp.chm";
  p[y + "\\Ridur.ini"] = std::string(l.driverIni) + "\\Ridur.ini";
  p[d + "\\MESSAGE.MSG"] = std::string(l.scannerMessage) + "\\MESSAGE.MSG";
  p[d + "\\TamraScan.chm"] = std::string(l.scannerHelp) + "\\TamraScan.chm";
  for (const char* f : {"Yarlo.dll", "Quolb.dll", "Wnaspi32.dll"}) p[w + "\\" + f] = sc + "\\SYSTEM\\" + f;
  for (const char* f : {"Twain.dll", "Twain_32.dll", "Twunk_16.exe", "Twunk_32.exe"}) {
    p[w + "\\" + f] = sc + "\\TWAIN\\" + f;
  }
  const char* usbDriver = win98 ? "98scan.sy_" : "2kscan.sy_";
  p[w + "\\system32\\drivers\\" + usbDriver] = sc + "\\SYSTEM\\" + usbDriver;
  // Each of these two files goes to two places, and both copies are checked.
  for (const char* f : {"MfpModel.ini", "fenlov103.bin"}) {
    p[w + "\\usbbin\\" + f] = sc + "\\BIN\\" + f;
    p[d + "\\Bin\\" + f] = sc + "\\BIN\\" + f;
  }
  for (const char* f : {"RastilS.dll", "Rastil16S.dll", "Lutora.dll", "Glimmet.dll", "Sarnic.dll", "TamraScan.ds",
                        "Brennas.dll", "Dravel.dll", "TamraMFP.exe", "Wendrik.dll"}) {
    p[d + "\\" + f] = sc + "\\SYSTEM\\" + f;
  }
  for (const char* f : {"36mode.ini", "scanner.ini", "TamraHW.ini", "TamraAp.ini", "FilmType.ini"}) {
    p[d + "\\" + f] = sc + "\\Profile\\" + f;
  }
  p[d + "\\twain.avi"] = sc + "\\twain.avi";
  p[d + "\\Logo.bmp"] = sc + "\\Logo.bmp";
  for (const char* f : kIcm) p[y + "\\spool\\drivers\\color\\" + f] = sc + "\\ICM\\" + f;
  for (const char* f : kSupportFiles) {
    // On Windows 2000 and XP two help files of this name exist: the language's stays in the system
    // folder, and the driver's own moves here from the printer driver folder.
    if (nt5 && std::string(f) == "Vemohelp.chm") {
      p[y + "\\K770\\" + f] = std::string("support:") + f;
    } else if (std::string(f) == "Vemohelp.chm") {
      // From the system folder the move takes the language's help file
      // that has just been copied over the one waiting there.
      p[y + "\\K770\\" + f] = std::string(l.printerHelp) + "\\Vemohelp.chm";
    } else {
      p[y + "\\K770\\" + f] = std::string("support:") + f;
    }
  }
  return p;
}

}  // namespace

class CopyFilesTest : public InstallTest {
 protected:
  // The machine with the printer queue (so that PIDVID can be stamped),
  // the full CD in D: and the driver's support files where the driver's
  // own installation left them.
  void Prepare(WindowsVersion version, LANGID language) {
    Configure(version, language);
    ASSERT_TRUE(platform::AddPrinterQueue(std::string_view(ruddle::kPrinterName), "USB001", "MFP K770"));
    InsertMedium(u'D');
    WriteCd("D:");
    // This is not the opposite of Windows 98: NT 4 and Windows 95 also take the 2000 files from
    // the CD, but their support files wait in the system folder.
    const bool nt5 = version == WindowsVersion::Windows2000 || version == WindowsVersion::WindowsXP;
    const std::string from = nt5 ? system_ + "\\spool\\drivers\\w32x86\\2" : system_;
    for (const char* f : kSupportFiles) Put(from + "\\" + f, Lower(std::string("support:") + f));
  }

  // Every file of every language below `root`, each holding its own path
  // below the root in lower case.
  void WriteCd(const std::string& root) {
    // The path serves as name and contents, for instance \k770\drivers\printer\german\ridur.ini,
    // so a file taken from another language is known by its bytes.
    auto put = [&](const std::string& path) { Put(root + path, Lower(path)); };
    put("\\mfp770.exe");
    for (const auto& l : kLanguages) {
      put(std::string(l.driverIni) + "\\Ridur.ini");
      put(std::string(l.printerHelp) + "\\Vemohelp.chm");
      put(std::string(l.scannerMessage) + "\\MESSAGE.MSG");
      put(std::string(l.scannerHelp) + "\\TamraScan.chm");
      put(std::string(l.win98) + "\\unidrv.dll");
    }
    // Placed for both branches and all languages at once, so any file may be
    // taken from the wrong place.
    for (const auto& [target, source] : Expected("C:\\W", "C:\\Y", true, false, Row("English"))) {
      // rfind from position 0 can match only at the start, so this passes over the support files,
      // which are not on the CD. The targets, and with them the two folder names given above, go
      // unused.
      if (source.rfind("support:", 0) != 0) put(source);
    }
    // The table above was asked for the Windows 98 branch, so the two scanner files that only the
    // other branch takes are added by hand.
    put(std::string(kScanner) + "\\IN_\\k7702k.in_");
    put(std::string(kScanner) + "\\SYSTEM\\2kscan.sy_");
  }

  // Looks only for what must be there. A file too many goes unnoticed, so the tests check the
  // unwanted ones themselves.
  void ExpectPlacement(bool win98, bool nt5, const char* language) {
    for (const auto& [target, source] : Expected(windows_, system_, win98, nt5, Row(language))) {
      auto bytes = Get(target);
      // Leaves at the first missing file, because the next line reads the bytes; wrong contents
      // let the loop go on to the remaining files.
      ASSERT_TRUE(bytes) << target << " was not placed";
      EXPECT_EQ(*bytes, Lower(source)) << target;
    }
  }

  // The data comes back with its full stored length, zeros included. The two bracketed texts let a
  // test tell a missing key from a missing value.
  std::string Value(HKEY root, const std::string& key, const char* name, DWORD* type = nullptr) {
    HKEY k{};
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    char data[512] = {};
    DWORD size = sizeof data;
    DWORD t = 0;
    LONG e = RegQueryValueExA(k, name, nullptr, &t, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(k);
    if (type) *type = t;
    return e == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
  }
};

// word names the language whose folders are expected, which need not be the id's own: 0x0411,
// Japanese, goes with English.
struct Case {
  WindowsVersion version;
  LANGID language;
  bool win98;
  const char* word;
};

class CopyFilesByMachine : public CopyFilesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CopyFilesByMachine, PlacesTheTableOfTheBranchAndLanguage) {
  const Case c = GetParam();
  Prepare(c.version, c.language);
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  ExpectPlacement(c.win98, c.version == WindowsVersion::Windows2000 || c.version == WindowsVersion::WindowsXP,
                  c.word);
  // The other branch's files are not there.
  EXPECT_FALSE(Get(windows_ + (c.win98 ? "\\Inf\\k7702k.inf" : "\\Inf\\k77098.inf")));
  if (!c.win98) {
    EXPECT_FALSE(Get(system_ + "\\unidrv.dll"));
  }
  // The USB id, with its terminating zero.
  DWORD type = 0;
  // The zero is added as a character, because std::string takes a literal only up to its end mark.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, ruddle::kPrinterKey, "PIDVID", &type), std::string("USB\\VID_2B8C&PID_0770\\") + '\0');
  EXPECT_EQ(type, REG_SZ);
  // The 9x printer driver, only there.
  const std::string driverKey =
      "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers\\MFP K770";
  if (c.win98) {
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Driver"), std::string("Ridur.drv") + '\0');
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Configuration File"), std::string("Ridur.drv") + '\0');
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Data File"), std::string("Ridur.drv") + '\0');
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Monitor"), std::string("K770 Language Monitor") + '\0');
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Datatype"), std::string("RAW") + '\0');
    // The expected list is given with its length, as the zeros inside would cut a plain literal
    // short: 10 + 12 + 13 + 10 + 12 characters with their zeros, and one more zero to close the
    // list, make 58.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Dependent Files"),
              std::string("Ridur.drv\0Vemo32a.dll\0rastilpa.dll\0Ridur.ini\0Hulm32a.dll\0\0", 58));
    // Four bytes, lowest first: 0x00000400, or 1024.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Version"), std::string("\0\4\0\0", 4));
  } else {
    // The key itself must be missing, not just the value.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, driverKey, "Driver"), "<no key>");
  }
}

// The index keeps the names distinct even when two cases share a version and a language.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(platform::VersionName(info.param.version)) + "_" + info.param.word + "_" +
         std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, CopyFilesByMachine,
    ::testing::Values(Case{WindowsVersion::Windows98, 0x0407, true, "German"},
                      Case{WindowsVersion::WindowsMe, 0x0409, true, "English"},
                      Case{WindowsVersion::Windows98, 0x0804, true, "SChinese"},
                      Case{WindowsVersion::Windows2000, 0x040C, false, "French"},
                      Case{WindowsVersion::WindowsXP, 0x0C0A, false, "Spanish"},
                      Case{WindowsVersion::WindowsNT4, 0x0410, false, "Italian"},
                      // Windows 95 takes the 2000 branch; 0x0C04 is outside the
                      // simplified range.
                      Case{WindowsVersion::Windows95, 0x0C04, false, "TChinese"},
                      Case{WindowsVersion::Windows2000, 0x0411, false, "English"}),
    CaseName);

TEST_F(CopyFilesTest, TheWindows98UnidrvComesFromEnglishWhenTheLanguageHasNone) {
  Prepare(WindowsVersion::Windows98, 0x0407);
  // Deleted after Prepare has written the CD, so only the German file is gone and the bytes found
  // later must be the English file's.
  ASSERT_TRUE(DeleteFileA("D:\\k770\\Driver\\Printer\\German\\Win98\\unidrv.dll"));
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  EXPECT_EQ(Get(system_ + "\\unidrv.dll"), "\\k770\\drivers\\printer\\english\\win98\\unidrv.dll");
}

TEST_F(CopyFilesTest, AnInstalledUnidrvIsReplacedOnlyByANewerOne) {
  Prepare(WindowsVersion::WindowsMe, 0x0409);
  const std::string target = system_ + "\\unidrv.dll";
  const auto source = machine_.Host("D:\\k770\\Drivers\\Printer\\English\\Win98\\unidrv.dll");
  for (bool sourceNewer : {false, true}) {
    // Written anew in each round, and before the times are set, since writing gives the file a
    // fresh time.
    Put(target, "installed");
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(machine_.Host(target), now);
    // Both times are counted from one reading of the clock, and the hour between them is far
    // coarser than a file system's time steps.
    std::filesystem::last_write_time(source, now + (sourceNewer ? std::chrono::hours(1) : -std::chrono::hours(1)));
    ruddle::CopyMFPFiles();
    EXPECT_EQ(Get(target), sourceNewer ? "\\k770\\drivers\\printer\\english\\win98\\unidrv.dll" : "installed");
  }
}

TEST_F(CopyFilesTest, AnInstalledDataSourceKeepsTheScannerSide) {
  Prepare(WindowsVersion::Windows2000, 0x0409);
  // The data source already in place is what holds back the scanner files. The other spelling
  // names the same folder, as Windows paths ignore case.
  Put(windows_ + "\\TWAIN_32\\Tam77_00\\TamraScan.ds", "installed");
  Put(windows_ + "\\INF\\drvdata.bin", "kept");
  // The result is the closing of the probe handle.
  EXPECT_EQ(ruddle::CopyMFPFiles(), TRUE);
  // The language's message file is still placed; Yarlo.dll below represents the scanner files that
  // are left out.
  EXPECT_EQ(Get(windows_ + "\\Twain_32\\Tam77_00\\MESSAGE.MSG"), "\\k770\\drivers\\scanner\\driver\\english\\message.msg");
  EXPECT_EQ(Get(windows_ + "\\TWAIN_32\\Tam77_00\\TamraScan.ds"), "installed");
  EXPECT_EQ(Get(windows_ + "\\INF\\drvdata.bin"), "kept");
  EXPECT_FALSE(Get(windows_ + "\\Yarlo.dll"));
}

TEST_F(CopyFilesTest, ModelFolderFilesAreNotReplacedByTheMove) {
  Prepare(WindowsVersion::Windows2000, 0x0409);
  // MoveFileA refuses an existing target, so this file must survive and the driver's own must
  // still lie in the printer driver folder. The refusal does not show in the result, which stays
  // 0.
  Put(system_ + "\\K770\\HTTable.bin", "earlier");
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  EXPECT_EQ(Get(system_ + "\\K770\\HTTable.bin"), "earlier");
  EXPECT_EQ(Get(system_ + "\\spool\\drivers\\w32x86\\2\\HTTable.bin"), "support:httable.bin");
}

TEST_F(CopyFilesTest, WithoutThePrinterQueueTheStampFailsAndIsTheResult) {
  Prepare(WindowsVersion::Windows2000, 0x0409);
  // Removes the key that WritePrinterUsbId opens. It opens the key without creating it, so the
  // error of the open becomes the result.
  ASSERT_TRUE(platform::DeletePrinterQueue(std::string_view(ruddle::kPrinterName)));
  EXPECT_EQ(ruddle::CopyMFPFiles(), ERROR_FILE_NOT_FOUND);
  // The files are placed all the same.
  EXPECT_TRUE(Get(windows_ + "\\Yarlo.dll"));
}

// A registry that refuses the value (a full disk, say): the stamp reports
// the refusal, and so does CopyMFPFiles, whose result it is.
TEST_F(CopyFilesTest, ARefusedStampIsTheResult) {
  Prepare(WindowsVersion::Windows2000, 0x0409);
  sqlite3* db = nullptr;
  // The test machine keeps its registry in an SQLite file, so a trigger can refuse this one value.
  // The trigger is stored in the database, and so also holds for the connection that the registry
  // functions use.
  ASSERT_EQ(sqlite3_open((platform::MachineRoot() / "machine.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse_pidvid BEFORE INSERT ON reg_value WHEN lower(NEW.name) = 'pidvid' "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_NE(ruddle::WritePrinterUsbId(), ERROR_SUCCESS);
  EXPECT_NE(ruddle::CopyMFPFiles(), 0);
  // The answer is a missing value, not a missing key, which shows that the key could be opened and
  // only the write was refused.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, ruddle::kPrinterKey, "PIDVID"), "<no value>");
}

TEST(PidVid, IsTheUpperCaseHardwareIdPrefix) {
  EXPECT_EQ(ruddle::PidVidText(0x2B8C, 0x0770), "USB\\VID_2B8C&PID_0770\\");
  // 0xEF has two digits and is padded to 00EF.
  EXPECT_EQ(ruddle::PidVidText(0xabcd, 0x00ef), "USB\\VID_ABCD&PID_00EF\\");
}

TEST(Languages, PrimaryLanguageAndTheChineseRanges) {
  using L = ruddle::Language;
  // 0x0C04 and 0x1004 lie above 0x0BFF, the end of the simplified range; 0x0C07 and 0x080C show
  // that German and French ignore the sublanguage.
  const std::pair<LANGID, L> cases[] = {{0x0404, L::TChinese}, {0x0804, L::SChinese},
                                        {0x0C04, L::TChinese}, {0x1004, L::TChinese}, {0x0407, L::German},
                                        {0x0C07, L::German},   {0x040A, L::Spanish},  {0x080C, L::French},
                                        {0x0410, L::Italian},  {0x0409, L::English},  {0x0411, L::English}};
  for (auto [id, language] : cases) EXPECT_EQ(ruddle::InstallLanguage(id), language) << std::hex << id;
}

}  // namespace mfp::setup_test
