// Viewer.exe: a destination application that opens nothing. It records how
// it was started to "Viewer.log" beside itself and exits, so that tests see
// which files a program destination was handed. Each start appends one
// record:
//   start<TAB><the command line as given>
//   file<TAB><path><TAB><size in bytes, or -><TAB><type>     one per argument
//   end
// The type comes from the file's first bytes: bmp, tif, jpg, png, gif, rtf,
// text, data, empty, or missing. Starts at the same time append whole
// records, one after the other. Exit code 0, or 1 when the log cannot be
// written.
#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"

namespace {

constexpr const char* kLogName = "Viewer.log";

struct Sample {
  bool found = false;
  std::uint64_t size = 0;
  std::string head;  // up to the first 512 bytes
};

Sample Look(const std::string& path) {
  Sample s;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s;
  LARGE_INTEGER size{};
  s.found = GetFileSizeEx(h, &size) != FALSE;
  s.size = s.found ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  char buffer[512];
  DWORD got = 0;
  if (s.found && ReadFile(h, buffer, sizeof buffer, &got, nullptr)) s.head.assign(buffer, got);
  CloseHandle(h);
  return s;
}

std::string TypeOf(const Sample& s) {
  if (!s.found) return "missing";
  if (s.size == 0) return "empty";
  const std::string& h = s.head;
  const auto starts = [&](std::string_view magic) { return h.compare(0, magic.size(), magic) == 0; };
  if (starts("BM")) return "bmp";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tif";
  if (starts("\xFF\xD8\xFF")) return "jpg";
  if (starts("\x89PNG\r\n\x1A\n")) return "png";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts("{\\rtf")) return "rtf";
  for (unsigned char c : h)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') return "data";
  return "text";
}

// The log's Windows path: the program's folder and kLogName.
std::string LogPath() {
  char self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n < sizeof self ? n : 0);
  const std::size_t slash = path.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kLogName;
}

bool Append(const std::string& record) {
  // One writer at a time, so that records of starts close together stay whole.
  HANDLE lock = CreateMutexA(nullptr, FALSE, "ViewerLogWriter");
  if (lock) WaitForSingleObject(lock, INFINITE);
  bool ok = false;
  HANDLE h = CreateFileA(LogPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD wrote = 0;
    ok = SetFilePointer(h, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
         WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &wrote, nullptr) && wrote == record.size();
    CloseHandle(h);
  }
  if (lock) {
    ReleaseMutex(lock);
    CloseHandle(lock);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string record = std::string("start\t") + GetCommandLineA() + "\n";
  for (int i = 1; i < argc; ++i) {
    const Sample s = Look(argv[i]);
    record += std::string("file\t") + argv[i] + "\t" + (s.found ? std::to_string(s.size) : "-") + "\t" + TypeOf(s) +
              "\n";
  }
  record += "end\n";
  if (!Append(record)) {
    std::fprintf(stderr, "Viewer: cannot write %s\n", LogPath().c_str());
    return 1;
  }
  return 0;
}
