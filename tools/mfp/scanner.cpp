// mfp scanner ...: the simulated scanner behind Brennas.dll, as the machine
// keeps it (every process of the machine sees the same scanner).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/scanner_store.h"
#include "platform/kernel/little_endian.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/raster.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

// A 24-bit bottom-up bitmap file of the image, for the scanner's bed.
bool WriteBmp(const road::RgbImage& image, const fs::path& file) {
  // A bitmap's rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of samples
  // and a row of (15 + 3) / 4 * 4 = 16.
  const std::uint32_t row = (static_cast<std::uint32_t>(image.width) * 3 + 3) / 4 * 4;
  // The product is taken in 64 bits, since row times height can pass 32 bits and would wrap before
  // the check below could see it.
  const std::uint64_t size = std::uint64_t{row} * static_cast<std::uint32_t>(image.height);
  // The format holds the file size in a 32-bit field, so an image whose file would be larger is
  // refused before the buffer is allocated.
  if (54 + size > 0xFFFFFFFFu) return false;
  std::vector<std::uint8_t> bytes(54 + static_cast<std::size_t>(size));
  bytes[0] = 'B', bytes[1] = 'M';
  le::Put32(&bytes[2], static_cast<std::uint32_t>(bytes.size()));
  // The pixels start at byte 54, after the 14-byte file header and the 40-byte info header whose
  // own size goes in next. Fields not set here stay zero from the vector's construction, among
  // them the compression field, where zero means plain pixels.
  le::Put32(&bytes[10], 54);
  le::Put32(&bytes[14], 40);
  le::Put32(&bytes[18], static_cast<std::uint32_t>(image.width));
  // A positive height tells readers that the rows run from the bottom up, so it has to agree with
  // the row order of the loop below.
  le::Put32(&bytes[22], static_cast<std::uint32_t>(image.height));
  le::Put16(&bytes[26], 1);
  le::Put16(&bytes[28], 24);
  le::Put32(&bytes[34], static_cast<std::uint32_t>(size));
  // Row 0 of the file is the image's last row: with a height of 3, file rows 0, 1, 2 come from
  // image rows 2, 1, 0. The padding after each row keeps the zeros of the buffer.
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* from = image.Row(image.height - 1 - y);
    std::uint8_t* to = &bytes[54 + std::size_t{row} * static_cast<std::size_t>(y)];
    for (int x = 0; x < image.width; ++x) {
      // The image holds red, green, blue and a bitmap blue, green, red, so the outer two samples
      // change places.
      to[x * 3] = from[x * 3 + 2];
      to[x * 3 + 1] = from[x * 3 + 1];
      to[x * 3 + 2] = from[x * 3];
    }
  }
  return platform::WritePrivateFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Whether a file begins as a bitmap file does.
bool LooksLikeBmp(const fs::path& file) {
  char magic[2] = {};
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened or has fewer than two bytes fails the read and counts as no
  // bitmap.
  return in.read(magic, 2) && magic[0] == 'B' && magic[1] == 'M';
}

int ScannerUsage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: mfp scanner [show]\n"
               "       mfp scanner set KEY=VALUE...\n"
               "       mfp scanner model TEXT | page test|IMAGE (.bmp, .png, .jpg) | holder flatbed|slide|negative|path8\n"
               "       mfp scanner next COMMAND STATUS|none   (COMMAND 0-6, STATUS as 0xFFFF002A)\n"
               "       mfp scanner reset\n"
               "       mfp scanner log [--clear]\n"
               "  show    the scanner's settings, as set below (a machine starts with the defaults)\n"
               "  page    lays the original on the bed, a pixel per optical pixel (test: the built-in test page)\n"
               "  next    the status the next command of that number answers with, once (none: no status)\n"
               "  reset   every setting back to its default, the bed's original and the statuses queued gone\n"
               "  log     the commands the scanner was given (--clear empties it)\n"
               "keys of set (the defaults in brackets):\n"
               "  model TEXT       the model text, at most 15 characters [K770 Scanner]\n"
               "  dpi N            the optical resolution, 50 to 4800 [600]\n"
               "  bed WxH          the bed in inches, each side above 0 and up to 100 [8.5x11.7]\n"
               "  bits N           the sensor's bits a sample, 1 to 16 [12]\n"
               "  output N         the highest output bits, 0 to 255 [8]\n"
               "  packed N         the packed-transfer option byte, 0 to 255 [0]\n"
               "  text1..text7     the device's texts, at most 15 characters each\n"
               "  offsets A,B      the colour line offsets, -128 to 127 each [0,0]\n"
               "  warmup N         the lamp's warm-up, 0 to 600 seconds [0]\n"
               "  transfer N       the transfer size in bytes, a 32-bit count [8388608]\n"
               "  holder, image, next.N   as holder, page and next set them\n");
  // Usage on stderr follows a bad command line and gives exit status 2; help that was asked for
  // goes to stdout and gives 0.
  return to == stderr ? 2 : 0;
}

int ScannerFail(const std::string& why) { return CommandFailed("scanner", why); }

// A bad command line: its reason, then the usage.
int Bad(const std::string& why) {
  std::fprintf(stderr, "mfp scanner: %s\n", why.c_str());
  return ScannerUsage();
}

}  // namespace

// Makes the image the bed's original in the stored set-up. The set-up is written last, once the
// image has loaded, so on a failure before that the stored settings stay as they were; false comes
// with the reason in `error`.
bool PlaceOriginal(const std::string& file, std::string* error) {
  // The set-up keeps this path for later processes, whose working folder may be another, so a
  // relative one would not do.
  const fs::path path = fs::absolute(file);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    *error = "no image " + platform::ShownName(path.string());
    return false;
  }
  mfp::device::ScannerSetup setup;
  if (!mfp::device::ReadScannerSetup(&setup, error)) return false;
  // A bitmap lies on the bed as it is, once the scanner can read it; a PNG
  // or JPEG as a bitmap of its pixels beside the scanner's set-up.
  fs::path bmp = path;
  // The first bytes decide, not the extension: a bitmap named scan.png is used in place, without a
  // conversion.
  if (!LooksLikeBmp(path)) {
    auto image = road::ReadImageFile(path, error);
    if (!image) {
      // The image reader knows only PNG and JPEG; its message is replaced because a BMP would have
      // been taken here too.
      if (error->ends_with(": not a PNG or JPEG image")) {
        *error = platform::ShownName(path.string()) + ": not a BMP, PNG or JPEG image";
      }
      return false;
    }
    bmp = mfp::device::ScannerSetupFile().parent_path() / "original.bmp";
    if (!WriteBmp(*image, bmp)) {
      *error = "cannot write " + platform::ShownName(bmp.string());
      return false;
    }
  }
  // The load is tried on a copy with the image field set directly, which leaves `setup` untouched
  // until the image has proved readable.
  mfp::device::ScannerSetup probe = setup;
  probe.image = bmp.string();
  mfp::device::ScannerImage loaded;
  if (!mfp::device::LoadScannerImage(probe, &loaded, error)) return false;
  // The write runs only when the value was accepted. It stores the whole set-up as read above, so
  // the other settings are kept.
  return mfp::device::SetScannerValue(&setup, "image", bmp.string(), error) &&
         mfp::device::WriteScannerSetup(setup, error);
}

// Checks the whole command line first, then the machine, and only then touches the scanner's
// files. Commands that change settings work on a set-up in memory and share the single write at
// the end, except `page` with an image, which PlaceOriginal stores itself.
int Scanner(const Args& args) {
  std::string command = args.empty() ? "show" : args[0];
  if (args.IsOption(0) && (command == "--help" || command == "-h")) return ScannerUsage(stdout);
  // `log --clear` is the only option; a name with a leading '-' follows a `--`.
  for (std::size_t i = args.FirstOption(); i < args.size(); i = args.FirstOption(i + 1)) {
    // The position counts too: `--clear` is accepted only directly after `log`.
    if (!(i == 1 && command == "log" && args[i] == "--clear")) return Bad(UnknownOption(args[i]));
  }
  // Each command with the words it takes after its name.
  struct Shape {
    const char* name;
    std::size_t least, most;
    // Completes the message "COMMAND takes ..." when the number of words is wrong.
    const char* takes;
  };
  // A new command needs a row here and, if it is not simply a setting of the same name, its own
  // branch below.
  static const Shape kCommands[] = {{"show", 0, 0, "nothing more"},  {"set", 1, 64, "KEY=VALUE..."},
                                    {"model", 1, 1, "one value"},    {"page", 1, 1, "one value"},
                                    {"holder", 1, 1, "one value"},   {"next", 2, 2, "COMMAND and STATUS"},
                                    {"reset", 0, 0, "nothing more"}, {"log", 0, 1, "nothing more or --clear"}};
  auto shape =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Shape& c) { return command == c.name; });
  if (shape == std::end(kCommands)) return Bad("unknown command '" + platform::ShownName(command) + "'");
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("--") && !(command == "log" && args[i] == "--clear"))
      return Bad(command + " takes no option '" + platform::ShownName(args[i]) + "'");
  }
  // The size is unsigned, so subtracting 1 from an empty list would wrap to a huge count.
  std::size_t more = args.empty() ? 0 : args.size() - 1;
  // The count alone would let `log` through with any single word, so that word is compared as
  // well.
  if (more < shape->least || more > shape->most || (command == "log" && more == 1 && args[1] != "--clear"))
    return Bad(command + " takes " + shape->takes);
  // Settings, models and the bed's image go into the scanner's set-up file
  // a line each.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (HoldsControls(args[i])) return Bad(ControlsRefused(args[i]));
  }
  if (!MachineThere("scanner")) return 1;
  std::string error;
  mfp::device::ScannerSetup setup;
  // Handled before the set-up is read, so a set-up file that cannot be read can still be reset.
  if (command == "reset") {
    std::error_code ec;
    std::filesystem::remove(mfp::device::ScannerSetupFile(), ec);
    return 0;
  }
  if (command == "log") {
    if (args.size() > 1 && args[1] == "--clear") {
      std::error_code ec;
      std::filesystem::remove(mfp::device::ScannerLogFile(), ec);
      return 0;
    }
    std::string bytes;
    auto read = mfp::platform::ReadWholeHostFile(mfp::device::ScannerLogFile(), 64u << 20, &bytes, &error);
    // No log file means an empty log: nothing is printed and the command succeeds.
    if (read == mfp::platform::FileRead::kMissing) return 0;
    if (read != mfp::platform::FileRead::kRead) return ScannerFail(error);
    std::fputs(bytes.c_str(), stdout);
    return 0;
  }
  if (!mfp::device::ReadScannerSetup(&setup, &error)) return ScannerFail(error);
  if (command == "show") {
    // A line each, its value (a model, a text, a path) shown escaped.
    std::istringstream lines(mfp::device::DescribeScannerSetup(setup));
    for (std::string line; std::getline(lines, line);) std::printf("%s\n", platform::ShownName(line).c_str());
    return 0;
  }
  // A setting the scanner has not, or a value it cannot take, is a bad command line.
  auto apply = [&](const std::string& key, const std::string& value) {
    // Changes only the set-up in memory; nothing is stored until WriteScannerSetup.
    return mfp::device::SetScannerValue(&setup, key, value, &error);
  };
  if (command == "set") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      // The first '=' splits the word, so a value may hold more of them: `model=A=B` sets model to
      // "A=B".
      auto eq = args[i].find('=');
      if (eq == std::string::npos) return Bad(platform::ShownName(args[i]) + ": KEY=VALUE expected");
      // The pairs apply in order, and a refused one returns before the write: if the third of
      // three is bad, the first two are not stored either.
      if (!apply(args[i].substr(0, eq), args[i].substr(eq + 1))) return Bad(error);
    }
  } else if (command == "page") {
    // PlaceOriginal reads and writes the set-up on its own, so this branch returns at once; going
    // on to the write below would put the older `setup` back over the new image.
    if (args[1] != "test") return PlaceOriginal(args[1], &error) ? 0 : ScannerFail(error);
    if (!apply("image", "test")) return ScannerFail(error);
  } else if (command == "next") {
    // The command number becomes part of the key: `next 2 0xFFFF002A` sets "next.2" to
    // "0xFFFF002A".
    if (!apply("next." + args[1], args[2])) return Bad(error);
  } else if (!apply(command, args[1])) {
    return Bad(error);
  }
  if (!mfp::device::WriteScannerSetup(setup, &error)) return ScannerFail(error);
  return 0;
}

}  // namespace mfp::cli
