// mfp scanner ...: the simulated scanner behind Brennas.dll, as the machine
// keeps it (every process of the machine sees the same scanner).
#include <cstdio>
#include <filesystem>
#include <string>

#include "device/scanner_store.h"
#include "platform/control.h"
#include "tools/mfp/commands.h"

namespace mfp::cli {
namespace {

int ScannerUsage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: mfp scanner [show]\n"
               "       mfp scanner set KEY=VALUE...\n"
               "       mfp scanner model TEXT | page test|FILE.bmp | holder flatbed|slide|negative|path8\n"
               "       mfp scanner next COMMAND STATUS|none   (COMMAND 0-6, STATUS as 0xFFFF002A)\n"
               "       mfp scanner reset\n"
               "       mfp scanner log [--clear]\n"
               "keys: model dpi bed(WxH inches) bits output packed text1..text7 offsets(A,B) warmup\n"
               "      transfer holder image next.N\n");
  return to == stderr ? 2 : 0;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "mfp scanner: %s\n", why.c_str());
  return 1;
}

}  // namespace

int Scanner(const Args& args) {
  std::string command = args.empty() ? "show" : args[0];
  if (command == "--help") return ScannerUsage(stdout);
  std::string error;
  mfp::device::ScannerSetup setup;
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
    if (read == mfp::platform::FileRead::kMissing) return 0;
    if (read != mfp::platform::FileRead::kRead) return Fail(error);
    std::fputs(bytes.c_str(), stdout);
    return 0;
  }
  if (!mfp::device::ReadScannerSetup(&setup, &error)) return Fail(error);
  if (command == "show") {
    if (args.size() > 1) return ScannerUsage();
    std::fputs(mfp::device::DescribeScannerSetup(setup).c_str(), stdout);
    return 0;
  }
  auto apply = [&](const std::string& key, const std::string& value) {
    if (!mfp::device::SetScannerValue(&setup, key, value, &error)) return false;
    return true;
  };
  if (command == "set") {
    if (args.size() < 2) return ScannerUsage();
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto eq = args[i].find('=');
      if (eq == std::string::npos) return Fail(args[i] + ": KEY=VALUE expected");
      if (!apply(args[i].substr(0, eq), args[i].substr(eq + 1))) return Fail(error);
    }
  } else if ((command == "model" || command == "holder") && args.size() == 2) {
    if (!apply(command, args[1])) return Fail(error);
  } else if (command == "page" && args.size() == 2) {
    std::string image = args[1];
    if (image != "test") {
      image = std::filesystem::absolute(image).string();
      mfp::device::ScannerImage loaded;
      mfp::device::ScannerSetup probe = setup;
      probe.image = image;
      if (!mfp::device::LoadScannerImage(probe, &loaded, &error)) return Fail(error);
    }
    if (!apply("image", image)) return Fail(error);
  } else if (command == "next" && args.size() == 3) {
    if (!apply("next." + args[1], args[2])) return Fail(error);
  } else {
    return ScannerUsage();
  }
  if (!mfp::device::WriteScannerSetup(setup, &error)) return Fail(error);
  return 0;
}

}  // namespace mfp::cli
