// Events, mutexes and semaphores, and the wait for handles.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/waits.h"

namespace mfp::platform {

class MutexObject : public Waitable, public std::enable_shared_from_this<MutexObject> {
 public:
  // A named mutex is machine-wide: a lock file under the machine root is
  // held while any thread of this process owns it.
  explicit MutexObject(std::string machineName = {});
  ~MutexObject() override;

  bool IsSignaled(DWORD threadId) const override;
  AcquireResult Acquire(DWORD threadId) override;
  void Unacquire(DWORD threadId) override;
  bool IsExternal() const override { return fd_ >= 0; }

  // Lock held.
  bool ReleaseLocked(DWORD threadId);
  void AbandonLocked(DWORD threadId);
  DWORD owner() const { return owner_; }
  // Another process had the named mutex open when this one opened it.
  bool openElsewhere() const { return openElsewhere_; }

 private:
  bool MachineLockFree() const;
  void DropMachineLock();

  int fd_ = -1;  // lock file of a named mutex
  bool machineLocked_ = false;
  bool openElsewhere_ = false;
  DWORD owner_ = 0;
  unsigned count_ = 0;
  bool abandoned_ = false;
};

// The calling thread gives up the mutexes it still owns: they become
// abandoned, and the next owner learns it from its wait.
void AbandonMutexesOfThisThread();

// The waitable object behind a handle (event, mutex, semaphore, thread,
// process), or null with ERROR_INVALID_HANDLE.
std::shared_ptr<Waitable> ResolveWaitable(HANDLE handle);

}  // namespace mfp::platform
