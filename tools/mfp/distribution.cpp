// mfp cd DIR: lays out the distribution folder.
#include "tools/mfp/distribution.h"

#include <lcms2.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "color/tintra9.h"
#include "device/usb_ids.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/private_files.h"
#include "setup/ruddle.h"
#include "tools/datagen/datagen.h"
#include "tools/datagen/scanner_animation.h"
#include "tools/datagen/scanner_logo.h"
#include "tools/datagen/scanner_profile.h"
#include "tools/mfp/commands.h"
#include "usbdriver/inf.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

// A relative Windows path ("K770\Drivers\...") as a host path below `dir`.
fs::path Below(const fs::path& dir, const std::string& windows) {
  // A backslash is an ordinary character in a Linux file name, so the path is split by hand. Empty
  // parts are skipped, which makes doubled or trailing backslashes harmless: "K770\\Drivers\"
  // gives dir/K770/Drivers.
  fs::path p = dir;
  std::stringstream parts(windows);
  for (std::string part; std::getline(parts, part, '\\');)
    if (!part.empty()) p /= part;
  return p;
}

// Writes files below one folder from Windows-style paths, making the parent folders as it goes, so
// callers may write in any order. Each operation returns false on failure and leaves its reason in
// error(), which holds the latest failure only and should be read before another call.
class Layout {
 public:
  explicit Layout(fs::path dir) : dir_(std::move(dir)) {}
  // The folder is the machine's CD (or one laid out for it): its files are
  // the owner's alone, the built programs 0700, the data 0600.
  bool Write(const std::string& path, const std::string& bytes) {
    fs::path host = Below(dir_, path);
    std::error_code ec;
    platform::MakePrivateFolders(host.parent_path(), &ec);
    // Failed() returns false, so the right side of the || both records the reason and gives the
    // result.
    return platform::WritePrivateFile(host, bytes, platform::kPrivateFileMode, &ec) ||
           Failed("cannot write " + platform::ShownName(host.string()) + ": " + ec.message());
  }
  bool Copy(const std::string& path, const fs::path& from) {
    fs::path host = Below(dir_, path);
    std::error_code ec;
    platform::MakePrivateFolders(host.parent_path(), &ec);
    if (platform::CopyPrivateFile(from, host, platform::kPrivateProgramMode, &ec)) return true;
    // The source is looked at only once the copy has failed, to tell a program that was not built
    // from a folder that cannot be written. The second error code keeps that look from overwriting
    // the copy's own error in `ec`, which the last message needs.
    std::error_code there;
    if (!fs::is_regular_file(from, there)) {
      return Failed("the build has no " + platform::ShownName(from.string()) + ": build the project first");
    }
    return Failed("cannot write " + platform::ShownName(host.string()) + ": " + ec.message());
  }
  bool Placeholder(const std::string& path) { return Write(path, "placeholder: " + path + "\r\n"); }
  bool Failed(const std::string& why) {
    error_ = why;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  std::string error_;
};

constexpr const char* kIcm[] = {"Ombrel5.icm",  "Ombrel8.icm",  "Ombrel9.icm",  "Ombrel11.icm", "Ombrel13.icm",
                                "Ombrel14.icm", "Ombrel19.icm", "Ombrel20.icm", "Ombrel21.icm", "Ombret8.icm",
                                "Ombret9.icm",  "Ombret13.icm", "Ombret14.icm", "Ombret19.icm", "Ombret20.icm",
                                "vemoscan.icm"};

// An sRGB colour profile described by its file name.
std::string Profile(const char* name) {
  // An empty string means that the library could not make or save the profile; LayOutDistribution
  // turns that into an error.
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (!profile) return {};
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", name);
  // Little CMS stores its own duplicate of the tag, so the description can be freed straight
  // afterwards.
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsUInt32Number size = 0;
  std::string bytes;
  // The first call has no buffer and only reports the size needed; the second fills the string
  // once it has been resized to that.
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
  }
  cmsCloseProfile(profile);
  return bytes;
}

constexpr const char* kScannerSystemFiles[] = {"RastilS.dll", "Rastil16S.dll", "Lutora.dll", "Glimmet.dll",
                                               "Sarnic.dll",  "TamraScan.ds",  "Brennas.dll", "Dravel.dll",
                                               "TamraMFP.exe", "Wendrik.dll", "Ostrel.dll"};

}  // namespace

// The folder of the running program, whatever the current folder is, because the build leaves
// deliverables.txt beside it. If the link cannot be read, the current folder is used.
fs::path ProgramFolder() {
  char buf[4096];
  // readlink does not end the text with a zero, so one byte of the buffer is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return fs::path(buf).parent_path();
}

// Tries the name against the grid file name of each style and media pair. LayOutDistribution uses
// it to leave such files out of both the package and files.ini.
bool IsGridFile(const std::string& name) {
  for (std::uint32_t style = 0; style < tintra9::kStyleCount; ++style)
    for (std::uint32_t media = 0; media < tintra9::kMediaCount; ++media)
      if (name == tintra9::GridFileName(style, media)) return true;
  return false;
}

// Lays the folder out in one pass: the built programs, the generated data, the files of each
// language, the INFs, then the scanner's files and profiles. It stops at the first failure with
// the reason in *error, and what was written up to then stays in the folder.
bool LayOutDistribution(const fs::path& dir, std::string* error) {
  // The manifest is opened before the folder is touched, so a missing build cannot cost the user
  // an existing distribution folder.
  std::ifstream manifest(ProgramFolder() / "deliverables.txt");
  if (!manifest) {
    *error = "no deliverables.txt beside mfp; build the project first";
    return false;
  }
  // A folder is only emptied when it holds a distribution folder already
  // (its SETUP.ini); any other folder with files in it is left alone.
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) {
      *error = platform::ShownName(dir.string()) + " is a file, not a folder";
      return false;
    }
    if (!fs::is_empty(dir, ec) && !fs::exists(dir / "SETUP.ini", ec)) {
      *error = platform::ShownName(dir.string()) + " has files and is no distribution folder: give a new or empty folder";
      return false;
    }
    // This removes the folder itself along with its contents; MakePrivateFolders then makes it
    // anew.
    fs::remove_all(dir, ec);
  }
  if (!platform::MakePrivateFolders(dir, &ec)) {
    *error = "cannot make the folder " + platform::ShownName(dir.string()) + ": " + ec.message();
    return false;
  }
  Layout cd(dir);
  auto fail = [&] {
    *error = cd.error();
    return false;
  };
  // Filled while the manifest is read and used only near the end, where kScannerSystemFiles
  // decides which of these are copied. A name listed twice keeps its last path.
  std::map<std::string, fs::path> built;  // the scanner side's deliverables by name
  std::string files = "; The package's files for the main installer: <name>=<folder>.\r\n[Files]\r\n";
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream fields(line);
    std::string folder, name, path;
    // A manifest line is folder, name and path, separated by tabs. The path takes the rest of the
    // line, so it may itself hold a tab. Lines without a name or a path, blank ones among them,
    // are skipped.
    std::getline(fields, folder, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, path);
    if (name.empty() || path.empty()) continue;
    bool ok = true;
    if (folder == "os" || folder.rfind("app_", 0) == 0) {
      continue;  // the system's own programs and other makers', not the package's
    } else if (folder == "cd") {
      ok = cd.Copy(name, path);
    } else if (folder == "cd_utility") {
      ok = cd.Copy("C_Lavet\\" + name, path);
    } else if (folder == "drivers") {
      // The USB driver, under both systems' names, as the installer library
      // copies it (unexpanded).
      ok = cd.Copy("K770\\Drivers\\Scanner\\SYSTEM\\2kscan.sy_", path) &&
           cd.Copy("K770\\Drivers\\Scanner\\SYSTEM\\98scan.sy_", path);
    } else if (folder == "windows" && name == "Twain_32.dll") {
      // The source manager travels with the scanner's files; the installer
      // library copies it into the Windows folder.
      ok = cd.Copy("K770\\Drivers\\Scanner\\TWAIN\\" + name, path);
    } else if (folder == "scanner" || folder == "twain") {
      built[name] = path;
    } else {
      // Any folder not named above is a package folder, and so is "windows" for files other than
      // Twain_32.dll. For example, folder "system" with name "a.dll" is copied to
      // K770\Package\system\a.dll and listed as "a.dll=system".
      ok = cd.Copy("K770\\Package\\" + folder + "\\" + name, path);
      files += name + "=" + folder + "\r\n";
    }
    if (!ok) return fail();
  }
  std::string ridur;
  std::string germanMessages;
  for (const auto& file : datagen::DefaultDataFiles()) {
    std::string bytes(file.bytes.begin(), file.bytes.end());
    // Two of the generated files are held back here because they are written per language; they
    // get no line in files.ini.
    if (file.folder == "system" && file.name == "Ridur.ini") {
      ridur = bytes;  // one per language, below
    } else if (file.folder == "twain" && file.name == "message.msg") {
      germanMessages = bytes;  // the German scanner messages, below
    } else if (!IsGridFile(file.name)) {
      if (!cd.Write("K770\\Package\\" + file.folder + "\\" + file.name, bytes)) return fail();
      files += file.name + "=" + file.folder + "\r\n";
    }
  }
  // This has to follow both loops, since each of them adds lines to the list.
  if (!cd.Write("K770\\Package\\files.ini", files)) return fail();
  if (!cd.Write("SETUP.ini", "[Location]\r\nPath=D:\\mfp770.exe\r\n")) return fail();

  // Each language's files, marked with the language.
  for (ruddle::Language language : ruddle::kLanguages) {
    const ruddle::LanguageFolders& l = ruddle::FoldersOf(language);
    const std::string mark = std::string("; language: ") + l.word + "\r\n";
    const std::string base = l.word;
    // Only German has generated scanner messages. The other languages, and German if none were
    // generated, get a line naming the language.
    const std::string messages =
        base == "German" && !germanMessages.empty() ? germanMessages : "messages (" + base + ")\r\n";
    // The chain stops at the first write that fails, so the error reported is that file's. The
    // mark put before Ridur.ini starts with a semicolon, which makes it a comment line in an INI
    // file.
    bool ok = cd.Write(std::string(l.driverIni) + "\\Ridur.ini", mark + ridur) &&
              cd.Write(std::string(l.printerHelp) + "\\Vemohelp.chm", "help (" + base + ")\r\n") &&
              cd.Write(std::string(l.scannerMessage) + "\\MESSAGE.MSG", messages) &&
              cd.Write(std::string(l.scannerHelp) + "\\TamraScan.chm", "scanner help (" + base + ")\r\n") &&
              cd.Write(std::string(l.windows98) + "\\unidrv.dll", "unidrv (" + base + ")\r\n") &&
              cd.Write("K770\\Drivers\\Scanner\\Msg\\" + base + "\\message.msg", messages) &&
              cd.Write("K770\\Drivers\\Scanner\\Help\\" + base + "\\TamraScan.chm", "scanner help (" + base + ")\r\n");
    if (!ok) return fail();
  }

  // The INFs binding the device's ids to the USB driver.
  std::vector<ospry::HardwareId> ids;
  // Both INFs carry the ids of all the models, so a model added to kUsbModels is bound on either
  // system without a change here.
  for (const auto& m : device::kUsbModels) ids.push_back({m.vendorId, m.productId});
  for (bool win98 : {false, true}) {
    auto names = ospry::InfNamesFor(win98);
    const std::string in = win98 ? "k77098.in_" : "k7702k.in_";
    if (!cd.Write("K770\\Drivers\\Scanner\\IN_\\" + in, ospry::GenerateInf(names, ids, ospry::kAddPrinterCommand))) return fail();
  }

  const std::string scanner = "K770\\Drivers\\Scanner\\";
  for (const char* name : kScannerSystemFiles) {
    // The fixed list is what must be on the disc: a name missing from the manifest is an error,
    // while a scanner or twain entry outside the list is not copied.
    auto it = built.find(name);
    if (it == built.end()) {
      *error = std::string("deliverables.txt names no ") + name + ": build the project first";
      return false;
    }
    if (!cd.Copy(scanner + "SYSTEM\\" + name, it->second)) return fail();
  }
  for (const char* name : {"SYSTEM\\Yarlo.dll", "SYSTEM\\Quolb.dll", "SYSTEM\\Wnaspi32.dll", "TWAIN\\Twain.dll",
                           "TWAIN\\Twunk_16.exe", "TWAIN\\Twunk_32.exe", "BIN\\MfpModel.ini",
                           "BIN\\fenlov103.bin", "Profile\\36mode.ini", "Profile\\scanner.ini", "Profile\\TamraHW.ini",
                           "Profile\\TamraAp.ini", "Profile\\FilmType.ini"}) {
    if (!cd.Placeholder(scanner + name)) return fail();
  }
  // The data source's splash shows the logo and plays the animation.
  const auto logo = datagen::ScannerLogo();
  if (!cd.Write(scanner + "Logo.bmp", std::string(logo.begin(), logo.end()))) return fail();
  const auto animation = datagen::ScannerAnimation();
  if (!cd.Write(scanner + "twain.avi", std::string(animation.begin(), animation.end()))) return fail();
  for (const char* name : kIcm) {
    // The data source matches colours from its scanner profile.
    std::string profile = Profile(name);
    // For this one name the sRGB profile just made is replaced by the generated scanner profile.
    // The test for an empty profile comes after the swap, so it covers both sources.
    if (std::string_view(name) == "Ombrel9.icm") {
      const auto own = datagen::ScannerProfile(name);
      profile.assign(own.begin(), own.end());
    }
    if (profile.empty()) {
      *error = std::string("cannot make the colour profile ") + name;
      return false;
    }
    if (!cd.Write(scanner + "ICM\\" + name, profile)) return fail();
  }
  return true;
}

int Distribution(const Args& args) {
  // A nonzero result is passed on as the exit code; only zero goes on to read args[0].
  if (int refused = WordsRefused("cd", args, 1, "a DIR", "usage: mfp cd DIR")) return refused;
  std::string error;
  if (!LayOutDistribution(args[0], &error)) {
    std::fprintf(stderr, "mfp cd: %s\n", error.c_str());
    return 1;
  }
  std::printf("distribution folder %s\n", platform::ShownName(args[0]).c_str());
  return 0;
}

}  // namespace mfp::cli
