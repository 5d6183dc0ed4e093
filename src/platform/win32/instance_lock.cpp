// A named mutex per lock. The names live in the machine-wide namespace
// ("Global\"): one copy of the window per machine, and a port, a device of
// the machine, to one copy whoever runs it, in whichever session. A plain
// name would be per session, so that a second user logged on at the same
// time, or a service, could start a second copy on the same port.
//
// Wine keeps the two namespaces apart as Windows does ("Global\X" and "X"
// are two objects), but it has one session, and each prefix its own server:
// under Wine a lock reaches every copy of the same prefix, and none of
// another prefix.
#include "platform/instance_lock.h"

#include <windows.h>

namespace kestovane {

namespace {

// The namespace is shared by every program of the machine: a name that does
// not name this program already is made its own.
std::string MutexName(const std::string& name) {
  constexpr std::string_view kProgram = "kestovane";
  const bool ours = name.size() >= kProgram.size() &&
                    CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.data(), static_cast<int>(kProgram.size()),
                                   kProgram.data(), static_cast<int>(kProgram.size())) == CSTR_EQUAL;
  std::string object = "Global\\" + std::string(ours ? "" : "kestovane-") + name;
  // A backslash after the namespace would name a folder of objects.
  for (size_t i = sizeof "Global\\" - 1; i < object.size(); ++i)
    if (object[i] == '\\') object[i] = '_';
  return object;
}

}  // namespace

struct InstanceLock::SystemLock {
  HANDLE mutex = nullptr;
};

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  path_ = MutexName(name);
  // Owned from the start; not inherited, so that workers started by this
  // copy do not keep its locks alive after it ends.
  const HANDLE mutex = CreateMutexA(nullptr, TRUE, path_.c_str());
  const DWORD error = GetLastError();
  if (!mutex) {
    // Another user's copy made it: its mutex is closed to us.
    if (error == ERROR_ACCESS_DENIED) return Result::AlreadyRunning;
    path_.clear();
    return Result::Unavailable;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Result::AlreadyRunning;
  }
  held_ = std::make_unique<SystemLock>(SystemLock{.mutex = mutex});
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (!held_) return;
  // Owned by the thread that took it; from another thread only the close
  // counts, and the last close ends the mutex all the same.
  ReleaseMutex(held_->mutex);
  CloseHandle(held_->mutex);
  held_.reset();
}

}  // namespace kestovane
