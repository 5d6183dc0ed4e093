/*
 * Checks the reply parser, which reads bootloader bytes into the global Identity, by loading a
 * starting DeviceIdentity, feeding bytes and comparing what was committed. Each table case runs
 * twice, as one whole read and as one byte per call, so the parser must keep its place in a record
 * between calls. Further tests pin the version range that opens an info record, show what
 * ResetIdentity clears and keeps, and drive random noise through the parser while its fields are
 * checked against their ranges. The last group reads a pseudo-terminal peer through ParseReplies,
 * DrainPort and DiscardInput. Identity is global, so every test sets it before use.
 */
#include "protocol/reply_parser.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "protocol_support.h"
#include "support/case_name.h"

namespace kestovane {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes a by value, so the left operand is a copy that gets extended and returned; the case table
// uses it to join header, text and tail bytes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only the string's characters, with no terminating zero, as a device would send them.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// In the info cases the length byte 0x1C (28) covers these 24 characters plus two bytes of
// protected start and two of protected count.
constexpr const char* kDescription = "KESTOVANE BOARD REV C   ";  // 24 characters

// What a case expects of the identity after its bytes; a negative number or
// nullptr leaves that field unchecked.
struct Expected {
  // These seven fields default to zero and are always compared, so a case that leaves one out
  // expects it to be zero.
  int bootloaderVersion = 0, deviceCode = 0, printCode = 0, preparationCode = 0;
  int identitySeen = 0, ackReceived = 0, nakReceived = 0;
  // The default expects the info record closed.
  int infoState = kInfoIdle, infoComplete = 0;
  const char* infoText = nullptr;
  // Only these three and infoText are optional; -1 skips the comparison in ExpectIdentity.
  int protectedStart = -1, protectedCount = -1;
};

// start is the whole Identity loaded before parsing, so a case can begin inside a record or with
// values left pending.
struct ParserCase {
  const char* name;
  DeviceIdentity start;
  Bytes bytes;
  Expected expected;
};

// Lets gtest print a failing case by its name rather than its bytes.
std::ostream& operator<<(std::ostream& os, const ParserCase& c) { return os << c.name; }

// Worked example, "info data past the known fields": 'R' with length 31 takes 24 text bytes, 0x34
// 0x12 as start 0x1234, 0x02 0x01 as count 0x0102, then 'K' 'N' 'V' as three more data bytes that
// are dropped; only the last 'K' closes the record. In "empty info record" the 'N' and 'V' after a
// zero length set neither nakReceived nor identitySeen. The last case begins with a three-byte
// start field and expects 0x77 after a one-byte field.
const ParserCase kParserCases[] = {
    {.name = "full identity record",
     .start = {},
     .bytes = {'V', 0x0A, 0x42, 0x10, 0x03, 'K'},
     .expected = {.bootloaderVersion = 0x0A, .deviceCode = 0x42, .printCode = 0x10, .preparationCode = 0x03,
                  .identitySeen = 1, .ackReceived = 1}},
    {.name = "V then K commits version 1 and the pending rest",
     .start = {.pendingDeviceCode = 0x77, .pendingPrintCode = 0x66, .pendingPreparationCode = 0x55},
     .bytes = {'V', 'K'},
     .expected = {.bootloaderVersion = 1, .deviceCode = 0x77, .printCode = 0x66, .preparationCode = 0x55,
                  .identitySeen = 1, .ackReceived = 1}},
    {.name = "info record of a version 8..31 bootloader",
     .start = {.bootloaderVersion = 0x0A},
     .bytes = Bytes{'R', 0x1C, 0x00} + Text(kDescription) + Bytes{0x10, 0x00, 0x04, 0x00, 'K'},
     .expected = {.bootloaderVersion = 0x0A, .infoComplete = 1, .infoText = kDescription, .protectedStart = 16,
                  .protectedCount = 4}},
    {.name = "R of a version 5 bootloader is identity data",
     .start = {.bootloaderVersion = 0x05},
     .bytes = {'V', 'R', 0x42, 0x10, 0x03, 'K'},
     .expected = {.bootloaderVersion = 'R', .deviceCode = 0x42, .printCode = 0x10, .preparationCode = 0x03,
                  .identitySeen = 1, .ackReceived = 1}},
    {.name = "R of a version 32 bootloader is identity data",
     .start = {.bootloaderVersion = 32},
     .bytes = {'R', 'K'},
     .expected = {.deviceCode = 'R', .ackReceived = 1}},
    {.name = "empty info record needs its K",
     .start = {.bootloaderVersion = 8},
     .bytes = {'R', 0x00, 0x99, 'N', 'V', 'K'},
     .expected = {.bootloaderVersion = 8, .infoComplete = 1}},
    {.name = "codes inside an info record are data",
     .start = {.bootloaderVersion = 31},
     .bytes = {'R', 3, 0x00, 'K', 'N', 'V', 'K'},
     .expected = {.bootloaderVersion = 31, .infoComplete = 1, .infoText = "KNV"}},
    {.name = "info data past the known fields is dropped",
     .start = {.bootloaderVersion = 9},
     .bytes = Bytes{'R', 31, 0x00} + Text(kDescription) + Bytes{0x34, 0x12, 0x02, 0x01, 'K', 'N', 'V', 'K'},
     .expected = {.bootloaderVersion = 9, .infoComplete = 1, .infoText = kDescription, .protectedStart = 0x1234,
                  .protectedCount = 0x0102}},
    {.name = "lost closing K keeps the record open",
     .start = {.bootloaderVersion = 9},
     .bytes = {'R', 1, 0x00, 'A', 'N', 'V', 0x42},
     .expected = {.bootloaderVersion = 9, .infoState = kInfoData, .infoText = "A"}},
    {.name = "bare byte then K, no identity record open",
     .start = {.pendingPrintCode = 0x10, .pendingPreparationCode = 0x03, .identitySeen = 1},
     .bytes = {0x42, 'K'},
     .expected = {.deviceCode = 0x42, .printCode = 0x10, .preparationCode = 0x03, .ackReceived = 1}},
    {.name = "identity byte equal to N is taken as the code",
     .start = {},
     .bytes = {'V', 0x0A, 'N', 0x10, 0x03},
     .expected = {.identitySeen = 1, .nakReceived = 1}},
    {.name = "K and N together set both flags",
     .start = {},
     .bytes = {'K', 'N'},
     .expected = {.bootloaderVersion = 0, .ackReceived = 1, .nakReceived = 1}},
    {.name = "info record follows the identity that allows it",
     .start = {},
     .bytes = Bytes{'V', 0x0A, 0x42, 0x10, 0x03, 'K', 'R', 0x1C, 0x00} + Text(kDescription) +
              Bytes{0x00, 0x20, 0x80, 0x00, 'K'},
     .expected = {.bootloaderVersion = 0x0A, .deviceCode = 0x42, .printCode = 0x10, .preparationCode = 0x03,
                  .identitySeen = 1, .ackReceived = 1, .infoComplete = 1, .infoText = kDescription,
                  .protectedStart = 0x2000, .protectedCount = 0x80}},
    // An earlier record left its values pending: a reply without 'V' takes
    // the byte as the device code, commits version 0, and keeps the board
    // and preparation of that record, but says no identity was seen.
    {.name = "bare byte after a complete record keeps its board and preparation",
     .start = {},
     .bytes = {'V', 0x0A, 0x42, 0x10, 0x03, 'K', 0x55, 'K'},
     .expected = {.bootloaderVersion = 0, .deviceCode = 0x55, .printCode = 0x10, .preparationCode = 0x03,
                  .identitySeen = 0, .ackReceived = 1}},
    {.name = "bare byte inside an open record is the next identity field",
     .start = {.pendingVersion = 0x33, .identityByteCount = 1},
     .bytes = {0x42, 'K'},
     .expected = {.bootloaderVersion = 0x33, .deviceCode = 0x42, .ackReceived = 1}},
    // The next search must wait for its own info record.
    {.name = "V clears the completed info record",
     .start = {.bootloaderVersion = 10, .infoComplete = 1},
     .bytes = {'V'},
     .expected = {.bootloaderVersion = 10, .identitySeen = 1, .infoComplete = 0}},
    {.name = "a shorter description after a longer one has no stale tail",
     .start = {.bootloaderVersion = 9, .infoText = "A MUCH LONGER TEXT"},
     .bytes = {'R', 3, 0x00, 'X', 'Y', 'Z', 'K'},
     .expected = {.bootloaderVersion = 9, .infoComplete = 1, .infoText = "XYZ"}},
    {.name = "a shorter protected range field after a longer one",
     .start = {.bootloaderVersion = 9, .protectedStartRaw = {0x34, 0x12, 0}},
     .bytes = Bytes{'R', 25, 0x00} + Text(kDescription) + Bytes{0x77, 'K'},
     .expected = {.bootloaderVersion = 9, .infoComplete = 1, .infoText = kDescription, .protectedStart = 0x77}},
};

// Every flag and code is compared on each call; only infoText and the two raw range fields depend
// on the case. RawLittleEndian reads a raw array low byte first, so {0x34, 0x12} compares as
// 0x1234.
void ExpectIdentity(const Expected& e) {
  EXPECT_EQ(Identity.bootloaderVersion, e.bootloaderVersion);
  EXPECT_EQ(Identity.deviceCode, e.deviceCode);
  EXPECT_EQ(Identity.printCode, e.printCode);
  EXPECT_EQ(Identity.preparationCode, e.preparationCode);
  EXPECT_EQ(Identity.identitySeen, e.identitySeen);
  EXPECT_EQ(Identity.ackReceived, e.ackReceived);
  EXPECT_EQ(Identity.nakReceived, e.nakReceived);
  EXPECT_EQ(Identity.infoState, e.infoState);
  EXPECT_EQ(Identity.infoComplete, e.infoComplete);
  if (e.infoText) { EXPECT_STREQ(Identity.infoText, e.infoText); }
  if (e.protectedStart >= 0) { EXPECT_EQ(RawLittleEndian(Identity.protectedStartRaw), e.protectedStart); }
  if (e.protectedCount >= 0) { EXPECT_EQ(RawLittleEndian(Identity.protectedCountRaw), e.protectedCount); }
}

class ReplyParser : public ::testing::TestWithParam<ParserCase> {};

// Feeds the whole reply in one call.
TEST_P(ReplyParser, InOneRead) {
  Identity = GetParam().start;
  ParseReplyBytes(GetParam().bytes.data(), GetParam().bytes.size());
  ExpectIdentity(GetParam().expected);
}

// Feeds the same bytes one call per byte; it must reach the same result as InOneRead, so any
// record position kept only inside one call would fail here.
TEST_P(ReplyParser, OneByteAtATime) {
  Identity = GetParam().start;
  for (uint8_t b : GetParam().bytes) ParseReplyBytes(&b, 1);
  ExpectIdentity(GetParam().expected);
}

// CaseName turns the free-text case name into the test's name.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ReplyParser, ::testing::ValuesIn(kParserCases),
                         [](const auto& info) { return testing::CaseName(info.param.name); });

// The info record belongs to bootloaders of versions 8 to 31: both bounds
// open it, their neighbours take 'R' as identity data.
class InfoRecordVersion : public ::testing::TestWithParam<int> {};

// Sends 'R', length 1, 0x00, 'A', 'K' after setting only the version, then checks which side of
// the 8..31 range took it.
TEST_P(InfoRecordVersion, OpensTheRecordOnlyFrom8To31) {
  const int version = GetParam();
  const bool accepted = version >= 8 && version <= 31;
  Identity = DeviceIdentity{};
  Identity.bootloaderVersion = static_cast<uint8_t>(version);
  const Bytes bytes = {'R', 1, 0x00, 'A', 'K'};
  ParseReplyBytes(bytes.data(), bytes.size());
  if (accepted) {
    EXPECT_EQ(Identity.infoComplete, 1);
    EXPECT_STREQ(Identity.infoText, "A");
    // The 'K' that closes an info record is not counted as an acknowledgement.
    EXPECT_EQ(Identity.ackReceived, 0);
    EXPECT_EQ(Identity.bootloaderVersion, version);
  } else {
    // 'R' 1 0 'A' went to the identity collector; the 'K' commits them.
    EXPECT_EQ(Identity.infoComplete, 0);
    // Nothing of the bytes reached the info text.
    EXPECT_STREQ(Identity.infoText, "");
    EXPECT_EQ(Identity.ackReceived, 1);
    // No 'V' began an identity record, so the 'K' commits version 0, as in the table's bare-byte
    // cases.
    EXPECT_EQ(Identity.bootloaderVersion, 0);
    EXPECT_EQ(Identity.deviceCode, 'A');
  }
}

// 7/8 and 31/32 sit on each side of the bounds; 0, 5, 33 and 255 lie further out.
INSTANTIATE_TEST_SUITE_P(Bounds, InfoRecordVersion, ::testing::Values(0, 5, 7, 8, 31, 32, 33, 255),
                         [](const auto& info) { return "version_" + std::to_string(info.param); });

// Parses a full record, then resets: the committed codes go to zero, but identitySeen and the
// pending values stay.
TEST(ResetIdentity, ClearsTheCommittedIdentityOnly) {
  Identity = DeviceIdentity{};
  const Bytes reply = {'V', 0x0A, 0x42, 0x10, 0x03, 'K'};
  ParseReplyBytes(reply.data(), reply.size());
  ResetIdentity();
  EXPECT_EQ(Identity.bootloaderVersion, 0);
  EXPECT_EQ(Identity.deviceCode, 0);
  EXPECT_EQ(Identity.printCode, 0);
  EXPECT_EQ(Identity.preparationCode, 0);
  EXPECT_EQ(Identity.identitySeen, 1);
  // No identity record is open after the reset.
  EXPECT_EQ(Identity.identityByteCount, kNoIdentityRecord);

  // A bare 'K' commits the old pending identity again.
  const uint8_t ack = 'K';
  // With the pending values kept, one bare 'K' brings back the full identity the reset cleared.
  ParseReplyBytes(&ack, 1);
  EXPECT_EQ(Identity.bootloaderVersion, 0x0A);
  EXPECT_EQ(Identity.deviceCode, 0x42);
  EXPECT_EQ(Identity.printCode, 0x10);
  EXPECT_EQ(Identity.preparationCode, 0x03);
}

// Whatever the line brings, the parser's state stays inside its ranges and
// its texts stay terminated.
void ExpectSaneState() {
  ASSERT_GE(Identity.infoState, kInfoIdle);
  ASSERT_LE(Identity.infoState, kInfoData);
  // The byte count runs 0..3 inside a record, or holds kNoIdentityRecord outside one.
  ASSERT_TRUE(Identity.identityByteCount <= 3 || Identity.identityByteCount == kNoIdentityRecord);
  ASSERT_GE(Identity.infoLength, 0);
  ASSERT_LE(Identity.infoLength, 255);
  ASSERT_GE(Identity.infoCount, 0);
  // The info position never passes the length the record announced.
  ASSERT_LE(Identity.infoCount, Identity.infoLength);
  // The text array must hold a zero somewhere within its own size.
  ASSERT_NE(std::memchr(Identity.infoText, 0, sizeof Identity.infoText), nullptr);
  // Index 2 of each raw range array stays zero whatever the record sent.
  ASSERT_EQ(Identity.protectedStartRaw[2], 0);
  ASSERT_EQ(Identity.protectedCountRaw[2], 0);
}

TEST(ReplyParserNoise, RandomBytesKeepTheStateSane) {
  Identity = DeviceIdentity{};
  // A fixed seed makes a failing run repeat with the same bytes.
  std::mt19937 random(20260527);
  // Codes are drawn often, and versions in the info record range, so that
  // every state and branch is visited, not only the identity collector.
  const uint8_t favoured[] = {'K', 'N', 'V', 'R', 8, 9, 31, 0, 0xFF};
  // coin gives one byte in four from favoured; chunk sizes of 1 to 64 split records across calls
  // at random points.
  std::uniform_int_distribution<int> any(0, 255), pick(0, sizeof favoured - 1), chunk(1, 64), coin(0, 3);
  Bytes bytes(64);
  int infoRecords = 0;
  for (int round = 0; round < 20000; ++round) {
    const int n = chunk(random);
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(coin(random) == 0 ? favoured[pick(random)] : any(random));
    ParseReplyBytes(bytes.data(), static_cast<size_t>(n));
    ExpectSaneState();
    // Counts rounds that end inside an info record.
    infoRecords += Identity.infoState != kInfoIdle;
  }
  // Without this the noise could pass while never opening an info record, and the range checks on
  // its fields would prove little.
  EXPECT_GT(infoRecords, 0);
}

// The reads of the selected port.
class ReplyPort : public ::testing::Test {
 protected:
  // FreshProtocol closes the port table and clears Identity, so each test starts with no open port
  // and no parsed bytes.
  void SetUp() override {
    testing::FreshProtocol();
    peer_ = std::make_unique<testing::PtyPeer>(5);
    SelectedPortIndex = peer_->PortIndex();
    ReopenSelectedPort();
    // The selected port must check as 0 before any read test runs.
    ASSERT_EQ(CheckPort(SelectedPortIndex), 0);
  }
  // Sends the bytes and returns once the program's side can read them.
  void Arrive(const Bytes& bytes) {
    peer_->Send(bytes);
    // Waits up to 2000 ms for the program's side of the line to become readable, so the reads that
    // follow do not race the peer's write.
    pollfd p{.fd = testing::PortDescriptor(SelectedPortIndex), .events = POLLIN, .revents = 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
  }
  std::unique_ptr<testing::PtyPeer> peer_;
};

TEST_F(ReplyPort, PollParsesWhatHasArrived) {
  Arrive({'V', 0x0A, 0x42, 0x10, 0x03, 'K'});
  // Returns the count of bytes read and parsed, here the six of the record.
  EXPECT_EQ(ParseReplies(), 6);
  EXPECT_EQ(Identity.deviceCode, 0x42);
  EXPECT_EQ(Identity.ackReceived, 1);
  // The first call read everything waiting, so a second one finds nothing.
  EXPECT_EQ(ParseReplies(), 0);
}

TEST_F(ReplyPort, DrainAndDiscardDropBytesUnparsed) {
  Arrive({'K', 'N'});
  // Drain reads and counts the bytes without parsing them, so neither flag is set.
  EXPECT_EQ(DrainPort(), 2);
  Arrive({'V', 1, 2, 3, 4, 'K'});
  // Discard drops the whole identity record unparsed, as the checks below show.
  DiscardInput();
  EXPECT_EQ(ParseReplies(), 0);
  EXPECT_EQ(Identity.ackReceived, 0);
  EXPECT_EQ(Identity.nakReceived, 0);
  EXPECT_EQ(Identity.identitySeen, 0);
}

TEST_F(ReplyPort, ClosedPortReadsNothing) {
  Arrive({'K'});
  // A 'K' is waiting on the line, but after closing, no call reads or parses it.
  ClosePort(SelectedPortIndex);
  EXPECT_EQ(ParseReplies(), 0);
  EXPECT_EQ(DrainPort(), 0);
  DiscardInput();
  EXPECT_EQ(Identity.ackReceived, 0);
}

TEST_F(ReplyPort, DiscardEndsOnALineThatNeverStopsSending) {
  std::atomic<bool> flooding = true;
  std::thread flood([&] {
    const Bytes noise(256, 0x55);
    while (flooding) peer_->Send(noise);
  });
  // Sends nothing, but waits until the flood's bytes are readable, so DiscardInput starts with
  // input on the line.
  Arrive({});
  DiscardInput();  // returns: bounded by its read count, not by the line
  // The flood stops and its thread joins before the second DiscardInput, which then runs on a line
  // that is no longer being fed.
  flooding = false;
  flood.join();
  DiscardInput();
  SUCCEED();
}

}  // namespace
}  // namespace kestovane
