// A firmware set read at start from a manifest and its HEX files, by the same
// reader and rules as the build's own set (tools/fwbuild).
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "catalogue/firmware_set.h"
#include "fwbuild/builder.h"
#include "fwbuild/intel_hex.h"

namespace kestovane {

namespace {

struct LoadedSet {
  std::string origin;
  std::string manifestText;
  std::optional<std::string> label;
  // Every image, Fix tail and EEPROM array. Filled once and never resized,
  // so the bindings' pointers stay valid while the set lives.
  std::vector<std::vector<uint8_t>> arrays;
  std::vector<FirmwareBinding> bindings;
  // Slots that exist without an image share three one-byte arrays, as in the
  // compiled-in set.
  uint8_t placeholderImage[1] = {0};
  uint8_t placeholderFixTail[1] = {0};
  uint8_t placeholderEeprom[1] = {0};
  FirmwareSetData data{};
};

// A set replaced by a later load stays alive: a slot or a run may still
// point into it.
std::vector<std::unique_ptr<LoadedSet>> loadedSets;
const LoadedSet* active = nullptr;

uint8_t* Store(LoadedSet& set, std::vector<uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  set.arrays.push_back(std::move(bytes));
  return set.arrays.back().data();
}

std::unique_ptr<LoadedSet> Load(const std::string& manifestPath) {
  // Read once: the text parsed is the text the journal's digest is of.
  std::string text = fwbuild::ReadTextFile(manifestPath);
  const fwbuild::Manifest manifest =
      fwbuild::ParseManifest(text, manifestPath, std::filesystem::path(manifestPath).parent_path());
  fwbuild::BuiltSet built = fwbuild::BuildFirmwareSet(manifest);

  auto set = std::make_unique<LoadedSet>();
  // A record names the file itself, wherever the program was started from
  // and whatever links led to it; messages keep the path as the user gave it.
  std::error_code error;
  std::filesystem::path where = std::filesystem::canonical(manifestPath, error);
  if (error) where = std::filesystem::absolute(manifestPath, error).lexically_normal();
  set->origin = where.string();
  set->manifestText = std::move(text);
  set->label = built.label;
  set->arrays.reserve(built.images.size() * 3);
  for (fwbuild::BuiltImage& image : built.images) {
    const fwbuild::SlotSpec& slotSpec = *image.slotSpec;
    const int32_t imageSize = static_cast<int32_t>(image.image.size());
    const int32_t fixTailSize = static_cast<int32_t>(image.fixTail.size());
    const int32_t eepromSize = static_cast<int32_t>(image.eeprom.size());
    uint8_t* imageBytes = Store(*set, std::move(image.image));
    uint8_t* fixTail = Store(*set, std::move(image.fixTail));
    uint8_t* eeprom = Store(*set, std::move(image.eeprom));
    for (int row : slotSpec.rows)
      for (int column : slotSpec.columns)
        set->bindings.push_back(FirmwareBinding{.row = static_cast<uint8_t>(row),
                                                .column = static_cast<uint8_t>(column),
                                                .fixTail = fixTail,
                                                .fixTailSize = fixTailSize,
                                                .image = imageBytes,
                                                .imageSize = imageSize,
                                                .eeprom = eeprom,
                                                .eepromSize = eepromSize,
                                                .plain = static_cast<int8_t>(slotSpec.plain ? 1 : 0),
                                                .printCode = slotSpec.printCode,
                                                .preparationCode = slotSpec.preparationCode});
  }
  for (const fwbuild::SlotSpec* placeholder : built.placeholders)
    for (int row : placeholder->rows)
      for (int column : placeholder->columns)
        set->bindings.push_back(FirmwareBinding{.row = static_cast<uint8_t>(row),
                                                .column = static_cast<uint8_t>(column),
                                                .fixTail = set->placeholderFixTail,
                                                .fixTailSize = 1,
                                                .image = set->placeholderImage,
                                                .imageSize = 1,
                                                .eeprom = set->placeholderEeprom,
                                                .eepromSize = placeholder->eepromPlaceholder ? 1 : 0,
                                                .plain = 0,
                                                .printCode = 0,
                                                .preparationCode = 0});
  set->data = FirmwareSetData{.bindings = set->bindings.data(),
                              .bindingCount = static_cast<int>(set->bindings.size()),
                              .frameKeyConstant = built.key,
                              .label = set->label ? set->label->c_str() : nullptr};
  return set;
}

}  // namespace

const FirmwareSetData& ActiveFirmwareSet() {
  static const FirmwareSetData builtIn{.bindings = kFirmwareBindings,
                                       .bindingCount = kFirmwareBindingCount,
                                       .frameKeyConstant = kFrameKeyConstant,
                                       .label = BuildCatalogueLabel()};
  return active ? active->data : builtIn;
}

std::string LoadFirmwareSet(const std::string& manifestPath) {
  try {
    loadedSets.push_back(Load(manifestPath));
    active = loadedSets.back().get();
    return {};
  } catch (const std::exception& e) {
    // FirmwareError carries "<file>:<line>: "; anything else (a file system
    // error) still names the manifest.
    if (dynamic_cast<const fwbuild::FirmwareError*>(&e)) return e.what();
    return manifestPath + ": " + e.what();
  }
}

void UseBuiltInFirmwareSet() { active = nullptr; }

std::string FirmwareSetOrigin() { return active ? active->origin : "built-in"; }

std::string_view FirmwareSetManifestText() { return active ? std::string_view(active->manifestText) : std::string_view(); }

}  // namespace kestovane
