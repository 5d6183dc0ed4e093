#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/user_folders.h"

namespace kestovane {

struct InstanceLock::SystemLock {
  int fd = -1;
};

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  path_.clear();
  const std::string dir = UserFolderPath(UserFolder::Runtime);
  if (dir.empty()) return Result::Unavailable;
  const std::string path = dir + "/" + name + ".lock";
  // A link in the lock file's place is never followed (it could make us
  // create or lock a file anywhere), and a FIFO must not hang the start.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return Result::Unavailable;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Result::Unavailable;
  }
  path_ = path;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? Result::AlreadyRunning : Result::Unavailable;
  }
  held_ = std::make_unique<SystemLock>(SystemLock{.fd = fd});
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (!held_) return;
  flock(held_->fd, LOCK_UN);
  close(held_->fd);
  held_.reset();
}

}  // namespace kestovane
