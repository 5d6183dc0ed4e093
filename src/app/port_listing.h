// The ports present, as --list-ports prints them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "serial/port_discovery.h"

namespace kestovane {

// A header line, then one line per port in columns two blanks apart: port
// name, device path, USB vendor:product, by-id path, friendly name; an empty
// field shows as "-".
// The friendly name, the only field with blanks, comes last. Without
// `byIdColumn` (a system that has no by-id names) that column is left out.
std::string PortListingText(const std::vector<PresentPort>& ports, bool byIdColumn = true);

// One JSON object per port and line: port, device, by_id ("" when none),
// name, usb, usb_id ("" when none).
std::string PortListingJson(const std::vector<PresentPort>& ports);

// Prints the listing of the ports present now to `out`; when there is none
// says so on `err`. Returns the exit code (0).
int ListPorts(std::FILE* out, std::FILE* err, bool json);

}  // namespace kestovane
