/*
 * Turns the simulated scanner's settings from lines of text into a ScannerSetup and back.
 * SetScannerValue checks and stores one key at a time, for outside callers and for the file's own
 * lines; DescribeScannerSetup writes text that it must accept again, so a key added to one belongs
 * in the other too. The public functions that read, write or take from the file hold a SetupLock
 * and leave the work to ReadLocked and WriteLocked, which expect the lock to be held already.
 */
#include "device/scanner_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "platform/gdi/gdi.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"

namespace mfp::device {

namespace {

constexpr std::size_t kSetupLimit = 64 * 1024;
constexpr std::size_t kImageLimit = 256u << 20;

// Indexed by the value of SimulatedScanner::Holder in both directions, so the order here must
// follow that enum.
constexpr const char* kHolders[] = {"flatbed", "slide", "negative", "path8"};

// An exclusive lock on the set-up for the life of the object.
class SetupLock {
 public:
  SetupLock() {
    platform::MakePrivateFolders(ScannerSetupFile().parent_path());
    // The lock sits on a file of its own because WriteLocked replaces scanner.ini by a rename: a
    // lock on the old file would not hold off a process that opens the new one.
    fd_ = platform::OpenPrivateFile(ScannerSetupFile().string() + ".lock", O_RDWR | O_CREAT | O_CLOEXEC);
    // Waits until the other holder is done. A flock belongs to the opened file, so a second
    // SetupLock in the same thread would wait for the first for ever; code under the lock calls
    // the Locked functions instead.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~SetupLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time and end the lock early.
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;

 private:
  int fd_ = -1;
};

// The whole text must be the number: "12a" fails because parsing stops early, an empty text or one
// too large for T because from_chars reports an error.
template <class T>
bool ParseNumber(std::string_view text, T* value, int base = 10) {
  // from_chars does not take a 0x prefix itself. A bare "0x" leaves nothing to parse and is
  // refused.
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseFloat(std::string_view text, float* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The two comparisons also turn away "nan" and "inf", which from_chars accepts.
  return ec == std::errc() && end == text.data() + text.size() && *value > 0 && *value <= 100;
}

// Returns false so that a caller can fail in one statement; error may be null, as it is from
// TakeQueuedStatus.
bool Refuse(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Begins with the defaults, so a key the file leaves out keeps its default and a repeated key
// takes its last value. After a false return the set-up may be partly filled and is not to be
// used.
bool ReadLocked(ScannerSetup* setup, std::string* error) {
  *setup = ScannerSetup{};
  std::string bytes;
  std::string readError;
  auto result = platform::ReadWholeHostFile(ScannerSetupFile(), kSetupLimit, &bytes, &readError);
  if (result == platform::FileRead::kMissing) return true;
  if (result != platform::FileRead::kRead) return Refuse(error, readError);
  std::istringstream lines(bytes);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank lines and comments are skipped, so the number in an error is the one an
    // editor shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' divides the line, so an image path may contain more of them. Nothing is
    // trimmed: "dpi = 600" gives the key "dpi ", which is unknown.
    auto eq = line.find('=');
    std::string why;
    if (eq == std::string::npos) {
      why = "no '='";
    } else if (SetScannerValue(setup, std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1),
                               &why)) {
      continue;
    }
    return Refuse(error, platform::ShownName(ScannerSetupFile().string()) + ":" + std::to_string(number) + ": " + why);
  }
  return true;
}

// Writes a whole new file beside the old one and renames it into place, so a failed write leaves
// the old set-up as it was. The text is built afresh, so '#' lines in the old file do not survive.
bool WriteLocked(const ScannerSetup& setup, std::string* error) {
  auto file = ScannerSetupFile();
  auto temp = file;
  temp += ".new";
  std::error_code ec;
  if (!platform::WritePrivateFile(temp, DescribeScannerSetup(setup), platform::kPrivateFileMode, &ec)) {
    return Refuse(error, platform::ShownName(temp.string()) + ": " + platform::PrivateFileError(ec.value()));
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) return Refuse(error, platform::ShownName(file.string()) + ": " + ec.message());
  return true;
}

}  // namespace

std::filesystem::path ScannerSetupFile() { return platform::MachineRoot() / "devices" / "scanner.ini"; }
std::filesystem::path ScannerLogFile() { return platform::MachineRoot() / "devices" / "scanner.log"; }
std::filesystem::path ScannerToneFile() { return platform::MachineRoot() / "devices" / "scanner-tones.bin"; }

bool ReadScannerSetup(ScannerSetup* setup, std::string* error) {
  SetupLock lock;
  return ReadLocked(setup, error);
}

bool WriteScannerSetup(const ScannerSetup& setup, std::string* error) {
  SetupLock lock;
  return WriteLocked(setup, error);
}

std::optional<std::uint32_t> TakeQueuedStatus(std::uint8_t command) {
  // Without a set-up file nothing can be queued, so this returns before the lock makes a folder or
  // a file. The bound keeps the index within the seven slots.
  if (command >= 7 || !std::filesystem::exists(ScannerSetupFile())) return std::nullopt;
  SetupLock lock;
  ScannerSetup setup;
  if (!ReadLocked(&setup, nullptr)) return std::nullopt;
  auto status = setup.next[command];
  if (!status) return std::nullopt;
  // status is a copy and outlives the reset. With next.2=0xFFFF002A, command 2 gets 0xFFFF002A and
  // the file is rewritten without that line, so the following call finds nothing.
  setup.next[command].reset();
  WriteLocked(setup, nullptr);
  return status;
}

bool SetScannerValue(ScannerSetup* setup, std::string_view key, std::string_view value, std::string* error) {
  auto& c = setup->config;
  auto bad = [&](const char* what) { return Refuse(error, platform::ShownName(key) + ": " + what); };
  // Each value is a line of the set-up file: none may add one.
  if (std::any_of(value.begin(), value.end(), [](char ch) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character without this cast.
        const auto b = static_cast<unsigned char>(ch);
        return b < 0x20 || b == 0x7F;
      })) {
    return bad("no control characters");
  }
  if (key == "model") {
    if (value.size() > 15) return bad("at most 15 characters");
    c.model = value;
  } else if (key == "dpi") {
    if (!ParseNumber(value, &c.opticalDpi) || c.opticalDpi < 50 || c.opticalDpi > 4800) return bad("50 to 4800");
  } else if (key == "bed") {
    auto x = value.find('x');
    // "8.5x11.7" splits at index 3 into 8.5 and 11.7; "8x10x2" fails because "10x2" is not a whole
    // number.
    if (x == std::string_view::npos || !ParseFloat(value.substr(0, x), &c.bedWidth) ||
        !ParseFloat(value.substr(x + 1), &c.bedHeight)) {
      return bad("WIDTHxHEIGHT in inches, up to 100");
    }
  } else if (key == "bits") {
    if (!ParseNumber(value, &c.bitsPerSample) || c.bitsPerSample < 1 || c.bitsPerSample > 16) return bad("1 to 16");
  } else if (key == "output") {
    // The range comes from the field's type: from_chars fails on a number it cannot hold.
    if (!ParseNumber(value, &c.outputBits)) return bad("0 to 255");
  } else if (key == "packed") {
    if (!ParseNumber(value, &c.packedOption)) return bad("0 to 255");
  } else if (key.size() == 5 && key.starts_with("text") && key[4] >= '1' && key[4] <= '7') {
    if (value.size() > 15) return bad("at most 15 characters");
    // Keys count from 1 and the array from 0: text3 is texts[2].
    c.texts[static_cast<std::size_t>(key[4] - '1')] = value;
  } else if (key == "offsets") {
    auto comma = value.find(',');
    if (comma == std::string_view::npos || !ParseNumber(value.substr(0, comma), &c.lineOffsets[0]) ||
        !ParseNumber(value.substr(comma + 1), &c.lineOffsets[1])) {
      return bad("A,B (-128 to 127)");
    }
  } else if (key == "warmup") {
    if (!ParseNumber(value, &c.warmUpSeconds) || c.warmUpSeconds > 600) return bad("0 to 600 seconds");
  } else if (key == "transfer") {
    if (!ParseNumber(value, &c.transferSize)) return bad("a 32-bit byte count");
  } else if (key == "holder") {
    for (std::size_t i = 0; i < std::size(kHolders); ++i) {
      if (value == kHolders[i]) {
        setup->holder = static_cast<SimulatedScanner::Holder>(i);
        return true;
      }
    }
    return bad("flatbed, slide, negative or path8");
  } else if (key == "image") {
    // An empty path stands for the test page and is written back as "test", so a file of that very
    // name needs a path such as "./test".
    setup->image = value == "test" ? std::string() : std::string(value);
  } else if (key.size() == 6 && key.starts_with("next.") && key[5] >= '0' && key[5] <= '6') {
    auto& slot = setup->next[static_cast<std::size_t>(key[5] - '0')];
    // Parsed into a local first, so a bad status leaves the one already queued in place.
    std::uint32_t status = 0;
    if (value == "none") {
      slot.reset();
    } else if (ParseNumber(value, &status, 16)) {
      slot = status;
    } else {
      return bad("a status in hexadecimal (0xFFFF002A) or none");
    }
  } else {
    return Refuse(error, "unknown setting " + platform::ShownName(key));
  }
  return true;
}

std::string DescribeScannerSetup(const ScannerSetup& setup) {
  const auto& c = setup.config;
  std::ostringstream out;
  char bed[64];
  // %g drops trailing zeros, and the spaces are taken out below because ParseFloat refuses them:
  // 8.5 and 11 end as "8.5x11".
  std::snprintf(bed, sizeof bed, "%g x %g", static_cast<double>(c.bedWidth), static_cast<double>(c.bedHeight));
  std::string bedText = bed;
  bedText.erase(std::remove(bedText.begin(), bedText.end(), ' '), bedText.end());
  // The int{} conversions make byte-sized fields print as numbers; a stream would write them as
  // characters.
  out << "model=" << c.model << "\n"
      << "dpi=" << c.opticalDpi << "\n"
      << "bed=" << bedText << "\n"
      << "bits=" << int{c.bitsPerSample} << "\n"
      << "output=" << int{c.outputBits} << "\n"
      << "packed=" << int{c.packedOption} << "\n";
  for (std::size_t i = 0; i < c.texts.size(); ++i) out << "text" << i + 1 << "=" << c.texts[i] << "\n";
  out << "offsets=" << int{c.lineOffsets[0]} << "," << int{c.lineOffsets[1]} << "\n"
      << "warmup=" << c.warmUpSeconds << "\n"
      << "transfer=" << c.transferSize << "\n"
      << "holder=" << kHolders[static_cast<int>(setup.holder)] << "\n"
      << "image=" << (setup.image.empty() ? "test" : setup.image) << "\n";
  for (std::size_t i = 0; i < setup.next.size(); ++i) {
    // A slot with no status gets no line, which reads back as none; a queued status of 0 is still
    // written.
    if (!setup.next[i]) continue;
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(*setup.next[i]));
    out << "next." << i << "=" << status << "\n";
  }
  return out.str();
}

bool LoadScannerImage(const ScannerSetup& setup, ScannerImage* image, std::string* error) {
  *image = ScannerImage{};
  if (setup.image.empty()) return true;
  std::string bytes;
  std::string why;
  // Unlike the set-up file, an image that is named but missing is an error.
  if (platform::ReadWholeHostFile(setup.image, kImageLimit, &bytes, &why) != platform::FileRead::kRead) {
    return Refuse(error, why);
  }
  HBITMAP bitmap = gdi::LoadBmp(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &why);
  if (!bitmap) return Refuse(error, platform::ShownName(setup.image) + ": " + why);
  int width = 0, height = 0;
  // The pixels must be read before the bitmap is deleted.
  image->rgb = gdi::ReadRgb(bitmap, &width, &height);
  DeleteObject(bitmap);
  image->width = static_cast<std::uint32_t>(width);
  image->height = static_cast<std::uint32_t>(height);
  return true;
}

}  // namespace mfp::device
