// Both Intel HEX readers take any text: they give bytes or a reasoned refusal,
// never a crash. What the simulator writes as HEX reads back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fwbuild/intel_hex.h"
#include "sim/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  kestovane::fwbuild::HexMemory memory;
  try {
    memory.AddHexText(text, "fuzz.hex");
  } catch (const kestovane::fwbuild::FirmwareError& e) {
    // A refusal names the place: "<file>:<line>: ..."
    if (std::string_view(e.what()).substr(0, 9) != "fuzz.hex:") std::abort();
  }

  std::string error;
  const auto parsed = kestovane::sim::ParseIntelHex(text, &error);
  if (!parsed && error.empty()) std::abort();

  // The bytes as a memory image: written out and read back, every byte that
  // is not erased comes back at its address.
  const std::vector<uint8_t> bytes(data, data + size);
  const uint32_t base = size >= 4 ? (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16) : 0;
  const auto back = kestovane::sim::ParseIntelHex(kestovane::sim::ToIntelHex(bytes, base));
  if (!back) std::abort();
  size_t kept = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto it = back->find(base + static_cast<uint32_t>(i));
    if (it != back->end()) {
      if (it->second != bytes[i]) std::abort();
      ++kept;
    } else if (bytes[i] != 0xFF) {
      // Only whole lines of erased bytes may be left out.
      std::abort();
    }
  }
  if (back->size() != kept) std::abort();
  return 0;
}
