/*
 * Implements the Win32 events, semaphores, mutexes, critical sections and interlocked operations
 * on top of a shared wait engine. Handles resolve to waitable objects whose state is tested and
 * changed under the engine's mutex; a change that may let a waiter go on is followed by
 * NotifyLocked. Named objects are shared within the process through a table of weak pointers, and
 * named mutexes also across processes through record locks on a file. Each thread lists the
 * mutexes it acquires, so that its end can mark those it still owns as abandoned.
 */
#include "platform/kernel/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace mfp::platform {
namespace {

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool signaled)
      : Waitable(ObjectKind::Event), manualReset_(manualReset), signaled_(signaled) {}
  bool IsSignaled(DWORD) const override { return signaled_; }
  AcquireResult Acquire(DWORD) override {
    // An auto-reset event is used up by the wait it satisfies; a manual-reset one stays signaled
    // until it is reset.
    if (!manualReset_) signaled_ = false;
    return AcquireResult::Acquired;
  }
  void Unacquire(DWORD) override {
    if (!manualReset_) signaled_ = true;
  }
  void Set(bool signaled) { signaled_ = signaled; }

 private:
  bool manualReset_;
  bool signaled_;
};

class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG count, LONG maximum) : Waitable(ObjectKind::Semaphore), count_(count), maximum_(maximum) {}
  bool IsSignaled(DWORD) const override { return count_ > 0; }
  AcquireResult Acquire(DWORD) override {
    --count_;
    return AcquireResult::Acquired;
  }
  // Takes back one Acquire, so the count returns to a value it had and needs no check against the
  // maximum.
  void Unacquire(DWORD) override { ++count_; }
  bool Release(LONG n, LONG* previous) {
    // Written as a subtraction because count_ + n could overflow. With a maximum of 5 and a count
    // of 3, releasing 3 fails since 3 > 2, and neither the count nor *previous changes.
    if (n > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    return true;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// Named objects of this process, by name (names are case-sensitive, as
// kernel object names are).
struct NameTable {
  std::mutex lock;
  // Weak, so a name keeps no object alive. An entry whose object has gone stays until the name is
  // created again and overwrites it.
  std::unordered_map<std::u16string, std::weak_ptr<Waitable>> objects;
};
NameTable& Names() {
  static auto* table = new NameTable;
  return *table;
}

// Mutexes the calling thread owns, so that its end can abandon them.
struct OwnedMutexes {
  std::vector<std::weak_ptr<MutexObject>> list;
  ~OwnedMutexes() { AbandonMutexesOfThisThread(); }
};
OwnedMutexes& Owned() {
  thread_local OwnedMutexes owned;
  return owned;
}

// Makes a name fit for a file name: "a/B" becomes "612f42", so a slash can't act as a path
// separator and names that differ in case stay apart. An empty name stays empty.
std::string HexName(std::u16string_view name) {
  static const char* digits = "0123456789abcdef";
  std::string utf8 = Utf16ToUtf8(name);
  std::string out;
  for (unsigned char c : utf8) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

HANDLE InsertSyncObject(std::shared_ptr<KernelObject> object) {
  std::uint32_t id = HandleTable::Get().Insert(std::move(object));
  if (id == 0) return Fail(ERROR_TOO_MANY_OPEN_FILES, HANDLE{});
  return HANDLE(id);
}

// Looks a name up, or makes the object. Sets ERROR_ALREADY_EXISTS when the
// name was taken, and fails with ERROR_INVALID_HANDLE when it names an
// object of another kind.
template <class Make>
HANDLE CreateNamed(std::u16string_view name, ObjectKind kind, Make make) {
  // Cleared first because a caller tells a new object from an existing one by the last error, and
  // MakeMutex reads it back.
  SetError(ERROR_SUCCESS);
  if (name.empty()) {
    auto object = make();
    return object ? InsertSyncObject(object) : HANDLE{};
  }
  auto& names = Names();
  // Held from the lookup to the insertion, so two threads that create the same name can't each
  // make an object.
  std::lock_guard lock(names.lock);
  auto it = names.objects.find(std::u16string(name));
  if (it != names.objects.end()) {
    if (auto existing = it->second.lock()) {
      if (existing->kind() != kind) return Fail(ERROR_INVALID_HANDLE, HANDLE{});
      HANDLE h = InsertSyncObject(existing);
      // Set after the insertion, and only when it gave a handle, so that the code for a full
      // handle table isn't overwritten. The existing object keeps its state: make isn't called,
      // and the initial values of this call are ignored.
      if (h) SetError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  auto object = make();
  if (!object) return HANDLE{};
  // The local pointer is the owner until a handle exists; if the insertion fails, the object goes
  // and the entry is left expired.
  names.objects[std::u16string(name)] = object;
  return InsertSyncObject(object);
}

}  // namespace

MutexObject::MutexObject(std::string machineName) : Waitable(ObjectKind::Mutex) {
  if (machineName.empty()) return;
  auto dir = MachineFile("sync");
  MakePrivateFolders(dir);
  // The locks below belong to this open file, not to the process, so two objects opened on the
  // same file exclude each other even within one process. O_CLOEXEC keeps a program started by
  // exec from inheriting the descriptor and holding the locks on. If the open fails, the mutex
  // works within this process alone.
  fd_ = OpenPrivateFile(dir / ("mutex-" + machineName), O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd_ < 0) return;
  // Every process that has the mutex open holds a shared lock on byte 1
  // (ownership is byte 0), so that a later creator elsewhere learns the
  // mutex exists; the lock goes when the process closes it or ends.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  // Asks whether a write lock on byte 1 would conflict. The shared locks of other holders do
  // conflict with it, so anything but F_UNLCK means that the mutex is open elsewhere; a read lock
  // would not notice them.
  openElsewhere_ = ::fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  // The query may have overwritten the structure with the lock it found, including l_pid, which
  // must be 0 for these commands.
  fl = {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

MutexObject::~MutexObject() {
  if (fd_ >= 0) ::close(fd_);
}

// Tests byte 0 without taking it. A mutex with no file, or one that already holds the byte, counts
// as free; a failed query counts as taken.
bool MutexObject::MachineLockFree() const {
  if (fd_ < 0 || machineLocked_) return true;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type == F_UNLCK;
}

void MutexObject::DropMachineLock() {
  if (fd_ < 0 || !machineLocked_) return;
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
  machineLocked_ = false;
}

bool MutexObject::IsSignaled(DWORD threadId) const {
  // The owner may always enter again. Another thread needs both levels free: no owner in this
  // process and no lock on byte 0 elsewhere.
  return owner_ == threadId || (owner_ == 0 && MachineLockFree());
}

// Call with the engine's mutex held, after IsSignaled said yes. An owner just counts one level
// deeper; a new owner takes the machine lock first and then the fields of this object.
AcquireResult MutexObject::Acquire(DWORD threadId) {
  if (owner_ == threadId) {
    ++count_;
    return AcquireResult::Acquired;
  }
  if (fd_ >= 0 && !machineLocked_) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // Another process may take the byte between the test in IsSignaled and this point. Missed then
    // leaves owner and count untouched, so the caller does not own the mutex.
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) return AcquireResult::Missed;
    machineLocked_ = true;
  }
  owner_ = threadId;
  count_ = 1;
  // Recorded once per ownership, not at each nested entry. The entry may outlast the ownership,
  // which is why AbandonLocked checks the owner again.
  Owned().list.push_back(weak_from_this());
  // Reported to the next owner once; that thread owns the mutex all the same.
  if (abandoned_) {
    abandoned_ = false;
    return AcquireResult::Abandoned;
  }
  return AcquireResult::Acquired;
}

void MutexObject::Unacquire(DWORD threadId) {
  if (owner_ != threadId) return;
  if (--count_ == 0) {
    owner_ = 0;
    DropMachineLock();
  }
}

// Undoes one level of ownership: after two acquisitions the first release leaves the count at 1
// and wakes nobody, and the second frees the mutex. The machine lock is dropped before the
// notification, so that a woken waiter finds both levels free.
bool MutexObject::ReleaseLocked(DWORD threadId) {
  if (owner_ != threadId || count_ == 0) return false;
  if (--count_ == 0) {
    owner_ = 0;
    DropMachineLock();
    WaitEngine::Get().NotifyLocked();
  }
  return true;
}

// Frees the mutex whatever its count, since a thread that has ended can't release the remaining
// levels.
void MutexObject::AbandonLocked(DWORD threadId) {
  if (owner_ != threadId) return;
  owner_ = 0;
  count_ = 0;
  abandoned_ = true;
  DropMachineLock();
  WaitEngine::Get().NotifyLocked();
}

void AbandonMutexesOfThisThread() {
  auto& owned = Owned().list;
  if (owned.empty()) return;
  DWORD self = CurrentThreadState().id;
  std::lock_guard lock(WaitEngine::Get().mutex());
  for (auto& weak : owned) {
    if (auto m = weak.lock()) m->AbandonLocked(self);
  }
  owned.clear();
}

// The cast relies on each kind listed here being derived from Waitable; a kind added to the list
// must be too. The shared pointer keeps the object alive for the caller even if the handle is
// closed meanwhile.
std::shared_ptr<Waitable> ResolveWaitable(HANDLE handle) {
  auto object = HandleTable::Get().Find(handle.value);
  if (object) {
    switch (object->kind()) {
      case ObjectKind::Event:
      case ObjectKind::Mutex:
      case ObjectKind::Semaphore:
      case ObjectKind::Thread:
      case ObjectKind::Process:
        return std::static_pointer_cast<Waitable>(object);
      default:
        break;
    }
  }
  SetError(ERROR_INVALID_HANDLE);
  return nullptr;
}

namespace {

HANDLE MakeEvent(BOOL manualReset, BOOL initialState, std::u16string_view name) {
  return CreateNamed(name, ObjectKind::Event,
                     [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

HANDLE MakeMutex(BOOL initialOwner, std::u16string_view name) {
  bool elsewhere = false;
  HANDLE h = CreateNamed(name, ObjectKind::Mutex, [&] {
    auto m = std::make_shared<MutexObject>(HexName(name));
    // Runs only when this process has no live object of that name, so it covers the case the name
    // table can't see: a mutex another process has open.
    elsewhere = m->openElsewhere();
    return m;
  });
  if (!h) return h;
  // Saved here and set again at the end, because the steps between may change the last error.
  DWORD created = elsewhere ? ERROR_ALREADY_EXISTS : LastError();
  if (initialOwner) {
    // Like the original, an initial owner of an existing mutex waits for it
    // no longer than it takes to try.
    auto m = ResolveWaitable(h);
    std::lock_guard lock(WaitEngine::Get().mutex());
    DWORD self = CurrentThreadState().id;
    // Tested and taken under one hold of the engine's mutex, so no thread of this process can slip
    // in between. If the mutex is taken, the caller still gets its handle, but no ownership.
    if (m->IsSignaled(self)) m->Acquire(self);
  }
  SetError(created);
  return h;
}

HANDLE OpenNamed(std::u16string_view name, ObjectKind kind) {
  if (name.empty()) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  auto& names = Names();
  std::lock_guard lock(names.lock);
  auto it = names.objects.find(std::u16string(name));
  auto existing = it == names.objects.end() ? nullptr : it->second.lock();
  if (!existing) {
    if (kind == ObjectKind::Mutex) {
      // A machine-wide mutex made by another process opens here too.
      auto path = MachineFile("sync") / ("mutex-" + HexName(name));
      if (::access(path.c_str(), F_OK) == 0) {
        auto m = std::make_shared<MutexObject>(HexName(name));
        // Entered in the table so that later opens here share this object; a second object would
        // have its own open file and compete with the first for byte 0.
        names.objects[std::u16string(name)] = m;
        return InsertSyncObject(m);
      }
    }
    return Fail(ERROR_FILE_NOT_FOUND, HANDLE{});
  }
  if (existing->kind() != kind) return Fail(ERROR_INVALID_HANDLE, HANDLE{});
  return InsertSyncObject(existing);
}

template <class T>
std::shared_ptr<T> ResolveKind(HANDLE h, ObjectKind kind) {
  return Resolve<T>(h, kind);
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return MakeEvent(manualReset, initialState, Wide(name));
}
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return MakeEvent(manualReset, initialState, Wide(name));
}

BOOL WINAPI SetEvent(HANDLE event) {
  auto e = ResolveKind<EventObject>(event, ObjectKind::Event);
  if (!e) return FALSE;
  auto& engine = WaitEngine::Get();
  std::lock_guard lock(engine.mutex());
  e->Set(true);
  // Sent while the mutex is still held, after the change, so that waiters test the new state.
  // ResetEvent sends none, since clearing an event can't satisfy a wait.
  engine.NotifyLocked();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
  auto e = ResolveKind<EventObject>(event, ObjectKind::Event);
  if (!e) return FALSE;
  std::lock_guard lock(WaitEngine::Get().mutex());
  e->Set(false);
  return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return MakeMutex(initialOwner, Wide(name));
}
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return MakeMutex(initialOwner, Wide(name));
}
HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenNamed(Wide(name), ObjectKind::Mutex); }
HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenNamed(Wide(name), ObjectKind::Mutex); }

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  auto m = ResolveKind<MutexObject>(mutex, ObjectKind::Mutex);
  if (!m) return FALSE;
  std::lock_guard lock(WaitEngine::Get().mutex());
  if (!m->ReleaseLocked(CurrentThreadState().id)) return Fail(ERROR_NOT_OWNER, FALSE);
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  // Checked before the name lookup, so bad counts fail even when the semaphore exists. Release
  // depends on 0 <= count <= maximum for its subtraction.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  }
  return CreateNamed(Wide(name), ObjectKind::Semaphore,
                     [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}
HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  }
  return CreateNamed(Wide(name), ObjectKind::Semaphore,
                     [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = ResolveKind<SemaphoreObject>(semaphore, ObjectKind::Semaphore);
  if (!s) return FALSE;
  // Release checks just the upper bound; a negative count would get past it and lower the
  // semaphore.
  if (releaseCount <= 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& engine = WaitEngine::Get();
  std::lock_guard lock(engine.mutex());
  if (!s->Release(releaseCount, previousCount)) return Fail(ERROR_TOO_MANY_POSTS, FALSE);
  engine.NotifyLocked();
  return TRUE;
}

namespace {

// The wait, through the source of the first object that has one.
DWORD WaitForObjects(std::span<Waitable* const> list, bool waitAll, DWORD milliseconds) {
  std::shared_ptr<WaitSource> source;
  {
    std::lock_guard lock(WaitEngine::Get().mutex());
    for (Waitable* w : list) {
      // The first live source found handles the whole list. The strong pointer keeps it alive
      // after the lock is let go, and the lock must go before the wait because SetEvent and the
      // release calls need it.
      if ((source = w->source.lock())) break;
    }
  }
  if (source) return source->WaitThrough(list, waitAll, milliseconds);
  return WaitEngine::Get().Wait(list, waitAll, milliseconds);
}

}  // namespace

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto w = ResolveWaitable(object);
  if (!w) return WAIT_FAILED;
  // The list holds a raw pointer; w keeps the object alive until the wait returns.
  Waitable* list[1] = {w.get()};
  return WaitForObjects(list, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  // held owns the objects during the wait, while list gives the engine the plain pointers in the
  // caller's order. One bad handle fails the call before anything is waited for.
  std::vector<std::shared_ptr<Waitable>> held;
  std::vector<Waitable*> list;
  for (DWORD i = 0; i < count; ++i) {
    auto w = ResolveWaitable(objects[i]);
    if (!w) return WAIT_FAILED;
    // A wait for all refuses the same object twice, even through two different handles, since
    // objects are compared. A wait for any accepts it.
    if (waitAll && std::find(list.begin(), list.end(), w.get()) != list.end()) {
      return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    list.push_back(w.get());
    held.push_back(std::move(w));
  }
  return WaitForObjects(list, waitAll != FALSE, milliseconds);
}

// A critical section is an unnamed mutex outside the handle table.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  // The section stores a pointer to a heap-allocated shared_ptr, because the mutex hands out weak
  // pointers to itself when acquired. Initialization must come before any other call on the
  // section, and deletion ends its use.
  section->impl = new std::shared_ptr<MutexObject>(std::make_shared<MutexObject>());
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::shared_ptr<MutexObject>*>(section->impl);
  section->impl = nullptr;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  auto& m = *static_cast<std::shared_ptr<MutexObject>*>(section->impl);
  Waitable* list[1] = {m.get()};
  // The result is not looked at: an abandoned mutex is owned after the wait just as a normal one
  // is. A thread that enters again goes one level deeper and must leave as often as it entered.
  WaitEngine::Get().Wait(list, false, INFINITE);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  auto& m = *static_cast<std::shared_ptr<MutexObject>*>(section->impl);
  Waitable* list[1] = {m.get()};
  DWORD r = WaitEngine::Get().Wait(list, false, 0);
  // A timeout of 0 tries once; both results mean that the section is now owned.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  auto& m = *static_cast<std::shared_ptr<MutexObject>*>(section->impl);
  std::lock_guard lock(WaitEngine::Get().mutex());
  // A call from a thread that does not own the section changes nothing and reports nothing.
  m->ReleaseLocked(CurrentThreadState().id);
}

LONG WINAPI InterlockedIncrement(LONG volatile* value) {
  // fetch_add gives the value before the addition, so 1 is added for the result: 4 in memory
  // becomes 5, and 5 is returned. The cast is there because the atomic_ref is over a plain LONG.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}
LONG WINAPI InterlockedDecrement(LONG volatile* value) {
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}
LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}
LONG WINAPI InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  // Unlike InterlockedIncrement, returns the value from before the addition.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_add(value);
}
LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // A failed comparison writes the value found into comparand, and a successful one leaves it
  // equal to the old value, so it is the old value either way. With comparand 7 and exchange 9, a
  // target of 7 becomes 9 and returns 7; a target of 8 stays and returns 8.
  std::atomic_ref<LONG>(*const_cast<LONG*>(target)).compare_exchange_strong(comparand, exchange);
  return comparand;
}

}  // extern "C"
