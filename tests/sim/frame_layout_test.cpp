// Every byte a frame's kind fixes, changed alone: the simulated device must
// refuse the frame as a real bootloader would, name the byte, write nothing,
// and take the frame as soon as the byte is right again.
#include <gtest/gtest.h>

#include <thread>

#include "sim_harness.h"

namespace kestovane::sim::simtest {
namespace {

// 15 characters, which the access-length case expects as 0x0f in byte 1.
const std::string kAccessText = "T7r2Qm9Kx4Vb8Ne";

// The size becomes the length field, so 33 or 257 builds a wrong length. PIC18-family frames use a
// header of 4 and PIC24-family frames a header of 5.
Bytes Pic18Block(std::uint32_t address, std::size_t size) { return MemoryFrame(address, Bytes(size, 0x11), 4); }
Bytes Pic24Block(std::uint32_t address, std::size_t size) { return MemoryFrame(address, Bytes(size, 0x22), 5); }

// 0x40, index, data, then the two bytes the frame fixes.
Bytes EepromBytes(std::uint8_t marker, std::uint8_t third, std::uint8_t fourth) {
  // WithChecksum adds the checksum after the changed byte. The sum stays right, and only the fixed
  // byte is wrong.
  return WithChecksum({marker, 0x05, 0x99, third, fourth});
}

Bytes WithLastByte(Bytes frame, std::uint8_t value) {
  // For an access frame this changes the 16-bit sum itself, giving 0x0400 where the bytes add up
  // to 0x04cf.
  frame.back() = value;
  return frame;
}

// What the updater has already said when the frame comes.
enum class Before {
  Nothing,
  Handshake,  // identity told: the device waits for the entry byte or a special-mode command
  Entry,      // in programming mode
  Access,     // access granted after the handshake
};

struct Case {
  const char* field;
  std::uint8_t code;
  Before before;
  // The wrong frame is sent first. Its refusal note must begin with "note". The right frame must
  // then be taken.
  Bytes wrong;
  const char* note;
  Bytes right;
  std::uint8_t answer = 'K';  // first byte answering the right frame
  bool silent = false;        // refused by staying quiet rather than with 'N'
};

TEST(FrameLayout, EachFixedByteChangedAloneIsRefusedAndNamed) {
  // "K80 last frame filled to 64": device 72 refuses a 33-byte last block, because its family
  // wants the last frame filled. "command 4 command": after access, 0x05 is read as a bad entry
  // byte. "command 4 sum": 0x04 + 0x00 + 0x00 is 0x0004, while the frame carries 0x0104.
  const Case cases[] = {
      {.field = "handshake byte", .code = 72, .before = Before::Nothing, .wrong = {0xC5},
       .note = "handshake byte 0xc5 is not one this device answers (0xc2)", .right = {0xC2}, .answer = 'V',
       .silent = true},
      {.field = "entry byte", .code = 72, .before = Before::Handshake, .wrong = {0xCD},
       .note = "entry byte is 0xcd, not 0xcc", .right = {0xCC}},
      {.field = "K80 last frame filled to 64", .code = 72, .before = Before::Entry, .wrong = Pic18Block(0x2880, 33),
       .note = "length field of a block frame is 33, not 64", .right = Pic18Block(0x2880, 64)},
      {.field = "K80 block length", .code = 71, .before = Before::Entry, .wrong = Pic18Block(0x0040, 63),
       .note = "length field of a block frame is 63, not 64", .right = Pic18Block(0x0040, 64)},
      {.field = "PIC18 block length", .code = 66, .before = Before::Entry, .wrong = Pic18Block(0x0040, 0),
       .note = "length field of a block frame is 0: this family takes 1 to 64", .right = Pic18Block(0x0040, 64)},
      {.field = "PIC24 block length", .code = 252, .before = Before::Entry, .wrong = Pic24Block(0x0080, 257),
       .note = "length field of a block frame is 257: this family takes 1 to 256", .right = Pic24Block(0x0080, 256)},
      {.field = "PIC18 Fix frame length", .code = 66, .before = Before::Entry, .wrong = Pic18Block(0x7E40, 56),
       .note = "length field of the Fix frame is 56, not 64", .right = Pic18Block(0x7E40, 64)},
      {.field = "K80 Fix frame length", .code = 72, .before = Before::Entry, .wrong = Pic18Block(0xFE40, 8),
       .note = "length field of the Fix frame is 8, not 64", .right = Pic18Block(0xFE40, 64)},
      {.field = "PIC24 Fix frame length", .code = 253, .before = Before::Entry, .wrong = Pic24Block(0x15380, 128),
       .note = "length field of the Fix frame is 128, not 256", .right = Pic24Block(0x15380, 256)},
      {.field = "EEPROM marker", .code = 72, .before = Before::Entry, .wrong = EepromBytes(0x41, 0x01, 0x00),
       .note = "first byte 0x41 begins no frame: a flash frame begins 0x00 or 0x01, an EEPROM frame 0x40",
       .right = EepromBytes(0x40, 0x01, 0x00)},
      {.field = "EEPROM byte 3", .code = 72, .before = Before::Entry, .wrong = EepromBytes(0x40, 0x02, 0x00),
       .note = "fixed byte 3 of an EEPROM frame is 0x02, not 0x01", .right = EepromBytes(0x40, 0x01, 0x00)},
      {.field = "EEPROM byte 4", .code = 67, .before = Before::Entry, .wrong = EepromBytes(0x40, 0x01, 0x01),
       .note = "fixed byte 4 of an EEPROM frame is 0x01, not 0x00", .right = EepromBytes(0x40, 0x01, 0x00)},
      {.field = "access command", .code = 252, .before = Before::Handshake, .wrong = SpecialFrame(0x01, kAccessText),
       .note = "fixed byte 0 (command) of the access frame is 0x01, not 0x00",
       .right = SpecialFrame(0x00, kAccessText)},
      {.field = "access length", .code = 252, .before = Before::Handshake, .wrong = SpecialFrame(0x00, kAccessText, 14),
       .note = "fixed byte 1 (length) of the access frame is 0x0e, not 0x0f", .right = SpecialFrame(0x00, kAccessText)},
      {.field = "access text", .code = 253, .before = Before::Handshake,
       .wrong = SpecialFrame(0x00, "T7r2Qm9Kx4Vb8NE"), .note = "wrong access string",
       .right = SpecialFrame(0x00, kAccessText)},
      {.field = "access sum", .code = 254, .before = Before::Handshake,
       .wrong = WithLastByte(SpecialFrame(0x00, kAccessText), 0x00),
       .note = "16-bit sum does not match: 0x0400 given, the bytes add up to 0x04cf",
       .right = SpecialFrame(0x00, kAccessText)},
      {.field = "command 4 command", .code = 252, .before = Before::Access, .wrong = {0x05, 0x00, 0x00, 0x05},
       .note = "entry byte is 0x05, not 0xcc", .right = {0x04, 0x00, 0x00, 0x04}},
      {.field = "command 4 length", .code = 252, .before = Before::Access,
       .wrong = SpecialFrame(0x04, std::string(1, '\0')),
       .note = "fixed byte 1 (length) of command 4 is 0x01, not 0x00", .right = {0x04, 0x00, 0x00, 0x04}},
      {.field = "command 4 sum", .code = 253, .before = Before::Access, .wrong = {0x04, 0x00, 0x01, 0x04},
       .note = "16-bit sum does not match: 0x0104 given, the bytes add up to 0x0004",
       .right = {0x04, 0x00, 0x00, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    SimConfig config = ConfigFor(c.code, 9);
    // Only 0xC2 is answered, so the 0xC5 case is refused by silence.
    config.handshakeBytes = {0xC2};
    config.scramble = false;
    SimPort port(config);
    if (c.before != Before::Nothing) {
      // 38 bytes are the identity and the info record, as in the output test.
      ASSERT_EQ(port.Handshake(0xC2, 6 + 32).size(), 38u);
    }
    if (c.before == Before::Entry) {
      ASSERT_EQ(port.Exchange({0xCC}), 'K');
    }
    if (c.before == Before::Access) {
      ASSERT_EQ(port.Exchange(SpecialFrame(0x00, kAccessText)), 'K');
    }
    const std::size_t recordsBefore = port.sim().Transcript().size();

    // Silent cases wait only 300 ms, because no answer is expected. Others wait up to 2 s for the
    // 'N'.
    const auto refusal = port.Exchange(c.wrong, c.silent ? 300ms : 2000ms);
    EXPECT_EQ(refusal, c.silent ? std::nullopt : std::optional<std::uint8_t>('N'));
    const auto transcript = port.sim().Transcript();
    ASSERT_GT(transcript.size(), recordsBefore);
    // rfind with position 0 checks that the note begins with the expected text, which may be
    // followed by more.
    EXPECT_EQ(transcript.back().note.rfind(c.note, 0), 0u) << transcript.back().note;
    EXPECT_EQ(transcript.back().reply, c.silent ? "" : "N");
    Counters k = port.sim().GetCounters();
    EXPECT_EQ(k.layoutRefusals, 1u);
    EXPECT_EQ(k.flashFrames + k.eepromFrames, 0u) << "a refused frame writes nothing";
    // Nothing within 50 ms shows the simulator refused once and dropped the rest of the wrong
    // frame, rather than reading it as new frames.
    EXPECT_EQ(port.Read(1, 50ms), Bytes{}) << "one refusal, and the frame's rest is not read as frames";

    EXPECT_EQ(port.Exchange(c.right), c.answer);
    // Taking the right frame adds no refusal.
    EXPECT_EQ(port.sim().GetCounters().layoutRefusals, 1u);
  }
}

// The updater's own frames of one run keep to the layout: the last frame of
// a K80 part comes filled up, every other family's last frame is short.
TEST(FrameLayout, ShortLastFramesPassWhereTheFamilyTakesThem) {
  // Devices 71 and 72 are left out, because their last frame must be filled to 64.
  for (const std::uint8_t code : {66, 70, 199, 252, 253}) {
    SCOPED_TRACE(int(code));
    SimConfig config = ConfigFor(code, 9);
    config.scramble = false;
    SimPort port(config);
    // Codes 252 and up use the 5-byte header. The frame carries one data byte, a short last frame
    // these families take.
    const std::uint32_t header = code >= 252 ? 5 : 4;
    EXPECT_EQ(port.Exchange(MemoryFrame(0x0100, Bytes(1, 0x33), header)), 'K');
    EXPECT_EQ(port.sim().GetCounters().layoutRefusals, 0u);
  }
}

}  // namespace
}  // namespace kestovane::sim::simtest
