#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestovane {

namespace {

// A folder in a place others can write to (the temporary folder) is ours only
// when it is a directory itself, not a link to one, owned by this user and
// closed to everybody else. Anything else may have been made by another user
// to hold our lock, to hide it or to redirect what we create.
bool PrivateFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  const bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  close(fd);
  return ok;
}

// Makes the folder (and, with `parents`, the ones above it) when missing.
bool MakeFolder(const std::string& dir, bool parents) {
  if (parents) {
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
      mkdir(dir.substr(0, slash).c_str(), 0700);
  }
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

}  // namespace

std::string InstanceLock::LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;

  const char* tmp = std::getenv("TMPDIR");
  const std::string shared =
      std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kestovane-" + std::to_string(geteuid());
  MakeFolder(shared, false);
  if (PrivateFolder(shared)) return shared;

  // Somebody else got there first: keep out of their folder for good and
  // lock in one of our own.
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::string own = (cache && cache[0] == '/' ? std::string(cache) : home + "/.cache") + "/kestovane";
  MakeFolder(own, true);
  return PrivateFolder(own) ? own : std::string();
}

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  path_.clear();
  const std::string dir = LockFolder();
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
  fd_ = fd;
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

}  // namespace kestovane
