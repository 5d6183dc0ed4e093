// The locks as named mutexes: one holder at a time, free again at release,
// in the machine-wide namespace, with names the system accepts.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "app/console_mode.h"
#include "app/startup.h"

// After the program's headers: its own MB_ names are not the macros.
#include <windows.h>

namespace kestovane {
namespace {

TEST(MutexLock, OneHolderAtATimeAndFreeAgainAtRelease) {
  InstanceLock first, second;
  ASSERT_EQ(first.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(second.Acquire(kInstanceMutexName), InstanceLock::Result::AlreadyRunning);
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_EQ(second.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
  // The end of a holder frees it as a release does.
  {
    InstanceLock port;
    ASSERT_EQ(port.Acquire(PortLockName("COM7")), InstanceLock::Result::Acquired);
  }
  EXPECT_EQ(first.Acquire(PortLockName("COM7")), InstanceLock::Result::Acquired);
}

// One copy per machine: the window's mutex is "KESTOVANE.MUTEX" of the
// machine-wide namespace, which a copy in any session finds; the session's
// own namespace is not it.
TEST(MutexLock, TheWindowsMutexIsTheMachinesKestovaneMutex) {
  InstanceLock window;
  ASSERT_EQ(window.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
  EXPECT_EQ(window.Path(), "Global\\KESTOVANE.MUTEX");
  const HANDLE machine = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\KESTOVANE.MUTEX");
  EXPECT_NE(machine, nullptr);
  if (machine) CloseHandle(machine);
  const HANDLE session = OpenMutexA(SYNCHRONIZE, FALSE, "Local\\KESTOVANE.MUTEX");
  EXPECT_EQ(session, nullptr);
  if (session) CloseHandle(session);
}

// A port's lock is a mutex of the program's own, whatever name the port is
// given by, and a backslash in a name cannot make it a path of objects.
TEST(MutexLock, PortLocksAreTheProgramsOwnAndAcceptedByTheSystem) {
  InstanceLock port, again;
  ASSERT_EQ(port.Acquire(PortLockName("COM7")), InstanceLock::Result::Acquired);
  EXPECT_EQ(port.Path().rfind("Global\\kestovane-port-", 0), 0u) << port.Path();
  EXPECT_EQ(port.Path().find('\\', sizeof "Global\\" - 1), std::string::npos) << port.Path();
  for (const char* sameDevice : {"com7", "\\\\.\\COM7", "\\\\.\\com7"}) {
    EXPECT_EQ(again.Acquire(PortLockName(sameDevice)), InstanceLock::Result::AlreadyRunning) << sameDevice;
  }
  EXPECT_EQ(again.Acquire(PortLockName("COM8")), InstanceLock::Result::Acquired);
  InstanceLock odd;
  EXPECT_EQ(odd.Acquire("a\\b"), InstanceLock::Result::Acquired);
  EXPECT_EQ(odd.Path(), "Global\\kestovane-a_b");
}

}  // namespace
}  // namespace kestovane
