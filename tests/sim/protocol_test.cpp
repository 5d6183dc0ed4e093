/*
 * Tests the simulated bootloader through a SimPort. The areas covered are handshake answers by
 * version, frame checksums and key removal, guards on the bootloader region and a protected range,
 * the strict wait for the entry byte, EEPROM frames, noise and partial frames, and switching
 * between device personalities. Each test takes a SimConfig from ConfigFor and sets its fields
 * before building the SimPort. It then exchanges bytes and inspects the simulator's flash, EEPROM,
 * transcript and counters. Reads of FlashAt that return 0xFF mean the simulator wrote nothing
 * there.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "sim_harness.h"

namespace kestovane::sim::simtest {
namespace {

// Builds the expected info record: 'R', 28, 0, then the text padded with spaces or cut to 24
// bytes, then start and count low byte first, then 'K'. That makes 3 + 24 + 4 + 1 = 32 bytes,
// which is why other tests read 6 + 32 bytes after a handshake.
Bytes InfoRecordOf(const std::string& text, std::uint16_t start, std::uint16_t count) {
  Bytes r{'R', 28, 0x00};
  for (std::size_t i = 0; i < 24; ++i) r.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
  r.insert(r.end(), {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
                     static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), 'K'});
  return r;
}

TEST(Handshake, AnswersIdentityAndTheInfoRecordOnlyForVersionsEightToThirtyOne) {
  struct Case {
    std::uint8_t version;
    bool info;
  };
  // Versions 7 and 32 fall just outside the range 8 to 31 in which the info record is sent.
  for (const Case c : {Case{7, false}, Case{8, true}, Case{31, true}, Case{32, false}}) {
    SCOPED_TRACE(int(c.version));
    SimConfig config = ConfigFor(252, c.version);
    auto& p = config.personalities[0];
    p.printCode = 0x21;
    p.preparationCode = 0x84;
    p.infoText = "BENCH UNIT";
    p.protectedStart = 0x1234;
    p.protectedCount = 0x0100;
    SimPort port(config);
    // The identity record: 'V', version, device code, print code, preparation code, 'K'.
    Bytes expected{'V', c.version, 252, 0x21, 0x84, 'K'};
    if (c.info) {
      const Bytes info = InfoRecordOf("BENCH UNIT", 0x1234, 0x0100);
      expected.insert(expected.end(), info.begin(), info.end());
    }
    EXPECT_EQ(port.Handshake(0xC2, expected.size()), expected);
    // Quiet shows that nothing follows the expected answer; no stray or duplicate bytes were sent.
    EXPECT_TRUE(port.Quiet());
    EXPECT_EQ(port.sim().GetCounters().infoRecords, c.info ? 1u : 0u);
  }
}

TEST(Handshake, AnswersOnlyTheBytesItIsSetUpFor) {
  SimConfig config = ConfigFor(72, 4);
  config.handshakeBytes = {0xC6};
  SimPort port(config);
  // Neither byte is in handshakeBytes, so neither is answered. The counters below show they are
  // not counted as handshakes either.
  port.Write({0xC2, 0xC5});
  EXPECT_TRUE(port.Quiet());
  // With no override, ConfigFor's personality answers print code 0x10 and preparation code 0x03.
  EXPECT_EQ(port.Handshake(0xC6), (Bytes{'V', 4, 72, 0x10, 0x03, 'K'}));
  const Counters c = port.sim().GetCounters();
  EXPECT_EQ(c.handshakes, 1u);
  EXPECT_EQ(c.handshakesAnswered, 1u);
}

TEST(Handshake, OldBootloaderWithoutIdentityRecordSendsCodeAndK) {
  SimConfig config = ConfigFor(68, 3);
  config.personalities[0].identityRecord = false;
  SimPort port(config);
  // Without an identity record the answer is only the device code and 'K'.
  EXPECT_EQ(port.Handshake(0xC2, 2), (Bytes{68, 'K'}));
  EXPECT_TRUE(port.Quiet());
}

TEST(Frames, AnAdaptersLatencyHoldsEveryAnswer) {
  SimConfig c = ConfigFor(72);
  c.adapterLatency = 60ms;
  SimPort port(c);
  // Held in the adapter for its timer: never sooner, however slowly this
  // side gets to read (a sanitizer build on a busy machine).
  auto sent = std::chrono::steady_clock::now();
  port.Write({0xCC});
  EXPECT_EQ(port.Read(1), Bytes{'K'});
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 60ms);
  // The identity and the info record come as one batch when the timer fires.
  sent = std::chrono::steady_clock::now();
  port.Write({0xC2});
  // The read completes only once all 36 bytes have arrived, so the elapsed time covers the whole
  // batch.
  EXPECT_EQ(port.Read(36).size(), 36u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 60ms);
}

TEST(Frames, EntryByteIsAcknowledged) {
  SimPort port(ConfigFor(72));
  EXPECT_EQ(port.Exchange({0xCC}), 'K');
  EXPECT_EQ(port.sim().GetCounters().entries, 1u);
}

TEST(Frames, ChecksumDecidesBetweenKAndN) {
  SimPort port(ConfigFor(72));
  const Bytes clear(64, 0x3C);
  // Header length 4, with the data keyed for address 0x0100. Flipping the last byte breaks the
  // checksum only.
  Bytes frame = MemoryFrame(0x0100, Keyed(clear, 0x0100, 0x5A), 4);
  Bytes broken = frame;
  broken.back() ^= 0x01;
  EXPECT_EQ(port.Exchange(broken), 'N');
  EXPECT_EQ(port.sim().FlashAt(0x0100, 64), Bytes(64, 0xFF)) << "a refused frame writes nothing";
  EXPECT_EQ(port.Exchange(frame), 'K');
  // Flash holds the clear bytes, not the keyed ones, so the simulator removed the key before
  // writing.
  EXPECT_EQ(port.sim().FlashAt(0x0100, 64), clear);
  const Counters c = port.sim().GetCounters();
  EXPECT_EQ(c.checksumErrors, 1u);
  EXPECT_EQ(c.accepted, 1u);
  EXPECT_EQ(c.refused, 1u);
}

TEST(Frames, BlockDataIsWrittenWithTheFrameKeyUndone) {
  struct Case {
    std::uint8_t code;
    std::uint32_t address;
    std::size_t size;
    std::uint32_t header;
  };
  // Header 4 cases use one-byte units and header 5 cases two-byte units. Sizes 33 and 100 test
  // frames shorter than a block.
  for (const Case c : {Case{72, 0x0040, 64, 4}, Case{66, 0x2880, 33, 4}, Case{252, 0x0080, 256, 5},
                       Case{253, 0x15300, 100, 5}}) {
    SCOPED_TRACE(testing::Message() << int(c.code) << " @" << std::hex << c.address);
    SimPort port(ConfigFor(c.code));
    Bytes clear(c.size);
    for (std::size_t i = 0; i < c.size; ++i) clear[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(port.Exchange(MemoryFrame(c.address, Keyed(clear, c.address, 0x5A), c.header)), 'K');
    EXPECT_EQ(port.sim().FlashAt(c.address, c.size), clear);
    // Image byte order: device address a begins at byte a * addressUnit.
    const auto flash = port.sim().Flash();
    // In these cases header 5 goes with two-byte units. For example, address 0x15300 begins at
    // flash byte 0x2A600.
    const std::size_t unit = c.header == 5 ? 2 : 1;
    EXPECT_EQ(flash[c.address * unit], clear[0]);
  }
}

TEST(Frames, ClearFramesWhenScramblingIsOff) {
  SimConfig config = ConfigFor(72);
  // With scrambling off the data is sent without Keyed and must land as sent.
  config.scramble = false;
  SimPort port(config);
  const Bytes clear(64, 0x11);
  EXPECT_EQ(port.Exchange(MemoryFrame(0x40, clear, 4)), 'K');
  EXPECT_EQ(port.sim().FlashAt(0x40, 64), clear);
}

TEST(Frames, TranscriptNamesBlockLastAndFixFrames) {
  SimPort port(ConfigFor(66));
  // A full 64-byte block is marked "block", a shorter frame "last", and a frame at the Fix address
  // "fix". The third frame has number 3, so frame numbers start at 1.
  EXPECT_EQ(port.Exchange(MemoryFrame(0x0000, Bytes(64, 1), 4)), 'K');
  EXPECT_EQ(port.Exchange(MemoryFrame(0x0040, Bytes(10, 2), 4)), 'K');
  EXPECT_EQ(port.Exchange(MemoryFrame(0x7E40, Bytes(64, 3), 4)), 'K');
  const auto t = port.sim().Transcript();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].kind, "block");
  EXPECT_EQ(t[1].kind, "last");
  EXPECT_EQ(t[2].kind, "fix");
  EXPECT_EQ(t[2].address, 0x7E40);
  EXPECT_EQ(t[2].frame, 3u);
  EXPECT_EQ(port.sim().GetCounters().fixFrames, 1u);
}

TEST(Guards, RefusesWritesIntoItsOwnRegionAndTheProtectedRange) {
  struct Case {
    std::uint8_t code;
    std::uint32_t address;
    std::size_t size;
    bool accepted;
    const char* note;
  };
  // For code 252 (header 5, two-byte units) a 256-byte frame spans 0x80 addresses. So 0x0F80 ends
  // at 0x1000, where the protected range 0x1000 to 0x10FF begins, and 0x1100 starts just past its
  // end. For code 72, 0xFE60 runs into 0xFE80 and is refused as straddling.
  const Case cases[] = {
      {.code = 72, .address = 0xFE40, .size = 64, .accepted = true, .note = ""},            // the Fix block
      {.code = 72, .address = 0xFE80, .size = 64, .accepted = false, .note = "bootloader region"},
      {.code = 72, .address = 0xFE60, .size = 64, .accepted = false, .note = "bootloader region"},  // straddles
      {.code = 72, .address = 0xFFC0, .size = 64, .accepted = false, .note = "bootloader region"},
      {.code = 252, .address = 0xA780, .size = 256, .accepted = true, .note = ""},
      {.code = 252, .address = 0xA800, .size = 256, .accepted = false, .note = "bootloader region"},
      {.code = 252, .address = 0xAC00, .size = 256, .accepted = false, .note = "past the end"},
      {.code = 252, .address = 0x1000, .size = 256, .accepted = false, .note = "protected range"},
      {.code = 252, .address = 0x0F80, .size = 256, .accepted = true, .note = ""},  // ends where the range starts
      {.code = 252, .address = 0x1100, .size = 256, .accepted = true, .note = ""},  // starts where it ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.code) << " @" << std::hex << c.address);
    SimConfig config = ConfigFor(c.code);
    // The same protected range is set for every case, code 72 included.
    config.personalities[0].protectedStart = 0x1000;
    config.personalities[0].protectedCount = 0x100;
    SimPort port(config);
    // Codes from 252 up use the 5-byte header.
    const std::uint32_t header = c.code >= 252 ? 5 : 4;
    EXPECT_EQ(port.Exchange(MemoryFrame(c.address, Bytes(c.size, 0), header)), c.accepted ? 'K' : 'N');
    const auto t = port.sim().Transcript();
    ASSERT_EQ(t.size(), 1u);
    // An empty note is found in any text, so accepted cases pass whatever the transcript note
    // says.
    EXPECT_NE(t[0].note.find(c.note), std::string::npos) << t[0].note;
    EXPECT_EQ(port.sim().GetCounters().guardRefusals, c.accepted ? 0u : 1u);
  }
}

TEST(Guards, ProtectedRangeGuardCanBeTurnedOff) {
  SimConfig config = ConfigFor(252);
  config.personalities[0].protectedStart = 0x1000;
  config.personalities[0].protectedCount = 0x100;
  config.guardProtectedRange = false;
  SimPort port(config);
  // The same write that the guard refuses in the previous test is accepted once the guard is off.
  EXPECT_EQ(port.Exchange(MemoryFrame(0x1000, Bytes(256, 0), 5)), 'K');
}

TEST(Guards, UnknownDeviceAnswersButRefusesWrites) {
  SimPort port(ConfigFor(251, 4));
  // Device code 251 still answers the handshake with the default print and preparation codes, but
  // refuses its first write.
  EXPECT_EQ(port.Handshake(), (Bytes{'V', 4, 251, 0x10, 0x03, 'K'}));
  EXPECT_EQ(port.Exchange(MemoryFrame(0, Bytes(64, 0), 4)), 'N');
}

// A bootloader of version 5 or above that has told its identity writes
// nothing before the entry byte; an older one, or one without an identity
// record, writes at once. A new handshake needs a new entry byte.
TEST(Strict, FramesAfterTheIdentityWaitForTheEntryByte) {
  struct Case {
    const char* name;
    std::uint8_t version;
    bool identityRecord;
    bool strict;
    bool refusedBeforeEntry;
  };
  for (const Case& c : {Case{"version 5", 5, true, true, true}, Case{"version 4", 4, true, true, false},
                        Case{"no identity record", 9, false, true, false},
                        Case{"lenient", 9, true, false, false}}) {
    SCOPED_TRACE(c.name);
    SimConfig config = ConfigFor(72, c.version);
    config.personalities[0].identityRecord = c.identityRecord;
    // With the info record off, the answer is exactly 6 bytes with an identity record, or 2
    // without.
    config.personalities[0].sendInfoRecord = false;
    config.strict = c.strict;
    SimPort port(config);
    port.Handshake(0xC2, c.identityRecord ? 6 : 2);
    const Bytes frame = MemoryFrame(0x0100, Keyed(Bytes(64, 0x3C), 0x0100, 0x5A), 4);
    EXPECT_EQ(port.Exchange(frame), c.refusedBeforeEntry ? 'N' : 'K');
    // 0xFF shows the refused frame wrote nothing.
    EXPECT_EQ(port.sim().FlashAt(0x0100, 1)[0], c.refusedBeforeEntry ? 0xFF : 0x3C);
    EXPECT_EQ(port.sim().GetCounters().entryRefusals, c.refusedBeforeEntry ? 1u : 0u);
    EXPECT_EQ(port.Exchange({0xCC}), 'K');
    EXPECT_EQ(port.Exchange(frame), 'K');
    EXPECT_EQ(port.sim().FlashAt(0x0100, 1)[0], 0x3C);
    // A fresh handshake clears the entry, so a strict bootloader refuses frames again until the
    // next entry byte.
    port.Handshake(0xC2, c.identityRecord ? 6 : 2);
    EXPECT_EQ(port.Exchange(frame), c.refusedBeforeEntry ? 'N' : 'K');
  }
}

TEST(Eeprom, IndexWrapsIntoTheNextPageAndBytesTravelClear) {
  SimPort port(ConfigFor(72));
  // 300 frames carry indices past 255, which the simulator must carry into the next page. Byte j
  // holds j * 3 truncated to 8 bits.
  for (std::uint32_t j = 0; j < 300; ++j) {
    ASSERT_EQ(port.Exchange(EepromFrame(j, static_cast<std::uint8_t>(j * 3))), 'K') << j;
  }
  const auto eeprom = port.sim().Eeprom();
  ASSERT_EQ(eeprom.size(), 1024u);
  for (std::uint32_t j = 0; j < 300; ++j) EXPECT_EQ(eeprom[j], static_cast<std::uint8_t>(j * 3)) << j;
  // Byte 300 was never sent and stays erased.
  EXPECT_EQ(eeprom[300], 0xFF);
  // A new session (handshake) starts again at page 0.
  port.Handshake(0xC2, 6 + 32);
  EXPECT_EQ(port.Exchange({0xCC}), 'K');
  EXPECT_EQ(port.Exchange(EepromFrame(5, 0xAB)), 'K');
  EXPECT_EQ(port.sim().Eeprom()[5], 0xAB);
}

TEST(Eeprom, ResentFrameDoesNotAdvanceThePage) {
  SimConfig config = ConfigFor(72);
  // This fault makes the second exchange answer 'N', as the expectations below show.
  config.faults = {Fault::Refuse(2, 1)};
  SimPort port(config);
  EXPECT_EQ(port.Exchange(EepromFrame(0, 1)), 'K');
  EXPECT_EQ(port.Exchange(EepromFrame(1, 2)), 'N');
  EXPECT_EQ(port.Exchange(EepromFrame(1, 2)), 'K');
  EXPECT_EQ(port.sim().Eeprom()[1], 2);
  // Had the refused frame advanced the page, the resent byte would have landed at 257 instead of
  // 1.
  EXPECT_EQ(port.sim().Eeprom()[257], 0xFF);
}

TEST(Eeprom, DeviceWithoutEepromRefuses) {
  // Code 252 has no EEPROM, so any EEPROM frame is refused.
  SimPort port(ConfigFor(252));
  EXPECT_EQ(port.Exchange(EepromFrame(0, 1)), 'N');
}

TEST(Frames, MalformedLengthIsRefusedAndItsTailIgnored) {
  SimPort port(ConfigFor(72));
  Bytes bad{0x00, 0x01, 0x00, 0x00, 0xC2, 0xC2, 0xC2};  // length 0, then bytes that look like handshakes
  EXPECT_EQ(port.Exchange(bad), 'N');
  // After a bad length the rest of the frame is dropped, so the 0xC2 bytes inside it neither get
  // an answer nor count as handshakes.
  EXPECT_TRUE(port.Quiet()) << "the tail must not be answered";
  EXPECT_EQ(port.sim().GetCounters().handshakes, 0u);
}

TEST(Frames, StrayBytesAreCountedAndSkipped) {
  SimPort port(ConfigFor(72));
  // The three unframed bytes go into one "noise" transcript entry, ahead of the entry byte's.
  port.Write({0x55, 0xAA, 0x99});
  EXPECT_EQ(port.Exchange({0xCC}), 'K');
  EXPECT_EQ(port.sim().GetCounters().noiseBytes, 3u);
  const auto t = port.sim().Transcript();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0].kind, "noise");
  EXPECT_EQ(t[0].bytes, (Bytes{0x55, 0xAA, 0x99}));
}

TEST(Frames, IncompleteFrameIsDroppedAfterAQuietLine) {
  SimPort port(ConfigFor(72));
  // The frame promises more data than follows. The simulator drops it after the line stays quiet,
  // and WaitUntil gives up after two seconds.
  port.Write({0x00, 0x01, 0x00, 0x40, 0x01, 0x02});
  EXPECT_TRUE(port.sim().WaitUntil([](const Counters& c) { return c.partialFrames == 1; }, Micros(2000000)));
  // The entry byte is answered, so the dropped partial frame left the parser ready for a new
  // frame.
  EXPECT_EQ(port.Exchange({0xCC}), 'K');
}

TEST(Personalities, CommandFourHandsTheLineToTheNextDevice) {
  SimConfig config = ConfigFor(252);
  config.personalities[0].advance = Advance::OnCommand4;
  Personality second;
  second.deviceCode = 72;
  second.version = 9;
  config.personalities.push_back(second);
  SimPort port(config);
  const std::size_t answer = 6 + 32;
  // Byte 2 of the identity record is the device code of the active personality.
  EXPECT_EQ(port.Handshake(0xC5, answer)[2], 252);
  EXPECT_EQ(port.Exchange({0xCC}), 'K');
  EXPECT_EQ(port.Exchange(MemoryFrame(0, Bytes(256, 0), 5)), 'K');
  EXPECT_EQ(port.Handshake(0xC5, answer)[2], 252);
  // Command 4 is refused until an accepted access frame has come first.
  EXPECT_EQ(port.Exchange(SpecialFrame(0x04, "")), 'N') << "command 4 needs the access frame first";
  EXPECT_EQ(port.Exchange(SpecialFrame(0x00, "T7r2Qm9Kx4Vb8Ne")), 'K');
  EXPECT_EQ(port.Exchange(SpecialFrame(0x04, "")), 'K');
  EXPECT_EQ(port.sim().GetCounters().personality, 1u);
  EXPECT_EQ(port.Handshake(0xC5, answer)[2], 72);
  EXPECT_EQ(port.Exchange({0xCC}), 'K');
  EXPECT_EQ(port.Exchange(MemoryFrame(0x40, Bytes(64, 0x77), 4)), 'K');
  // These 64 bytes are sent without Keyed, so after the key is undone the second device holds 0x77
  // XOR its key.
  EXPECT_EQ(port.sim().FlashAt(0x40, 1, 1)[0], 0x77 ^ FrameKey(0x40, true, 0x5A));
  // The first device got unkeyed zeros at address 0, so it holds the key byte itself, untouched by
  // the switch.
  EXPECT_EQ(port.sim().FlashAt(0, 1, 0)[0], FrameKey(0, true, 0x5A)) << "the first device keeps its memory";
}

TEST(Personalities, AccessFrameWithWrongTextOrSumIsRefused) {
  SimPort port(ConfigFor(252));
  // The text differs from the accepted one only in its last character.
  EXPECT_EQ(port.Exchange(SpecialFrame(0x00, "T7r2Qm9Kx4Vb8Nx")), 'N');
  Bytes badSum = SpecialFrame(0x00, "T7r2Qm9Kx4Vb8Ne");
  badSum.back() ^= 1;
  EXPECT_EQ(port.Exchange(badSum), 'N');
  // Both refused frames are still counted as access frames.
  EXPECT_EQ(port.sim().GetCounters().accessFrames, 2u);
}

TEST(Personalities, AfterProgrammingTheNextHandshakeMeetsTheNextDevice) {
  SimConfig config = ConfigFor(72, 4);
  config.personalities[0].advance = Advance::AfterProgramming;
  Personality second;
  second.deviceCode = 66;
  second.version = 4;
  config.personalities.push_back(second);
  SimPort port(config);
  // The first two handshakes meet device 72, because nothing has been programmed yet.
  EXPECT_EQ(port.Handshake()[2], 72);
  EXPECT_EQ(port.Handshake()[2], 72) << "not programmed yet";
  EXPECT_EQ(port.Exchange(MemoryFrame(0xFEC0, Bytes(64, 0), 4)), 'K');  // Fix frame, version below 5
  // The accepted Fix frame counts as programming, so the next handshake meets code 66.
  EXPECT_EQ(port.Handshake()[2], 66);
}

TEST(Personalities, SwitchPersonalityByHand) {
  SimConfig config = ConfigFor(72, 4);
  config.personalities.push_back(config.personalities[0]);
  config.personalities[1].deviceCode = 69;
  SimPort port(config);
  port.sim().SwitchPersonality(1);
  EXPECT_EQ(port.Handshake()[2], 69);
  // Index 2 is past the two personalities.
  EXPECT_THROW(port.sim().SwitchPersonality(2), std::out_of_range);
}

}  // namespace
}  // namespace kestovane::sim::simtest
