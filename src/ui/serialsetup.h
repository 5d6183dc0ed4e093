// The port Setup dialog, and the listing of the ports present that it shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms.h"

namespace kestovane {

// One device of the listing as the dialog reads it. A port name that cannot
// be read is empty (nullopt). bindTarget: what the map folder's entry of the
// port name must point at so that the name keeps naming this device (a USB
// adapter's by-id link, or the device of a port with no name of its own);
// empty when the name needs no entry.
struct PortClassDevice {
  std::optional<std::string> portName;
  std::string friendlyName;
  std::string bindTarget;
};

// The devices present when the listing began.
struct PortClassSet {
  std::vector<PortClassDevice> devices;
};

// Where the listing comes from; tests put in devices of their own. An empty
// function restores the ports present (ListPresentPorts).
using PortClassSource = std::function<std::vector<PortClassDevice>()>;
void SetPortClassSource(PortClassSource source);

// The ports present, or nullptr (the invalid set) when none can be asked for.
PortClassSet* OpenPortClassSet();
void ReleasePortClassSet(PortClassSet* set);
// 1: a port was found and its names copied (portName takes 7 bytes,
// friendlyName 200 when given); 0: the listing has ended; -1: set or portName
// missing. `device`, when given, receives the whole entry.
int NextPort(PortClassSet* set, char* portName, char* friendlyName, PortClassDevice* device = nullptr);

class TForm3 : public TForm {
 public:
  TForm3();

  void FillPortLists();
  int16_t ListPositionOfPort(int index) const;
  int16_t PortOfListPosition(int position) const;

  void FormShow();
  void Button1Click();
  void Button2Click();

  TLabel* Label1;
  TComboBox* ComboBox1;
  TComboBox* ComboBox2;
  TButton* Button1;
  TButton* Button2;

 private:
  // Beside the two lists, what confirming each entry must bind.
  std::vector<std::string> bindTargets_;
};

extern TForm3* Form3;

}  // namespace kestovane
