/*
 * Drives the serial port channel against pseudo-terminals that stand in for devices. Each test
 * publishes a device under a COMn name, as a link in a temporary port map folder named by
 * KESTOVANE_PORT_DIR. It then opens the port with OpenPort, or with ReopenSelectedPort, which acts
 * on SelectedPortIndex and OpenedPortIndex and reports into the Updater window. The fixture
 * collects every diagnostic through the port diagnostic sink. Some tests swap the termios and
 * low-latency calls or the sysfs and dev roots to produce driver refusals and USB detection;
 * TearDown restores the real line calls and clears the table and folder.
 */
#include "serial/port_channel.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/forms.h"
#include "platform/posix/serial_line.h"
#include "serial/port_discovery.h"
#include "support/program.h"
#include "support/pty_peer.h"
#include "ui/updater_window.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose slave end is published as a port name in the
// test's port map folder; the master end plays the device.
struct FakeDevice {
  // The device side; -1 if openpty failed or after Unplug.
  int master = -1;
  // Path of the slave end, left empty when openpty fails, which tests check before publishing.
  std::string slave;

  FakeDevice() {
    int slaveFd = -1;
    char name[256] = {};
    if (openpty(&master, &slaveFd, name, nullptr, nullptr) == 0) {
      slave = name;
      close(slaveFd);  // the port opens the slave itself
    }
  }
  ~FakeDevice() { Unplug(); }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  // Closing the master hangs up the slave side, as a pulled adapter would; the vanished-port test
  // relies on this.
  void Unplug() {
    if (master >= 0) close(master);
    master = -1;
  }
  // What the device received within a short while.
  std::vector<uint8_t> Received(size_t expected) const {
    // Reads in chunks, waiting up to 2 seconds for each. It stops at the expected count, on a
    // timeout or on a failed read, so a short result fails the comparison instead of blocking the
    // test.
    std::vector<uint8_t> got;
    while (got.size() < expected) {
      pollfd p{.fd = master, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 2000) <= 0) break;
      uint8_t buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
};

class PortChannelTest : public ::testing::Test {
 protected:
  // The program starts first so Form1 exists for the result and info lines. mkdtemp replaces the
  // XXXXXX with a unique suffix. The table is reset after the variable is set, so no entry from an
  // earlier test remains.
  void SetUp() override {
    testing::StartProgram(nullptr);  // the Updater window shows what the channel reports
    char pattern[] = "/tmp/kestovane-ports-XXXXXX";
    mapFolder_ = mkdtemp(pattern);
    setenv("KESTOVANE_PORT_DIR", mapFolder_.c_str(), 1);
    ResetPortTable();
    // Every diagnostic text is kept so tests can search it with Diagnosed.
    SetPortDiagnosticSink([this](const std::string& t) { diagnostics_.push_back(t); });
  }
  // Undoes SetUp and any swapped line calls, so the next test starts with the real termios calls
  // and no folder.
  void TearDown() override {
    ResetPortTable();
    SetPortDiagnosticSink(nullptr);
    SetPortLineCalls(nullptr);
    unsetenv("KESTOVANE_PORT_DIR");
    fs::remove_all(mapFolder_);
  }

  void Publish(int index, const std::string& target) {
    // The link is named as the channel names the port, one above the index: index 32 becomes
    // COM33.
    fs::create_symlink(target, fs::path(mapFolder_) / PortName(index));
  }
  // A hidden label counts as empty, so a caption left from an earlier report is ignored.
  std::string ResultLine() const { return Form1->Label2->Visible() ? Form1->Label2->Caption() : ""; }
  // Hiding the label is what ResultLine treats as cleared.
  void ClearResultLine() { Form1->Label2->Hide(); }
  bool Diagnosed(const std::string& part) const {
    for (const auto& d : diagnostics_)
      if (d.find(part) != std::string::npos) return true;
    return false;
  }
  static int OpenDescriptors() {
    int n = 0;
    // The iterator's own handle on /proc/self/fd is counted too, equally on each call, so
    // differences between counts stay exact.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
  }

  std::string mapFolder_;
  std::vector<std::string> diagnostics_;
};

// Labels are one above the index, and every negative index shows dashes.
TEST_F(PortChannelTest, LabelNamesTheSelectedPort) {
  struct Case {
    int16_t index;
    const char* label;
  };
  constexpr Case kCases[] = {{.index = 0, .label = "COM1"},      {.index = 4, .label = "COM5"},
                             {.index = 256, .label = "COM257"},  {.index = -1, .label = "-----"},
                             {.index = -32768, .label = "-----"}};
  for (const Case& c : kCases) {
    SelectedPortIndex = c.index;
    ShowPortLabel(Form1->StatusBar1);
    EXPECT_EQ(Form1->StatusBar1->PanelText(0), c.label);
  }
  ShowPortLabel(nullptr);  // harmless
}

TEST_F(PortChannelTest, PortNamesMapToFixedDevicesUnlessTheMapFolderLinksThem) {
  struct Case {
    int index;
    const char* device;
  };
  // Fixed devices come in blocks of 32: indices 0–31 are ttyS0–31, 32–63 are ttyUSB0–31 and 64–95
  // are ttyACM0–31. Indices from 96 up, and below zero, have none; for example 63 is 32 + 31, so
  // ttyUSB31.
  constexpr Case kCases[] = {
      {.index = 0, .device = "/dev/ttyS0"},    {.index = 31, .device = "/dev/ttyS31"},
      {.index = 32, .device = "/dev/ttyUSB0"}, {.index = 63, .device = "/dev/ttyUSB31"},
      {.index = 64, .device = "/dev/ttyACM0"}, {.index = 95, .device = "/dev/ttyACM31"},
      {.index = 96, .device = ""},             {.index = 256, .device = ""},
      {.index = 257, .device = ""},            {.index = -1, .device = ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(PortDevicePath(c.index), c.device) << c.index;

  Publish(32, "/dev/serial/by-id/usb-some-adapter");
  // A link in the folder takes precedence, and the path returned is the link's own, not its
  // target.
  EXPECT_EQ(PortDevicePath(32), mapFolder_ + "/COM33");

  unsetenv("KESTOVANE_PORT_DIR");
  // Without the variable, the folder sits under XDG_CONFIG_HOME.
  EXPECT_EQ(PortMapFolder(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/kestovane/ports");
}

TEST_F(PortChannelTest, NeverOpenedOrOutOfRangeEntriesCheckAsClosed) {
  // 0 is a valid index that was never opened here; the others are out of range in both directions.
  for (int index : {0, 256, 257, -1, -32768, 100000}) {
    // -2 marks a closed entry. Reads give 0 bytes, writes give 0 instead of the success value 2,
    // and closing or setting modem lines does nothing.
    EXPECT_EQ(CheckPort(index), -2) << index;
    EXPECT_EQ(testing::PortDescriptor(index), -1);
    uint8_t b = 0;
    EXPECT_EQ(ReadPort(index, &b, 1), 0u);
    EXPECT_EQ(WritePort(index, &b, 1), 0);
    ClosePort(index);
    SetModemLines(index, true);
  }
}

TEST_F(PortChannelTest, ReopenSetsTheBootloaderLine) {
  FakeDevice device;
  ASSERT_FALSE(device.slave.empty());
  Publish(4, device.slave);
  SelectedPortIndex = 4;
  // Opens the selected index, records it in OpenedPortIndex and shows no result line on success.
  ReopenSelectedPort();
  EXPECT_EQ(OpenedPortIndex, 4);
  EXPECT_EQ(ResultLine(), "");
  const int fd = testing::PortDescriptor(4);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CheckPort(4), 0);

  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  // The expected line: 115200 baud, 8 data bits, no parity, two stop bits, no hardware flow
  // control, modem-control lines ignored and the receiver on.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  // No software flow control, no input translation or stripping, no output processing and no
  // canonical mode, echo or signals, so every byte passes as sent.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // VMIN and VTIME of 0 together with O_NONBLOCK make a read return at once with whatever has
  // arrived.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(PortChannelTest, BytesPassRawBothWays) {
  FakeDevice device;
  Publish(0, device.slave);
  SelectedPortIndex = 0;
  ReopenSelectedPort();
  ASSERT_GE(testing::PortDescriptor(0), 0);

  uint8_t buffer[64];
  EXPECT_EQ(ReadPort(0, buffer, sizeof buffer), 0u);  // nothing arrived, and no wait

  // The frame holds bytes a cooked terminal would change or act on: LF and CR, NUL, XON, XOFF,
  // Ctrl-C and 0xFF. Each must arrive unchanged.
  const std::vector<uint8_t> frame = {0xC2, '\n', '\r', 0x00, 0x11, 0x13, 0x03, 0xFF};
  // WritePort returns 2 when the whole buffer went out; it is not a byte count.
  EXPECT_EQ(WritePort(0, frame.data(), frame.size()), 2);
  EXPECT_EQ(device.Received(frame.size()), frame);

  ASSERT_EQ(write(device.master, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  std::vector<uint8_t> got;
  // The pseudo-terminal may hand the bytes over in parts, so reads repeat up to 200 times, pausing
  // 1 ms after an empty one.
  for (int tries = 0; tries < 200 && got.size() < frame.size(); ++tries) {
    const size_t n = ReadPort(0, buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0) usleep(1000);
  }
  EXPECT_EQ(got, frame);
}

TEST_F(PortChannelTest, AWriteLargerThanTheDriverQueueWaitsForRoom) {
  FakeDevice device;
  Publish(0, device.slave);
  ASSERT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
  // 64 KiB is more than the pseudo-terminal's queue holds. The pattern i * 7 wraps at 256, so a
  // dropped or misplaced byte shows.
  std::vector<uint8_t> image(64 * 1024);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> received;
  // The reader drains the master while the write runs; without it the write could not finish.
  std::thread reader([&] { received = device.Received(image.size()); });
  EXPECT_EQ(WritePort(0, image.data(), image.size()), 2);
  reader.join();
  EXPECT_EQ(received, image);
}

TEST_F(PortChannelTest, IndexOfTheLastPortOpensAndOnePastItIsRefused) {
  FakeDevice device;
  // 256 is the highest index that opens, as COM257.
  Publish(256, device.slave);
  SelectedPortIndex = 256;
  ReopenSelectedPort();
  EXPECT_GE(testing::PortDescriptor(256), 0);
  EXPECT_EQ(ResultLine(), "");

  SelectedPortIndex = 257;
  // One past the end is refused by OpenPort directly. Through ReopenSelectedPort the refusal is
  // shown in red, and the diagnostic names the port COM258.
  EXPECT_EQ(OpenPort(257, LineBaudRate, 0, 2, 8), nullptr);
  ReopenSelectedPort();
  EXPECT_EQ(ResultLine(), "Invalid Port Com");
  EXPECT_EQ(Form1->Label2->Color(), clRed);
  EXPECT_TRUE(Diagnosed("COM258"));
}

TEST_F(PortChannelTest, NegativeSelectionOpensNothingAndIsReported) {
  const int before = OpenDescriptors();
  SelectedPortIndex = -1;
  // -2 differs from the selection, so ReopenSelectedPort does not skip it as unchanged and reaches
  // the check.
  OpenedPortIndex = -2;
  ReopenSelectedPort();
  EXPECT_EQ(ResultLine(), "Invalid Port Com");
  // No descriptor was opened for the invalid choice.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(Diagnosed("no serial port is chosen"));
}

TEST_F(PortChannelTest, ASecondReopenWithoutAChangeDoesNothing) {
  // A failing port is reported once.
  SelectedPortIndex = 99;  // maps to no device
  // The first attempt reports the failure.
  ReopenSelectedPort();
  EXPECT_EQ(ResultLine(), "Invalid Port Com");
  ClearResultLine();
  const size_t said = diagnostics_.size();
  // The selection matches the last attempt, so there is no new report and no new diagnostic.
  ReopenSelectedPort();
  EXPECT_EQ(ResultLine(), "");
  EXPECT_EQ(diagnostics_.size(), said);

  // A working port is opened once: the same descriptor stays.
  FakeDevice device;
  Publish(2, device.slave);
  SelectedPortIndex = 2;
  ReopenSelectedPort();
  const int fd = testing::PortDescriptor(2);
  ASSERT_GE(fd, 0);
  const int before = OpenDescriptors();
  // No second open: the descriptor number and the count stay the same.
  ReopenSelectedPort();
  EXPECT_EQ(testing::PortDescriptor(2), fd);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PortChannelTest, SwitchingAwayLeavesTheOldPortOpenAndSwitchingBackReopensIt) {
  FakeDevice port4, port6;
  // Indices 3 and 5 are COM4 and COM6, hence the device names.
  Publish(3, port4.slave);
  Publish(5, port6.slave);
  SelectedPortIndex = 3;
  ReopenSelectedPort();
  ASSERT_GE(testing::PortDescriptor(3), 0);
  // Counted with only COM4 open.
  const int before = OpenDescriptors();

  SelectedPortIndex = 5;
  ReopenSelectedPort();
  EXPECT_GE(testing::PortDescriptor(5), 0);
  EXPECT_GE(testing::PortDescriptor(3), 0);  // stays open while port 6 is in use

  // Back on port 4: its old handle (and its lock) goes first, or the new
  // open would find the port taken.
  SelectedPortIndex = 3;
  ReopenSelectedPort();
  EXPECT_EQ(ResultLine(), "");
  EXPECT_GE(testing::PortDescriptor(3), 0);
  // COM4's old handle was replaced and COM6's stays open, so there is one descriptor more than
  // with COM4 alone.
  EXPECT_EQ(OpenDescriptors(), before + 1);
}

TEST_F(PortChannelTest, APortHeldElsewhereIsRefusedAndTheHolderNamed) {
  FakeDevice device;
  Publish(0, device.slave);
  Publish(1, device.slave);  // a second name for the same device
  ASSERT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
  // The second name leads to the same device, which this program already holds.
  EXPECT_EQ(OpenPort(1, LineBaudRate, 0, 2, 8), nullptr);
  EXPECT_TRUE(Diagnosed("in use by this program"));
  // Released so the child below can take the device.
  ClosePort(0);

  // Another process holds it.
  int ready[2], done[2];
  // ready carries the child's 'y' or 'n' after its open; done tells the child to let go.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const char ok = OpenPort(0, LineBaudRate, 0, 2, 8) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // It lets go as a program does when it ends: its close clears the
    // exclusive mode, which would otherwise refuse anyone but root.
    char go = 0;
    if (read(done[0], &go, 1) != 1) _exit(1);
    ClosePort(0);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  diagnostics_.clear();
  SelectedPortIndex = 0;
  // The parent's attempt fails while the child holds the port, and the diagnostic names the
  // child's process id.
  ReopenSelectedPort();
  EXPECT_EQ(ResultLine(), "Invalid Port Com");
  EXPECT_TRUE(Diagnosed("in use by process " + std::to_string(holder))) << ::testing::PrintToString(diagnostics_);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  // Waits for the child to close and exit before the port is tried again.
  waitpid(holder, nullptr, 0);
  for (const int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  // Once the holder is gone the port opens.
  EXPECT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
}

TEST_F(PortChannelTest, WhyAPortCannotBeUsedIsSaid) {
  // The link exists but points at nothing.
  Publish(0, mapFolder_ + "/gone");  // a link to a device that is not there
  EXPECT_EQ(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
  // The message gives the port name, then the link path in parentheses, then the reason.
  EXPECT_TRUE(Diagnosed("COM1 (" + mapFolder_ + "/COM1): no such device"));

  // A regular file is not a terminal, so the open is refused and the entry stays closed.
  std::ofstream(mapFolder_ + "/plain") << "x";
  Publish(1, mapFolder_ + "/plain");
  EXPECT_EQ(OpenPort(1, LineBaudRate, 0, 2, 8), nullptr);
  EXPECT_TRUE(Diagnosed("not a serial device"));
  EXPECT_EQ(CheckPort(1), -2);

  // Permission: a device the user may not open. Root may open anything, so
  // the check runs as an unprivileged user in a child, which only root can
  // make.
  if (geteuid() != 0) GTEST_SKIP() << "the permission cases switch to another user, which needs root";
  // mkdtemp made the folder accessible only to its owner. Opening it to others lets the
  // unprivileged child reach the link, so only the node's own mode refuses the open.
  fs::permissions(mapFolder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  const std::string locked = mapFolder_ + "/locked";
  std::ofstream(locked) << "x";
  // The node gives no access to anyone but root.
  fs::permissions(locked, fs::perms::none);
  Publish(2, locked);
  // Opens the port in a child as uid and gid 65534 and returns every diagnostic the child wrote to
  // the pipe. The parent closes its copy of the write end, so the read loop ends when the child
  // exits.
  const auto openAsNobody = [&] {
    int said[2];
    if (pipe(said) != 0) return std::string("no pipe");
    const pid_t child = fork();
    if (child < 0) return std::string("no fork");
    if (child == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
      SetPortDiagnosticSink([&](const std::string& t) {
        [[maybe_unused]] const ssize_t sent = write(said[1], t.data(), t.size());
      });
      OpenPort(2, LineBaudRate, 0, 2, 8);
      _exit(0);
    }
    close(said[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(said[0]);
    waitpid(child, nullptr, 0);
    return text;
  };
  // A node of root's group: the usual group of serial ports is named.
  std::string text = openAsNobody();
  // The node still has root's group here.
  EXPECT_NE(text.find("permission denied"), std::string::npos) << text;
  EXPECT_NE(text.find("sudo usermod -aG dialout $USER"), std::string::npos) << text;
  // A node of another group that gives its group access: that group is the
  // one to join.
  fs::permissions(locked, fs::perms::group_read | fs::perms::group_write);
  // The node is given group 5 only where chown succeeds. The group's name is looked up, and its
  // number is used when it has none.
  if (geteuid() == 0 && chown(locked.c_str(), 0, 5) == 0) {
    const group* g = getgrgid(5);
    const std::string name = g ? g->gr_name : "5";
    text = openAsNobody();
    EXPECT_NE(text.find("belongs to the " + name + " group"), std::string::npos) << text;
    EXPECT_NE(text.find("sudo usermod -aG " + name + " $USER"), std::string::npos) << text;
  }
}

// What would help a refused open depends on the node's group and mode and
// on where the user stands in that group.
TEST(PermissionAdvice, SaysWhatWouldHelpAndNamesTheDevice) {
  // Each case lists texts that must appear and texts that must not.
  struct Case {
    const char* name;
    NodeAccess access;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  // Builds known facts for /dev/ttyUSB3: group id and name, mode, and whether this process and the
  // user are in the group.
  const auto node = [](uint32_t gid, const char* group, uint32_t mode, bool process, bool user) {
    return NodeAccess{.device = "/dev/ttyUSB3", .known = true, .gid = gid, .groupName = group, .mode = mode,
                      .processInGroup = process, .userInGroup = user};
  };
  const std::string join = "sudo usermod -aG";
  // The user in the group but not the process means the user joined after logging in, so only
  // logging in again is advised. With modes 0620 and 0600, joining the group is never advised.
  // Root's group and unknown facts fall back to dialout.
  const Case cases[] = {
      {"not in the group", node(20, "dialout", 0660, false, false),
       {"/dev/ttyUSB3", "belongs to the dialout group", "sudo usermod -aG dialout $USER", "log in again"}, {}},
      {"joined since logging in", node(20, "dialout", 0660, false, true),
       {"/dev/ttyUSB3", "belongs to the dialout group", "log in again"}, {join}},
      {"in the group already", node(20, "dialout", 0660, true, true),
       {"/dev/ttyUSB3", "this program is in it"}, {join, "log in again"}},
      {"a group without access", node(5, "tty", 0620, false, false),
       {"/dev/ttyUSB3", "the tty group", "the node gives its group no access", "0620"}, {join}},
      {"no group access, user in it", node(20, "dialout", 0600, true, true),
       {"the node gives its group no access", "0600"}, {join, "this program is in it"}},
      {"another group", node(986, "uucp", 0660, false, false),
       {"belongs to the uucp group", "sudo usermod -aG uucp $USER"}, {"dialout"}},
      {"root's group", node(0, "root", 0600, false, false), {"/dev/ttyUSB3", "sudo usermod -aG dialout $USER"}, {}},
      {"not looked at", NodeAccess{.device = "/dev/ttyS4", .known = false, .gid = 0, .groupName = "", .mode = 0, .processInGroup = false, .userInGroup = false}, {"/dev/ttyS4", "dialout"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = PermissionAdvice(c.access);
    // Every advice starts with "permission denied".
    EXPECT_EQ(text.rfind("permission denied", 0), 0u) << text;
    for (const std::string& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << text;
    for (const std::string& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << text;
  }
}

// The facts come from the node a link points to, not from the link.
TEST_F(PortChannelTest, NodeAccessResolvesTheMapEntry) {
  FakeDevice device;
  Publish(4, device.slave);
  // NodeAccessOf follows the link: the device is the slave's canonical path, unlike the link path
  // PortDevicePath gives.
  const NodeAccess a = NodeAccessOf(PortDevicePath(4));
  EXPECT_TRUE(a.known);
  EXPECT_EQ(a.device, fs::canonical(device.slave).string());
  EXPECT_NE(PortDevicePath(4), a.device);
  // The node's group name is filled in.
  EXPECT_FALSE(a.groupName.empty());
}

TEST_F(PortChannelTest, AVanishedPortClosesItsEntry) {
  struct Case {
    const char* name;
    bool writeFirst;
  };
  // Runs once with a read first and once with a write first.
  for (const Case& c : {Case{"read", false}, Case{"write", true}}) {
    SCOPED_TRACE(c.name);
    diagnostics_.clear();
    FakeDevice device;
    // Removes the previous pass's link, since a new link cannot be created over it.
    fs::remove(fs::path(mapFolder_) / "COM1");
    Publish(0, device.slave);
    ASSERT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
    // The slave now fails its next read or write.
    device.Unplug();

    uint8_t b[16] = {1, 2, 3};
    if (c.writeFirst)
      EXPECT_EQ(WritePort(0, b, 3), 0);
    else
      EXPECT_EQ(ReadPort(0, b, sizeof b), 0u);
    // The first failing call closes the entry; every later call sees a closed port.
    EXPECT_EQ(testing::PortDescriptor(0), -1);
    EXPECT_EQ(CheckPort(0), -2);
    EXPECT_EQ(ReadPort(0, b, sizeof b), 0u);
    EXPECT_EQ(WritePort(0, b, 3), 0);
    // This diagnostic uses only the COMn name.
    EXPECT_TRUE(Diagnosed("COM1: the device went away"));
  }
}

TEST_F(PortChannelTest, ModemLinesOfAPseudoTerminalAreIgnored) {
  FakeDevice device;
  Publish(0, device.slave);
  ASSERT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
  // Modem-line calls on a pseudo-terminal fail, and the port stays open.
  SetModemLines(0, false);
  SetModemLines(0, true);
  EXPECT_EQ(CheckPort(0), 0);
}

// Drivers that refuse a setting: the matching message, the entry closed and
// its handle released, so a later open of the same port succeeds.
int setCalls = 0;
// Which setAttributes call fails, counted from 1. 0 never matches because the count starts at 1.
int failOnSetCall = 0;
// Counts every setAttributes call and fails the chosen one with EINVAL; all others go to the real
// tcsetattr.
int FailingSet(int fd, int when, const termios* t) {
  if (++setCalls == failOnSetCall) {
    errno = EINVAL;
    return -1;
  }
  return tcsetattr(fd, when, t);
}
constexpr PortLineCalls kFailingLine = {.getAttributes = ::tcgetattr, .setAttributes = FailingSet};

TEST_F(PortChannelTest, RefusedSettingsAreShownAndReleaseThePort) {
  struct Case {
    int failingCall;
    const char* message;
  };
  // The first call sets the line and the second the time-outs, so each message matches one refused
  // step.
  constexpr Case kCases[] = {{.failingCall = 1, .message = "Unable to configure the serial port"},
                             {.failingCall = 2, .message = "Unable to set the time-out parameters"}};
  FakeDevice device;
  Publish(0, device.slave);
  for (const Case& c : kCases) {
    // A fresh program and table for each case, so each case has exactly one shown box and opens
    // the port anew.
    testing::StartProgram(nullptr);
    ResetPortTable();
    setCalls = 0;
    failOnSetCall = c.failingCall;
    SetPortLineCalls(&kFailingLine);
    const int before = OpenDescriptors();
    ReopenSelectedPort();
    ASSERT_EQ(Application->ShownBoxes().size(), 1u);
    EXPECT_EQ(Application->ShownBoxes()[0].text, c.message);
    EXPECT_EQ(Application->ShownBoxes()[0].caption, "Error");
    EXPECT_EQ(Application->ShownBoxes()[0].flags, 0u);
    EXPECT_EQ(ResultLine(), "Invalid Port Com");
    EXPECT_EQ(CheckPort(0), -2);
    // The refused open leaves no handle behind.
    EXPECT_EQ(OpenDescriptors(), before);

    SetPortLineCalls(nullptr);
    // With the real calls restored, the same port opens again.
    EXPECT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
    ClosePort(0);
  }
}

TEST_F(PortChannelTest, LineSettingsOutsideWhatALinuxTtyCanDoAreRefused) {
  FakeDevice device;
  Publish(0, device.slave);
  // 115201 is not a rate the tty driver offers.
  EXPECT_EQ(OpenPort(0, 115201, 0, 2, 8), nullptr);
  EXPECT_EQ(OpenPort(0, LineBaudRate, 0, 1, 8), nullptr);  // one and a half stop bits
  // Nine data bits.
  EXPECT_EQ(OpenPort(0, LineBaudRate, 0, 2, 9), nullptr);
  // A pseudo-terminal accepts the call but quietly stays at 8 bits without
  // parity: what counts is what the driver holds afterwards.
  EXPECT_EQ(OpenPort(0, 9600, 2, 0, 7), nullptr);
  // Each refused open showed one box, four in all.
  EXPECT_EQ(Application->ShownBoxes().size(), 4u);
  EXPECT_EQ(CheckPort(0), -2);
  // 9600 baud, no parity, stop-bit code 0 and 8 data bits is accepted.
  EXPECT_NE(OpenPort(0, 9600, 0, 0, 8), nullptr);
}

// Low-latency requests seen, and how the fake driver answers them.
int lowLatencyCalls = 0;
// The errno a refusal sets; 0 grants the request.
int lowLatencyError = 0;
// Counts each request, then grants it or fails with lowLatencyError.
int FakeLowLatency(int) {
  ++lowLatencyCalls;
  if (lowLatencyError == 0) return 0;
  errno = lowLatencyError;
  return -1;
}

TEST_F(PortChannelTest, EveryOpenAsksForLowLatencyAndARefusalIsSaidOnlyForUsb) {
  FakeDevice device;
  Publish(0, device.slave);
  // Real termios calls with the fake low-latency request.
  const PortLineCalls calls{.getAttributes = ::tcgetattr, .setAttributes = ::tcsetattr, .lowLatency = FakeLowLatency};
  SetPortLineCalls(&calls);
  // A fake device tree in which the pseudo-terminal is a USB adapter's tty.
  const std::string tree = mapFolder_ + "/tree";
  const std::string usb = tree + "/sys/devices/usb1/1-1";
  fs::create_directories(usb + "/1-1:1.0");
  std::ofstream(usb + "/idVendor") << "0403\n";
  const std::string ttyEntry = tree + "/sys/class/tty/" + fs::path(device.slave).filename().string();
  fs::create_directories(ttyEntry);
  // The tty entry's device link points into an interface directory below a device directory that
  // has an idVendor file.
  fs::create_symlink(usb + "/1-1:1.0", ttyEntry + "/device");
  // plainRoots points sys at a folder that does not exist, so the tty is not found as USB.
  const PortTreeRoots plainRoots{.sys = tree + "/none", .dev = tree + "/dev"};
  const PortTreeRoots usbRoots{.sys = tree + "/sys", .dev = tree + "/dev"};

  struct Case {
    const char* name;
    const PortTreeRoots* roots;
    int error;
    bool said;
  };
  // A grant is never reported. A refusal is reported only when the port is a USB adapter, and then
  // with the driver's reason.
  for (const Case& c : {Case{"granted, usb", &usbRoots, 0, false}, Case{"refused, not usb", &plainRoots, ENOTTY, false},
                        Case{"refused, usb", &usbRoots, EINVAL, true}}) {
    SCOPED_TRACE(c.name);
    SetPortTreeRoots(c.roots);
    lowLatencyCalls = 0;
    lowLatencyError = c.error;
    diagnostics_.clear();
    ASSERT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);  // a refusal never stops the open
    // Exactly one request per open.
    EXPECT_EQ(lowLatencyCalls, 1);
    EXPECT_EQ(Diagnosed("COM1 (" + mapFolder_ + "/COM1): the driver refused low-latency mode"), c.said);
    if (c.said) {
      EXPECT_TRUE(Diagnosed(std::strerror(c.error)));  // the driver's own reason
    }
    // Nothing about it reaches the window: the port works.
    EXPECT_FALSE(Form1->Label4->Visible());
    // Closed so the next case opens afresh.
    ClosePort(0);
  }
  // Back to the real roots.
  SetPortTreeRoots(nullptr);

  // The system's request on a pseudo-terminal is refused, and harmless.
  SetPortLineCalls(nullptr);
  diagnostics_.clear();
  EXPECT_NE(OpenPort(0, LineBaudRate, 0, 2, 8), nullptr);
  // Under the real roots the pseudo-terminal is not USB, so its refusal goes unsaid.
  EXPECT_TRUE(diagnostics_.empty());
}

TEST_F(PortChannelTest, TheReasonIsShownInTheWindowAndGoesWithTheNextGoodOpen) {
  Publish(0, mapFolder_ + "/gone");
  ReopenSelectedPort();
  EXPECT_EQ(ResultLine(), "Invalid Port Com");
  // The reason goes to Label4 in red, in the same text as the diagnostic.
  ASSERT_TRUE(Form1->Label4->Visible());
  EXPECT_EQ(Form1->Label4->Caption(), "COM1 (" + mapFolder_ + "/COM1): no such device");
  EXPECT_EQ(Form1->Label4->Font().color, clRed);

  FakeDevice device;
  // The dangling link is removed before the real device is published under the same name.
  fs::remove(fs::path(mapFolder_) / "COM1");
  Publish(0, device.slave);
  // -1 differs from the COM1 selection, so the reopen is not skipped as unchanged.
  OpenedPortIndex = -1;
  ReopenSelectedPort();
  EXPECT_FALSE(Form1->Label4->Visible());
  EXPECT_EQ(Form1->Label4->Font().height, -16);  // the info line's own font is back
}

}  // namespace
}  // namespace kestovane
