// The system's language and its texts of error codes.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/machine.h"

namespace mfp::platform {
namespace {

struct ErrorText {
  DWORD code;
  const char* text;
};
// Searched from the top, so the first row with a code wins. Texts carry a final full stop but no
// line break: FormatMessageA adds the break and DescribeError strips the stop. An insert such as
// "%1" stays as written.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {1114 /* ERROR_DLL_INIT_FAILED */, "A dynamic link library (DLL) initialization routine failed."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_PRINTER_ALREADY_EXISTS, "The printer already exists."},
    {ERROR_INVALID_PRINTER_NAME, "The printer name is invalid."},
    {ERROR_UNKNOWN_PRINTER_DRIVER, "The printer driver is unknown."},
};

// Texts handed out by FormatMessage with FORMAT_MESSAGE_ALLOCATE_BUFFER,
// by address, until LocalFree takes them back.
struct AllocatedTexts {
  // Guards blocks, and is not held while a block is unlocked or freed.
  std::mutex lock;
  // The key is the locked address the caller sees, the value the handle needed to unlock and free
  // it.
  std::map<const void*, HLOCAL> blocks;
};
AllocatedTexts& Allocated() {
  // Never destroyed, so a text can still be freed while the process runs its exit handlers.
  static auto* texts = new AllocatedTexts;
  return *texts;
}

const char* SystemText(DWORD code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.text;
  return nullptr;
}

}  // namespace

// Builds a phrase to embed in a longer message: code 5 gives "error 5: access is denied". An
// unlisted code or success gives the number alone, as in "error 0".
std::string DescribeError(DWORD code) {
  std::string out = "error " + std::to_string(code);
  const char* text = SystemText(code);
  if (!text || code == ERROR_SUCCESS) return out;
  std::string said = text;
  if (!said.empty() && said.back() == '.') said.pop_back();
  // Lowers an ASCII capital only, so a text that starts with "%1" keeps its first character.
  if (!said.empty() && said[0] >= 'A' && said[0] <= 'Z') said[0] = static_cast<char>(said[0] - 'A' + 'a');
  return out + ": " + said;
}

}  // namespace mfp::platform

using namespace mfp::platform;

// Takes the address that FormatMessageA stored for its caller, looks up the handle behind it and
// passes that to the LocalFree overload for handles. A null pointer is a no-op that returns a null
// handle.
HLOCAL LocalFree(LPVOID pointer) {
  if (!pointer) return HLOCAL{};
  auto& texts = Allocated();
  HLOCAL block{};
  {
    std::lock_guard lock(texts.lock);
    auto it = texts.blocks.find(pointer);
    // An address not in the map, such as one already taken back, is refused; the nonzero handle
    // tells the caller of the failure.
    if (it == texts.blocks.end()) return Fail(ERROR_INVALID_HANDLE, HLOCAL{1u});
    block = it->second;
    // The entry goes before the block does: once freed, the address could be handed to another
    // thread, whose new entry a later erase would remove.
    texts.blocks.erase(it);
  }
  // Matches the LocalLock in FormatMessageA, which stays in force while the caller holds the text.
  LocalUnlock(block);
  return LocalFree(block);
}

extern "C" {

LANGID WINAPI GetSystemDefaultLangID() { return CurrentMachine()->settings.language; }
LANGID WINAPI GetUserDefaultLangID() { return CurrentMachine()->settings.language; }

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD size, void*) {
  if (!buffer) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) return Fail(ERROR_NOT_SUPPORTED, DWORD{0});
  const char* found = SystemText(id);
  if (!found) return Fail(ERROR_MR_MID_NOT_FOUND, DWORD{0});
  std::string text = std::string(found) + "\r\n";
  // In this mode buffer is really the address of the caller's pointer, and size is the least
  // number of bytes to allocate.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    HLOCAL block = LocalAlloc(LMEM_FIXED, std::max<std::size_t>(text.size() + 1, size));
    char* p = block ? static_cast<char*>(LocalLock(block)) : nullptr;
    if (!p) return Fail(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
    std::memcpy(p, text.c_str(), text.size() + 1);
    {
      auto& texts = Allocated();
      std::lock_guard lock(texts.lock);
      texts.blocks[p] = block;
    }
    *reinterpret_cast<LPSTR*>(buffer) = p;
    return static_cast<DWORD>(text.size());
  }
  // A short buffer gets nothing rather than a cut text. "Access is denied." with its line break is
  // 19 characters, so size must be at least 20, and 19 is returned.
  if (size < text.size() + 1) return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // extern "C"
