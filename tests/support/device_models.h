// The build's two images and the simulated devices that take them, for the
// tests and benchmarks that run the whole program against simulators
// (support/device_image.h checks what a device holds).
#pragma once

#include <string>

#include "catalogue/firmware_set.h"
#include "sim/simulated_bootloader.h"

namespace kestovane::testing {

struct Model {
  uint8_t code, version, print, prep;
  const char* hex;
};
constexpr Model kDsPic{254, 10, 16, 0x04, "pic24hj64_app.hex"};
constexpr Model kK80{72, 9, 20, 0x0a, "pic18f26k80_app.hex"};

// A device of the model whose line is linked as COM`com` into `portDir`.
inline sim::SimConfig Device(const Model& m, int com, const std::string& portDir) {
  sim::SimConfig c;
  c.personalities[0].deviceCode = m.code;
  c.personalities[0].version = m.version;
  c.personalities[0].printCode = m.print;
  c.personalities[0].preparationCode = m.prep;
  c.keyConstant = kFrameKeyConstant;
  c.portDir = portDir;
  c.comNumber = com;
  return c;
}

}  // namespace kestovane::testing
