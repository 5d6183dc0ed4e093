#include "ui/serialsetup.h"


#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "serial/port_channel.h"
#include "serial/port_discovery.h"
#include "shell/feedback.h"
#include "shell/text_format.h"

namespace kestovane {

TForm3* Form3 = nullptr;

namespace {

constexpr size_t kPortNameBytes = 7;       // "COM257" and its terminator
constexpr size_t kFriendlyNameBytes = 200;

PortClassSource& Source() {
  static PortClassSource source;
  return source;
}

std::string Resolved(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::canonical(path, ec);
  return ec ? std::string() : p.string();
}

std::vector<PortClassDevice> PresentDevices() {
  std::vector<PortClassDevice> devices;
  for (const PresentPort& p : ListPresentPorts()) {
    PortClassDevice d{.portName = p.portName, .friendlyName = p.friendlyName, .bindTarget = {}};
    const int index = std::atoi(p.portName.c_str() + 3) - 1;
    // A USB adapter changes its ttyUSBn with the plug order, its by-id link
    // (by-path without a serial number) does not: binding the name to that
    // link keeps the choice with the adapter. A port listed under a name
    // that would open something else (a free name, or a fixed one the map
    // folder took) needs the entry to open at all.
    if (const std::string stable = AdapterBindTarget(p); !stable.empty())
      d.bindTarget = stable;
    else if (Resolved(PortDevicePath(index)) != Resolved(p.devicePath))
      d.bindTarget = p.devicePath;
    devices.push_back(std::move(d));
  }
  return devices;
}

// Position in the set, kept between the calls of one listing.
bool listing = false;
size_t position = 0;

void EndListing() {
  listing = false;
  position = 0;
}

// What the port list shows for a port: its name first, as a closed list
// shows only the start of an entry and an adapter's description is long.
// The description's closing "(COM33, /dev/ttyUSB0)" then need not say the
// name again.
std::string ShownEntry(const std::string& portName, const std::string& friendlyName) {
  std::string rest = friendlyName;
  const std::string alone = " (" + portName + ")";
  const std::string leading = " (" + portName + ", ";
  if (rest.ends_with(alone)) {
    rest.erase(rest.size() - alone.size());
  } else if (const size_t at = rest.rfind(leading); at != std::string::npos && rest.ends_with(")")) {
    rest.erase(at + 2, portName.size() + 2);
  }
  return rest.empty() ? portName : portName + " \u2014 " + rest;
}

}  // namespace

void SetPortClassSource(PortClassSource source) { Source() = std::move(source); }

PortClassSet* OpenPortClassSet() {
  auto* set = new PortClassSet;
  set->devices = Source() ? Source()() : PresentDevices();
  return set;
}

void ReleasePortClassSet(PortClassSet* set) { delete set; }

int NextPort(PortClassSet* set, char* portName, char* friendlyName, PortClassDevice* device) {
  if (!set || !portName) return -1;
  if (!listing) {
    listing = true;
    position = 0;
  }
  for (;;) {
    // Step: the device at the current position; none left ends the listing.
    if (position >= set->devices.size()) break;
    const PortClassDevice& d = set->devices[position];
    // Step: its port name must fit the 7-byte field; one that cannot be read
    // ends the listing, ports after it are not listed.
    if (!d.portName || d.portName->size() >= kPortNameBytes) break;
    ++position;
    // Step: only "com" ports, in any letter case; others are skipped.
    if (d.portName->size() < 3 || !StartsWithLetters(*d.portName, "com")) continue;
    // Step: the number as far as digits go; below 1 ends the listing.
    if (std::atoi(d.portName->c_str() + 3) < 1) break;
    std::memcpy(portName, d.portName->c_str(), d.portName->size() + 1);
    if (friendlyName) {
      const size_t n = std::min(d.friendlyName.size(), kFriendlyNameBytes - 1);
      std::memcpy(friendlyName, d.friendlyName.data(), n);
      friendlyName[n] = 0;
    }
    if (device) *device = d;
    return 1;
  }
  EndListing();
  return 0;
}

TForm3::TForm3() : TForm("Form3", 240, 96, 300, 250) {
  SetCaption("Setup");
  SetBorderStyle(TBorderStyle::bsDialog);
  SetColor(clBtnFace);
  Label1 = Add<TLabel>("Label1", this, TRect{8, 12, 40, 13});
  Label1->SetCaption("Port :");
  ComboBox1 = Add<TComboBox>("ComboBox1", this, TRect{8, 30, 224, 21});
  ComboBox1->AccessibleName = "Port";
  Label1->FocusControl = ComboBox1;
  ComboBox2 = Add<TComboBox>("ComboBox2", this, TRect{8, 30, 224, 21});
  ComboBox2->Hide();
  // The designed items; the port lists replace them at every showing.
  for (int i = 1; i <= 12; ++i) {
    ComboBox1->Items().Add("COM" + std::to_string(i));
    ComboBox2->Items().Add("COM" + std::to_string(i));
  }
  Button1 = Add<TButton>("Button1", this, TRect{76, 62, 75, 25});
  Button1->SetCaption("&Ok");
  Button1->Default = true;
  Button2 = Add<TButton>("Button2", this, TRect{157, 62, 75, 25});
  Button2->SetCaption("&Cancel");
  Button2->Cancel = true;
  OnShow = [this] { FormShow(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
}

void TForm3::FillPortLists() {
  ComboBox1->Items().Clear();
  ComboBox2->Items().Clear();
  bindTargets_.clear();
  PortClassSet* set = OpenPortClassSet();
  char portName[kPortNameBytes];
  char friendlyName[kFriendlyNameBytes];
  PortClassDevice device;
  while (NextPort(set, portName, friendlyName, &device) == 1) {
    ComboBox1->Items().Add(ShownEntry(portName, friendlyName));
    ComboBox2->Items().Add(portName);
    bindTargets_.push_back(device.bindTarget);
  }
  ReleasePortClassSet(set);
}

int16_t TForm3::ListPositionOfPort(int index) const {
  const std::string wanted = "COM" + std::to_string(index + 1);
  const auto& names = ComboBox2->Items();
  for (int i = 0; i < names.Count(); ++i)
    if (SameLetters(names[i], wanted)) return static_cast<int16_t>(i);
  return 0;
}

int16_t TForm3::PortOfListPosition(int position) const {
  const auto& names = ComboBox2->Items();
  const std::string text = position >= 0 && position < names.Count() ? names[position] : std::string();
  if (text.empty()) return 0;
  // The first token between the upper-case separators 'C', 'O' and 'M': a
  // name written in lower case has none to skip, and its token starts with
  // no digit.
  const size_t start = text.find_first_not_of("COM");
  if (start == std::string::npos) return 0;
  const std::string token = text.substr(start, text.find_first_of("COM", start) - start);
  const size_t digits = token.find_first_not_of("0123456789");
  const std::string number = token.substr(0, digits);
  return static_cast<int16_t>((number.empty() ? 0 : std::atoi(number.c_str())) - 1);
}

void TForm3::FormShow() {
  FillPortLists();
  ComboBox1->SetItemIndex(ListPositionOfPort(SelectedPortIndex));
}

void TForm3::Button1Click() {
  const int position = ComboBox1->ItemIndex();
  const int16_t p = PortOfListPosition(position);
  std::string bindProblem;
  // The chosen name is bound to its device before anything opens it.
  if (position >= 0 && position < static_cast<int>(bindTargets_.size()) && !bindTargets_[position].empty()) {
    bindProblem = BindPortName(ComboBox2->Items()[position], bindTargets_[position]);
    if (!bindProblem.empty()) ReportPortProblem(bindProblem);
  }
  if (p != SelectedPortIndex) {
    SelectedPortIndex = p;
    ReopenSelectedPort();
  }
  // A reopen that worked clears the reasons shown before it; this one still
  // holds, the port name staying with whatever device it names today.
  if (!bindProblem.empty() && CheckPort(SelectedPortIndex) == 0) ShowPortProblem("not bound", bindProblem);
  Close();
}

void TForm3::Button2Click() {
  ComboBox1->SetItemIndex(ListPositionOfPort(SelectedPortIndex));
  Close();
}

}  // namespace kestovane
