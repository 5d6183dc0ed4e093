// The firmware set: the one compiled into the build, generated from the
// firmware manifest by the firmware builder (tools/fwbuild) into the build
// folder, or one loaded from a manifest at start with the same reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestovane {

// One slot of the catalogue as the manifest binds it. The arrays behind the
// pointers are writable static storage shared by every slot that names them.
struct FirmwareBinding {
  uint8_t row;
  uint8_t column;
  uint8_t* fixTail;
  int32_t fixTailSize;
  uint8_t* image;  // in the travelling form unless `plain`
  int32_t imageSize;
  uint8_t* eeprom;
  int32_t eepromSize;
  int8_t plain;
  uint8_t printCode;
  uint8_t preparationCode;
};

extern const FirmwareBinding kFirmwareBindings[];
extern const int kFirmwareBindingCount;

// K, the constant that the frame key adds to the low byte of a frame address.
extern const uint8_t kFrameKeyConstant;

// The label the manifest gives the firmware set, or nullptr when it names none.
const char* BuildCatalogueLabel();

// The set the catalogue binds and the frame key uses: the compiled-in one
// unless LoadFirmwareSet succeeded.
struct FirmwareSetData {
  const FirmwareBinding* bindings;
  int bindingCount;
  uint8_t frameKeyConstant;
  const char* label;  // nullptr: the set names none
};
const FirmwareSetData& ActiveFirmwareSet();

// Reads a manifest and its HEX files by the firmware builder's rules and
// makes that set the active one. The arrays are owned, writable and kept
// until the program ends (runs patch them in place), so it is meant to be
// called once, at start, before the catalogue is filled. Returns "" or the
// first fault, "<file>:<line>: <what>"; on a fault the active set is unchanged.
std::string LoadFirmwareSet(const std::string& manifestPath);
// Back to the compiled-in set (tests).
void UseBuiltInFirmwareSet();

// Where the active set comes from: "built-in", or the manifest's absolute
// path with every link resolved.
std::string FirmwareSetOrigin();
// The manifest's text as it was read; empty for the compiled-in set.
std::string_view FirmwareSetManifestText();

}  // namespace kestovane
