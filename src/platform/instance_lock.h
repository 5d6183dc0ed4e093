// One running copy per user. The system's own single-instance primitive is
// used (an exclusive flock on a file of the runtime folder here, a named
// mutex elsewhere): the system drops it when the process ends, even by a
// crash, so a stale lock never blocks the next start.
#pragma once

#include <memory>
#include <string>

namespace kestovane {

class InstanceLock {
 public:
  enum class Result { Acquired, AlreadyRunning, Unavailable };

  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Result Acquire(const std::string& name);
  void Release();
  bool Held() const { return held_ != nullptr; }
  // Where the lock of the last Acquire lives (its file, or its name), empty
  // when it could not be had at all.
  const std::string& Path() const { return path_; }

 private:
  struct SystemLock;  // the system's handle, while the lock is held
  std::unique_ptr<SystemLock> held_;
  std::string path_;
};

}  // namespace kestovane
