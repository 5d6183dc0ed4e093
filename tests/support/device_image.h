// Whether a simulated device holds the image the firmware set carries for
// its family, flash and EEPROM alike, checked against the HEX file itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/family.h"
#include "sim/image_check.h"
#include "sim/simulated_bootloader.h"

namespace kestovane::testing {

inline ::testing::AssertionResult HoldsImageOf(const sim::SimulatedBootloader& device, size_t personality,
                                               const char* hex) {
  const sim::FamilyLayout layout = device.Layout(personality);
  const sim::ExpectedImage image =
      sim::ReadExpectedImage({std::string(KESTOVANE_FIRMWARE_DIR) + "/" + hex}, *layout.family);
  const sim::ImageCheck check =
      sim::CheckDeviceHoldsImage(device.Flash(personality), device.Eeprom(personality), layout, image);
  if (check.holds) return ::testing::AssertionSuccess() << check.checkedBytes << " bytes hold";
  return ::testing::AssertionFailure() << hex << ": " << check.reason;
}

}  // namespace kestovane::testing
