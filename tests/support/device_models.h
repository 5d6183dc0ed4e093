// The build's two images, the simulated devices that take them, and the
// check that a device's memory holds its image: for tests that run the whole
// program against simulators.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "catalogue/firmware_set.h"
#include "sim/image_check.h"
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

// The device holds the model's image, in flash and EEPROM.
inline ::testing::AssertionResult HoldsImage(const sim::SimulatedBootloader& d, const Model& m,
                                             const std::string& firmwareDir) {
  const sim::FamilyMemory* family = sim::FindFamily(m.code);
  if (!family) return ::testing::AssertionFailure() << "no family " << int(m.code);
  const sim::ExpectedImage image = sim::ReadExpectedImage({firmwareDir + "/" + m.hex}, *family);
  const sim::ImageCheck check = sim::CheckDeviceHoldsImage(d.Flash(), d.Eeprom(), d.Layout(), image);
  if (check.holds) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << check.reason;
}

}  // namespace kestovane::testing
