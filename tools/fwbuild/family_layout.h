// What the firmware builder must know of each device family: how image bytes
// map to device addresses and frames (for the frame key), how much memory the
// family has (to refuse data that could never be written), and where an image
// keeps its identity bytes.
#pragma once

#include <cstdint>

namespace kestovane::fwbuild {

struct ColumnLayout {
  uint8_t column;
  const char* family;
  uint8_t addressUnit;   // image bytes per device address
  uint16_t blockSize;    // image bytes per block frame
  uint32_t flashTop;     // device addresses
  // Where application code must end (device addresses): the Fix block and the
  // bootloader lie above. PIC18 bootloaders from version 5 on reserve more,
  // so the two limits differ there. 0 (a layout made elsewhere) means
  // flashTop.
  uint32_t codeLimit = 0;        // bootloader version 5 and above
  uint32_t codeLimitBelow5 = 0;  // below 5
  uint16_t idOffset;     // image byte of the print code; preparation code follows
  uint16_t eepromSize;   // data EEPROM bytes, 0 when the family has none
  uint8_t resetPatchSize = 4;  // image bytes the run's reset-vector patch overwrites
};

// The bootloader version from which PIC18 bootloaders reserve more flash.
constexpr int kNewerReserveVersion = 5;

// PIC18 toolchains place the data EEPROM at this HEX address.
constexpr uint32_t kPic18EepromHexBase = 0xF00000;

inline constexpr ColumnLayout kColumnLayouts[] = {
    {.column = 0, .family = "PIC18F258", .addressUnit = 1, .blockSize = 64, .flashTop = 0x8000, .codeLimit = 0x7E40, .codeLimitBelow5 = 0x7EC0,
     .idOffset = 14, .eepromSize = 256},
    {.column = 1, .family = "PIC18F2580", .addressUnit = 1, .blockSize = 64, .flashTop = 0x8000, .codeLimit = 0x7E40, .codeLimitBelow5 = 0x7EC0,
     .idOffset = 14, .eepromSize = 256},
    {.column = 2, .family = "PIC18F2480", .addressUnit = 1, .blockSize = 64, .flashTop = 0x4000, .codeLimit = 0x3E40, .codeLimitBelow5 = 0x3EC0,
     .idOffset = 14, .eepromSize = 256},
    {.column = 3, .family = "PIC18F248", .addressUnit = 1, .blockSize = 64, .flashTop = 0x4000, .codeLimit = 0x3E40, .codeLimitBelow5 = 0x3EC0,
     .idOffset = 14, .eepromSize = 256},
    {.column = 4, .family = "PIC18F2320", .addressUnit = 1, .blockSize = 64, .flashTop = 0x2000, .codeLimit = 0x1E40, .codeLimitBelow5 = 0x1EC0,
     .idOffset = 14, .eepromSize = 256},
    {.column = 5, .family = "PIC18F24J10", .addressUnit = 1, .blockSize = 64, .flashTop = 0x4000, .codeLimit = 0x3BC0, .codeLimitBelow5 = 0x3BC0,
     .idOffset = 14, .eepromSize = 0},
    {.column = 6, .family = "PIC24HJ64/dsPIC33FJ64", .addressUnit = 2, .blockSize = 256, .flashTop = 0xA800, .codeLimit = 0xA780, .codeLimitBelow5 = 0xA780,
     .idOffset = 1024, .eepromSize = 0, .resetPatchSize = 8},
    {.column = 7, .family = "PIC24HJ128/dsPIC33FJ128", .addressUnit = 2, .blockSize = 256, .flashTop = 0x15400, .codeLimit = 0x15380, .codeLimitBelow5 = 0x15380,
     .idOffset = 1024, .eepromSize = 0, .resetPatchSize = 8},
    {.column = 8, .family = "PIC18F25K80", .addressUnit = 1, .blockSize = 64, .flashTop = 0x8000, .codeLimit = 0x7E40, .codeLimitBelow5 = 0x7EC0,
     .idOffset = 14, .eepromSize = 1024},
    {.column = 9, .family = "PIC18F26K80", .addressUnit = 1, .blockSize = 64, .flashTop = 0x10000, .codeLimit = 0xFE40, .codeLimitBelow5 = 0xFEC0,
     .idOffset = 14, .eepromSize = 1024},
};

// The layout of a catalogue column, or nullptr for the columns no device
// code selects (10 to 46).
constexpr const ColumnLayout* LayoutOfColumn(int column) {
  for (const ColumnLayout& l : kColumnLayouts)
    if (l.column == column) return &l;
  return nullptr;
}

}  // namespace kestovane::fwbuild
