// --list: the firmware set the program runs with, for a person checking a
// test station before a shift and for a script comparing checksums.
#include "app/catalogue_listing.h"
#include "app/console_mode.h"
#include "catalogue/catalogue.h"
#include "catalogue/firmware_set.h"
#include "shell/personality.h"

namespace kestovane {

std::string FirmwareSetListing() {
  CatalogueLabel = ActiveFirmwareSet().label;
  FillCatalogue();
  std::string out;
  for (const std::string& line : CatalogueListingLines()) out += line + "\n";
  return out;
}

}  // namespace kestovane
