// The firmware manifest reader takes any text: a manifest or a refusal that
// names the line, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fwbuild/intel_hex.h"
#include "fwbuild/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)kestovane::fwbuild::ParseManifest(text, "fuzz.manifest", "/nonexistent");
  } catch (const kestovane::fwbuild::FirmwareError& e) {
    if (std::string_view(e.what()).substr(0, 14) != "fuzz.manifest:") std::abort();
  }
  return 0;
}
