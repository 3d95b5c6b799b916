// File mappings and their views, the memory figures of GlobalMemoryStatus
// and the system's error texts of FormatMessage.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"

namespace mfp::platform {
namespace {

// Every mapping is a host descriptor that all its views share: the disk
// file's own (duplicated) or an anonymous memory file.
class Mapping : public KernelObject {
 public:
  Mapping(int fd, std::uint64_t size, bool writable, std::string name)
      : KernelObject(ObjectKind::Other), fd_(fd), size_(size), writable_(writable), name_(std::move(name)) {}
  // Closing the descriptor here is the only release on the success path: the constructor takes
  // over the fd it is given, and the last shared_ptr to go, whether from a view or another holder,
  // closes it.
  ~Mapping() override { ::close(fd_); }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  bool writable() const { return writable_; }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::uint64_t size_;
  bool writable_;
  std::string name_;
};

// A view shares ownership of its mapping, so the mapping and its name stay alive while a view
// exists, even once no handle refers to it.
struct View {
  std::size_t size;
  std::shared_ptr<Mapping> mapping;
};

struct Mappings {
  std::mutex lock;
  // Weak, so a name alone keeps no mapping alive. An expired entry stays until CreateFileMappingA
  // is next called with that name.
  std::unordered_map<std::string, std::weak_ptr<Mapping>> named;  // upper-cased names
  // Keyed by base address and ordered, because VirtualQuery searches for the view that contains an
  // address.
  std::map<std::uintptr_t, View> views;
};
// Allocated once and never deleted, so calls made during static destruction still find a live lock
// and tables.
Mappings& TheMappings() {
  static auto* m = new Mappings;
  return *m;
}

// Read by MapViewOfFile alone: creating a mapping still succeeds while this is set, and views that
// already exist are untouched.
std::atomic<bool> g_failMappings{false};
std::mutex g_figuresLock;
// A totalPhys of zero means no figures are set, and GlobalMemoryStatus then asks the host.
MemoryFigures g_figures;

// Makes names case-insensitive: "Shared" and "SHARED" give one key. The lambda takes unsigned char
// because toupper is undefined for negative values, which bytes above 0x7F could otherwise become.
std::string NameKey(const char* name) {
  std::string key = name;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return key;
}

HANDLE HandleFor(std::shared_ptr<Mapping> mapping) {
  return HANDLE{HandleTable::Get().Insert(std::move(mapping))};
}


}  // namespace

// Passing a totalPhys of zero returns to the host's figures, and the other physical and virtual
// figures passed with it are then overwritten too.
void SetMemoryStatus(const MemoryFigures& figures) {
  std::lock_guard lock(g_figuresLock);
  g_figures = figures;
}

void FailFileMappings(bool fail) { g_failMappings = fail; }

}  // namespace mfp::platform

using namespace mfp::platform;

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                                 LPCSTR name) {
  // Only the low byte selects the protection; higher bits are ignored. Anything but read-only or
  // read-write is refused.
  bool writable = (protect & 0xFF) == PAGE_READWRITE;
  if (!writable && (protect & 0xFF) != PAGE_READONLY) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  std::uint64_t size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
  auto& all = TheMappings();
  // Held to the end, so two threads creating the same name cannot both miss it in the lookup and
  // make separate mappings.
  std::lock_guard lock(all.lock);
  std::string key = name && name[0] ? NameKey(name) : std::string();
  if (!key.empty()) {
    auto it = all.named.find(key);
    if (it != all.named.end()) {
      // A live mapping of that name wins: the file, size and protection asked for are not compared
      // with it. The caller gets a valid handle and learns of the reuse only from
      // ERROR_ALREADY_EXISTS.
      if (auto existing = it->second.lock()) {
        HANDLE h = HandleFor(std::move(existing));
        SetError(ERROR_ALREADY_EXISTS);
        return h;
      }
      all.named.erase(it);
    }
  }
  int fd = -1;
  if (file == INVALID_HANDLE_VALUE) {
    // Without a file there is no length to fall back on, so the size must be given.
    if (size == 0) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
    fd = ::memfd_create("mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (fd >= 0) ::close(fd);
      return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
    }
  } else {
    auto io = Resolve<IoObject>(file, ObjectKind::File);
    if (!io) return HANDLE{};
    LONGLONG length = 0;
    if (io->NativeFd() < 0 || io->Type() != FILE_TYPE_DISK || !io->Size(&length)) {
      return Fail(ERROR_INVALID_HANDLE, HANDLE{});
    }
    // Size zero means the whole file as it is now, so an empty file has nothing to map and fails
    // on the next line.
    if (size == 0) size = static_cast<std::uint64_t>(length);
    if (size == 0) return Fail(1006 /* ERROR_FILE_INVALID */, HANDLE{});
    // The duplicate lets the mapping outlive the caller's file handle. From here each failure must
    // close it until the Mapping takes it over.
    fd = ::fcntl(io->NativeFd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(ErrorFromErrno(errno), HANDLE{});
    // The file grows to the mapping's size; the new bytes read as zero.
    if (size > static_cast<std::uint64_t>(length)) {
      // A read-only mapping may not grow its file: asking for 8192 bytes of a 5000-byte file is
      // denied.
      if (!writable) {
        ::close(fd);
        return Fail(ERROR_ACCESS_DENIED, HANDLE{});
      }
      if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Taken before close, which may change errno.
        DWORD error = ErrorFromErrno(errno);
        ::close(fd);
        return Fail(error, HANDLE{});
      }
    }
  }
  auto mapping = std::make_shared<Mapping>(fd, size, writable, key);
  if (!key.empty()) all.named[key] = mapping;
  HANDLE h = HandleFor(std::move(mapping));
  // Clears any earlier error, so a caller that tests for ERROR_ALREADY_EXISTS after success is not
  // misled.
  SetError(ERROR_SUCCESS);
  return h;
}

// Access and inheritance arguments are ignored. A name whose mapping has expired counts as not
// found.
HANDLE WINAPI OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  if (!name || !name[0]) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  auto& all = TheMappings();
  std::lock_guard lock(all.lock);
  auto it = all.named.find(NameKey(name));
  std::shared_ptr<Mapping> mapping = it == all.named.end() ? nullptr : it->second.lock();
  if (!mapping) return Fail(ERROR_FILE_NOT_FOUND, HANDLE{});
  return HandleFor(std::move(mapping));
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto object = HandleTable::Get().Find(handle.value);
  // The cast also yields null for an empty pointer, so an unknown handle and a handle to another
  // kind of object fail alike.
  auto mapping = std::dynamic_pointer_cast<Mapping>(object);
  if (!mapping) return Fail(ERROR_INVALID_HANDLE, nullptr);
  bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !mapping->writable()) return Fail(ERROR_ACCESS_DENIED, nullptr);
  std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  // mmap needs an offset on a host page boundary. The offset must also lie inside the mapping:
  // with 4096-byte pages and a 10000-byte mapping, 8192 is accepted and leaves 1808 bytes of room,
  // while 12288 is refused.
  if (offset % static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) != 0 || offset >= mapping->size()) {
    return Fail(ERROR_INVALID_PARAMETER, nullptr);
  }
  std::uint64_t room = mapping->size() - offset;
  if (bytes == 0) bytes = static_cast<SIZE_T>(room);
  if (bytes > room) return Fail(ERROR_ACCESS_DENIED, nullptr);
  if (g_failMappings || !AllocationAllowed()) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  int prot = PROT_READ | (write ? PROT_WRITE : 0);
  void* p = ::mmap(nullptr, bytes, prot, (access & FILE_MAP_COPY) ? MAP_PRIVATE : MAP_SHARED, mapping->fd(),
                   static_cast<off_t>(offset));
  if (p == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  auto& all = TheMappings();
  std::lock_guard lock(all.lock);
  all.views[reinterpret_cast<std::uintptr_t>(p)] = View{bytes, std::move(mapping)};
  return p;
}

// Accepts only the exact base address that MapViewOfFile returned; an address further inside the
// view is not found.
BOOL WINAPI UnmapViewOfFile(LPCVOID view) {
  View taken;
  {
    auto& all = TheMappings();
    std::lock_guard lock(all.lock);
    auto it = all.views.find(reinterpret_cast<std::uintptr_t>(view));
    if (it == all.views.end()) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    taken = std::move(it->second);
    // The entry must go before munmap. Once the range is free, another thread's mmap may receive
    // the same address, and a later erase would remove that thread's new entry.
    all.views.erase(it);
  }
  ::munmap(const_cast<void*>(view), taken.size);
  return TRUE;
}

// Knows only the views recorded by MapViewOfFile; any other address, such as heap or stack, fails
// with ERROR_INVALID_ADDRESS.
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER, SIZE_T{0});
  auto p = reinterpret_cast<std::uintptr_t>(address);
  auto& all = TheMappings();
  std::lock_guard lock(all.lock);
  // Finds the first view starting above p, so the one before it is the last starting at or below
  // p. With views at 0x10000 and 0x30000, each 0x1000 long, p = 0x10800 steps back to the first
  // and has 0x800 bytes left; p = 0x11000 is already past its end.
  auto it = all.views.upper_bound(p);
  if (it == all.views.begin()) return Fail(ERROR_INVALID_ADDRESS, SIZE_T{0});
  --it;
  if (p >= it->first + it->second.size) return Fail(ERROR_INVALID_ADDRESS, SIZE_T{0});
  DWORD protect = it->second.mapping->writable() ? PAGE_READWRITE : PAGE_READONLY;
  *info = MEMORY_BASIC_INFORMATION{const_cast<void*>(address), reinterpret_cast<void*>(it->first), protect,
                                   it->first + it->second.size - p, MEM_COMMIT, protect, MEM_MAPPED};
  return sizeof(MEMORY_BASIC_INFORMATION);
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  constexpr std::uint64_t k4GiB = 0xFFFFFFFFull;
  constexpr std::uint64_t kAddressSpace = 0x7FFE0000ull;  // a 32-bit process's user space
  MemoryFigures figures;
  {
    std::lock_guard lock(g_figuresLock);
    figures = g_figures;
  }
  if (figures.totalPhys == 0) {
    struct sysinfo host {};
    ::sysinfo(&host);
    // sysinfo counts in units of mem_unit bytes, so the product is formed in 64 bits and then
    // capped at 0xFFFFFFFF.
    figures.totalPhys = std::min<std::uint64_t>(static_cast<std::uint64_t>(host.totalram) * host.mem_unit, k4GiB);
    figures.availPhys = std::min<std::uint64_t>(static_cast<std::uint64_t>(host.freeram) * host.mem_unit, k4GiB);
    // Reports 256 MiB of the address space as in use, leaving 0x6FFE0000.
    figures.availVirtual = kAddressSpace - 0x10000000ull;
  }
  *status = MEMORYSTATUS{};
  status->dwLength = sizeof(MEMORYSTATUS);
  status->dwTotalPhys = static_cast<SIZE_T>(figures.totalPhys);
  // Capping the available memory at the total keeps the load below from dropping under zero.
  status->dwAvailPhys = static_cast<SIZE_T>(std::min(figures.availPhys, figures.totalPhys));
  // The percentage in use: 250 available of 1000 gives 100 - 25 = 75. The division truncates, so
  // 255 available also gives 75.
  status->dwMemoryLoad =
      static_cast<DWORD>(figures.totalPhys ? 100 - status->dwAvailPhys * 100 / figures.totalPhys : 0);
  status->dwTotalPageFile = static_cast<SIZE_T>(figures.totalPhys * 2);
  status->dwAvailPageFile = static_cast<SIZE_T>(status->dwAvailPhys * 2);
  status->dwTotalVirtual = static_cast<SIZE_T>(kAddressSpace);
  status->dwAvailVirtual = static_cast<SIZE_T>(std::min(figures.availVirtual, kAddressSpace));
}
