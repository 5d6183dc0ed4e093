/*
 * Turns the active firmware set into listing text: a header of the set's origin, label, window
 * version and frame key, the version listing, then one table row per distinct image in each
 * selectable column. `CheckFirmwareSet` loads a manifest, sets the label, fills the catalogue and
 * prints that listing, so the catalogue must be filled before `CatalogueListingLines` is called.
 * `UseFirmwareSetFile` only loads the set and reports its fault.
 */
#include "app/catalogue_listing.h"

#include <map>
#include <utility>

#include "catalogue/catalogue.h"
#include "catalogue/firmware_set.h"
#include "fwbuild/family_layout.h"
#include "platform/digest.h"
#include "shell/personality.h"
#include "ui/version.h"

namespace kestovane {

namespace {

// "0,3,4" from the rows that share one image.
std::string RowList(const std::vector<int>& rows) {
  std::string text;
  // The separator goes in only once text is non-empty, so rows {0, 3, 4} give "0,3,4" and no rows
  // give "".
  for (int row : rows) text += (text.empty() ? "" : ",") + std::to_string(row);
  return text;
}

}  // namespace

std::vector<std::string> CatalogueListingLines() {
  const FirmwareSetData& set = ActiveFirmwareSet();
  std::vector<std::string> lines;
  lines.push_back("Firmware set: " + FirmwareSetOrigin());
  lines.push_back("Label: " + (set.label ? std::string(set.label)
                                         : GetCatalogueLabel() + " (the set names none)"));
  lines.push_back(std::string("Window: ") + VersionText(ChoosePersonality(set.label)));
  char key[32];
  std::snprintf(key, sizeof key, "Frame key: 0x%02X", set.frameKeyConstant);
  lines.push_back(key);
  lines.push_back("");
  for (std::string& line : VersionListingLines()) lines.push_back(std::move(line));
  lines.push_back("");

  lines.push_back("Column  Family                   Rows          Image bytes  EEPROM bytes  Fix tail                  "
                  "Stored     SHA-256 of the stored image");
  for (int column = 0; column < kSelectableColumns; ++column) {
    // Rows bound to the same image are one entry.
    std::map<const uint8_t*, std::vector<int>> rowsOf;
    std::vector<const uint8_t*> order;
    for (int row = 0; row < kPrintCodeRows; ++row) {
      const ImageSlot& slot = ImageCatalogue[row][column];
      // A slot whose size is 1 or less gets no entry.
      if (slot.imageSize <= 1) continue;
      // The map is keyed by image pointer, so it sorts by address; `order` keeps first-seen row
      // order for the printed table, e.g. rows 0, 3 and 4 bound to one image become one entry
      // "0,3,4".
      auto [it, fresh] = rowsOf.try_emplace(slot.image);
      if (fresh) order.push_back(slot.image);
      it->second.push_back(row);
    }
    const fwbuild::ColumnLayout* layout = fwbuild::LayoutOfColumn(column);
    for (const uint8_t* image : order) {
      // The first row's slot stands for every row sharing the image: its sizes, Fix tail and
      // storage are the ones printed.
      const ImageSlot& slot = ImageCatalogue[rowsOf[image].front()][column];
      std::string fix;
      // A null `fixTail` ends the loop at once, leaving the Fix tail column empty whatever
      // `fixTailSize` says.
      for (int32_t i = 0; i < slot.fixTailSize && slot.fixTail; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", slot.fixTail[i]);
        fix += (fix.empty() ? "" : " ") + std::string(b);
      }
      const std::string digest = Sha256Hex(slot.image, static_cast<size_t>(slot.imageSize));
      char line[512];
      std::snprintf(line, sizeof line, "%-7d %-24s %-13s %11d  %12d  %-25s %-10s %s", column,
                    layout ? layout->family : "?", RowList(rowsOf[image]).c_str(), slot.imageSize, slot.eepromSize,
                    fix.c_str(), slot.plain ? "plain" : "scrambled", digest.empty() ? "(no digest)" : digest.c_str());
      lines.push_back(line);
    }
  }
  return lines;
}

int CheckFirmwareSet(const std::string& manifestPath, std::FILE* out, std::FILE* err) {
  const std::string fault = LoadFirmwareSet(manifestPath);
  if (!fault.empty()) {
    std::fprintf(err, "%s\n", fault.c_str());
    return 1;
  }
  // The label decides the personality, and the personality what the
  // listing's default label would be; the catalogue is filled as the
  // personality's window would fill it.
  CatalogueLabel = ActiveFirmwareSet().label;
  FillCatalogue();
  for (const std::string& line : CatalogueListingLines()) std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
  return 0;
}

bool UseFirmwareSetFile(const std::string& manifestPath, std::FILE* err) {
  const std::string fault = LoadFirmwareSet(manifestPath);
  // An empty fault text means the set loaded.
  if (fault.empty()) return true;
  std::fprintf(err, "kestovane: the firmware set %s does not load: %s\n", manifestPath.c_str(), fault.c_str());
  return false;
}

}  // namespace kestovane
