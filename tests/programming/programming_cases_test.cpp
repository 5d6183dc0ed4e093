// Whole runs (search, then the programming sequence) against the simulated
// bootloader for the edges of sizes, frame kinds, versions and slot kinds.
// Each case puts a small image of its own into the catalogue (or uses the
// build's), and afterwards the device's memories must be exactly what a
// correct run leaves: the image in clear up to the programmed length, the
// reset-vector patch, the Fix block with the application's start vector,
// erased flash everywhere else, and the EEPROM bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/firmware_set.h"
#include "programming/batch.h"
#include "programming/geometry.h"
#include "programming/programming_sequence.h"
#include "protocol/device_search.h"
#include "protocol/protocol_support.h"
#include "shell/feedback.h"
#include "support/case_name.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"

namespace kestovane {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::BriefClock;
using testing::SimDevice;
using testing::StartSimulator;


// An image of the case's own: every byte tells its place, and the identity
// bytes an image carries say another board, so that a plain slot is seen to
// use the codes stored in the slot and not those bytes.
struct OwnImage {
  size_t size = 0;
  bool plain = true;
  size_t fixTail = 8;
  size_t eeprom = 0;
};

struct RunCase {
  const char* name;
  uint8_t code, version;
  std::optional<OwnImage> image;  // none: the build's own slot
  uint8_t board = 16, preparation = 0x04;  // the device's
  std::vector<sim::Fault> faults = {};
  uint16_t protectedStart = 0, protectedCount = 0;
  bool guardProtectedRange = true;
  const char* result = " Program Ok ";
  // The frames the device got: block frames of a full block (whatever their
  // length field), last frames (shorter), Fix frames.
  int blocks = -1, lasts = -1, fixes = -1;
  // How far the flash must hold the image: all of it (and the Fix block),
  // or up to the image byte where the run stopped (no Fix block).
  std::optional<size_t> writtenUpTo = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.name; }

// Twice the code limit of code 254 (in address units of two image bytes).
constexpr uint32_t kPic24CodeLimitBytes = (0xA800 - 128) * 2;

const RunCase kCases[] = {
    {.name = "pic24 image of twice the code limit is accepted",
     .code = 254, .version = 10, .image = OwnImage{.size = kPic24CodeLimitBytes},
     .blocks = kPic24CodeLimitBytes / 256, .lasts = 0, .fixes = 1},
    {.name = "pic24 image one byte over twice the code limit is refused",
     .code = 254, .version = 10, .image = OwnImage{.size = kPic24CodeLimitBytes + 1},
     .result = " Hex too Big !! ", .blocks = 0, .lasts = 0, .fixes = 0},
    {.name = "pic18 image longer than the code limit is cut there and succeeds",
     .code = 66, .version = 5, .image = OwnImage{.size = (0x8000 - 448) + 100},
     .blocks = (0x8000 - 448) / 64, .lasts = 0, .fixes = 1},
    {.name = "pic18 image of whole blocks sends no short last frame",
     .code = 66, .version = 5, .image = OwnImage{.size = 64 * 10}, .blocks = 10, .lasts = 0, .fixes = 1},
    {.name = "pic18 ragged image ends with a short last frame",
     .code = 66, .version = 5, .image = OwnImage{.size = 64 * 3 + 10, .eeprom = 200},
     .blocks = 3, .lasts = 1, .fixes = 1},
    // The last full block goes by the last-frame step, which does not ask
    // the protected range: the range covers its following address.
    {.name = "pic24 whole blocks last one sent despite the protected range",
     .code = 254, .version = 10, .image = OwnImage{.size = 256 * 8},
     .protectedStart = 1000, .protectedCount = 100, .guardProtectedRange = false,
     .blocks = 8, .lasts = 0, .fixes = 1},
    {.name = "silent last frame ends the run",
     .code = 66, .version = 5, .image = OwnImage{.size = 64 * 3 + 10},
     .faults = {sim::Fault::Silent(4)}, .result = " not Response ", .blocks = 3, .lasts = 1, .fixes = 0,
     .writtenUpTo = 64 * 3},
    {.name = "silent fix frame ends the run",
     .code = 66, .version = 5, .image = OwnImage{.size = 64 * 3},
     .faults = {sim::Fault::Silent(4)}, .result = " not Response ", .blocks = 3, .lasts = 0, .fixes = 1,
     .writtenUpTo = 64 * 3},
    {.name = "silent eeprom frame ends the run",
     .code = 66, .version = 5, .image = OwnImage{.size = 64 * 2, .eeprom = 4},
     .faults = {sim::Fault::Silent(5)}, .result = " not Response ", .blocks = 2, .lasts = 0, .fixes = 1},
    {.name = "k80 code 72 below version 5", .code = 72, .version = 4, .image = std::nullopt, .board = 20,
     .preparation = 0x0a, .blocks = 163, .lasts = 0, .fixes = 1},
    {.name = "k80 code 71 below version 5 with a plain slot",
     .code = 71, .version = 4, .image = OwnImage{.size = 64 * 5 + 7, .eeprom = 2}, .blocks = 6, .fixes = 1},
    {.name = "k80 code 71 from version 5 with a scrambled slot",
     .code = 71, .version = 5, .image = OwnImage{.size = 64 * 5 + 7, .plain = false}, .blocks = 6, .fixes = 1},
    {.name = "pic18 scrambled slot", .code = 68, .version = 9, .image = OwnImage{.size = 200, .plain = false, .fixTail = 4},
     .blocks = 3, .lasts = 1, .fixes = 1},
    {.name = "pic24 build image", .code = 254, .version = 10, .image = std::nullopt, .blocks = 120, .lasts = 1,
     .fixes = 1},
};

// Storage of a case's own slot; the catalogue points into it.
struct SlotData {
  Bytes image, fixTail, eeprom;
};

uint8_t KeyOf(uint32_t address) { return FrameKey(static_cast<uint8_t>(address & 0xFF), scrambleSwitch); }

class ProgrammingCase : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    testing::FreshProtocol("PLAIN 1.0");
    Form1->Show();
    geometry_ = *GeometryFor(GetParam().code, GetParam().version);
  }
  void TearDown() override {
    device_.reset();
    ResetPortTable();
  }

  // Binds the case's own image into the generic row of its column and
  // returns the clear image as the device must end up holding it.
  Bytes BindOwnImage(const OwnImage& own) {
    const FamilyGeometry& g = geometry_;
    Bytes clear(own.size);
    for (size_t i = 0; i < own.size; ++i) clear[i] = static_cast<uint8_t>(i * 7 + 1 + i / 251);
    data_.fixTail.resize(own.fixTail);
    for (size_t t = 0; t < own.fixTail; ++t) data_.fixTail[t] = static_cast<uint8_t>(0xA0 + t);
    data_.eeprom.resize(own.eeprom);
    for (size_t e = 0; e < own.eeprom; ++e) data_.eeprom[e] = static_cast<uint8_t>(e ^ 0x5A);
    // The identity bytes: another board for a plain slot (whose codes are
    // its own), the device's board for a scrambled one (read from here).
    if (own.size >= g.idOffset + 2) {
      clear[g.idOffset] = own.plain ? 0x07 : GetParam().board;
      clear[g.idOffset + 1] = own.plain ? 0x33 : GetParam().preparation;
    }
    data_.image = clear;
    if (!own.plain)
      for (size_t i = 0; i < own.size; ++i)
        data_.image[i] ^= KeyOf(static_cast<uint32_t>(i / g.blockSize * g.blockSize / g.addressUnit));
    ImageSlot& slot = ImageCatalogue[kGenericRow][g.catalogueSlot];
    slot.image = data_.image.data();
    slot.imageSize = static_cast<int32_t>(own.size);
    slot.fixTail = data_.fixTail.data();
    slot.fixTailSize = static_cast<int32_t>(own.fixTail);
    slot.eeprom = data_.eeprom.data();
    slot.eepromSize = static_cast<int32_t>(own.eeprom);
    slot.plain = own.plain ? 1 : 0;
    slot.printCode = own.plain ? GetParam().board : 0x07;
    slot.preparationCode = own.plain ? GetParam().preparation : 0x33;
    return clear;
  }

  // The build's slot in clear.
  Bytes ClearBuildImage() {
    const ImageSlot& slot = ImageCatalogue[kGenericRow][geometry_.catalogueSlot];
    data_.fixTail.assign(slot.fixTail, slot.fixTail + slot.fixTailSize);
    data_.eeprom.assign(slot.eeprom, slot.eeprom + slot.eepromSize);
    Bytes clear(slot.image, slot.image + slot.imageSize);
    for (size_t i = 0; i < clear.size(); ++i)
      clear[i] ^= KeyOf(static_cast<uint32_t>(i / geometry_.blockSize * geometry_.blockSize / geometry_.addressUnit));
    return clear;
  }

  // The flash a correct run leaves, up to `writtenUpTo` image bytes when the
  // run stopped early (then without the Fix block).
  Bytes ExpectedFlash(const Bytes& clear, std::optional<size_t> writtenUpTo, size_t flashSize) const {
    const FamilyGeometry& g = geometry_;
    Bytes flash(flashSize, 0xFF);
    const size_t codeBytes = static_cast<size_t>(g.codeLimit) * g.addressUnit;
    const size_t programmed =
        std::min(writtenUpTo.value_or(clear.size()), g.group == DeviceGroup::Pic18 ? codeBytes : clear.size());
    std::copy(clear.begin(), clear.begin() + static_cast<long>(programmed), flash.begin());
    std::copy(g.resetPatch.begin(), g.resetPatch.begin() + g.resetPatchSize, flash.begin());
    if (writtenUpTo) return flash;
    const size_t tailAt = codeBytes + g.blockSize - data_.fixTail.size();
    for (size_t t = 0; t < data_.fixTail.size(); ++t)
      flash[tailAt + t] = g.k80 && t >= 4 ? 0 : data_.fixTail[t];  // K80 parts keep the GOTO only
    return flash;
  }

  // Frames of a kind by their numbers: a frame the updater sent again to
  // make a doubted confirmation good (a slow machine can make an answer look
  // late) is still one frame.
  int Count(const std::string& kind) const {
    std::set<uint32_t> numbers;
    for (const sim::FrameRecord& r : device_->Transcript())
      if (r.direction == sim::Direction::Received && r.kind == kind) numbers.insert(r.frame);
    return static_cast<int>(numbers.size());
  }

  FamilyGeometry geometry_;
  SlotData data_;
  std::unique_ptr<sim::SimulatedBootloader> device_;
};

TEST_P(ProgrammingCase, LeavesTheDeviceAsACorrectRunDoes) {
  const RunCase& c = GetParam();
  const bool plain = c.image && c.image->plain;
  const Bytes clear = c.image ? BindOwnImage(*c.image) : ClearBuildImage();

  sim::SimConfig config = SimDevice(c.code, c.version, c.board, c.preparation);
  config.scramble = !plain;
  config.faults = c.faults;
  config.personalities[0].protectedStart = c.protectedStart;
  config.personalities[0].protectedCount = c.protectedCount;
  config.guardProtectedRange = c.guardProtectedRange;
  device_ = StartSimulator(config);
  BriefClock clock;  // silent frames cost no real time
  testing::ScopedClock scoped(clock);

  ASSERT_EQ(SearchDevice(Form1->ProgressBar1, Form1->StatusBar1), 0);
  EXPECT_EQ(PrgMode(Form1->ProgressBar1, Form1->StatusBar1), 0);
  EXPECT_EQ(Form1->Label2->Caption(), c.result);
  const bool success = std::string(c.result) == " Program Ok ";
  EXPECT_EQ(Form1->Label2->Color(), success ? clGreen : clRed);

  // The entry byte goes exactly once to a bootloader of version 5 or above
  // that told its identity, and only when frames follow.
  const bool framesSent = c.blocks != 0;
  const sim::Counters counters = device_->GetCounters();
  EXPECT_EQ(counters.entries, framesSent && c.version >= kEntryByteVersion ? 1u : 0u);
  EXPECT_EQ(counters.entryRefusals, 0u);
  EXPECT_EQ(counters.guardRefusals, 0u);

  // Full blocks are counted by their data; the sim names a frame "last" by
  // its short length field and "fix" by its address.
  if (c.blocks >= 0) {
    EXPECT_EQ(Count("block"), c.blocks);
  }
  if (c.lasts >= 0) {
    EXPECT_EQ(Count("last"), c.lasts);
  }
  if (c.fixes >= 0) {
    EXPECT_EQ(Count("fix"), c.fixes);
  }
  if (!framesSent) {
    EXPECT_EQ(counters.frames, 0u);
    EXPECT_EQ(device_->Flash(), Bytes(device_->Flash().size(), 0xFF));
    return;
  }

  const Bytes flash = device_->Flash();
  const Bytes expected = ExpectedFlash(clear, c.writtenUpTo, flash.size());
  const auto differ = std::mismatch(flash.begin(), flash.end(), expected.begin());
  EXPECT_EQ(differ.first, flash.end()) << "first difference at flash byte " << (differ.first - flash.begin());
  if (success) {
    const Bytes eeprom = device_->Eeprom();
    ASSERT_GE(eeprom.size(), data_.eeprom.size());
    EXPECT_TRUE(std::equal(data_.eeprom.begin(), data_.eeprom.end(), eeprom.begin()));
    EXPECT_TRUE(std::all_of(eeprom.begin() + static_cast<long>(data_.eeprom.size()), eeprom.end(),
                            [](uint8_t b) { return b == 0xFF; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgrammingCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return testing::CaseName(info.param.name); });

}  // namespace
}  // namespace kestovane
