// The catalogue as text for the command line: what the Version window lists,
// then every family's images with their sizes, Fix tail, storage and digest.
// The firmware-set check prints it for a set that was only read, not used.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kestovane {

// The lines for the catalogue as it stands (fill it first).
std::vector<std::string> CatalogueListingLines();

// --check-firmware-set: reads the manifest and its HEX files by the builder's
// rules, fills the catalogue from them and prints the listing on `out`
// (exit 0), or prints the first fault on `err` (exit 1). Writes to no device.
int CheckFirmwareSet(const std::string& manifestPath, std::FILE* out, std::FILE* err);

// --firmware-set: makes the manifest's set the one the program runs with, to
// be called before the personality is chosen. False, with the fault printed
// on `err`, when the set does not load.
bool UseFirmwareSetFile(const std::string& manifestPath, std::FILE* err);

}  // namespace kestovane
