#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kestovane {

namespace fs = std::filesystem;

namespace {

SmallFileRead Fault(int err) {
  SmallFileRead r;
  r.fault = err == ENOENT ? FileReadFault::Missing : err == ENOTDIR ? FileReadFault::NotInAFolder : FileReadFault::Other;
  r.reason = std::strerror(err);
  return r;
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Temporary files of writes that a kill interrupted. Each names its writer's
// process, so that the temporaries of another copy writing at this moment
// (console runs on other ports) stay; one without a live writer can go.
void RemoveStaleTemporaries(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.rfind(prefix, 0) != 0) continue;
    const long writer = std::strtol(n.c_str() + prefix.size(), nullptr, 10);
    if (writer > 0 && (kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM)) continue;
    fs::remove(it->path(), ec);
  }
}

}  // namespace

SmallFileRead ReadSmallFile(const std::string& path, size_t limit) {
  // Opened without waiting: a FIFO or a device in the file's place would
  // otherwise hang or feed the caller without end.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fault(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {.file = std::nullopt, .fault = FileReadFault::NotRegular, .reason = "not a regular file"};
  }
  SmallFile content;
  content.permissions = st.st_mode & 07777;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      content.text.append(buf, static_cast<size_t>(n));
      if (content.text.size() > limit) {
        close(fd);
        return Fault(EFBIG);
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      close(fd);
      return Fault(err);
    }
  }
  close(fd);
  return {.file = std::move(content), .fault = FileReadFault::None, .reason = ""};
}

std::string ReplaceFileWhole(const std::string& file, std::string_view content, uint32_t permissions) {
  const fs::path path = file;
  const fs::path folder = path.parent_path();
  auto failure = [](const std::string& what, int err) { return what + ": " + std::strerror(err); };

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failure("creating the folder", ec.value());
  const std::string prefix = "." + path.filename().string() + ".tmp-";
  RemoveStaleTemporaries(folder, prefix);

  // Write aside, make it durable, then swap it in: the old file stays whole
  // until the rename, and the rename is all or nothing.
  std::string temp = (folder / (prefix + std::to_string(getpid()) + "-XXXXXX")).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure("creating a temporary file", errno);
  const bool ok = WriteAll(fd, content) && fchmod(fd, static_cast<mode_t>(permissions)) == 0 && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !ok) {
    const int e = ok ? errno : writeError;
    unlink(temp.c_str());
    return failure("writing", e);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    return failure("replacing the file", e);
  }
  // The rename itself is durable only once the folder is.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

std::string AppendRecord(const std::string& path, std::string_view record) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::strerror(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "not a regular file";
  }
  // One write: with O_APPEND the kernel places it whole at the end, so
  // records of other processes cannot interleave with it.
  const ssize_t written = write(fd, record.data(), record.size());
  const int writeErrno = errno;
  const bool closed = close(fd) == 0;
  if (written != static_cast<ssize_t>(record.size()) || !closed) return written < 0 ? std::strerror(writeErrno) : "short write";
  return {};
}

}  // namespace kestovane
