/*
 * Builds the --list-ports output from the ports the platform reports now, either as a text table
 * or as JSON lines. For the table, each port becomes a row of fields after a header row; the by-id
 * column is dropped from every row on systems without stable device names, then each column is
 * padded to its widest cell. ListPorts picks the form and writes it.
 */
#include "app/port_listing.h"

#include <algorithm>

#include "platform/port_enumeration.h"
#include "platform/terminal_text.h"
#include "shell/json.h"

namespace kestovane {

namespace {

// Index of the by-id column in the row order Port, Device, USB, By-id, Name.
constexpr size_t kByIdField = 3;

// The device path gets no "-" for empty: an empty device path stays an empty cell.
std::vector<std::string> Fields(const PresentPort& p) {
  // A device path comes from anyone's file names: shown, it is made safe.
  return {p.portName, TerminalSafe(p.devicePath), p.usbId.empty() ? "-" : p.usbId, p.byIdPath.empty() ? "-" : TerminalSafe(p.byIdPath),
          p.friendlyName.empty() ? "-" : p.friendlyName};
}

}  // namespace

std::string PortListingText(const std::vector<PresentPort>& ports, bool byIdColumn) {
  std::vector<std::vector<std::string>> rows{{"Port", "Device", "USB", "By-id", "Name"}};
  for (const PresentPort& p : ports) rows.push_back(Fields(p));
  if (!byIdColumn)
    for (auto& row : rows) row.erase(row.begin() + kByIdField);
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string text;
  for (const auto& row : rows) {
    // Each cell but the last is padded to its column width plus two blanks; a cell of 4 in a
    // column of 6 gets 4 blanks. The last cell gets none, so no line ends in blanks.
    for (size_t i = 0; i + 1 < row.size(); ++i) text += row[i] + std::string(widths[i] - row[i].size() + 2, ' ');
    text += row.back() + "\n";
  }
  return text;
}

std::string PortListingJson(const std::vector<PresentPort>& ports) {
  std::string text;
  for (const PresentPort& p : ports)
    text += JsonObject()
                .Text("port", p.portName)
                .Text("device", p.devicePath)
                .Text("by_id", p.byIdPath)
                .Text("name", p.friendlyName)
                .Bool("usb", p.usb)
                .Text("usb_id", p.usbId)
                .Close() +
            "\n";
  return text;
}

int ListPorts(std::FILE* out, std::FILE* err, bool json) {
  const std::vector<PresentPort> ports = ListPresentPorts();
  // No port: the note goes to `err`, nothing to `out`, even for JSON, and the exit code is still
  // 0.
  if (ports.empty()) {
    std::fputs("kestovane: no serial port is present\n", err);
    return 0;
  }
  std::fputs((json ? PortListingJson(ports) : PortListingText(ports, SystemHasStableDeviceNames())).c_str(), out);
  return 0;
}

}  // namespace kestovane
