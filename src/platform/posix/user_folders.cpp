#include "platform/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestovane {

namespace {

// An XDG variable counts only with an absolute path: the XDG rules say a
// relative one is to be ignored.
const char* AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

// The settings' home: $HOME, else the password database's, else the root.
std::string SettingsHome() {
  if (const char* home = AbsoluteVariable("HOME")) return home;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// The home of the effective user, which owns the lock; "" when unknown.
std::string LockOwnerHome() {
  if (const char* home = AbsoluteVariable("HOME")) return home;
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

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

std::string CacheFolder() {
  if (const char* cache = AbsoluteVariable("XDG_CACHE_HOME")) return std::string(cache) + "/kestovane";
  const std::string home = LockOwnerHome();
  return home.empty() ? "" : home + "/.cache/kestovane";
}

const RuntimeRoots kSystemRoots{};
const RuntimeRoots* runtimeRoots = &kSystemRoots;

// The home in the password database: the lock's fallback place must not
// move with $HOME either.
std::string RecordedHome() {
  if (!runtimeRoots->home.empty()) return runtimeRoots->home;
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// The instance lock must be found in one place by every copy this user
// starts, from the desktop, a terminal, cron or a test station's service,
// so no session variable ($XDG_RUNTIME_DIR, $TMPDIR, $HOME) decides it:
// "kestovane-<uid>" in /tmp, used only when it is a real directory of this
// user that nobody else can enter, else a private folder in the home's
// cache folder. $KESTOVANE_LOCK_DIR, our own, names another place on
// purpose (test harnesses keep their copies apart with it).
std::string RuntimeFolder() {
  if (const char* chosen = AbsoluteVariable("KESTOVANE_LOCK_DIR")) return PrivateFolder(chosen) ? chosen : "";

  const std::string shared = runtimeRoots->tmp + "/kestovane-" + std::to_string(geteuid());
  mkdir(shared.c_str(), 0700);  // there already, perhaps: looked at next
  if (PrivateFolder(shared)) return shared;

  // Somebody else got there first: keep out of their folder for good and
  // lock in one of our own.
  const std::string home = RecordedHome();
  if (home.empty()) return {};
  const std::string own = home + "/.cache/kestovane";
  (void)MakePrivateFolders(own);
  return PrivateFolder(own) ? own : std::string();
}

}  // namespace

std::string UserFolderPath(UserFolder folder) {
  switch (folder) {
    case UserFolder::Settings:
      if (const char* config = AbsoluteVariable("XDG_CONFIG_HOME")) return std::string(config) + "/kestovane";
      return SettingsHome() + "/.config/kestovane";
    case UserFolder::State:
      if (const char* state = AbsoluteVariable("XDG_STATE_HOME")) return std::string(state) + "/kestovane";
      if (const char* home = AbsoluteVariable("HOME")) return std::string(home) + "/.local/state/kestovane";
      return "";
    case UserFolder::Cache:
      return CacheFolder();
    case UserFolder::Runtime:
      return RuntimeFolder();
  }
  return "";
}

void SetRuntimeRoots(const RuntimeRoots* roots) { runtimeRoots = roots ? roots : &kSystemRoots; }

std::string MakePrivateFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return part + ": " + std::strerror(errno);
    if (slash == std::string::npos) return "";
  }
}

}  // namespace kestovane
