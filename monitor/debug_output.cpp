/*
 * Chooses a job's debug dump and makes and fills its files. The kind of dump comes from printer
 * data values, the folder from a registry value or, failing that, from the system directory.
 * CreateDebugFile looks the folder up anew for each file, and WriteAll then fills the handle it
 * returns. The registry root is the one piece of shared state, guarded by its own lock; while it
 * is empty the default folder is used.
 */
#include "monitor/debug_output.h"

#include <cstring>
#include <mutex>

#include "platform/machine/registry.h"

namespace mfp::monitor {
namespace {

struct DebugConfig {
  std::mutex lock;
  std::u16string registryRoot;
};

DebugConfig& Config() {
  static DebugConfig config;
  return config;
}

// An absolute path of a drive ("X:\..."), the form a folder setting must have.
bool IsDrivePath(std::u16string_view path) {
  return path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         path[1] == u':' && path[2] == u'\\';
}

std::u16string ConfiguredFolder() {
  std::u16string root;
  {
    // Copied under the lock, so that the registry calls below run without it.
    std::lock_guard lock(Config().lock);
    root = Config().registryRoot;
  }
  if (root.empty()) return {};
  HKEY key{};
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char16_t value[MAX_PATH] = {};
  // One character is held back from the zeroed buffer, so a value stored without its NUL still
  // ends in one.
  DWORD type = 0, size = sizeof value - sizeof(char16_t);
  const LONG status = RegQueryValueExW(key, u"DebugFolder", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  std::u16string folder(value);
  return IsDrivePath(folder) ? folder : std::u16string();
}

}  // namespace

DebugDump ReadDebugSwitch(const PrinterDword& data) {
  // The first nonzero value wins, raw before RGB before Prn; a missing one counts as 0.
  if (data(u"Write2Raw").value_or(0)) return DebugDump::kRaw;
  if (data(u"Write2RGB").value_or(0)) return DebugDump::kRgb;
  if (data(u"Write2Prn").value_or(0)) return DebugDump::kPrn;
  return DebugDump::kNone;
}

void SetMonitorRegistryRoot(std::u16string root) {
  std::lock_guard lock(Config().lock);
  Config().registryRoot = std::move(root);
}

std::u16string DebugFolder() {
  std::u16string folder = ConfiguredFolder();
  if (folder.empty()) {
    char16_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    folder = std::u16string(system) + u"\\VemoMon";
  }
  while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::u16string DumpFileName(DebugDump dump, unsigned page, unsigned copy) {
  if (dump == DebugDump::kPrn) return u"Output.prn";
  const std::u16string stem = dump == DebugDump::kRaw ? u"CMYK" : u"RGB";
  auto number = [](unsigned n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  };
  // Page 1, copy 1 gives CMYK1.raw; page 2, copy 1 gives CMYK2-1.raw.
  if (page == 1 && copy == 1) return stem + u"1.raw";
  return stem + number(page) + u"-" + number(copy) + u".raw";
}

HANDLE CreateDebugFile(std::u16string_view name) {
  std::u16string path = DebugFolder();
  if (path.back() != u'\\') path += u'\\';
  path += name;
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                     FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, HANDLE{});
}

bool WriteAll(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // A write of zero bytes counts as failure, or the loop would not end.
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

// Writes 8 bytes to `out` per input byte, highest bit first: 0xA0 becomes 00 FF 00 and five times
// FF.
void ExpandBits(const std::uint8_t* bits, int planes, int planeBytes, std::uint8_t* out) {
  const std::size_t n = static_cast<std::size_t>(planes) * static_cast<std::size_t>(planeBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bits[i];
    for (int k = 0; k < 8; ++k) *out++ = (b >> (7 - k)) & 1 ? 0x00 : 0xFF;
  }
}

}  // namespace mfp::monitor
