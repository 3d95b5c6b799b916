// Version blocks read from a file's bytes. The block this layer hands out
// is: the language and code page (2 bytes each), then the strings as the
// file has them, "name\0value\0" pairs ending with an empty name.
#include "platform/kernel/version.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/control.h"
#include "platform/machine/private_files.h"

namespace {

// The marker is put together here, so that this library's own bytes never
// hold it whole.
std::string Marker() {
  std::string m = "MFP:VERSIONINFO";
  m += ':';
  return m;
}

constexpr std::size_t kMaxBlock = 4096;

// The file's block in the layer's form; empty when there is none.
std::vector<char> ReadBlock(LPCSTR file) {
  if (!file) return {};
  auto host = mfp::platform::HostPath(std::string_view(file));
  if (!host) return {};
  // Read whole in one go and searched with the library's memchr-based
  // find: a large module read a character at a time and searched
  // element-wise took minutes in the sanitizer build.
  // The module's own file, not a link planted in its place.
  mfp::platform::PrivateFileReader in(*host);
  std::vector<char> bytes, chunk(std::size_t{1} << 20);
  while (const std::size_t n = in.Read(chunk.data(), chunk.size())) {
    bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
  }
  if (!in.ended() || bytes.empty()) return {};
  const std::string marker = Marker();
  const std::size_t found = std::string_view(bytes.data(), bytes.size()).find(marker);
  if (found == std::string_view::npos) return {};
  const std::size_t start = found + marker.size();
  const std::size_t end = std::min(bytes.size(), start + kMaxBlock);
  if (end - start < 9 || bytes[start + 8] != '\0') return {};
  unsigned language = 0, codePage = 0;
  const std::string pair(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                         bytes.begin() + static_cast<std::ptrdiff_t>(start + 8));
  if (std::sscanf(pair.c_str(), "%4x%4x", &language, &codePage) != 2) return {};
  std::vector<char> block(4);
  block[0] = static_cast<char>(language & 0xFF);
  block[1] = static_cast<char>(language >> 8);
  block[2] = static_cast<char>(codePage & 0xFF);
  block[3] = static_cast<char>(codePage >> 8);
  // Pairs of strings up to the empty name; a block cut short is none.
  std::size_t p = start + 9;
  for (;;) {
    auto nul = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
    if (nul == bytes.begin() + static_cast<std::ptrdiff_t>(end)) return {};
    const std::size_t nameEnd = static_cast<std::size_t>(nul - bytes.begin());
    if (nameEnd == p) break;
    auto valueNul = std::find(nul + 1, bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
    if (valueNul == bytes.begin() + static_cast<std::ptrdiff_t>(end)) return {};
    block.insert(block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p), valueNul + 1);
    p = static_cast<std::size_t>(valueNul - bytes.begin()) + 1;
  }
  block.push_back('\0');
  return block;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  return static_cast<DWORD>(ReadBlock(file).size());
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR file, DWORD, DWORD size, LPVOID data) {
  const auto block = ReadBlock(file);
  if (block.empty() || !data || size < block.size()) return FALSE;
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID blockData, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
  if (!blockData || !subBlock || !buffer) return FALSE;
  const char* block = static_cast<const char*>(blockData);
  std::string path = subBlock;
  if (path == "\\VarFileInfo\\Translation") {
    *buffer = const_cast<char*>(block);
    if (length) *length = 4;
    return TRUE;
  }
  const std::string prefix = "\\StringFileInfo\\";
  if (path.rfind(prefix, 0) != 0 || path.size() < prefix.size() + 10 || path[prefix.size() + 8] != '\\') return FALSE;
  char own[9];
  std::snprintf(own, sizeof own, "%02x%02x%02x%02x", static_cast<unsigned char>(block[1]),
                static_cast<unsigned char>(block[0]), static_cast<unsigned char>(block[3]),
                static_cast<unsigned char>(block[2]));
  std::string pair = path.substr(prefix.size(), 8);
  std::transform(pair.begin(), pair.end(), pair.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (pair != own) return FALSE;
  const std::string name = path.substr(prefix.size() + 9);
  for (const char* p = block + 4; *p;) {
    const char* value = p + std::strlen(p) + 1;
    if (name == p) {
      *buffer = const_cast<char*>(value);
      if (length) *length = static_cast<UINT>(std::strlen(value) + 1);
      return TRUE;
    }
    p = value + std::strlen(value) + 1;
  }
  return FALSE;
}
