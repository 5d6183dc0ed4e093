// The single-instance lock against another local user. The lock lives in a
// folder of the shared temporary folder, where anybody can get there first. Each attack is made the way an
// unprivileged user would make it: by a process of another user id, forked
// from the test (which needs root to switch ids; elsewhere it is skipped).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/instance_lock.h"
#include "platform/user_folders.h"
#include "support/program.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kAttacker = 65534;  // nobody
constexpr uid_t kVictimUser = 65533;
constexpr const char* kName = "KESTOVANE.MUTEX";

// Runs `body` in a child process as `uid`; its return value is the exit code.
int RunAs(uid_t uid, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// A process of `uid` that keeps an exclusive flock on `path` until the test ends.
class Holder {
 public:
  Holder(uid_t uid, const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      char ok = 0;
      if (setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
        ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
      }
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release_[0], &c, 1);  // until the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char ok = 0;
    held_ = read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
  }
  ~Holder() {
    close(release_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

struct Attack {
  const char* name;
  // Made by the attacker in the shared temporary folder `tmp`, against the
  // folder `folder` the victim would use; `elsewhere` is a path of the
  // victim's that a redirection aims at.
  std::function<void(const std::string& folder, const std::string& elsewhere)> make;
  bool holdsALock;  // the attacker then also holds the lock file in its folder
};

std::ostream& operator<<(std::ostream& os, const Attack& a) { return os << a.name; }

class LockAgainstAnotherUser : public ::testing::TestWithParam<std::tuple<Attack, uid_t>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "switching to other users needs root";
    // Under the real temporary folder, so that other users can pass through.
    std::string pattern = (fs::temp_directory_path() / "kestovane-test-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    chmod(base_.c_str(), 0711);
    tmp_ = base_ + "/tmp";
    home_ = base_ + "/home";
    fs::create_directories(tmp_);
    fs::create_directories(home_);
    // A temporary folder like /tmp: everybody may create, nobody may remove
    // what others made.
    chmod(tmp_.c_str(), 01777);
    victim_ = std::get<1>(GetParam());
    ASSERT_EQ(chown(home_.c_str(), victim_, victim_), 0);
    chmod(home_.c_str(), 0700);
    folder_ = tmp_ + "/kestovane-" + std::to_string(victim_);
    elsewhere_ = home_ + "/made-by-the-attacker";
  }
  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  // In a process of the victim: two locks of the same name. The first must
  // be had, the second refused; the lock must not be in the attacker's folder
  // and nothing may have appeared where a link pointed. Exit code 0 when so.
  int VictimStarts() {
    return RunAs(victim_, [&] {
      unsetenv("KESTOVANE_LOCK_DIR");
      const RuntimeRoots roots{.tmp = tmp_, .home = home_};
      SetRuntimeRoots(&roots);
      InstanceLock first, second;
      if (first.Acquire(kName) != InstanceLock::Result::Acquired) return 1;
      if (second.Acquire(kName) != InstanceLock::Result::AlreadyRunning) return 2;
      struct stat st{};
      if (lstat(fs::path(first.Path()).parent_path().c_str(), &st) != 0 || st.st_uid != victim_) return 3;
      if (lstat(first.Path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != victim_) return 4;
      if (access(elsewhere_.c_str(), F_OK) == 0) return 5;
      return 0;
    });
  }

  uid_t victim_ = 0;
  std::string base_, tmp_, home_, folder_, elsewhere_;
};

TEST_P(LockAgainstAnotherUser, NeitherBlocksNorSwitchesOffNorRedirectsTheLock) {
  const Attack& attack = std::get<0>(GetParam());
  ASSERT_EQ(RunAs(kAttacker, [&] {
              attack.make(folder_, elsewhere_);
              return 0;
            }),
            0);
  std::unique_ptr<Holder> holder;
  if (attack.holdsALock) {
    holder = std::make_unique<Holder>(kAttacker, folder_ + "/" + kName + ".lock");
    ASSERT_TRUE(holder->held());
  }
  EXPECT_EQ(VictimStarts(), 0);
}

void MakeOpenFolder(const std::string& folder) {
  mkdir(folder.c_str(), 0777);
  chmod(folder.c_str(), 0777);
}

const Attack kAttacks[] = {
    {.name = "FolderOfAnotherUserHoldingTheLock",
     .make = [](const std::string& folder, const std::string&) { MakeOpenFolder(folder); },
     .holdsALock = true},
    {.name = "PrivateFolderOfAnotherUserHoldingTheLock",
     .make = [](const std::string& folder, const std::string&) { mkdir(folder.c_str(), 0700); },
     .holdsALock = true},
    {.name = "LinkAtTheLockFile",
     .make =
         [](const std::string& folder, const std::string& elsewhere) {
           MakeOpenFolder(folder);
           ASSERT_EQ(symlink(elsewhere.c_str(), (folder + "/" + kName + ".lock").c_str()), 0);
         },
     .holdsALock = false},
    {.name = "FolderIsALinkToTheAttackersFolder",
     .make =
         [](const std::string& folder, const std::string&) {
           const std::string real = folder + "-real";
           MakeOpenFolder(real);
           ASSERT_EQ(symlink(real.c_str(), folder.c_str()), 0);
         },
     .holdsALock = false},
    {.name = "FileInTheFoldersPlace",
     .make = [](const std::string& folder,
                const std::string&) { close(open(folder.c_str(), O_WRONLY | O_CREAT, 0600)); },
     .holdsALock = false},
    {.name = "FifoInTheFoldersPlace",
     .make = [](const std::string& folder, const std::string&) { mkfifo(folder.c_str(), 0666); },
     .holdsALock = false},
    {.name = "NoAttack", .make = [](const std::string&, const std::string&) {}, .holdsALock = false},
};

INSTANTIATE_TEST_SUITE_P(Attacks, LockAgainstAnotherUser,
                         ::testing::Combine(::testing::ValuesIn(kAttacks), ::testing::Values(kVictimUser, 0u)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == 0 ? "_AgainstRoot" : "_AgainstAUser");
                         });

// Without an attack the lock is in the private folder of the temporary
// folder, and no session variable moves it: copies started from a desktop,
// a terminal or cron meet there.
TEST(LockFolder, IsThePrivateFolderInTheTemporaryFolderWhateverTheSessionSays) {
  const std::string base = testing::PrivateRuntimeDir() + "/plain-" + std::to_string(getpid());
  fs::create_directories(base);
  const std::string chosen = std::getenv("KESTOVANE_LOCK_DIR");
  unsetenv("KESTOVANE_LOCK_DIR");
  const RuntimeRoots roots{.tmp = base, .home = base + "/home"};
  SetRuntimeRoots(&roots);
  const std::string expected = base + "/kestovane-" + std::to_string(geteuid());
  const char* sessions[][2] = {{"XDG_RUNTIME_DIR", "/run/user/4242"}, {"TMPDIR", "/var/tmp"}, {"HOME", "/nonexistent"}};
  EXPECT_EQ(UserFolderPath(UserFolder::Runtime), expected);
  for (const auto& [name, value] : sessions) {
    SCOPED_TRACE(name);
    const char* before = std::getenv(name);
    const std::string saved = before ? before : "";
    setenv(name, value, 1);
    EXPECT_EQ(UserFolderPath(UserFolder::Runtime), expected);
    if (before) setenv(name, saved.c_str(), 1);
    else unsetenv(name);
  }
  SetRuntimeRoots(nullptr);
  setenv("KESTOVANE_LOCK_DIR", chosen.c_str(), 1);
  struct stat st{};
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(base);
}

// The session's runtime folder is the session's own; a link or a FIFO at the
// lock file there is still neither followed nor waited on.
TEST(LockFile, ALinkOrFifoInItsPlaceIsRefusedNotFollowed) {
  testing::PrivateRuntimeDir();
  const std::string path = UserFolderPath(UserFolder::Runtime) + "/Attacked.lock";
  const std::string target = UserFolderPath(UserFolder::Runtime) + "/link-target";
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    unlink(path.c_str());
    ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : symlink(target.c_str(), path.c_str()), 0);
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire("Attacked"), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(access(target.c_str(), F_OK), 0);
  }
  unlink(path.c_str());
}

}  // namespace
}  // namespace kestovane
