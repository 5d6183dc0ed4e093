/*
 * Tests serial port discovery against a throwaway directory tree that mimics the kernel's sysfs
 * tty classes and udev's /dev/serial links. FakeTree builds that tree under a temporary folder,
 * with a sys root, a dev root and a map folder of symlinks. Each test adds USB adapters, on-board
 * UARTs, virtual consoles, by-id and by-path links or map entries, then calls ListPresentPorts and
 * checks the port names, device paths and friendly names it returns. Further tests cover the bind
 * target chosen for an adapter, adapter selection by USB id or by-id glob, and fixed port numbers
 * of tty names. The last test covers BindPortName writing into a folder named by an environment
 * variable.
 */
#include "serial/port_discovery.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/port_channel.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// A device tree and device folder laid out as the kernel and udev lay them
// out, small enough to read in a test.
class FakeTree {
 public:
  // mkdtemp fills in the XXXXXX of the pattern in place, so the pattern must be a writable array;
  // all three roots live under that one folder so the destructor can delete everything at once.
  FakeTree() {
    char pattern[] = "/tmp/kestovane-tree-XXXXXX";
    root_ = mkdtemp(pattern);
    roots_.sys = root_ + "/sys";
    roots_.dev = root_ + "/dev";
    map_ = root_ + "/ports";
    fs::create_directories(roots_.sys + "/class/tty");
    fs::create_directories(roots_.dev + "/serial/by-id");
    fs::create_directories(map_);
  }
  // Removes the whole temporary tree, symlinks included, when the test object goes out of scope.
  ~FakeTree() { fs::remove_all(root_); }

  const PortTreeRoots& Roots() const { return roots_; }
  const std::string& Map() const { return map_; }
  std::string Dev(const std::string& name) const { return roots_.dev + "/" + name; }

  // A USB device with its descriptors; returns its folder.
  std::string UsbDevice(const std::string& id, const std::string& manufacturer, const std::string& product,
                        const std::string& serial) {
    // Every adapter hangs off one fake hub path; `id` is the bus-port name such as 1-2, which also
    // becomes the prefix of its interface folders.
    const std::string dir = roots_.sys + "/devices/pci0000:00/usb1/" + id;
    fs::create_directories(dir);
    // Every adapter gets the same vendor and product id; a test that needs another overwrites
    // these files afterwards, as the instrument case does.
    Write(dir + "/idVendor", "0403");
    Write(dir + "/idProduct", "6001");
    // An empty descriptor leaves its file out, which is how the tests give an adapter no serial
    // number.
    if (!manufacturer.empty()) Write(dir + "/manufacturer", manufacturer);
    if (!product.empty()) Write(dir + "/product", product);
    if (!serial.empty()) Write(dir + "/serial", serial);
    return dir;
  }
  // A tty of a USB interface; `viaPortDevice` puts a usb-serial port device
  // between them, as the usb-serial drivers do (CDC-ACM does not).
  void UsbTty(const std::string& usbDir, int interface, const std::string& tty, bool viaPortDevice) {
    char ifName[16];
    std::snprintf(ifName, sizeof ifName, ":1.%d", interface);
    // Interface folders are named after the device folder plus ':1.<n>', so interface 1 of
    // .../usb1/1-2 becomes .../usb1/1-2/1-2:1.1.
    const std::string ifDir = usbDir + "/" + fs::path(usbDir).filename().string() + ifName;
    fs::create_directories(ifDir);
    char number[8];
    // bInterfaceNumber is written as two hex digits, so interface 1 gives "01".
    std::snprintf(number, sizeof number, "%02x", interface);
    Write(ifDir + "/bInterfaceNumber", number);
    // For CDC-ACM the tty's device link points at the interface folder itself; for usb-serial
    // drivers it points one level deeper, at a child named after the tty.
    std::string device = ifDir;
    if (viaPortDevice) {
      device = ifDir + "/" + tty;
      fs::create_directories(device);
    }
    Tty(tty, device);
  }
  void OnBoardTty(const std::string& tty, int type) {
    const std::string device = roots_.sys + "/devices/platform/serial8250";
    fs::create_directories(device);
    Tty(tty, device);
    // The type file decides whether an on-board UART counts; the first test expects type 4 to be
    // listed and type 0 to be dropped.
    Write(roots_.sys + "/class/tty/" + tty + "/type", std::to_string(type));
  }
  // A tty with no device behind it (a virtual console).
  void VirtualTty(const std::string& tty) {
    // The class entry gets no device link, which is what separates a virtual console from a real
    // port in this tree.
    fs::create_directories(roots_.sys + "/class/tty/" + tty);
    Write(Dev(tty), "");
  }
  void ById(const std::string& name, const std::string& tty) {
    // The link is relative to dev/serial/by-id, so ../../ttyUSB0 resolves to dev/ttyUSB0, matching
    // the layout of udev's own links.
    fs::create_symlink("../../" + tty, roots_.dev + "/serial/by-id/" + name);
  }
  void ByPath(const std::string& name, const std::string& tty) {
    fs::create_directories(roots_.dev + "/serial/by-path");
    fs::create_symlink("../../" + tty, roots_.dev + "/serial/by-path/" + name);
  }
  void MapEntry(const std::string& port, const std::string& target) {
    // The target is stored exactly as given, so it may be absolute, dangling, or a path the tree
    // never created.
    fs::create_symlink(target, map_ + "/" + port);
  }

  // Appends a newline as sysfs attribute files do; an empty text therefore still creates a
  // one-byte file.
  static void Write(const std::string& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

 private:
  void Tty(const std::string& tty, const std::string& device) {
    const std::string entry = roots_.sys + "/class/tty/" + tty;
    fs::create_directories(entry);
    fs::create_symlink(device, entry + "/device");
    Write(Dev(tty), "");  // the device node
  }

  std::string root_, map_;
  PortTreeRoots roots_;
};

// Keeps list order, so comparing these vectors also checks the order ListPresentPorts returns.
std::vector<std::string> Names(const std::vector<PresentPort>& ports) {
  std::vector<std::string> names;
  for (const PresentPort& p : ports) names.push_back(p.portName);
  return names;
}

// The pointer refers into `ports` and is valid only while that vector lives; null when no port has
// the name.
const PresentPort* Find(const std::vector<PresentPort>& ports, const std::string& name) {
  for (const PresentPort& p : ports)
    if (p.portName == name) return &p;
  return nullptr;
}

TEST(PortDiscovery, AStationsPortsAreListedByPortNumberWithTheirAdapters) {
  FakeTree t;
  const std::string ftdi = t.UsbDevice("1-1", "FTDI", "FT232R USB UART", "A1B2C3");
  t.UsbTty(ftdi, 0, "ttyUSB0", true);
  t.ById("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "ttyUSB0");
  const std::string dual = t.UsbDevice("1-2", "FTDI", "Dual RS232-HS", "");
  t.UsbTty(dual, 0, "ttyUSB1", true);
  t.UsbTty(dual, 1, "ttyUSB2", true);
  const std::string board = t.UsbDevice("1-3", "Microchip", "CDC board", "0042");
  t.UsbTty(board, 0, "ttyACM0", false);
  t.OnBoardTty("ttyS0", 4);
  t.OnBoardTty("ttyS1", 0);  // a UART the kernel looked for and did not find
  t.VirtualTty("tty1");

  const std::vector<PresentPort> ports = ListPresentPorts(t.Roots(), t.Map());
  // Sorted by port number: ttyS0 is COM1, ttyUSB0..2 are COM33..35 and ttyACM0 is COM65, while
  // ttyS1 (type 0) and the virtual console tty1 are absent.
  EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM1", "COM33", "COM34", "COM35", "COM65"}));

  const PresentPort* single = Find(ports, "COM33");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->devicePath, t.Dev("ttyUSB0"));
  EXPECT_TRUE(single->usb);
  // A USB name is manufacturer and product, then the serial number when there is one, then the
  // port name and device path in parentheses.
  EXPECT_EQ(single->friendlyName, "FTDI FT232R USB UART, serial A1B2C3 (COM33, " + t.Dev("ttyUSB0") + ")");
  EXPECT_EQ(single->byIdPath, t.Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));

  // The two ports of one adapter differ by their interface.
  EXPECT_EQ(Find(ports, "COM34")->friendlyName, "FTDI Dual RS232-HS, interface 0 (COM34, " + t.Dev("ttyUSB1") + ")");
  EXPECT_EQ(Find(ports, "COM35")->friendlyName, "FTDI Dual RS232-HS, interface 1 (COM35, " + t.Dev("ttyUSB2") + ")");
  // Only ttyUSB0 got a by-id link, so the dual adapter's ports carry an empty byIdPath.
  EXPECT_EQ(Find(ports, "COM35")->byIdPath, "");
  // One port of a CDC-ACM board names no interface.
  EXPECT_EQ(Find(ports, "COM65")->friendlyName, "Microchip CDC board, serial 0042 (COM65, " + t.Dev("ttyACM0") + ")");

  const PresentPort* onBoard = Find(ports, "COM1");
  EXPECT_FALSE(onBoard->usb);
  // A port without USB descriptors falls back to a generic text before the parentheses.
  EXPECT_EQ(onBoard->friendlyName, "Serial port (COM1, " + t.Dev("ttyS0") + ")");
}

// Alike adapters without a serial number share one by-id name, which udev
// gives to whichever came first; only the socket tells them apart.
TEST(PortDiscovery, AnAdapterIsBoundByIdWithASerialNumberElseByItsSocket) {
  FakeTree t;
  // Index n gives ttyUSB<n> on socket 1-(n+1); only ttyUSB2 has a serial number.
  const char* serials[] = {"", "", "C3", ""};  // ttyUSB0 .. ttyUSB3
  for (int n = 0; n < 4; ++n)
    t.UsbTty(t.UsbDevice("1-" + std::to_string(n + 1), "FTDI", "FT232R USB UART", serials[n]), 0,
             "ttyUSB" + std::to_string(n), true);
  // The serial-less by-id name points at ttyUSB1 alone, standing for the shared name that udev
  // gives to just one of the alike adapters.
  t.ById("usb-FTDI_FT232R_USB_UART-if00-port0", "ttyUSB1");
  t.ById("usb-FTDI_FT232R_USB_UART_C3-if00-port0", "ttyUSB2");
  t.ById("usb-FTDI_Other-if00-port0", "ttyUSB3");
  t.ByPath("pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
  t.ByPath("pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");
  t.ByPath("pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB2");
  t.OnBoardTty("ttyS0", 4);

  const std::vector<PresentPort> ports = ListPresentPorts(t.Roots(), t.Map());
  struct Case {
    const char* port;
    std::string target;
  };
  // COM34 is bound by socket although it owns a by-id link, because that link holds no serial
  // number; COM36 has no by-path link, so its by-id link is used; the on-board COM1 gets an empty
  // target.
  for (const Case& k : {Case{"COM33", t.Dev("serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0")},
                        Case{"COM34", t.Dev("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")},
                        Case{"COM35", t.Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_C3-if00-port0")},
                        Case{"COM36", t.Dev("serial/by-id/usb-FTDI_Other-if00-port0")},  // no socket known
                        Case{"COM1", ""}}) {
    SCOPED_TRACE(k.port);
    const PresentPort* p = Find(ports, k.port);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(AdapterBindTarget(*p, t.Roots()), k.target);
  }
}

TEST(PortDiscovery, TheMapFolderNamesADeviceOnceAndMovesWhatItShadows) {
  FakeTree t;
  const std::string a = t.UsbDevice("1-1", "FTDI", "FT232R USB UART", "AAAA");
  t.UsbTty(a, 0, "ttyUSB0", true);
  const std::string b = t.UsbDevice("1-2", "FTDI", "FT232R USB UART", "BBBB");
  t.UsbTty(b, 0, "ttyUSB1", true);
  t.ById("usb-FTDI_FT232R_USB_UART_BBBB-if00-port0", "ttyUSB1");
  // Adapter B was chosen as COM33 when it was ttyUSB0; now A came first.
  t.MapEntry("COM33", t.Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_BBBB-if00-port0"));
  // A second entry to the same device does not list it twice.
  t.MapEntry("COM40", t.Dev("ttyUSB1"));
  // An entry whose target is gone lists nothing but still takes its name.
  t.MapEntry("COM97", t.Dev("ttyUSB9"));
  // A pseudo-terminal (a simulated device) is a port like any other.
  t.FakeTree::Write(t.Dev("pts-7"), "");
  t.MapEntry("COM9", t.Dev("pts-7"));
  // Names outside the table or not spelled as port names are no entries.
  t.MapEntry("COM0", t.Dev("pts-7"));
  t.MapEntry("com12", t.Dev("pts-7"));
  t.MapEntry("COM258", t.Dev("pts-7"));

  const std::vector<PresentPort> ports = ListPresentPorts(t.Roots(), t.Map());
  // COM0, the lower-case com12 and COM258 are ignored; COM40 adds no second entry for ttyUSB1,
  // which stays COM33; dangling COM97 lists nothing but still reserves its number.
  EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM9", "COM33", "COM98"}));
  EXPECT_EQ(Find(ports, "COM33")->friendlyName, "FTDI FT232R USB UART, serial BBBB (COM33, " + t.Dev("ttyUSB1") + ")");
  EXPECT_EQ(Find(ports, "COM33")->devicePath, t.Dev("ttyUSB1"));
  // A's own name is taken: it gets the first free one past the dangling COM97.
  EXPECT_EQ(Find(ports, "COM98")->devicePath, t.Dev("ttyUSB0"));
  const PresentPort* sim = Find(ports, "COM9");
  EXPECT_FALSE(sim->usb);
  // A map entry without USB descriptors is named by its target path followed by the port name
  // alone.
  EXPECT_EQ(sim->friendlyName, t.Dev("pts-7") + " (COM9)");
}

TEST(PortDiscovery, TtysWithoutAFixedNameTakeFreeNames) {
  FakeTree t;
  for (const char* tty : {"ttyAMA0", "ttyUSB32", "ttyS31"}) t.OnBoardTty(tty, 4);
  const std::vector<PresentPort> ports = ListPresentPorts(t.Roots(), t.Map());
  // ttyS31 is COM32; the others have no fixed name.
  EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM32", "COM97", "COM98"}));
  // ttyUSB32 lies past the ttyUSB0..31 range that has fixed numbers, so it and ttyAMA0 take free
  // names from COM97 upward, with ttyAMA0 first.
  EXPECT_EQ(Find(ports, "COM97")->devicePath, t.Dev("ttyAMA0"));
  EXPECT_EQ(Find(ports, "COM98")->devicePath, t.Dev("ttyUSB32"));
}

TEST(PortDiscovery, ALongOrOddNameIsCutAndCleanedButKeepsItsPort) {
  FakeTree t;
  // The manufacturer alone is 150 bytes, and the product holds a control byte and non-ASCII bytes,
  // so the built name must be both shortened and filtered.
  const std::string odd = t.UsbDevice("1-1", std::string(150, 'M'), "Prod\x01uct \xc3\xa9" + std::string(100, 'e'), "");
  t.UsbTty(odd, 0, "ttyUSB0", true);
  const PresentPort p = ListPresentPorts(t.Roots(), t.Map()).at(0);
  EXPECT_LE(p.friendlyName.size(), kMaxFriendlyName);
  const std::string tail = " (COM33, " + t.Dev("ttyUSB0") + ")";
  // The cut falls within the descriptor text, and the ' (COM33, path)' tail survives whole.
  EXPECT_EQ(p.friendlyName.substr(p.friendlyName.size() - tail.size()), tail);
  EXPECT_EQ(p.friendlyName.find('\x01'), std::string::npos);
}

TEST(PortDiscovery, AMapEntrysTargetIsCleanedAndCutLikeADescriptor) {
  FakeTree t;
  // A target anyone could name: an escape sequence, a newline, a long name.
  const std::string odd = t.Dev("pts\x1b]0;owned\x07\nCOM1" + std::string(200, 'x'));
  t.FakeTree::Write(odd, "");
  t.MapEntry("COM9", odd);
  const PresentPort p = ListPresentPorts(t.Roots(), t.Map()).at(0);
  EXPECT_EQ(p.portName, "COM9");
  EXPECT_EQ(p.devicePath, odd);  // still opens what the entry names
  EXPECT_LE(p.friendlyName.size(), kMaxFriendlyName);
  EXPECT_EQ(p.friendlyName.find_first_of("\x1b\x07\n"), std::string::npos) << p.friendlyName;
  // Each of the three control bytes shows as '?', while the printable rest of the path is kept as
  // is up to the cut.
  EXPECT_EQ(p.friendlyName.rfind(t.Dev("pts?]0;owned??COM1xx"), 0), 0u) << p.friendlyName;
  // These 8 characters are the last kept 'x' of the target and ' (COM9)', so the cut falls inside
  // the run of x's and the port name stays.
  EXPECT_EQ(p.friendlyName.substr(p.friendlyName.size() - 8), "x (COM9)");
}

TEST(PortDiscovery, AStationChoosesItsAdaptersByUsbIdOrByIdName) {
  FakeTree t;
  const std::string ftdi = t.UsbDevice("1-1", "FTDI", "FT232R USB UART", "A1");
  t.UsbTty(ftdi, 0, "ttyUSB0", true);
  t.ById("usb-FTDI_FT232R_USB_UART_A1-if00-port0", "ttyUSB0");
  // The station's instrument, which --ports all must leave alone.
  const std::string meter = t.UsbDevice("1-2", "Silicon Labs", "CP2102 USB to UART", "0001");
  // Overwriting with upper-case hex checks that usbId comes out in lower case, as 10c4:ea60.
  FakeTree::Write(meter + "/idVendor", "10C4");
  FakeTree::Write(meter + "/idProduct", "ea60");
  t.UsbTty(meter, 0, "ttyUSB1", true);
  t.ById("usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0", "ttyUSB1");
  const std::string unnamed = t.UsbDevice("1-3", "FTDI", "FT232R USB UART", "");  // no serial: no by-id link
  t.UsbTty(unnamed, 0, "ttyUSB2", true);
  t.OnBoardTty("ttyS0", 4);
  const std::vector<PresentPort> ports = ListPresentPorts(t.Roots(), t.Map());
  // ASSERT stops the test here on a mismatch, because the Find calls below dereference the result
  // without a null check.
  ASSERT_EQ(Names(ports), (std::vector<std::string>{"COM1", "COM33", "COM34", "COM35"}));
  EXPECT_EQ(Find(ports, "COM33")->usbId, "0403:6001");
  EXPECT_EQ(Find(ports, "COM34")->usbId, "10c4:ea60");
  EXPECT_EQ(Find(ports, "COM1")->usbId, "");

  struct Case {
    const char* name;
    UsbPortChoice choice;
    std::vector<std::string> chosen;
  };
  // Ids match in any letter case, and a glob must match the whole by-id name or the whole by-id
  // path, so a bare "FTDI" chooses nothing. Giving both kinds chooses ports that match either.
  // COM35 has no by-id link, so only an id can choose it.
  const Case cases[] = {
      {"nothing given: every USB port", {}, {"COM33", "COM34", "COM35"}},
      {"a vendor and product", {.usbIds = {"0403:6001"}, .byIdGlobs = {}}, {"COM33", "COM35"}},
      {"in any letter case", {.usbIds = {"10C4:EA60"}, .byIdGlobs = {}}, {"COM34"}},
      {"a by-id name", {.usbIds = {}, .byIdGlobs = {"usb-FTDI_*"}}, {"COM33"}},
      {"a by-id path", {.usbIds = {}, .byIdGlobs = {t.Dev("serial/by-id/*_0001-if0?-port0")}}, {"COM34"}},
      {"a name that must match whole", {.usbIds = {}, .byIdGlobs = {"FTDI"}}, {}},
      {"either kind", {.usbIds = {"10c4:ea60"}, .byIdGlobs = {"*FT232R*"}}, {"COM33", "COM34"}},
      {"no adapter of that kind", {.usbIds = {"1234:5678"}, .byIdGlobs = {}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> chosen;
    for (const PresentPort& p : ports)
      if (IsChosen(p, c.choice)) chosen.push_back(p.portName);
    EXPECT_EQ(chosen, c.chosen) << c.name;
  }
  // Accepts exactly four hex digits, a colon and four more, in either case; a missing or extra
  // digit, another separator, a non-hex letter or a trailing space fails.
  for (const char* good : {"0403:6001", "10C4:ea60"}) EXPECT_TRUE(IsUsbIdText(good)) << good;
  for (const char* bad : {"", "0403", "403:6001", "0403:60011", "0403-6001", "04g3:6001", "0403:6001 "})
    EXPECT_FALSE(IsUsbIdText(bad)) << bad;
}

TEST(PortDiscovery, NoTreeNoMapFolderNoPorts) {
  const PortTreeRoots nowhere{.sys = "/nonexistent/sys", .dev = "/nonexistent/dev"};
  // Missing roots and a missing map folder yield an empty list.
  EXPECT_TRUE(ListPresentPorts(nowhere, "/nonexistent/ports").empty());
}

TEST(PortDiscovery, FixedPortNumbersOfTtyNames) {
  struct Case {
    const char* tty;
    int number;
  };
  // ttyS0..31 map to 1..32, ttyUSB0..31 to 33..64 and ttyACM0..31 to 65..96; an index out of
  // range, a leading zero, a missing or trailing character, or another prefix gives 0.
  for (const Case& c : {Case{"ttyS0", 1}, Case{"ttyS31", 32}, Case{"ttyS32", 0}, Case{"ttyUSB0", 33},
                        Case{"ttyUSB31", 64}, Case{"ttyACM0", 65}, Case{"ttyACM31", 96}, Case{"ttyACM01", 0},
                        Case{"ttyUSB", 0}, Case{"ttyAMA0", 0}, Case{"ttyUSB1x", 0}})
    EXPECT_EQ(FixedPortNumber(c.tty), c.number) << c.tty;
}

class BindPortNameTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, and KESTOVANE_PORT_DIR points BindPortName and
  // PortDevicePath at a ports subfolder that does not exist yet.
  void SetUp() override {
    char pattern[] = "/tmp/kestovane-bind-XXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("KESTOVANE_PORT_DIR", (dir_ + "/ports").c_str(), 1);
  }
  void TearDown() override {
    // The variable is unset before the folder is removed, so later tests never write into a
    // deleted folder.
    unsetenv("KESTOVANE_PORT_DIR");
    fs::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(BindPortNameTest, MakesOrRefreshesTheLinkAndLeavesAnythingElseAlone) {
  // An empty result means success; binding the same name a second time replaces the link's target.
  EXPECT_EQ(BindPortName("COM33", "/dev/serial/by-id/one"), "");  // the folder is made too
  EXPECT_EQ(fs::read_symlink(dir_ + "/ports/COM33"), "/dev/serial/by-id/one");
  EXPECT_EQ(BindPortName("COM33", "/dev/serial/by-id/two"), "");
  EXPECT_EQ(fs::read_symlink(dir_ + "/ports/COM33"), "/dev/serial/by-id/two");
  // PortDevicePath takes a zero-based index, so 32 names COM33.
  EXPECT_EQ(PortDevicePath(32), dir_ + "/ports/COM33");

  FakeTree::Write(dir_ + "/ports/COM5", "kept");
  // A regular file under a port name is refused with a non-empty result and left as it was; a
  // lower-case name is refused as well.
  EXPECT_NE(BindPortName("COM5", "/dev/ttyUSB0"), "");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ + "/ports/COM5")));
  EXPECT_NE(BindPortName("com5", "/dev/ttyUSB0"), "");
  // Nothing of the atomic replacement is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ + "/ports")) ++entries;
  // Two entries remain, the COM33 link and the COM5 file, so no temporary link from replacing
  // COM33 is left over.
  EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace kestovane
