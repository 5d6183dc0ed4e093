#include "app/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestovane {

namespace {

std::string chosenPath;
bool enabled = true;
bool failureSaid = false;

std::string DefaultFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return std::string(state) + "/kestovane";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::string(home) + "/.local/state/kestovane";
  return "";
}

// Creates every missing folder of `folder` with mode 0700: the journal names
// devices and boards, which is nobody else's business.
bool MakeFolders(const std::string& folder, std::string* error) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

void SetJournalPath(std::string path) { chosenPath = std::move(path); }
void SetJournalEnabled(bool on) { enabled = on; }
bool JournalEnabled() { return enabled; }

std::string JournalPath() {
  if (!chosenPath.empty()) return chosenPath;
  const std::string folder = DefaultFolder();
  return folder.empty() ? "" : folder + "/runs.jsonl";
}

bool AppendJournalLine(std::string_view line, std::string* error) {
  const std::string path = JournalPath();
  if (path.empty()) {
    *error = "neither XDG_STATE_HOME nor HOME names a folder";
    return false;
  }
  // The default folder is made on first use; a folder given with --journal
  // must exist.
  if (chosenPath.empty() && !MakeFolders(path.substr(0, path.rfind('/')), error)) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return false;
  }
  std::string record(line);
  record += '\n';
  // One write: with O_APPEND the kernel places it whole at the end, so runs
  // on other ports cannot interleave with it.
  const ssize_t written = write(fd, record.data(), record.size());
  const int writeErrno = errno;
  const bool closed = close(fd) == 0;
  if (written != static_cast<ssize_t>(record.size()) || !closed) {
    *error = path + ": " + (written < 0 ? std::strerror(writeErrno) : "short write");
    return false;
  }
  return true;
}

void WriteJournalLine(std::string_view line) {
  if (!enabled) return;
  std::string error;
  if (AppendJournalLine(line, &error) || failureSaid) return;
  failureSaid = true;
  std::fprintf(stderr, "kestovane: cannot write the run journal: %s\n", error.c_str());
}

void ResetJournal() {
  chosenPath.clear();
  enabled = true;
  failureSaid = false;
}

}  // namespace kestovane
