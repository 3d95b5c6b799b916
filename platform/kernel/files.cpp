/*
 * Implements the Win32 file calls over host descriptors. The exported functions bring A and W
 * paths to UTF-16, and CreateFileImpl sends a path to a registered device opener, to the link
 * opener or to OpenDiskFile. A disk open goes through path mapping, the disposition's checks, the
 * host open and TakeShare before an FdFile owns the descriptor and enters the handle table. Later
 * calls find the object through ResolveIo and work by its IoObject methods. Share modes are
 * decided under one ShareGuard, so opens and deletes in all processes of the machine root take
 * turns.
 */
#include "platform/kernel/files.h"

#include "platform/machine/control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/shown_name.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace mfp::platform {
namespace {

// ---- Share modes ----
// Every open of a disk file takes shared locks (open file description
// locks, so they hold between processes and between two opens in one
// process, and vanish when the handle or its process ends) on bytes far
// beyond any data: one byte per access kind it has and per access kind it
// denies. An open conflicts when it wants an access that a present open
// denies, or denies an access that a present open has. The machine-wide
// share guard makes the test-and-take atomic between threads and processes.
constexpr off_t kShareBase = 0x7FFFFFFF00000000LL;
// The bytes lie at kShareBase + 1 to + 6. Processes sharing a machine root see each other only
// through these positions, so they must all use the same numbers.
enum ShareByte : off_t { kHasRead = 1, kHasWrite, kHasDelete, kDenyRead, kDenyWrite, kDenyDelete };

// Does not wait: false means that another open holds a conflicting lock. The zeroed structure
// matters, because open file description locks require l_pid to be 0.
bool LockByte(int fd, off_t which, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + which;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when another open description holds a lock on the byte.
bool ByteHeld(int fd, off_t which) {
  struct flock fl = {};
  // Asking about a write lock makes shared locks show up as well. Locks of the same open
  // description never conflict with it, so an open does not see its own bytes here.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + which;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Serialises share-mode decisions: a mutex between the threads of this
// process, an exclusive lock on <root>/sync/share.lock between processes.
class ShareGuard {
 public:
  // The mutex is needed besides the file lock: all threads here share one descriptor, and locks
  // taken through the same open description do not exclude each other. It is taken first because
  // it also guards the state read below.
  ShareGuard() : lock_(State().mutex) {
    auto& st = State();
    // The lock file is opened again only when the machine has changed.
    auto machine = CurrentMachine();
    if (st.fd < 0 || st.machine != machine) {
      auto path = machine->root / "sync/share.lock";
      // A new Machine object with the same lock path keeps the open descriptor; only `machine` is
      // renewed.
      if (st.fd < 0 || st.path != path) {
        if (st.fd >= 0) ::close(st.fd);
        MakePrivateFolders(path.parent_path());
        st.fd = OpenPrivateFile(path, O_RDWR | O_CREAT | O_CLOEXEC);
        st.path = path;
      }
      st.machine = std::move(machine);
    }
    if (st.fd >= 0) {
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      // Waits for the other process to finish its decision, and starts again when a signal
      // interrupts the wait.
      while (::fcntl(st.fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
      }
    }
  }
  // The file lock goes in this body, before the member lock_ releases the mutex. In the other
  // order a second thread could take the file lock through the shared descriptor and lose it to
  // this unlock.
  ~ShareGuard() {
    auto& st = State();
    if (st.fd >= 0) {
      struct flock fl = {};
      fl.l_type = F_UNLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      ::fcntl(st.fd, F_OFD_SETLK, &fl);
    }
  }
  ShareGuard(const ShareGuard&) = delete;
  ShareGuard& operator=(const ShareGuard&) = delete;

 private:
  struct GuardState {
    std::mutex mutex;
    int fd = -1;
    std::filesystem::path path;
    std::shared_ptr<const Machine> machine;  // whose lock file fd is
  };
  static GuardState& State() {
    // Never destroyed, so that files opened or deleted while the process's statics are torn down
    // still find a valid mutex.
    static auto* state = new GuardState;
    return *state;
  }
  std::lock_guard<std::mutex> lock_;
};

bool WantsRead(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE); }
bool WantsWrite(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool WantsDelete(DWORD access) { return access & (DELETE | GENERIC_ALL); }

// Takes the share locks of an open; false (ERROR_SHARING_VIOLATION) when it
// conflicts with a present open.
bool TakeShare(int fd, DWORD access, DWORD share) {
  ShareGuard guard;
  // The test runs both ways. A present open with GENERIC_READ and FILE_SHARE_READ holds kHasRead,
  // kDenyWrite and kDenyDelete. A second open for GENERIC_WRITE then meets kDenyWrite, and one for
  // GENERIC_READ with share 0 meets kHasRead; a reader that shares reading passes.
  bool conflict = (WantsRead(access) && ByteHeld(fd, kDenyRead)) ||
                  (WantsWrite(access) && ByteHeld(fd, kDenyWrite)) ||
                  (WantsDelete(access) && ByteHeld(fd, kDenyDelete)) ||
                  (!(share & FILE_SHARE_READ) && ByteHeld(fd, kHasRead)) ||
                  (!(share & FILE_SHARE_WRITE) && ByteHeld(fd, kHasWrite)) ||
                  (!(share & FILE_SHARE_DELETE) && ByteHeld(fd, kHasDelete));
  if (conflict) return false;
  // Shared (read) locks need only a descriptor open for reading: every
  // open here is one.
  if (WantsRead(access)) LockByte(fd, kHasRead, F_RDLCK);
  // A read lock even for write access: several opens may hold the same byte together, as two
  // writers that both share writing do.
  if (WantsWrite(access)) LockByte(fd, kHasWrite, F_RDLCK);
  if (WantsDelete(access)) LockByte(fd, kHasDelete, F_RDLCK);
  if (!(share & FILE_SHARE_READ)) LockByte(fd, kDenyRead, F_RDLCK);
  if (!(share & FILE_SHARE_WRITE)) LockByte(fd, kDenyWrite, F_RDLCK);
  if (!(share & FILE_SHARE_DELETE)) LockByte(fd, kDenyDelete, F_RDLCK);
  return true;
}

// Owns one descriptor, for a disk file, a pipe or a character stream. The access asked for is kept
// and checked here, because the descriptor may allow more: a disk file opened only for writing is
// still O_RDWR.
class FdFile : public IoObject {
 public:
  FdFile(int fd, DWORD access, DWORD type) : fd_(fd), access_(access), type_(type) {}
  ~FdFile() override {
    // The name goes before the descriptor is closed, while the share locks still hold. After the
    // close another open could get in and have its file removed under it.
    if (!deletePath_.empty()) ::unlink(deletePath_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    // Zeroed first, so that the failing returns below report no bytes.
    if (done) *done = 0;
    if (!WantsRead(access_)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (size && !buffer) return Fail(ERROR_NOACCESS, FALSE);
    std::size_t total = 0;
    auto* out = static_cast<char*>(buffer);
    // The two halves form one 64-bit offset: OffsetHigh 1 with Offset 0 is 4 GiB. The value -1
    // selects the descriptor's own position; with a given offset pread is used, which leaves that
    // position alone.
    off_t offset = overlapped ? static_cast<off_t>((static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) |
                                                   overlapped->Offset)
                              : -1;
    while (total < size) {
      ssize_t n = offset >= 0 ? ::pread(fd_, out + total, size - total, offset + static_cast<off_t>(total))
                              : ::read(fd_, out + total, size - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(ErrorFromErrno(errno), FALSE);
      }
      if (n == 0) {
        // Zero bytes is the end. On a pipe it means that the last writer is gone; on a disk file
        // the call succeeds with a count of 0, by which CopyFileImpl and ReadWholeFile know they
        // are done.
        if (type_ == FILE_TYPE_PIPE && total == 0) return Fail(ERROR_BROKEN_PIPE, FALSE);
        break;
      }
      total += static_cast<std::size_t>(n);
      if (type_ != FILE_TYPE_DISK) break;  // a pipe read returns what has arrived
    }
    if (done) *done = static_cast<DWORD>(total);
    Complete(overlapped, total);
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    if (done) *done = 0;
    if (!WantsWrite(access_)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (size && !buffer) return Fail(ERROR_NOACCESS, FALSE);
    std::size_t total = 0;
    auto* in = static_cast<const char*>(buffer);
    off_t offset = overlapped ? static_cast<off_t>((static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) |
                                                   overlapped->Offset)
                              : -1;
    // Unlike Read, this goes on until everything is written, for pipes as well, so it can block
    // while a pipe is full.
    while (total < size) {
      ssize_t n = offset >= 0 ? ::pwrite(fd_, in + total, size - total, offset + static_cast<off_t>(total))
                              : ::write(fd_, in + total, size - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Tells the caller how much went out before the failure.
        if (done) *done = static_cast<DWORD>(total);
        return Fail(errno == EPIPE ? ERROR_BROKEN_PIPE : ErrorFromErrno(errno), FALSE);
      }
      total += static_cast<std::size_t>(n);
    }
    if (done) *done = static_cast<DWORD>(total);
    Complete(overlapped, total);
    return TRUE;
  }

  DWORD Type() const override { return type_; }

  bool Seek(LONGLONG distance, DWORD method, LONGLONG* position) override {
    if (type_ != FILE_TYPE_DISK) return Fail(ERROR_INVALID_FUNCTION, false);
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) return Fail(ERROR_INVALID_PARAMETER, false);
    // The target is worked out here instead of by lseek, so that a move before the start gets its
    // own error. In a file of 100 bytes, FILE_END with -30 lands on 70 and with -130 gives
    // ERROR_NEGATIVE_SEEK, leaving the position as it was.
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ::lseek(fd_, 0, SEEK_CUR) : Length();
    if (base < 0) return Fail(ErrorFromErrno(errno), false);
    if (distance < 0 && base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK, false);
    off_t p = ::lseek(fd_, base + distance, SEEK_SET);
    if (p < 0) return Fail(ErrorFromErrno(errno), false);
    if (position) *position = p;
    return true;
  }

  bool Size(LONGLONG* size) override {
    off_t len = Length();
    if (len < 0) return Fail(ErrorFromErrno(errno), false);
    *size = len;
    return true;
  }

  bool Truncate() override {
    if (!WantsWrite(access_)) return Fail(ERROR_ACCESS_DENIED, false);
    // The file ends where the position stands, so the caller seeks first. A position past the end
    // makes the file grow, and the gap reads as zeros.
    off_t p = ::lseek(fd_, 0, SEEK_CUR);
    if (p < 0 || ::ftruncate(fd_, p) != 0) return Fail(ErrorFromErrno(errno), false);
    return true;
  }

  bool Flush() override {
    if (type_ == FILE_TYPE_DISK && ::fdatasync(fd_) != 0) return Fail(ErrorFromErrno(errno), false);
    return true;
  }

  int NativeFd() const override { return fd_; }
  void DeleteOnClose(std::filesystem::path p) { deletePath_ = std::move(p); }

 private:
  off_t Length() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  }
  // The transfer is over before the call returns, so the result is stored and the event set at
  // once; OverlappedResult later reads these two fields.
  static void Complete(OVERLAPPED* overlapped, std::size_t total) {
    if (!overlapped) return;
    overlapped->Internal = 0;
    overlapped->InternalHigh = total;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }

  int fd_;
  DWORD access_;
  DWORD type_;
  std::filesystem::path deletePath_;
};

// Device openers add up and are tried in the order they were registered; there is one link opener,
// and a later registration replaces it.
struct DeviceRegistry {
  std::mutex lock;
  std::vector<DeviceOpener> openers;
  DeviceOpener links;
};
DeviceRegistry& Devices() {
  // Made on first use, so that a static initialiser in another source can register an opener
  // whatever the order of initialisation.
  static auto* registry = new DeviceRegistry;
  return *registry;
}

bool IsDevicePath(std::u16string_view p) {
  // More than four characters, so a bare prefix without a name is no device path. Either slash is
  // accepted, while IsLinkPath takes only backslashes.
  return p.size() > 4 && (p[0] == u'\\' || p[0] == u'/') && (p[1] == u'\\' || p[1] == u'/') && p[2] == u'.' &&
         (p[3] == u'\\' || p[3] == u'/');
}

std::shared_ptr<IoObject> OpenDevice(std::u16string_view name, DWORD access, DWORD flags, DWORD* error) {
  std::vector<DeviceOpener> openers;
  {
    auto& devices = Devices();
    std::lock_guard lock(devices.lock);
    // Copied so that the openers run without the lock: one that registers an opener or opens
    // another device would otherwise block on it.
    openers = devices.openers;
  }
  for (auto& open : openers) {
    DWORD e = ERROR_FILE_NOT_FOUND;
    if (auto device = open(name, access, flags, &e)) return device;
    // ERROR_FILE_NOT_FOUND means that the name is not this opener's, so the next is asked. Any
    // other error comes from the opener that knows the name, and ends the search.
    if (e != ERROR_FILE_NOT_FOUND) {
      *error = e;
      return nullptr;
    }
  }
  *error = ERROR_FILE_NOT_FOUND;
  return nullptr;
}

bool IsLinkPath(std::u16string_view p) {
  return p.size() > 4 && p[0] == u'\\' && p[1] == u'\\' && p[2] == u'?' && p[3] == u'\\';
}

std::shared_ptr<IoObject> OpenLink(std::u16string_view name, DWORD access, DWORD flags, DWORD* error) {
  DeviceOpener opener;
  {
    auto& devices = Devices();
    std::lock_guard lock(devices.lock);
    opener = devices.links;
  }
  *error = ERROR_FILE_NOT_FOUND;
  // The error set beforehand covers the case that no link opener is registered.
  return opener ? opener(name, access, flags, error) : nullptr;
}

HANDLE InsertFileObject(std::shared_ptr<KernelObject> object) {
  std::uint32_t id = HandleTable::Get().Insert(std::move(object));
  if (id == 0) return Fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
  return HANDLE(id);
}

// What Inspect found. After it returns true, `mapped` is set, and `exists` false means that only
// the last component is missing.
struct PathCheck {
  std::optional<MappedPath> mapped;
  bool exists = false;
  bool isDirectory = false;
};

// Maps a path and looks at what is there; false with the error when the
// path is bad or its folder is missing.
bool Inspect(std::u16string_view path, PathCheck* out, DWORD* error) {
  out->mapped = MapPath(path, error);
  if (!out->mapped) return false;
  struct stat st;
  // stat follows links, so a link to nothing counts as a missing file.
  if (::stat(out->mapped->host.c_str(), &st) == 0) {
    out->exists = true;
    out->isDirectory = S_ISDIR(st.st_mode);
    return true;
  }
  struct stat parent;
  // Keeps a missing folder (ERROR_PATH_NOT_FOUND) apart from a missing file, which is no error
  // here: each caller decides whether it needs one.
  if (::stat(out->mapped->host.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  return true;
}

// Would a delete (or a rename) of the file conflict with its opens?
bool DeleteAllowed(const std::filesystem::path& host) {
  // A file that cannot be opened for the test counts as allowed, and the rename then reports its
  // own error.
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  // Asks for DELETE while sharing everything, so only a present open without FILE_SHARE_DELETE
  // conflicts. The lock taken is given back when `fd` is closed.
  bool allowed = TakeShare(fd, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ::close(fd);
  return allowed;
}

std::shared_ptr<IoObject> StdHandleObject(int fd, DWORD access) {
  // A duplicate numbered 3 or higher: closing the handle then leaves the process's own stream 0, 1
  // or 2 open. It fails when that stream is closed, which gives null.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  struct stat st;
  DWORD type = FILE_TYPE_CHAR;
  if (::fstat(copy, &st) == 0) type = S_ISREG(st.st_mode) ? FILE_TYPE_DISK : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? FILE_TYPE_PIPE : FILE_TYPE_CHAR;
  return std::make_shared<FdFile>(copy, access, type);
}

[[maybe_unused]] const bool g_ignoreSigpipe = [] {
  // A write to a pipe without a reader fails with ERROR_BROKEN_PIPE, as on
  // the original; it must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

// The wait flag is unused: this version reads a result that has already been stored. A nonzero
// Internal is taken as the error code.
BOOL IoObject::OverlappedResult(OVERLAPPED* overlapped, DWORD* done, BOOL) {
  if (done) *done = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal), FALSE);
  return TRUE;
}

void RegisterLinkOpener(DeviceOpener opener) {
  auto& devices = Devices();
  std::lock_guard lock(devices.lock);
  devices.links = std::move(opener);
}

void RegisterDeviceOpener(DeviceOpener opener) {
  auto& devices = Devices();
  std::lock_guard lock(devices.lock);
  devices.openers.push_back(std::move(opener));
}

// Is any component of a host path below the machine root a symbolic link?
bool LinkOnPath(const std::filesystem::path& host) {
  const std::filesystem::path root = MachineRoot();
  const std::filesystem::path rel = host.lexically_relative(root);
  // A path outside the root counts as a link, so the caller refuses it.
  if (rel.empty() || *rel.begin() == "..") return true;
  std::filesystem::path at = root;
  // With root /m and host /m/c/a, first /m/c and then /m/c/a are looked at. lstat examines the
  // link itself, where stat would look through it.
  for (const auto& part : rel) {
    at /= part;
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return false;  // the rest does not exist yet
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// The object returned already holds its share locks. `error` is set on success too: CREATE_ALWAYS
// and OPEN_ALWAYS give ERROR_ALREADY_EXISTS for a file that was there, and CreateFileImpl passes
// it on as the last error.
std::shared_ptr<IoObject> OpenDiskFile(std::u16string_view path, DWORD access, DWORD share, DWORD disposition,
                                       DWORD flags, DWORD* error) {
  PathCheck check;
  if (!Inspect(path, &check, error)) return nullptr;
  const bool noLinks = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  if (noLinks && LinkOnPath(check.mapped->host)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (check.isDirectory) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  bool create = false;
  bool truncate = false;
  switch (disposition) {
    case CREATE_NEW:
      if (check.exists) {
        *error = ERROR_FILE_EXISTS;
        return nullptr;
      }
      create = true;
      break;
    case CREATE_ALWAYS:
      create = true;
      // Only noted here. The file is emptied after TakeShare has agreed; O_TRUNC in the open would
      // wipe a file whose present opens deny writing.
      truncate = check.exists;
      break;
    case OPEN_EXISTING:
      if (!check.exists) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      break;
    case OPEN_ALWAYS:
      create = true;
      break;
    case TRUNCATE_EXISTING:
      if (!check.exists) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      if (!WantsWrite(access)) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
      }
      truncate = true;
      break;
    default:
      *error = ERROR_INVALID_PARAMETER;
      return nullptr;
  }
  // O_RDWR even when only writing is asked for, because the shared locks of TakeShare need a
  // descriptor open for reading.
  int mode = WantsWrite(access) || truncate ? O_RDWR : O_RDONLY;
  if (create) mode |= O_CREAT;
  // The file may have appeared since Inspect looked. O_EXCL makes that an EEXIST, reported below
  // as ERROR_FILE_EXISTS.
  if (disposition == CREATE_NEW) mode |= O_EXCL;
  // The last component is never followed when it is a link (one planted in
  // the root, or one that appeared after the check), and another user's
  // file is not opened.
  int fd = OpenPrivateFile(check.mapped->host, mode | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
    return nullptr;
  }
  if (!TakeShare(fd, access, share)) {
    ::close(fd);
    // Takes back the empty file that this open made; a file found by Inspect stays.
    if (create && !check.exists) ::unlink(check.mapped->host.c_str());
    *error = ERROR_SHARING_VIOLATION;
    return nullptr;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    *error = ErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  // From here the object owns the descriptor, and its destructor closes it.
  auto file = std::make_shared<FdFile>(fd, access, FILE_TYPE_DISK);
  if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && share == 0) {
    // Nobody can open it again while it is open, and it goes when it is
    // closed: its name goes at once, so that a process that dies with it
    // open (the original's system closes the handles of such a process)
    // leaves nothing behind.
    ::unlink(check.mapped->host.c_str());
  } else if (flags & FILE_FLAG_DELETE_ON_CLOSE) {
    // Others may share this file and open it by name, so the name stays until the object is
    // destroyed.
    file->DeleteOnClose(check.mapped->host);
  }
  *error = check.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS;
  return file;
}

// Reads through `read` (bytes of a chunk, false on an error) until it gives
// nothing more, refusing more than `limit` bytes: `size`, when the file's
// size is known, is checked first, and a file that grows past its size (or
// a device that never ends) is cut off at the limit.
template <class Read>
bool ReadCapped(std::optional<std::uint64_t> size, std::size_t limit, Read read, std::string* bytes, bool* tooLarge) {
  *tooLarge = size && *size > limit;
  bytes->clear();
  if (*tooLarge) return false;
  // Reserved only after the size has passed the limit, so a huge file cannot cause a huge
  // allocation.
  if (size) bytes->reserve(static_cast<std::size_t>(*size));
  char chunk[65536];
  for (;;) {
    std::size_t got = 0;
    // On a read error the bytes gathered so far stay in `bytes`; only a result that is too large
    // is cleared.
    if (!read(chunk, sizeof chunk, &got)) return false;
    if (got == 0) return true;
    // Never more than `limit` bytes are held, so the subtraction cannot wrap. With a limit of 100
    // and 90 bytes held, a chunk of 20 exceeds the remaining 10 and is refused.
    if (got > limit - bytes->size()) {
      *tooLarge = true;
      bytes->clear();
      return false;
    }
    bytes->append(chunk, got);
  }
}

bool ReadWholeFile(std::u16string_view path, std::string* bytes, DWORD* error, std::size_t limit) {
  // Shares reading and writing, so a file that another open is writing can still be read, unless
  // that open denies reading.
  auto file = OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, error);
  if (!file) return false;
  LONGLONG size = 0;
  const bool known = file->Size(&size);
  bool tooLarge = false;
  const bool ok = ReadCapped(
      known ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(size)) : std::nullopt, limit,
      [&](char* chunk, std::size_t room, std::size_t* got) {
        DWORD n = 0;
        if (!file->Read(chunk, static_cast<DWORD>(room), &n, nullptr)) return false;
        *got = n;
        return true;
      },
      bytes, &tooLarge);
  // When it is not the size, the failure came from FdFile::Read, which left its reason as the last
  // error.
  if (!ok) *error = tooLarge ? ERROR_FILE_TOO_LARGE : LastError();
  return ok;
}

FileRead ReadWholeHostFile(const std::filesystem::path& file, std::size_t limit, std::string* bytes,
                           std::string* error) {
  // A file of the machine root is read only when it is its owner's own,
  // never through a link; any other is the user's to name.
  const std::string shown = ShownName(file.string());
  const int fd = InMachineRoot(file) ? OpenPrivateFile(file, O_RDONLY | O_CLOEXEC)
                                     : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int why = errno;
    *error = shown + ": " + (why == ENOENT ? "no such file" : PrivateFileError(why));
    return why == ENOENT ? FileRead::kMissing : FileRead::kFailed;
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // The host lets a directory be opened for reading and fails only at the read, so it is
  // recognised here to give a clear message.
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = shown + ": not a file";
    return FileRead::kFailed;
  }
  int failure = 0;
  bool tooLarge = false;
  // Only a regular file's st_size is used as its length. A pipe or device is read with no size
  // known, and the limit alone stops it.
  const bool ok = ReadCapped(
      known && S_ISREG(st.st_mode) ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size))
                                   : std::nullopt,
      limit,
      [&](char* chunk, std::size_t room, std::size_t* got) {
        for (;;) {
          const ssize_t n = ::read(fd, chunk, room);
          if (n >= 0) {
            *got = static_cast<std::size_t>(n);
            return true;
          }
          if (errno != EINTR) {
            // Kept in a variable because the close below may overwrite errno before the message is
            // made.
            failure = errno;
            return false;
          }
        }
      },
      bytes, &tooLarge);
  ::close(fd);
  if (ok) return FileRead::kRead;
  if (tooLarge) {
    *error = shown + ": larger than " + std::to_string(limit) + " bytes";
    return FileRead::kTooLarge;
  }
  *error = shown + ": " + PrivateFileError(failure);
  return FileRead::kFailed;
}

FileRead ReadWholeMachineFile(std::string_view windowsPath, std::size_t limit, std::string* bytes,
                              std::string* error) {
  return ReadWholeMachineFile(Utf8ToUtf16(windowsPath), limit, bytes, error);
}

FileRead ReadWholeMachineFile(std::u16string_view windowsPath, std::size_t limit, std::string* bytes,
                              std::string* error) {
  DWORD code = 0;
  if (ReadWholeFile(windowsPath, bytes, &code, limit)) return FileRead::kRead;
  const std::string path = Utf16ToUtf8(windowsPath);
  // A missing file and a missing folder both become kMissing, so a caller can treat an absent file
  // differently from one that is there but cannot be read.
  switch (code) {
    case ERROR_FILE_TOO_LARGE:
      *error = path + ": larger than " + std::to_string(limit) + " bytes";
      return FileRead::kTooLarge;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      *error = path + ": no such file";
      return FileRead::kMissing;
    case ERROR_SHARING_VIOLATION:
      *error = path + ": in use by another program";
      return FileRead::kFailed;
    default: *error = path + ": cannot read it (" + DescribeError(code) + ")"; return FileRead::kFailed;
  }
}

}  // namespace mfp::platform

using namespace mfp::platform;

namespace {

// The caller holds a shared pointer for the length of its call, so the object outlives a
// CloseHandle made by another thread in the meantime. On null the last error is set for the handle
// values tested here.
std::shared_ptr<IoObject> ResolveIo(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || !h) return Fail(ERROR_INVALID_HANDLE, std::shared_ptr<IoObject>());
  return Resolve<IoObject>(h, ObjectKind::File);
}

HANDLE CreateFileImpl(std::u16string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<IoObject> object;
  if (IsDevicePath(path)) {
    // The four characters of the prefix are cut off, so the opener sees the bare name. Share mode
    // and disposition mean nothing to openers and are not passed.
    object = OpenDevice(path.substr(4), access, flags, &error);
  } else if (IsLinkPath(path)) {
    object = OpenLink(path.substr(4), access, flags, &error);
  } else {
    object = OpenDiskFile(path, access, share, disposition, flags, &error);
  }
  if (!object) return Fail(error, INVALID_HANDLE_VALUE);
  HANDLE h = InsertFileObject(std::move(object));
  // Set on success as well, since a caller learns from ERROR_ALREADY_EXISTS that the file was
  // there. When the handle table is full, the error from InsertFileObject is kept.
  if (h != INVALID_HANDLE_VALUE) SetError(error);
  return h;
}

BOOL DeleteFileImpl(std::u16string_view path) {
  PathCheck check;
  DWORD error = 0;
  if (!Inspect(path, &check, &error)) return Fail(error, FALSE);
  if (!check.exists) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  if (check.isDirectory) return Fail(ERROR_ACCESS_DENIED, FALSE);
  // The guard is held across the unlink, so that no open slips in between.
  ShareGuard guard;
  int fd = ::open(check.mapped->host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    // Asks for the one byte directly. TakeShare would take a second ShareGuard in this thread and
    // lock up on the mutex already held. No lock is taken on the file, as the answer is used under
    // the guard.
    bool held = ByteHeld(fd, kDenyDelete);
    ::close(fd);
    if (held) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  }
  if (::unlink(check.mapped->host.c_str()) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  return TRUE;
}

BOOL CopyFileImpl(std::u16string_view from, std::u16string_view to, BOOL failIfExists) {
  DWORD error = 0;
  // This open denies writing, so the source cannot change during the copy. It also guards a copy
  // of a file onto itself: the target's open for writing conflicts and fails before anything is
  // truncated.
  auto source = OpenDiskFile(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, &error);
  if (!source) return Fail(error, FALSE);
  auto target = OpenDiskFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, &error);
  if (!target) return Fail(error, FALSE);
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    // Read and Write have set the last error by the time they fail.
    if (!source->Read(chunk, sizeof chunk, &got, nullptr)) return FALSE;
    if (got == 0) break;
    DWORD put = 0;
    if (!target->Write(chunk, got, &put, nullptr)) return FALSE;
  }
  // The copy keeps the owner's permissions of the source, so that a program
  // copied into place can still be started (and only by the owner).
  PathCheck in, out;
  if (Inspect(from, &in, &error) && Inspect(to, &out, &error) && in.mapped && out.mapped) {
    std::error_code ec;
    const auto mode = std::filesystem::symlink_status(in.mapped->host, ec).permissions();
    if (!ec) {
      using Options = std::filesystem::perm_options;
      // Of the source's mode only the owner's bits are taken: 0755 gives a copy with 0700. An
      // error here is dropped, and the copy still counts as made.
      std::filesystem::permissions(out.mapped->host, mode & std::filesystem::perms::owner_all,
                                   Options::replace | Options::nofollow, ec);
    }
  }
  SetError(ERROR_SUCCESS);
  return TRUE;
}

BOOL MoveFileImpl(std::u16string_view from, std::u16string_view to) {
  PathCheck source, target;
  DWORD error = 0;
  if (!Inspect(from, &source, &error)) return Fail(error, FALSE);
  if (!source.exists) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  if (!Inspect(to, &target, &error)) return Fail(error, FALSE);
  // Must be asked first, because rename would silently replace an existing file.
  if (target.exists) return Fail(ERROR_ALREADY_EXISTS, FALSE);
  // Only files carry share locks, so a folder is moved without asking.
  if (!source.isDirectory && !DeleteAllowed(source.mapped->host)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  if (::rename(source.mapped->host.c_str(), target.mapped->host.c_str()) != 0) {
    return Fail(ErrorFromErrno(errno), FALSE);
  }
  return TRUE;
}

BOOL CreateDirectoryImpl(std::u16string_view path) {
  PathCheck check;
  DWORD error = 0;
  if (!Inspect(path, &check, &error)) return Fail(error, FALSE);
  if (check.exists) return Fail(ERROR_ALREADY_EXISTS, FALSE);
  // mkdir's mode is reduced by the process's umask; the chmod that follows sets it exactly.
  if (::mkdir(check.mapped->host.c_str(), kPrivateFolderMode) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  ::chmod(check.mapped->host.c_str(), kPrivateFolderMode);
  return TRUE;
}

BOOL RemoveDirectoryImpl(std::u16string_view path) {
  PathCheck check;
  DWORD error = 0;
  if (!Inspect(path, &check, &error)) return Fail(error, FALSE);
  if (!check.exists) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  if (!check.isDirectory) return Fail(ERROR_DIRECTORY, FALSE);
  // rmdir removes only an empty folder; for any other its errno becomes the last error.
  if (::rmdir(check.mapped->host.c_str()) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  return TRUE;
}

DWORD GetFileAttributesImpl(std::u16string_view path) {
  PathCheck check;
  DWORD error = 0;
  if (!Inspect(path, &check, &error)) return Fail(error, INVALID_FILE_ATTRIBUTES);
  if (!check.exists) return Fail(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
  if (check.isDirectory) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  // Read-only is the file's mode (which binds even a privileged process here).
  struct stat st;
  // Read-only means that no write bit is left for anyone: 0444 is read-only, 0644 is not.
  if (::stat(check.mapped->host.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Only the read-only attribute is kept (as the file's write bits); the
// others are accepted and forgotten.
BOOL SetFileAttributesImpl(std::u16string_view path, DWORD attributes) {
  PathCheck check;
  DWORD error = 0;
  if (!Inspect(path, &check, &error)) return Fail(error, FALSE);
  if (!check.exists) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  // A folder is left unchanged, and the call still succeeds.
  if (check.isDirectory) return TRUE;
  struct stat st;
  if (::stat(check.mapped->host.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  mode_t mode = st.st_mode & 07777;
  // Setting clears all three write bits, and clearing gives back only the owner's: 0664 becomes
  // 0444 and then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (::chmod(check.mapped->host.c_str(), mode) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  return TRUE;
}

// 100-ns steps from 1601 to 1970.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ull;

template <class C>
DWORD FullPathImpl(const C* path, DWORD size, C* buffer, C** filePart) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  DWORD error = 0;
  auto full = NormalizeWindowsPath(Wide(path), CurrentDirectoryPath(), &error);
  if (!full) return Fail(error, DWORD{0});
  DWORD n = PutText(*full, buffer, size);
  // A result below `size` is taken to mean that the text fitted; otherwise `filePart` is not
  // touched. It points into the caller's buffer: at "b.txt" in "C:\a\b.txt", while a path that
  // ends in a backslash has no file part and gives null.
  if (filePart && buffer && n < size) {
    std::basic_string_view<C> written(buffer, n);
    auto slash = written.find_last_of(static_cast<C>('\\'));
    *filePart = (slash == std::basic_string_view<C>::npos || slash + 1 == n) ? nullptr : buffer + slash + 1;
  }
  return n;
}

// The handles already given out for input, output and error, at index 0, 1 and 2. The lock keeps
// two threads from making a handle for the same stream at once.
struct StdHandles {
  std::mutex lock;
  HANDLE handles[3] = {};
};
StdHandles& Std() {
  static auto* s = new StdHandles;
  return *s;
}

}  // namespace

extern "C" {

// The security attributes and the template handle play no part in the open. Here as in the other
// path functions null is refused first, so that the shared implementation can count on real text.
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  return CreateFileImpl(Wide(path), access, share, disposition, flags);
}

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  return CreateFileImpl(Wide(path), access, share, disposition, flags);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  auto io = ResolveIo(file);
  if (!io) return FALSE;
  return io->Read(buffer, toRead, read, overlapped);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  auto io = ResolveIo(file);
  if (!io) return FALSE;
  return io->Write(buffer, toWrite, written, overlapped);
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  auto io = ResolveIo(file);
  if (!io) return INVALID_SET_FILE_POINTER;
  // With a high half the two make one signed 64-bit distance: -1 and 0xFFFFFFF6 are -10. The low
  // half goes through DWORD so that its sign bit does not spread over the high half. Without one,
  // `distance` is itself signed.
  LONGLONG move = distanceHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                       static_cast<DWORD>(distance))
                               : distance;
  LONGLONG position = 0;
  if (!io->Seek(move, method, &position)) return INVALID_SET_FILE_POINTER;
  // Without a high half the position must fit the 32-bit result, and 0xFFFFFFFF is ruled out too
  // because it reads as INVALID_SET_FILE_POINTER.
  if (!distanceHigh && position > 0xFFFFFFFELL) {
    io->Seek(-move, FILE_CURRENT, nullptr);
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  // With a high half, a low half of 0xFFFFFFFF is a valid result; only the cleared last error
  // tells it from a failure.
  SetError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            LPDWORD returned, LPOVERLAPPED overlapped) {
  auto io = ResolveIo(device);
  if (!io) return FALSE;
  return io->DeviceControl(code, in, inSize, out, outSize, returned, overlapped);
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait) {
  auto io = ResolveIo(file);
  if (!io) return FALSE;
  // Refused here because OverlappedResult reads through the pointer without asking.
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return io->OverlappedResult(overlapped, done, wait);
}

BOOL WINAPI CancelIo(HANDLE file) {
  auto io = ResolveIo(file);
  if (!io) return FALSE;
  return io->Cancel();
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  auto io = ResolveIo(file);
  if (!io) return FALSE;
  LONGLONG position = 0;
  if (!io->Seek(distance.QuadPart, method, &position)) return FALSE;
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto io = ResolveIo(file);
  if (!io) return INVALID_FILE_SIZE;
  LONGLONG size = 0;
  if (!io->Size(&size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
  // The low half of a valid size can equal INVALID_FILE_SIZE, so success is marked by clearing the
  // last error.
  SetError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto io = ResolveIo(file);
  if (!io || !size) return FALSE;
  LONGLONG s = 0;
  if (!io->Size(&s)) return FALSE;
  size->QuadPart = s;
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
  auto io = ResolveIo(file);
  return io && io->Truncate();
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
  auto io = ResolveIo(file);
  return io && io->Flush();
}

DWORD WINAPI GetFileType(HANDLE file) {
  auto io = ResolveIo(file);
  return io ? io->Type() : FILE_TYPE_UNKNOWN;
}

HANDLE WINAPI GetStdHandle(DWORD which) {
  int index = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
  if (index < 0) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  auto& std = Std();
  std::lock_guard lock(std.lock);
  // A handle that the program has closed is no longer in the table, so the next call makes a new
  // one over a fresh duplicate of the stream.
  if (!std.handles[index] || !HandleTable::Get().Find(std.handles[index].value)) {
    auto object = StdHandleObject(index, index == 0 ? GENERIC_READ : GENERIC_WRITE);
    if (!object) return HANDLE{};  // no such standard stream
    std.handles[index] = HANDLE(HandleTable::Get().Insert(object));
  }
  return std.handles[index];
}

BOOL WINAPI CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES, DWORD) {
  if (!readPipe || !writePipe) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  int fds[2];
  // O_CLOEXEC keeps the ends out of programs started later: an inherited write end would hold the
  // pipe open, and the reader would never see its end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  *readPipe = InsertFileObject(std::make_shared<FdFile>(fds[0], GENERIC_READ, FILE_TYPE_PIPE));
  *writePipe = InsertFileObject(std::make_shared<FdFile>(fds[1], GENERIC_WRITE, FILE_TYPE_PIPE));
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR path) { return path ? DeleteFileImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, FALSE); }
BOOL WINAPI DeleteFileW(LPCWSTR path) {
  return path ? DeleteFileImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, FALSE);
}
BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return CopyFileImpl(Wide(from), Wide(to), failIfExists);
}
BOOL WINAPI CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return CopyFileImpl(Wide(from), Wide(to), failIfExists);
}
BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return MoveFileImpl(Wide(from), Wide(to));
}
BOOL WINAPI MoveFileW(LPCWSTR from, LPCWSTR to) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return MoveFileImpl(Wide(from), Wide(to));
}
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  return path ? CreateDirectoryImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, FALSE);
}
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  return path ? CreateDirectoryImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, FALSE);
}
BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
  return path ? RemoveDirectoryImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, FALSE);
}
BOOL WINAPI RemoveDirectoryW(LPCWSTR path) {
  return path ? RemoveDirectoryImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, FALSE);
}
DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  return path ? GetFileAttributesImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
}
DWORD WINAPI GetFileAttributesW(LPCWSTR path) {
  return path ? GetFileAttributesImpl(Wide(path)) : Fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
}
BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes) {
  return path ? SetFileAttributesImpl(Wide(path), attributes) : Fail(ERROR_INVALID_PARAMETER, FALSE);
}
BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  return path ? SetFileAttributesImpl(Wide(path), attributes) : Fail(ERROR_INVALID_PARAMETER, FALSE);
}
BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  auto io = ResolveIo(file);
  if (!io) return FALSE;
  struct stat st;
  // Only a disk file with a host descriptor has times to give; pipes, character streams and
  // objects without a descriptor are refused.
  if (io->Type() != FILE_TYPE_DISK || io->NativeFd() < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (::fstat(io->NativeFd(), &st) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  // Seconds and nanoseconds both become 100-ns steps: 1 s and 500 ns after 1970 add 10000000 + 5,
  // giving 116444736010000005. All three outputs get this modification time, and null ones are
  // skipped.
  ULONGLONG t = kUnixEpochInFileTime + static_cast<ULONGLONG>(st.st_mtim.tv_sec) * 10000000ull +
                static_cast<ULONGLONG>(st.st_mtim.tv_nsec) / 100u;
  const FILETIME value{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  for (LPFILETIME out : {creation, access, write})
    if (out) *out = value;
  return TRUE;
}
LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b) {
  if (!a || !b) return 0;
  // Joined into one number, so that the low halves decide only when the high halves are equal.
  ULONGLONG x = (ULONGLONG{a->dwHighDateTime} << 32) | a->dwLowDateTime;
  ULONGLONG y = (ULONGLONG{b->dwHighDateTime} << 32) | b->dwLowDateTime;
  return x < y ? -1 : x > y ? 1 : 0;
}
DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart) {
  return FullPathImpl(path, size, buffer, filePart);
}
DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  return FullPathImpl(path, size, buffer, filePart);
}
DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) { return PutText(CurrentDirectoryPath(), buffer, size); }
DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) { return PutText(CurrentDirectoryPath(), buffer, size); }
BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
  DWORD error = 0;
  if (!path) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The last error is set here only when the change of folder is refused.
  return SetCurrentDirectoryPath(Wide(path), &error) ? TRUE : Fail(error, FALSE);
}
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
  DWORD error = 0;
  if (!path) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return SetCurrentDirectoryPath(Wide(path), &error) ? TRUE : Fail(error, FALSE);
}

}  // extern "C"
