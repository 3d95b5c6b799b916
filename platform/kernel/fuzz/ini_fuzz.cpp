// libFuzzer over the INI reader and writer: the input is an INI file. Each
// run lists its sections and the keys of the first few, reads the lines of
// those sections and the strings and numbers of their first keys into small
// buffers (which must keep their guard bytes), then writes one key and
// reads it back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/testing/scratch_folder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::filesystem::path g_folder, g_file;

// The items of a NUL-separated list (ends at an empty item).
std::vector<std::string> Items(const std::vector<char>& buffer, DWORD length) {
  std::vector<std::string> items;
  for (DWORD at = 0; at < length;) {
    std::string item(&buffer[at]);
    if (item.empty()) break;
    at += static_cast<DWORD>(item.size()) + 1;
    items.push_back(std::move(item));
  }
  return items;
}

// A call's buffer of `size` characters with guard bytes behind it.
struct Guarded {
  explicit Guarded(DWORD n) : size(n), bytes(n + 16, '#') {}
  bool Intact() const {
    for (std::size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
  DWORD size;
  std::vector<char> bytes;
};

}  // namespace

// One machine for the run, on the memory file system where there is room
// (every input is a file written, and each key written is a file replaced
// and synced), removed when the run ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = mfp::testing::MakeScratchFolder("mfp-ini-fuzz");
  if (g_folder.empty()) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
  });
  std::string error;
  if (!mfp::platform::CreateMachineRoot(g_folder / "root",
                                        mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows2000), &error)) {
    std::abort();
  }
  mfp::platform::SetMachineRoot(g_folder / "root");
  g_file = *mfp::platform::HostPath(std::string_view("C:\\WINNT\\fuzz.ini"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::ofstream(g_file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes),
                                                                  static_cast<std::streamsize>(size));
  // Every call reads the file anew, as the platform's INI functions do, so
  // an input is held to a few sections and keys of each: a large file's
  // whole key list would cost a read per key and explore nothing more.
  static std::vector<char> names(1 << 16), keys(1 << 16);
  const DWORD n = GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()), "fuzz.ini");
  Check(n < names.size());
  const std::vector<std::string> sections = Items(names, n);
  for (std::size_t s = 0; s < sections.size() && s < 4; ++s) {
    const char* section = sections[s].c_str();
    const DWORD k = GetPrivateProfileStringA(section, nullptr, "", keys.data(), static_cast<DWORD>(keys.size()), "fuzz.ini");
    // Small buffers take every cut-off path: the sections take turns at
    // each size.
    constexpr DWORD kRooms[] = {1, 2, 7};
    const DWORD room = kRooms[(s + size) % 3];
    Guarded lines(room);
    GetPrivateProfileSectionA(section, lines.bytes.data(), room, "fuzz.ini");
    Check(lines.Intact());
    const std::vector<std::string> items = Items(keys, k);
    for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
      const std::string& key = items[i];
      Guarded value(5);
      const DWORD got = GetPrivateProfileStringA(section, key.c_str(), "default", value.bytes.data(), 5, "fuzz.ini");
      Check(got <= 4 && value.Intact());
      GetPrivateProfileIntA(section, key.c_str(), -1, "fuzz.ini");
    }
  }
  // A written key reads back as written.
  const std::string section = sections.empty() ? "New" : sections[0];
  if (WritePrivateProfileStringA(section.c_str(), "FuzzKey", "value 1", "fuzz.ini")) {
    char back[16] = {};
    GetPrivateProfileStringA(section.c_str(), "FuzzKey", "", back, sizeof back, "fuzz.ini");
    Check(std::string(back) == "value 1");
  }
  return 0;
}
