// The settings interface of the scanner's data source (Glimmet.dll, and
// Sarnic.dll built from the same source), as a scripted stand-in. Its one
// entry "Glimmet" runs on the data source's interface thread: it makes the
// window the data source answers (captioned UICaption, "TamraUI" by
// default) and the mappings "TamraData" and "PrevData", then plays the
// script named by MFP_GLIMMET_Script in the environment, else by
// HKCU\Software\Glimmet "Script" (a Windows path, or a host path starting
// with "/"), one step
// a line ('#' starts a comment):
//
//   announce                 command 0
//   no-notify                command 3
//   device-info              command 4; logs "device MODEL optical=N"
//   read-params              command 6; logs "params multi=N packed=N mode=N"
//   set-param OFFSET VALUE   a 32-bit value into the driver parameters read
//   apply-params             the driver parameters back with command 5
//   job KEY=VALUE...         adds a job (keys below)
//   preview KEY=VALUE...     previews one record (command 1) and logs
//                            "preview PIXELS LINES BYTES" from the record
//   save-preview PATH        the preview's rows as a PNG (a host path)
//   scan                     the jobs added (command 2)
//   job-count N              the count written for the scan (default: the jobs)
//   dest ID PATH OCR         the destination entry Dest<ID>: Path (blanks
//                            allowed), NeedOCR
//   wait N [MS]              until command N came (14, 1, 15); MS (60 s) at most
//   app-command N            posts command N (WM_COMMAND) to the window of
//                            the program that enabled the source
//   close                    returns 1 at once; fail: returns 0
//   mapping-size DATA PREV   the sizes of the two mappings (before any use)
//
// Job keys: enabled=0|1, dpi=N, kind=color|gray|bw, frame=L,T,R,B (inches),
// dest=N, light=N, rotate=DEGREES (the job's rotation), mode=1|2|4 (the
// scan mode; 4 asks for 16-bit samples), extra=N (an extra block of N bytes
// of value N & 255).
// The script's end returns 1. Every step and every command received goes
// to the log named by "Log" (a Windows path), when there is one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/little_endian.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "scanner/data_source.h"
#include "scanner/scan_job_record.h"
#include "scanner/ui_mapping.h"

namespace {

using namespace mfp::scanner;
namespace le = mfp::le;

constexpr const char* kOwnKey = "Software\\Glimmet";
constexpr const char* kWindowClass = "GlimmetWindow";
constexpr DWORD kWaitMs = 60000;
constexpr UINT_PTR kWaitTimer = 1;

std::string ReadSetting(const char* key, const char* name, const char* fallback = "") {
  // The interface's own settings come from the environment first: those of
  // the program that runs it (and the command that started it) alone.
  if (std::strcmp(key, kOwnKey) == 0) {
    if (const char* own = std::getenv((std::string("MFP_GLIMMET_") + name).c_str())) return own;
  }
  char value[512] = {};
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  HKEY k{};
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return fallback;
  const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? std::string(value) : std::string(fallback);
}

void WriteSetting(const std::string& key, const char* name, const std::string& value) {
  HKEY k{};
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

struct Mapping {
  HANDLE handle{};
  std::uint8_t* view = nullptr;
  std::size_t size = 0;
  bool Make(const char* name, std::size_t bytes) {
    handle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes), name);
    if (!handle) return false;
    view = static_cast<std::uint8_t*>(MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, 0));
    size = view ? bytes : 0;
    return view != nullptr;
  }
  ~Mapping() {
    if (view) UnmapViewOfFile(view);
    if (handle) CloseHandle(handle);
  }
};

struct Job {
  ScanJobRecord record{};
  std::vector<std::uint8_t> extra;
};

class Session {
 public:
  explicit Session(HWND parent) : parent_(parent) {
    const std::string log = ReadSetting(kOwnKey, "Log");
    if (!log.empty()) {
      if (auto host = mfp::platform::HostPath(std::string_view(log))) log_ = *host;
    }
  }
  ~Session() {
    if (window_) DestroyWindow(window_);
    // The class goes with the session: the library may be unloaded and
    // loaded again elsewhere, and its procedure with it.
    UnregisterClassA(kWindowClass, HINSTANCE{});
  }
  int Run();
  void Received(std::uint32_t command) {
    received_.push_back(command);
    Log("got " + std::to_string(command));
  }

 private:
  void Log(const std::string& line) {
    if (!log_.empty()) mfp::platform::AppendPrivateFile(log_, line + '\n');
  }
  bool MakeWindow();
  bool EnsureMappings();
  void Send(std::uint32_t command);
  bool Wait(std::uint32_t command, DWORD milliseconds);
  static bool ParseJob(std::istringstream& fields, Job* job);
  // 1 or 0 to return with, or nothing to go on.
  std::optional<int> Step(const std::string& verb, std::istringstream& fields);

  HWND parent_{};
  HWND window_{};
  std::size_t dataSize_ = 256 * 1024;
  std::size_t prevSize_ = 16u << 20;
  Mapping data_;
  Mapping prev_;
  std::vector<std::uint32_t> received_;
  std::vector<Job> jobs_;
  std::optional<std::uint16_t> jobCount_;
  DriverParamsBlock params_{};
  float preview_[3] = {};
  std::filesystem::path log_;
};

Session* g_session = nullptr;  // the one running on the interface thread

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA && g_session) {
    const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (block) g_session->Received(static_cast<std::uint32_t>(block->dwData));
    // Wakes a wait, which looks at what came after each message.
    PostMessageA(window, WM_NULL, 0, 0);
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool Session::MakeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);
  char caption[128] = {};
  std::snprintf(caption, sizeof caption, "%s",
                ReadSetting(kScannerSettingsKey, "UICaption", kDefaultUiCaption).c_str());
  window_ = CreateWindowExA(0, kWindowClass, caption, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, HWND{}, HMENU{},
                            HINSTANCE{}, nullptr);
  return static_cast<bool>(window_);
}

bool Session::EnsureMappings() {
  if (data_.view) return true;
  return data_.Make(kTamraDataName, dataSize_) && prev_.Make(kPrevDataName, prevSize_);
}

void Session::Send(std::uint32_t command) {
  const std::string caption = ReadSetting(kScannerSettingsKey, "Name", "TamraScan-MFP770") + "1.0";
  HWND bridge = FindWindowA(nullptr, caption.c_str());
  Log("send " + std::to_string(command) + (bridge ? "" : " (no bridge)"));
  if (!bridge) return;
  COPYDATASTRUCT block{command, 0, nullptr};
  SendMessageA(bridge, WM_COPYDATA, static_cast<WPARAM>(window_.value), reinterpret_cast<LPARAM>(&block));
}

bool Session::Wait(std::uint32_t command, DWORD milliseconds) {
  SetTimer(window_, kWaitTimer, milliseconds, nullptr);
  bool timedOut = false;
  auto seen = [&] {
    for (auto it = received_.begin(); it != received_.end(); ++it) {
      if (*it == command) {
        received_.erase(received_.begin(), it + 1);
        return true;
      }
    }
    return false;
  };
  MSG msg{};
  while (!seen()) {
    if (GetMessageA(&msg, HWND{}, 0, 0) <= 0) break;
    if (msg.message == WM_TIMER && msg.hwnd == window_ && msg.wParam == kWaitTimer) {
      timedOut = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  KillTimer(window_, kWaitTimer);
  if (timedOut) Log("timeout waiting for " + std::to_string(command));
  return !timedOut;
}

bool Session::ParseJob(std::istringstream& fields, Job* job) {
  ScanJobRecord& r = job->record;
  r = DefaultJob("");
  r.jobEnabled = 1;
  r.imageKind = kKindColor;
  r.lightPath = kLightReflective;
  r.scanMode = 1;
  r.xResolution = r.yResolution = 100;
  r.xScaling = r.yScaling = 1.0f;
  const float frame[4] = {0, 0, 1, 1};
  std::memcpy(r.twainFrame, frame, sizeof frame);
  std::memcpy(r.scanFrame, frame, sizeof frame);
  for (std::string field; fields >> field;) {
    const auto eq = field.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = field.substr(0, eq);
    const std::string value = field.substr(eq + 1);
    const long number = std::strtol(value.c_str(), nullptr, 10);
    if (key == "enabled") {
      r.jobEnabled = static_cast<std::uint32_t>(number);
    } else if (key == "dpi") {
      r.xResolution = r.yResolution = static_cast<std::uint16_t>(number);
    } else if (key == "kind") {
      r.imageKind = value == "gray" ? kKindGray : value == "bw" ? kKindBlackWhite : kKindColor;
    } else if (key == "frame") {
      float f[4] = {};
      if (std::sscanf(value.c_str(), "%f,%f,%f,%f", &f[0], &f[1], &f[2], &f[3]) != 4) return false;
      std::memcpy(r.twainFrame, f, sizeof f);
      std::memcpy(r.scanFrame, f, sizeof f);
    } else if (key == "dest") {
      r.destinationId = static_cast<std::uint16_t>(number);
    } else if (key == "light") {
      r.lightPath = static_cast<std::uint16_t>(number);
    } else if (key == "rotate") {
      r.rotation = std::strtod(value.c_str(), nullptr);
    } else if (key == "mode") {
      r.scanMode = static_cast<std::uint16_t>(number);
    } else if (key == "extra") {
      job->extra.assign(static_cast<std::size_t>(number), static_cast<std::uint8_t>(number & 0xFF));
    } else {
      return false;
    }
  }
  return true;
}

std::optional<int> Session::Step(const std::string& verb, std::istringstream& fields) {
  if (verb == "close") return 1;
  if (verb == "fail") return 0;
  if (verb == "mapping-size") {
    fields >> dataSize_ >> prevSize_;
    return std::nullopt;
  }
  if (verb == "dest") {
    // The path is everything between the id and the last word, blanks
    // included.
    std::string id, rest;
    fields >> id;
    std::getline(fields >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
    const std::size_t blank = rest.rfind(' ');
    const std::string path = blank == std::string::npos ? rest : rest.substr(0, blank);
    const std::string ocr = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    const std::string key = std::string(kScannerSettingsKey) + "\\Dest" + id;
    WriteSetting(key, "Path", path);
    WriteSetting(key, "NeedOCR", ocr.empty() ? "FALSE" : ocr);
    return std::nullopt;
  }
  if (verb == "app-command") {
    unsigned id = 0;
    fields >> id;
    if (!PostMessageA(parent_, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0)) Log("no program window");
    return std::nullopt;
  }
  if (verb == "wait") {
    std::uint32_t command = 0;
    DWORD milliseconds = 0;
    fields >> command;
    if (!(fields >> milliseconds)) milliseconds = kWaitMs;
    Wait(command, milliseconds);
    return std::nullopt;
  }
  if (verb == "job") {
    Job job;
    if (!ParseJob(fields, &job)) {
      Log("bad job");
      return std::nullopt;
    }
    jobs_.push_back(std::move(job));
    return std::nullopt;
  }
  if (verb == "job-count") {
    std::uint16_t n = 0;
    fields >> n;
    jobCount_ = n;
    return std::nullopt;
  }
  if (!EnsureMappings()) {
    Log("no mappings");
    return 0;
  }
  if (verb == "announce") {
    Send(kUiAnnounce);
  } else if (verb == "no-notify") {
    Send(kUiDoNotNotify);
  } else if (verb == "device-info") {
    std::memset(data_.view, 0, kDeviceInfoBytes);
    Send(kUiWriteDeviceInfo);
    char model[17] = {};
    std::memcpy(model, data_.view, 16);
    Log("device " + std::string(model) + " optical=" + std::to_string(le::Get16(data_.view + 20)));
  } else if (verb == "read-params") {
    Send(kUiWriteDriverParams);
    std::memcpy(&params_, data_.view, sizeof params_);
    Log("params multi=" + std::to_string(params_.multiThread) + " packed=" + std::to_string(params_.packedTransfer) +
        " mode=" + std::to_string(params_.packedMode));
  } else if (verb == "set-param") {
    std::size_t offset = 0;
    std::uint32_t value = 0;
    fields >> offset >> value;
    if (offset + 4 <= sizeof params_) std::memcpy(reinterpret_cast<std::uint8_t*>(&params_) + offset, &value, 4);
  } else if (verb == "apply-params") {
    std::memcpy(data_.view, &params_, sizeof params_);
    Send(kUiApplyDriverParams);
  } else if (verb == "preview") {
    Job job;
    if (!ParseJob(fields, &job)) {
      Log("bad job");
      return std::nullopt;
    }
    job.record.finalScan = 0;
    std::memcpy(data_.view + offsetof(PreviewLayout, record), &job.record, sizeof job.record);
    if (job.record.lightPath == kLightNegativeFilm && kPreviewExtraOffset + job.extra.size() <= data_.size) {
      le::Put32(data_.view + offsetof(PreviewLayout, extraSize), static_cast<std::uint32_t>(job.extra.size()));
      if (!job.extra.empty()) std::memcpy(data_.view + kPreviewExtraOffset, job.extra.data(), job.extra.size());
    }
    Send(kUiPreview);
    std::memcpy(preview_, data_.view + kPreviewPixelsOffset, sizeof preview_);
    char line[96];
    std::snprintf(line, sizeof line, "preview %.0f %.0f %.0f", preview_[0], preview_[1], preview_[2]);
    Log(line);
  } else if (verb == "save-preview") {
    std::string path;
    std::getline(fields >> std::ws, path);
    const auto width = static_cast<int>(preview_[0]);
    const auto height = static_cast<int>(preview_[1]);
    const auto stride = static_cast<std::size_t>(preview_[2]);
    std::vector<std::uint8_t> rgb;
    if (width > 0 && height > 0 && stride >= std::size_t(width) * 3 && stride * height <= prev_.size) {
      rgb.resize(std::size_t(width) * height * 3);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* p = prev_.view + y * stride + x * 3;
          std::uint8_t* q = rgb.data() + (std::size_t(y) * width + x) * 3;
          q[0] = p[2], q[1] = p[1], q[2] = p[0];  // rows come B, G, R
        }
      }
    }
    std::string error;
    const bool saved = !rgb.empty() && mfp::gdi::WriteRgbPng(path, width, height, rgb, &error);
    Log(saved ? "saved " + path : "not saved " + path);
  } else if (verb == "scan") {
    const std::uint16_t count = jobCount_.value_or(static_cast<std::uint16_t>(jobs_.size()));
    std::vector<std::uint8_t> layout(sizeof(ScanLayoutHeader));
    le::Put16(layout.data() + offsetof(ScanLayoutHeader, jobCount), count);
    for (const Job& job : jobs_) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&job.record);
      layout.insert(layout.end(), bytes, bytes + sizeof job.record);
    }
    const std::vector<std::uint8_t> records = layout;
    // The data source reads at most 18 records and the blocks right after
    // them, so with more jobs the blocks go over the records beyond.
    layout.resize(sizeof(ScanLayoutHeader) + sizeof(ScanJobRecord) * std::min<std::size_t>(count, kMaxUiJobs));
    for (const Job& job : jobs_) {
      std::uint8_t size[4];
      le::Put32(size, static_cast<std::uint32_t>(job.extra.size()));
      layout.insert(layout.end(), size, size + 4);
      layout.insert(layout.end(), job.extra.begin(), job.extra.end());
    }
    if (layout.size() < records.size()) layout.insert(layout.end(), records.begin() + layout.size(), records.end());
    std::memcpy(data_.view, layout.data(), std::min(layout.size(), data_.size));
    Send(kUiScan);
  } else {
    Log("unknown step " + verb);
  }
  return std::nullopt;
}

int Session::Run() {
  if (!MakeWindow()) return 0;
  Log("window (parent " + std::to_string(parent_.value) + ")");
  const std::string scriptPath = ReadSetting(kOwnKey, "Script");
  std::ifstream script;
  if (!scriptPath.empty()) {
    // A Windows path, or a path of the host (from mfp scan --ui).
    if (scriptPath.starts_with("/")) {
      script.open(scriptPath);
    } else if (auto host = mfp::platform::HostPath(std::string_view(scriptPath))) {
      script.open(*host);
    }
  }
  for (std::string line; std::getline(script, line);) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string verb;
    if (!(fields >> verb)) continue;
    Log("step " + verb);
    if (std::optional<int> result = Step(verb, fields)) return *result;
    // A close from the data source ends the interface.
    for (std::uint32_t c : received_) {
      if (c == kUiDisabling) return 1;
    }
  }
  return 1;
}

}  // namespace

MFP_EXPORT int Glimmet(UiCommandBlock* block) {
  if (!block || block->command != 1) return 0;
  HWND parent{};
  if (auto* owner = mfp::platform::PointerFromToken<UiParentWindow>(block->parentWindow)) parent = owner->window;
  Session session(parent);
  g_session = &session;
  const int result = session.Run();
  g_session = nullptr;
  return result;
}
