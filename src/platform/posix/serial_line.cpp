#include "platform/posix/serial_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/serial_line.h"

namespace kestovane {

namespace {

struct BaudCode {
  uint32_t rate;
  speed_t code;
};
constexpr std::array<BaudCode, 12> kBaudCodes = {{
    {.rate = 1200, .code = B1200},     {.rate = 2400, .code = B2400},     {.rate = 4800, .code = B4800},
    {.rate = 9600, .code = B9600},     {.rate = 19200, .code = B19200},   {.rate = 38400, .code = B38400},
    {.rate = 57600, .code = B57600},   {.rate = 115200, .code = B115200}, {.rate = 230400, .code = B230400},
    {.rate = 460800, .code = B460800}, {.rate = 500000, .code = B500000}, {.rate = 921600, .code = B921600},
}};

// USB serial drivers hold received bytes for a latency timer (16 ms on FTDI
// chips) unless asked for low latency; a lock-step protocol waits that long
// for every 'K'.
int SystemLowLatency(int fd) {
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) != 0) return -1;
  if (info.flags & ASYNC_LOW_LATENCY) return 0;
  info.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &info);
}

const PortLineCalls kSystemLineCalls = {
    .getAttributes = ::tcgetattr, .setAttributes = ::tcsetattr, .lowLatency = SystemLowLatency};
const PortLineCalls* lineCalls = &kSystemLineCalls;

// Errors that mean the device itself is gone (a USB adapter pulled out, the
// other end of a pseudo-terminal closed).
bool DeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

std::string ProcessName(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Who holds the device, as far as this user may see: the holder of the
// flock, else any process with the device open. Empty when nobody is found.
std::string FindHolder(const std::string& path) {
  struct stat target{};
  if (stat(path.c_str(), &target) != 0) return {};
  const std::string self = std::to_string(getpid());

  // Lines look like "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF".
  std::ifstream locks("/proc/locks");
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(target.st_dev), minor(target.st_dev),
                static_cast<unsigned long long>(target.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string id, kind, mode, access, pid, where;
    words >> id >> kind;
    if (kind == "->") continue;  // a waiter, not the holder
    words >> mode >> access >> pid >> where;
    if (kind == "FLOCK" && where == want) return pid;
  }

  if (!S_ISCHR(target.st_mode)) return {};
  std::string ownFound;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  std::string found;
  while (const dirent* d = readdir(proc)) {
    const std::string pid = d->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    while (const dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st{};
      if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev) {
        (pid == self ? ownFound : found) = pid;
        break;
      }
    }
    closedir(fds);
    if (!found.empty()) break;
  }
  closedir(proc);
  return found.empty() ? ownFound : found;
}

std::string HolderText(const std::string& path) {
  const std::string pid = FindHolder(path);
  if (pid.empty()) return "another process";
  if (pid == std::to_string(getpid())) return "this program (another port name maps to the same device)";
  const std::string name = ProcessName(pid);
  return "process " + pid + (name.empty() ? "" : " (" + name + ")");
}

bool InGroupList(const std::vector<gid_t>& groups, gid_t gid) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

NodeAccess NodeAccessOf(const std::string& path) {
  NodeAccess a;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  a.device = ec ? path : resolved.string();
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return a;
  a.known = true;
  a.gid = st.st_gid;
  a.mode = st.st_mode & 07777;
  const group* g = getgrgid(st.st_gid);
  a.groupName = g && g->gr_name ? g->gr_name : std::to_string(st.st_gid);

  std::vector<gid_t> mine(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  mine.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(mine.size()), mine.data()), 0)));
  mine.push_back(getegid());
  a.processInGroup = InGroupList(mine, st.st_gid);

  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) {
    int count = 64;
    std::vector<gid_t> listed(static_cast<size_t>(count));
    if (getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count) < 0 && count > 0) {
      listed.resize(static_cast<size_t>(count));
      getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count);
    }
    listed.resize(static_cast<size_t>(std::max(count, 0)));
    a.userInGroup = InGroupList(listed, st.st_gid);
  }
  return a;
}

std::string PermissionAdvice(const NodeAccess& a) {
  const std::string head = "permission denied on " + a.device + ". ";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(a.mode));
  // A node of root's group says nothing; serial ports normally belong to
  // dialout.
  if (!a.known || a.gid == 0)
    return head + "Serial ports belong to the dialout group: run `sudo usermod -aG dialout $USER`, then log in again";
  const std::string owned = "The device belongs to the " + a.groupName + " group";
  // Joining a group that may not read and write the node helps nobody.
  if ((a.mode & 060) != 060)
    return head + owned + ", but the node gives its group no access (mode " + mode +
           "): a udev rule must give the group read and write (MODE=\"0660\")";
  if (a.processInGroup)
    return head + owned + " and this program is in it: something else refuses the open (an access list or a "
                          "security policy)";
  if (a.userInGroup)
    return head + owned + "; you are in it, but this session is not yet: log in again";
  return head + owned + ": run `sudo usermod -aG " + a.groupName + " $USER`, then log in again";
}

namespace {

LineProblem DescribeOpenError(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
    case ENOTDIR:
      return {"no such device", "no device"};
    case EACCES:
    case EPERM:
      return {PermissionAdvice(NodeAccessOf(path)), "no permission"};
    case EBUSY:
    case EWOULDBLOCK:
      return {"in use by " + HolderText(path), "in use"};
    default:
      return {std::strerror(err), "unusable"};
  }
}

bool ShapeTermios(termios& t, const LineShape& shape) {
  speed_t speed = 0;
  bool known = false;
  for (const BaudCode& b : kBaudCodes)
    if (b.rate == shape.baudRate) speed = b.code, known = true;
  if (!known || shape.byteSize < 5 || shape.byteSize > 8 || shape.parity < 0 || shape.parity > 4 ||
      (shape.stopBits != 0 && shape.stopBits != 2))
    return false;

  // Raw bytes both ways: nothing translated, nothing echoed, no signals.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                      IXANY | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);

  static constexpr std::array<tcflag_t, 4> kSizes = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= kSizes[static_cast<size_t>(shape.byteSize - 5)];
  // 1 odd, 2 even, 3 mark, 4 space, as the line's parity codes go.
  if (shape.parity == 1) t.c_cflag |= PARENB | PARODD;
  if (shape.parity == 2) t.c_cflag |= PARENB;
  if (shape.parity == 3) t.c_cflag |= PARENB | CMSPAR | PARODD;
  if (shape.parity == 4) t.c_cflag |= PARENB | CMSPAR;
  if (shape.stopBits == 2) t.c_cflag |= CSTOPB;
  // The modem status lines mean nothing to the bootloader.
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return true;
}

// tcsetattr succeeds when any part of a change took; what counts is what
// the driver now holds.
bool LineHolds(int fd, const termios& wanted) {
  termios now{};
  if (lineCalls->getAttributes(fd, &now) != 0) return false;
  constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL;
  return (now.c_cflag & kLineBits) == (wanted.c_cflag & kLineBits) && cfgetospeed(&now) == cfgetospeed(&wanted) &&
         (now.c_iflag & (IXON | IXOFF)) == 0 && (now.c_lflag & ICANON) == 0;
}

class PosixSerialLine final : public SerialLine {
 public:
  // Takes the descriptor over, with the settings it had when opened.
  PosixSerialLine(int fd, const termios& settings) : fd_(fd), settings_(settings) {}
  ~PosixSerialLine() override {
    // The exclusive mode belongs to the tty, not to this descriptor: while
    // anything else still has the device open it would outlive the close
    // and keep everybody else out. The close drops the flock.
    (void)ioctl(fd_, TIOCNXCL);
    close(fd_);
  }

  int Descriptor() const { return fd_; }

  bool Shape(const LineShape& shape) override {
    return ShapeTermios(settings_, shape) && lineCalls->setAttributes(fd_, TCSANOW, &settings_) == 0 &&
           LineHolds(fd_, settings_);
  }

  // VMIN 0 and VTIME 0, and the descriptor stays non-blocking.
  bool ReadWithoutWaiting() override {
    settings_.c_cc[VMIN] = 0;
    settings_.c_cc[VTIME] = 0;
    termios now{};
    return lineCalls->setAttributes(fd_, TCSANOW, &settings_) == 0 && lineCalls->getAttributes(fd_, &now) == 0 &&
           now.c_cc[VMIN] == 0 && now.c_cc[VTIME] == 0;
  }

  std::string AskLowLatency() override {
    const auto lowLatency = lineCalls->lowLatency ? lineCalls->lowLatency : SystemLowLatency;
    const int err = lowLatency(fd_) != 0 ? errno : 0;
    return err != 0 ? std::strerror(err) : "";
  }

  void SetModemLines(bool lower) override {
    // A pseudo-terminal or a three-wire adapter has no modem lines; their
    // refusal changes nothing for the bootloader.
    const unsigned long request = lower ? TIOCMBIC : TIOCMBIS;
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    (void)ioctl(fd_, request, &dtr);
    (void)ioctl(fd_, request, &rts);
  }

  LineStatus Write(const uint8_t* bytes, size_t count, LineDeadline deadline) override {
    // The descriptor is non-blocking for the reads' sake, so a full driver
    // queue is waited out here.
    using Clock = std::chrono::steady_clock;
    size_t done = 0;
    while (done < count) {
      const ssize_t n = write(fd_, bytes + done, count - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && DeviceGone(errno)) return Gone(errno);
      if (n < 0 && errno != EAGAIN) return LineStatus::Failed;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return LineStatus::Failed;
      pollfd p{.fd = fd_, .events = POLLOUT, .revents = 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return LineStatus::Failed;
    }
    return LineStatus::Done;
  }

  LineStatus Drain(LineDeadline deadline) override {
    using namespace std::chrono;
    constexpr auto kByteTime = microseconds(96);  // 11 bits at 115200 baud
    for (;;) {
      int pending = 0;
      // Without a queue figure (or with an empty queue) the plain drain is
      // as long as the last character's shift out.
      if (ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) break;
      const auto now = steady_clock::now();
      if (now >= deadline) {
        (void)tcflush(fd_, TCOFLUSH);
        return LineStatus::Failed;
      }
      const auto wait = std::min<steady_clock::duration>(kByteTime * pending, deadline - now);
      timespec ts{.tv_sec = 0, .tv_nsec = static_cast<long>(duration_cast<nanoseconds>(wait).count())};
      (void)nanosleep(&ts, nullptr);
    }
    while (tcdrain(fd_) != 0) {
      if (errno == EINTR) continue;
      if (DeviceGone(errno)) return Gone(errno);
      return LineStatus::Failed;
    }
    return LineStatus::Done;
  }

  LineStatus Read(uint8_t* buffer, size_t capacity, size_t* received) override {
    *received = 0;
    const ssize_t n = read(fd_, buffer, capacity);
    if (n > 0) {
      *received = static_cast<size_t>(n);
      return LineStatus::Done;
    }
    if (n < 0) return DeviceGone(errno) ? Gone(errno) : LineStatus::Failed;
    // A tty that was hung up (its device removed) reads as empty for ever;
    // only poll tells it from a quiet line.
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Gone(EIO);
    return LineStatus::Done;
  }

  std::string WhyGone() const override { return whyGone_; }

 private:
  LineStatus Gone(int err) {
    whyGone_ = std::strerror(err);
    return LineStatus::Gone;
  }

  int fd_;
  termios settings_;
  std::string whyGone_;
};

}  // namespace

int LineDescriptor(const SerialLine* line) {
  return line ? static_cast<const PosixSerialLine*>(line)->Descriptor() : -1;
}

void SetPortLineCalls(const PortLineCalls* calls) { lineCalls = calls ? calls : &kSystemLineCalls; }

bool ProbeSerialLine(const std::string& path, LineProblem* problem) {
  if (access(path.c_str(), R_OK | W_OK) == 0) return false;
  const int err = errno;
  if (err != ENOENT && err != ENOTDIR && err != EACCES && err != EPERM) return false;
  *problem = DescribeOpenError(path, err);
  return true;
}

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& path, LineProblem* problem) {
  // Without becoming the device's controlling terminal, and without waiting
  // for carrier; reads never wait.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *problem = DescribeOpenError(path, errno);
    return nullptr;
  }
  auto refuse = [&](int err) {
    *problem = {err == ENOTTY ? "not a serial device" : std::strerror(err), "unusable"};
    close(fd);
    return nullptr;
  };

  // Take the port for ourselves before touching any setting. The flock
  // holds even for root, whom the exclusive mode does not stop.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    *problem = DescribeOpenError(path, err == EWOULDBLOCK ? EBUSY : err);
    return nullptr;
  }
  if (ioctl(fd, TIOCEXCL) != 0) return refuse(errno);

  // Opening a tty raises DTR and RTS, and the bootloader's reset wiring
  // wants them low: lower them before anything else can take time (a
  // message box about refused settings would otherwise hold them high).
  {
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
  }

  // Output an earlier user left queued is not ours to send; dropping it
  // (rather than waiting for it under that user's flow control, which could
  // hold us for ever) gives a clean start.
  (void)tcflush(fd, TCOFLUSH);

  // The current settings, kept wherever the shape does not change them.
  termios t{};
  if (lineCalls->getAttributes(fd, &t) != 0) return refuse(errno);
  return std::make_unique<PosixSerialLine>(fd, t);
}

}  // namespace kestovane
