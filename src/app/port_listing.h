// The ports present, as --list-ports prints them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "serial/port_discovery.h"

namespace kestovane {

// One line per port: port name, device path, friendly name and the by-id
// path when there is one, separated by tabs (a friendly name holds blanks).
std::string PortListingText(const std::vector<PresentPort>& ports);

// Prints the listing of the ports present now to `out`; when there is none
// says so on `err`. Returns the exit code (0).
int ListPorts(std::FILE* out, std::FILE* err);

}  // namespace kestovane
