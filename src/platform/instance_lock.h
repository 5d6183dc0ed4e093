// One running copy per user: an exclusive flock on a lock file stands in for
// the named system mutex. The kernel drops the lock when the process ends,
// even by a crash, so a stale file never blocks the next start.
#pragma once

#include <string>

namespace kestovane {

class InstanceLock {
 public:
  enum class Result { Acquired, AlreadyRunning, Unavailable };

  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The folder that holds the lock files: $XDG_RUNTIME_DIR when set (the
  // session's own private folder); otherwise "kestovane-<uid>" in the
  // temporary folder, used only when it is a real directory of this user
  // that nobody else can enter, else a private folder under the home folder.
  // Empty when no safe folder can be had.
  static std::string LockFolder();

  Result Acquire(const std::string& name);
  void Release();
  bool Held() const { return fd_ >= 0; }
  // The lock file of the last Acquire, empty when none could be opened.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace kestovane
