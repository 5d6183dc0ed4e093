/*
 * Runs SuitsApparatus over a table of five-code cases and checks each yes-or-no answer against the
 * case. Each case's text names the rule it pins down, so a failing case says which rule broke.
 */
#include <gtest/gtest.h>

#include "programming/compatibility.h"
#include "support/case_name.h"

namespace kestovane {
namespace {

struct SuitCase {
  const char* why;
  ApparatusCodes codes;  // device print, device prep, identity seen, image print, image prep
  bool suits;
};

// gtest uses this printer when it shows a parameter value, so a failure prints the case's reason
// rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const SuitCase& c) { return os << c.why; }

class Compatibility : public ::testing::TestWithParam<SuitCase> {};

TEST_P(Compatibility, FollowsTheBoardAndPreparationRules) {
  EXPECT_EQ(SuitsApparatus(GetParam().codes), GetParam().suits);
}

// An image print of 0 or 0xFF, or no identity record, passes without looking at boards. Board 0x20
// images are taken on board 0x10, but not the other way round. Preparation is judged on the
// device's low nibble: a device preparation of 0x02 takes 0x01 and 0x04, while 0x01 refuses 0x02.
INSTANTIATE_TEST_SUITE_P(
    Rules, Compatibility,
    ::testing::Values(
        SuitCase{"image print 0 is never checked", {9, 0x7F, true, 0, 0x01}, true},
        SuitCase{"image print FF is never checked", {9, 0x7F, true, 0xFF, 0x01}, true},
        SuitCase{"no identity record: no check", {2, 0x00, false, 7, 0x05}, true},
        SuitCase{"same board and preparation", {7, 0x05, true, 7, 0x05}, true},
        SuitCase{"other board", {7, 0x05, true, 8, 0x05}, false},
        SuitCase{"board 0x20 image on board 0x10", {0x10, 0x05, true, 0x20, 0x05}, true},
        SuitCase{"board 0x10 image on board 0x20", {0x20, 0x05, true, 0x10, 0x05}, false},
        SuitCase{"P2: Dp 3, Ip reserved", {7, 0x03, true, 7, 0x85}, true},
        SuitCase{"Dp 3, Ip 4", {7, 0x03, true, 7, 0x04}, false},
        SuitCase{"P3: both reserved", {7, 0x81, true, 7, 0x84}, true},
        SuitCase{"Dp 0x80, Ip 0: low nibbles 0", {7, 0x80, true, 7, 0x00}, true},
        SuitCase{"P4: device bit 4 without image bit 4", {7, 0x12, true, 7, 0x02}, false},
        SuitCase{"image bit 4 is masked off", {7, 0x02, true, 7, 0x12}, true},
        SuitCase{"d 2 takes 1", {7, 0x02, true, 7, 0x01}, true},
        SuitCase{"d 2 takes 4", {7, 0x02, true, 7, 0x04}, true},
        SuitCase{"d 1 refuses 2", {7, 0x01, true, 7, 0x02}, false},
        SuitCase{"d 1 takes 4", {7, 0x01, true, 7, 0x04}, true},
        SuitCase{"d 5 takes 4", {7, 0x05, true, 7, 0x04}, true},
        SuitCase{"d 5 refuses 0x24 (bit 5 kept)", {7, 0x05, true, 7, 0x24}, false},
        SuitCase{"only the low nibble of Dp counts", {7, 0x41, true, 7, 0x04}, true},
        SuitCase{"board fails though preparation passes", {7, 0x05, true, 9, 0x05}, false}),
                         kestovane::testing::ByPrintedValue());

}  // namespace
}  // namespace kestovane
