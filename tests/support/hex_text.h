// Intel HEX text for fixtures, so a test's firmware file reads as the memory
// it describes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kestovane::testing {

// One record with its checksum, ended by a newline.
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text + "\n";
}

// A whole file as a toolchain writes it: memory chunks at HEX addresses in
// 16-byte records, with the linear address records they need, then the end.
inline std::string HexOf(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
  std::string text;
  uint32_t page = 0;
  for (const auto& [address, bytes] : chunks)
    for (size_t at = 0; at < bytes.size(); at += 16) {
      const uint32_t a = address + static_cast<uint32_t>(at);
      if (a >> 16 != page) {
        page = a >> 16;
        text += HexRecord(4, 0, {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)});
      }
      text += HexRecord(0, static_cast<uint16_t>(a),
                        std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                             bytes.begin() + static_cast<long>(std::min(at + 16, bytes.size()))));
    }
  return text + HexRecord(1, 0, {});
}

}  // namespace kestovane::testing
