#include "app/port_listing.h"

namespace kestovane {

std::string PortListingText(const std::vector<PresentPort>& ports) {
  std::string text;
  for (const PresentPort& p : ports) {
    text += p.portName + "\t" + p.devicePath + "\t" + p.friendlyName;
    if (!p.byIdPath.empty()) text += "\t" + p.byIdPath;
    text += "\n";
  }
  return text;
}

int ListPorts(std::FILE* out, std::FILE* err) {
  const std::vector<PresentPort> ports = ListPresentPorts();
  if (ports.empty()) {
    std::fputs("kestovane: no serial port is present\n", err);
    return 0;
  }
  std::fputs(PortListingText(ports).c_str(), out);
  return 0;
}

}  // namespace kestovane
