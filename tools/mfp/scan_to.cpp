// mfp scan-to file PATH: a scan as a user makes it with the MFP
// application. The settings interface's script holds the jobs (one per
// page, each to the file destination), the answers to the save prompts are
// queued for the dialogs to come, and TamraMFP.exe runs from the
// data-source folder until the interface's close ends it; the boxes it
// showed and the files it wrote are reported.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/scanner_store.h"
#include "platform/control.h"
#include "platform/win32.h"
#include "tools/mfp/commands.h"

namespace mfp::cli {
namespace {

int ScanToUsage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: mfp scan-to file PATH [--dpi N] [--mode color|gray|bw] [--frame L,T,R,B (inches)]\n"
               "                   [--pages N] [--original IMAGE.bmp]\n"
               "  PATH is a Windows path of the machine (C:\\scan.bmp); pages after the first are saved\n"
               "  as PATH with -2, -3, ... before the extension.\n");
  return to == stderr ? 2 : 0;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "mfp scan-to: %s\n", why.c_str());
  return 1;
}

std::string PageTarget(const std::string& path, int page) {
  if (page == 1) return path;
  const std::size_t dot = path.rfind('.'), slash = path.rfind('\\');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string n = "-" + std::to_string(page);
  return hasExtension ? path.substr(0, dot) + n + path.substr(dot) : path + n;
}

std::string Line(const platform::BoxRecord& r) {
  std::string line;
  for (char16_t c : r.caption + u": " + r.text) line += c == u'\n' ? ' ' : static_cast<char>(c < 0x80 ? c : '?');
  return line;
}

}  // namespace

int ScanTo(const Args& args) {
  if (args.size() == 1 && args[0] == "--help") return ScanToUsage(stdout);
  if (args.size() < 2 || args[0] != "file") return ScanToUsage();
  const std::string path = args[1];
  std::string dpi = "100", mode = "color", frame = "0,0,4,6", original;
  int pages = 1;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return ScanToUsage();
    const std::string& key = args[i];
    const std::string& value = args[i + 1];
    if (key == "--dpi") dpi = value;
    else if (key == "--mode" && (value == "color" || value == "gray" || value == "bw")) mode = value;
    else if (key == "--frame") frame = value;
    else if (key == "--pages") pages = std::atoi(value.c_str());
    else if (key == "--original") original = std::filesystem::absolute(value).string();
    else return ScanToUsage();
  }
  if (pages < 1 || pages > 18) return Fail("--pages takes 1 to 18");
  if (dpi.find_first_not_of("0123456789") != std::string::npos || frame.find_first_of(" \t") != std::string::npos) {
    return ScanToUsage();
  }
  if (!platform::HostPath(path)) return Fail("not a path of the machine: " + path);

  device::ScannerSetup setup;
  std::string error;
  if (!device::ReadScannerSetup(&setup, &error)) return Fail(error);
  if (!original.empty()) {
    if (!std::filesystem::exists(original)) return Fail("no image " + original);
    if (!device::SetScannerValue(&setup, "image", original, &error) || !device::WriteScannerSetup(setup, &error)) {
      return Fail(error);
    }
  }

  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string program = std::string(windows) + "\\Twain_32\\Tam77_00\\TamraMFP.exe";
  const auto hostProgram = platform::HostPath(program);
  if (!hostProgram || !std::filesystem::exists(*hostProgram)) return Fail("TamraMFP.exe is not installed (mfp setup)");

  // The interface's script: a job per page, each to the file destination.
  const std::string script = std::string(windows) + "\\Temp\\mfp-scan-to.txt";
  const auto hostScript = platform::HostPath(script);
  std::filesystem::create_directories(hostScript->parent_path());
  {
    std::ofstream out(*hostScript);
    out << "announce\n";
    for (int page = 0; page < pages; ++page) out << "job dpi=" << dpi << " kind=" << mode << " frame=" << frame << " dest=1\n";
    out << "scan\nwait 1\nwait 14 1000\n";
  }
  SetInterfaceScript(script);
  // The settings interface's window caption, as its installation leaves it,
  // so that the application finds the window to raise.
  HKEY settings{};
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestrom\\TamraScan-MFP770\\V1.03", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &settings, nullptr) == ERROR_SUCCESS) {
    char caption[128] = {};
    DWORD size = sizeof caption;
    if (RegQueryValueExA(settings, "UICaption", nullptr, nullptr, reinterpret_cast<BYTE*>(caption), &size) != ERROR_SUCCESS) {
      RegSetValueExA(settings, "UICaption", 0, REG_SZ, reinterpret_cast<const BYTE*>("TamraUI"), 8);
    }
    RegCloseKey(settings);
  }
  for (int page = 1; page <= pages; ++page) {
    const std::string target = PageTarget(path, page);
    platform::QueueMachineDialogAction(
        {u"Save As", platform::DialogAction::Verb::Type, 1152, std::u16string(target.begin(), target.end()), -1});
    platform::QueueMachineDialogAction({u"Save As", platform::DialogAction::Verb::Press, IDOK, {}, -1});
  }

  const std::size_t boxesBefore = platform::Transcript().size();
  std::string command = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return Fail("TamraMFP.exe did not start");
  }
  std::fprintf(stderr, "scanning %d page(s) with TamraMFP.exe ...\n", pages);
  const bool ended = WaitForSingleObject(process.hProcess, 600000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const auto boxes = platform::Transcript();
  for (std::size_t i = boxesBefore; i < boxes.size(); ++i) {
    if (boxes[i].kind == platform::TranscriptKind::Box) std::printf("box: %s\n", Line(boxes[i]).c_str());
  }
  if (!ended) return Fail("TamraMFP.exe did not end within 10 minutes");
  int written = 0;
  for (int page = 1; page <= pages; ++page) {
    const std::string target = PageTarget(path, page);
    const auto host = platform::HostPath(target);
    std::error_code ec;
    if (host && std::filesystem::exists(*host, ec)) {
      std::printf("%s: %ju bytes (%s)\n", target.c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(*host, ec)),
                  host->string().c_str());
      ++written;
    } else {
      std::printf("%s: not written\n", target.c_str());
    }
  }
  return written == pages ? 0 : 1;
}

}  // namespace mfp::cli
