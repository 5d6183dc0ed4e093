/*
 * Asks the system for the SHA-256 and spells each byte as two lower-case hex digits, high half
 * first; no digest gives "".
 */
#include "platform/digest.h"

namespace kestovane {

std::string Sha256Hex(const uint8_t* bytes, size_t count) {
  const std::optional<Sha256Digest> digest = Sha256(bytes, count);
  if (!digest) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : *digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace kestovane
