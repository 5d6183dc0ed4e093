// The firmware builder: its HEX and manifest readers on bad and good input,
// and the firmware set of this build traced back to its HEX files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>
#include <fstream>
#include <string>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "fwbuild/builder.h"
#include "programming/geometry.h"
#include "support/hex_text.h"

namespace kestovane::fwbuild {
namespace {

namespace fs = std::filesystem;

// Runs `action` and returns the message of the FirmwareError it throws.
template <class F>
std::string ErrorOf(F action) {
  // Only FirmwareError is caught; any other exception still leaves through gtest's own handler.
  // When nothing is thrown, the text "(no error)" comes back instead. It matches no expected place
  // or message, so a missing refusal fails the check with that text printed.
  try {
    action();
  } catch (const FirmwareError& e) {
    return e.what();
  }
  return "(no error)";
}

// ---- Intel HEX ---------------------------------------------------------------

struct BadHex {
  // Passed to SCOPED_TRACE, so the output names the table entry that failed.
  const char* what;
  const char* text;
  const char* place;    // "<file>:<line>:" the message must start with
  const char* message;  // a part of the message
};

constexpr BadHex kBadHex[] = {
    {"checksum", ":0100000000FE\n:00000001FF\n", "bad.hex:1:", "checksum 0xFE does not match"},
    {"not hexadecimal", ":0100000000FF\n:01001000G0FF\n:00000001FF\n", "bad.hex:2:", "'G' at column 10 is not hexadecimal"},
    {"length disagrees", ":0200000000FE\n:00000001FF\n", "bad.hex:1:", "record length 2 disagrees with the 1 data bytes"},
    {"unknown record type", ":00000006FA\n:00000001FF\n", "bad.hex:1:", "unknown record type 0x06"},
    {"overlap in one file", ":02000000AABB99\n:01000100CC32\n:00000001FF\n", "bad.hex:2:", "overlaps data given at bad.hex:1"},
    {"overlap across an address record", ":0100000011EE\n:020000040000FA\n:0100000022DD\n:00000001FF\n", "bad.hex:3:", "HEX address 0x000000 overlaps"},
    {"no end record", ":0100000000FF\n\n", "bad.hex:2:", "no end record"},
    {"empty file", "", "bad.hex:1:", "the file is empty"},
    {"segment record with an address", ":020010021000DC\n:00000001FF\n", "bad.hex:1:", "address field of a type 0x02 record must be 0000, not 0x0010"},
    {"linear record with an address", ":020001040001F8\n:00000001FF\n", "bad.hex:1:", "address field of a type 0x04 record must be 0000, not 0x0001"},
    {"record after the end", ":00000001FF\n:0100000000FF\n", "bad.hex:2:", "record after the end record"},
    {"missing colon", "0100000000FF\n:00000001FF\n", "bad.hex:1:", "must start with ':'"},
    {"record too short", ":0000\n:00000001FF\n", "bad.hex:1:", "record too short"},
    {"odd digit count", ":0100000000F\n:00000001FF\n", "bad.hex:1:", "odd number of hexadecimal digits"},
    {"address record of the wrong length", ":0300000400000FEA\n:00000001FF\n", "bad.hex:1:", "type 0x04 needs 2 data bytes"},
};

TEST(IntelHex, BadInputNamesFileAndLine) {
  for (const BadHex& c : kBadHex) {
    SCOPED_TRACE(c.what);
    HexMemory memory;
    const std::string message = ErrorOf([&] { memory.AddHexText(c.text, "bad.hex"); });
    // rfind from position 0 can only match at the start, so it gives 0 exactly when the message
    // begins with the place. find then looks for the expected part anywhere in the message.
    EXPECT_EQ(message.rfind(c.place, 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// One record without its line end, so a fixture chooses its own.
std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  // pop_back drops the one trailing character, the line end that the comment above says a record
  // comes with. Fixtures can then join records with "\n", "\r\n" or blank lines.
  std::string text = kestovane::testing::HexRecord(type, address, data);
  text.pop_back();
  return text;
}

TEST(IntelHex, FollowsAddressRecordsAndToleratesBlankLinesAndCrlf) {
  HexMemory memory;
  // Traced: 0x12 and 0x34 land at 0 and 1. A linear base of 0x0001 << 16 puts 0xAB at 0x10000 +
  // 0xFFFF = 0x1FFFF. A segment base of 0x2000 << 4 puts 0x77 at 0x20000 + 2 = 0x20002. The type
  // 0x05 record adds no cell.
  memory.AddHexText(Record(0, 0x0000, {0x12, 0x34}) + "\r\n" +   //
                        Record(4, 0, {0x00, 0x01}) + "\r\n\r\n" +  // linear base 0x10000
                        Record(0, 0xFFFF, {0xAB}) + "\r\n" +       //
                        Record(2, 0, {0x20, 0x00}) + "\n" +        // segment base 0x20000
                        Record(0, 0x0002, {0x77}) + "\n" +         //
                        Record(5, 0, {0, 0, 2, 0}) + "\n" +        // start address, ignored
                        Record(1, 0, {}) + "\n\n",
                    "good.hex");
  std::map<uint32_t, uint8_t> values;
  // Cells maps each address to a cell holding its value and the place it came from. Keeping only
  // the values lets the whole memory be compared with one EXPECT_EQ.
  for (const auto& [address, cell] : memory.Cells()) values[address] = cell.value;
  const std::map<uint32_t, uint8_t> expected = {{0x0, 0x12}, {0x1, 0x34}, {0x1FFFF, 0xAB}, {0x20002, 0x77}};
  EXPECT_EQ(values, expected);
  EXPECT_EQ(memory.PlaceOf(memory.Cells().at(0x1FFFF)), "good.hex:4");
}

TEST(IntelHex, OverlapAcrossFilesNamesBoth) {
  HexMemory memory;
  memory.AddHexText(Record(0, 0x10, {1, 2, 3}) + "\n" + Record(1, 0, {}), "a.hex");
  const std::string message = ErrorOf([&] {
    memory.AddHexText(Record(0, 0x0, {9}) + "\n" + Record(0, 0x12, {4}) + "\n" + Record(1, 0, {}), "b.hex");
  });
  EXPECT_EQ(message, "b.hex:2: data at HEX address 0x000012 overlaps data given at a.hex:1");
}

// ---- Laying out a family's memory -------------------------------------------

HexMemory MemoryOf(const std::string& text) {
  HexMemory memory;
  // The end record is appended here, so fixtures give only data and address records, and every
  // place they produce is in.hex.
  memory.AddHexText(text + "\n" + Record(1, 0, {}), "in.hex");
  return memory;
}

TEST(LayOut, Pic18GapsAreErasedAndEepromComesFromItsOwnRegion) {
  // On column 9, bytes 0, 1 and 5 come from the first two records. Program bytes 2 to 4 are gaps
  // filled with 0xFF, and the program ends after its highest written byte, 5. After the linear
  // base 0x00F0 << 16, the record at 2 lands at 0xF00002 and becomes EEPROM byte 2, with EEPROM
  // bytes 0 and 1 filled with 0xFF.
  const HexMemory memory = MemoryOf(Record(0, 0x0000, {0x20, 0xEF}) + "\n" + Record(0, 0x0005, {0x42}) + "\n" +
                                    Record(4, 0, {0x00, 0xF0}) + "\n" + Record(0, 0x0002, {0x5A}));
  const ClearFirmware firmware = LayOut(memory, *LayoutOfColumn(9));
  EXPECT_EQ(firmware.program, (std::vector<uint8_t>{0x20, 0xEF, 0xFF, 0xFF, 0xFF, 0x42}));
  EXPECT_EQ(firmware.eeprom, (std::vector<uint8_t>{0xFF, 0xFF, 0x5A}));
}

TEST(LayOut, Pic24GapsKeepThePhantomByteZero) {
  // Column 6 takes four-byte words whose fourth byte is the phantom byte. Data fills bytes 0 to 3
  // and 0xC to 0xF. In the gap from 4 to 0xB, bytes 7 and 0xB stay 0 while the rest become 0xFF,
  // so the program is 16 bytes.
  const HexMemory memory = MemoryOf(Record(0, 0x0000, {1, 2, 3, 0}) + "\n" + Record(0, 0x000C, {4, 5, 6, 0}));
  const ClearFirmware firmware = LayOut(memory, *LayoutOfColumn(6));
  EXPECT_EQ(firmware.program, (std::vector<uint8_t>{1, 2, 3, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 4, 5, 6, 0}));
  EXPECT_TRUE(firmware.eeprom.empty());
}

TEST(LayOut, DataBeyondTheFamilysMemoryNamesTheRecord) {
  // The message names the family that each column lays out, so the cases show, for example, that
  // column 9 is PIC18F26K80 and column 6 is PIC24HJ64/dsPIC33FJ64.
  const struct {
    int column;
    std::string text;
    const char* message;
  } cases[] = {
      {9, Record(0, 0, {1}) + "\n" + Record(4, 0, {0x00, 0x30}) + "\n" + Record(0, 0, {0x1F}),
       "in.hex:3: data at HEX address 0x300000 lies beyond the memory of PIC18F26K80"},
      {4, Record(0, 0x2000, {1}), "in.hex:1: data at HEX address 0x002000 lies beyond the memory of PIC18F2320"},
      {9, Record(4, 0, {0x00, 0xF0}) + "\n" + Record(0, 0x0400, {1}),
       "in.hex:2: data at HEX address 0xF00400 lies beyond the memory of PIC18F26K80"},
      {5, Record(4, 0, {0x00, 0xF0}) + "\n" + Record(0, 0, {1}), "no EEPROM"},
      {6, Record(4, 0, {0x00, 0xF0}) + "\n" + Record(0, 0, {1}), "in.hex:2: data at HEX address 0xF00000"},
      {6, Record(4, 0, {0x00, 0x01}) + "\n" + Record(0, 0x5000, {1}),
       "in.hex:2: data at HEX address 0x015000 lies beyond the memory of PIC24HJ64/dsPIC33FJ64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const HexMemory memory = MemoryOf(c.text);
    // LayOut alone makes these refusals: MemoryOf accepts any address, and the family's limits are
    // applied only when the memory is laid out.
    const std::string message = ErrorOf([&] { LayOut(memory, *LayoutOfColumn(c.column)); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// ---- Manifest ----------------------------------------------------------------

TEST(Manifest, ReadsLabelKeyImagesAndPlaceholders) {
  // The label keeps its inner spaces and its "#2", and only its outer spaces are trimmed. The
  // indented second image line is still read, and hex= paths are joined to the base directory
  // "/fw".
  const Manifest m = ParseManifest(
      "# comment\n"
      "label  VEX 1C #2  \n"
      "key 0xA7\n"
      "image rows=0 columns=6 hex=a.hex fix=8 scrambled\n"
      "  image rows=3,4 columns=0,1 hex=b.hex hex=c.hex fix=4 plain print=3 preparation=0x81\n"
      "placeholder rows=16,32 columns=6\n"
      "placeholder rows=0 columns=8 eeprom=0\n",
      "m.txt", "/fw");
  ASSERT_TRUE(m.label);
  EXPECT_EQ(*m.label, "VEX 1C #2");
  EXPECT_EQ(m.key, 0xA7);
  ASSERT_EQ(m.slots.size(), 4u);
  EXPECT_EQ(m.slots[0].hexFiles, (std::vector<fs::path>{"/fw/a.hex"}));
  EXPECT_FALSE(m.slots[0].plain);
  EXPECT_EQ(m.slots[1].line, 5);
  EXPECT_EQ(m.slots[1].rows, (std::vector<int>{3, 4}));
  EXPECT_EQ(m.slots[1].hexFiles.size(), 2u);
  EXPECT_TRUE(m.slots[1].plain);
  EXPECT_EQ(m.slots[1].preparationCode, 0x81);
  EXPECT_TRUE(m.slots[2].placeholder);
  // A placeholder without eeprom= is marked as an EEPROM placeholder; eeprom=0 on the last line
  // clears that mark.
  EXPECT_TRUE(m.slots[2].eepromPlaceholder);
  EXPECT_FALSE(m.slots[3].eepromPlaceholder);
}

TEST(Manifest, WithoutLabel) {
  // With no label line, label stays empty. The key and image lines still give one slot, resolved
  // against the base ".".
  const Manifest m = ParseManifest("\n# no label\nkey 1\nimage rows=0 columns=6 hex=a fix=8 scrambled\n", "m.txt", ".");
  EXPECT_FALSE(m.label);
  EXPECT_EQ(m.slots.size(), 1u);
}

TEST(Manifest, BadInputNamesTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"key 1\nimage rows=0 columns=6 hex=a fix=8 scrambled\nplaceholder rows=0 columns=5,6\n",
       "m.txt:3: slot row 0 column 6 is already bound at line 2"},
      {"placeholder rows=1 columns=47\n", "m.txt:1: column 47 is outside 0 to 46"},
      {"placeholder rows=1 columns=-1\n", "m.txt:1: column -1 is outside 0 to 46"},
      {"placeholder rows=255 columns=1\n", "m.txt:1: row 255 is outside 0 to 254"},
      {"placeholder rows=1,x columns=1\n", "m.txt:1: row: 'x' is not a number"},
      {"placeholder rows=1\n", "m.txt:1: the line names no columns"},
      {"\nslot rows=1 columns=1\n", "m.txt:2: unknown keyword 'slot'"},
      {"placeholder rows=1 columns=1 fix=2\n", "m.txt:1: unknown field 'fix=2'"},
      {"key 1\nimage rows=1 columns=1 hex=a fix=2\n", "m.txt:2: an image line says either 'plain' or 'scrambled'"},
      {"image rows=1 columns=1 hex=a fix=2 plain print=3\n", "m.txt:1: a plain image needs print=N and preparation=N"},
      {"key 1\nimage rows=1 columns=1 hex=a fix=2 scrambled print=3\n", "m.txt:2: a scrambled image takes its codes"},
      {"image rows=1 columns=1 fix=2 plain print=1 preparation=1\n", "m.txt:1: an image line needs at least one hex="},
      {"image rows=1 columns=1 hex=a plain print=1 preparation=1\n", "m.txt:1: an image line needs fix=N"},
      {"image rows=1 columns=1 hex=a fix=8 scrambled\n", "m.txt:1: a scrambled image needs the frame key"},
      {"key 256\n", "m.txt:1: key 256 is outside 0 to 255"},
      {"key 1\nkey 2\n", "m.txt:2: key given twice (first at line 1)"},
      {"label A\nlabel B\n", "m.txt:2: label given twice"},
      {"label\n", "m.txt:1: label needs a text"},
      {"placeholder rows=1 columns= \n", "m.txt:1: columns needs a value"},
      // A field given twice would silently override the first.
      {"placeholder rows=1 rows=2 columns=1\n", "m.txt:1: 'rows=2' repeats or contradicts an earlier field"},
      {"placeholder row=1 rows=2 columns=1\n", "m.txt:1: 'rows=2' repeats or contradicts"},
      {"placeholder rows=1 columns=1 eeprom=0 eeprom=1\n", "m.txt:1: 'eeprom=1' repeats"},
      {"key 1\nimage rows=1 columns=1 hex=a fix=8 fix=4 scrambled\n", "m.txt:2: 'fix=4' repeats"},
      {"image rows=1 columns=1 hex=a fix=8 plain scrambled print=1 preparation=1\n", "m.txt:1: 'scrambled' repeats or contradicts"},
      {"image rows=1 columns=1 hex=a fix=8 plain print=1 print=2 preparation=1\n", "m.txt:1: 'print=2' repeats"},
      {"image rows=1 columns=1 hex=a fix=8 plain print=1 preparation=1 omit=1-2 omit=3-4\n", "m.txt:1: 'omit=3-4' repeats"},
      {"image rows=1 columns=1 hex=a fix=8 plain print=1 preparation=1 omit=0x300000\n",
       "m.txt:1: omit: '0x300000' is not a range FROM-TO"},
      {"image rows=1 columns=1 hex=a fix=8 plain print=1 preparation=1 omit=0x30-0x20\n",
       "m.txt:1: omit: the range 0x30-0x20 ends before it starts"},
      {"image rows=1 columns=1 hex=a fix=8 plain print=1 preparation=1 omit=1-x\n", "m.txt:1: omit: 'x' is not a number"},
      {"bootloader 5\nbootloader 4\n", "m.txt:2: bootloader given twice (first at line 1)"},
      {"bootloader 33\n", "m.txt:1: bootloader 33 is outside 0 to 32"},
      {"bootloader\n", "m.txt:1: bootloader takes one number"},
      {"label A\x1b[2JB\n", "m.txt:1: the label holds a control character"},
      // A set without an image would check, load and build, and then have
      // nothing for any device.
      {"", "m.txt:1: the manifest binds no image: add an 'image' line"},
      {"\n# nothing bound\n", "m.txt:2: the manifest binds no image"},
      {"label A\nkey 1\nplaceholder rows=0 columns=0,1 eeprom=0\n", "m.txt:3: the manifest binds no image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = ErrorOf([&] { ParseManifest(c.text, "m.txt", "."); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

// ---- Building a set from files -----------------------------------------------

class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. Within one process each test reuses the
    // same name, because TearDown removes the directory and SetUp makes it again.
    dir = fs::temp_directory_path() / ("kestovane-fwbuild-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The temporary ofstream is flushed and closed at the end of the statement, so the file is
  // complete before anything reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  // Writes a manifest and builds it; returns the error message, if any.
  std::string BuildError(const std::string& manifest) {
    Write("m.manifest", manifest);
    // Errors from reading the manifest and from building the set are caught alike, so a case can
    // be refused at either stage.
    return ErrorOf([&] {
      const Manifest m = ReadManifest(dir / "m.manifest");
      BuildFirmwareSet(m);
    });
  }
  // A HEX of `size` bytes of program memory from address 0, all 0x11 but the
  // PIC24 phantom bytes (0) and the identity bytes, when given.
  struct Identity {
    size_t offset;
    uint8_t print, preparation;
  };
  // Each 16 bytes become one data record at the low 16 bits of its offset, with no address record,
  // so the fixtures keep sizes well below 0x10000. With pic24, the byte at each offset 3 mod 4 is
  // the phantom byte and is set to 0. id then overwrites two neighbouring bytes with the identity
  // codes.
  static std::string ProgramOf(size_t size, bool pic24 = false, std::optional<Identity> id = {}) {
    std::vector<uint8_t> bytes(size, 0x11);
    for (size_t i = 0; i < size; ++i)
      if (pic24 && i % 4 == 3) bytes[i] = 0;
    if (id) {
      bytes.at(id->offset) = id->print;
      bytes.at(id->offset + 1) = id->preparation;
    }
    std::string text;
    for (size_t at = 0; at < size; at += 16) {
      std::vector<uint8_t> data(bytes.begin() + static_cast<long>(at),
                                bytes.begin() + static_cast<long>(std::min<size_t>(at + 16, size)));
      text += Record(0, static_cast<uint16_t>(at), data) + "\n";
    }
    return text + Record(1, 0, {}) + "\n";
  }

  fs::path dir;
};

TEST_F(BuildTest, BadSlotsNameTheManifestLine) {
  Write("short18.hex", ProgramOf(15));
  Write("short24.hex", ProgramOf(1024, true));
  Write("ok18.hex", ProgramOf(100));
  Write("ok24.hex", ProgramOf(1028, true));
  // Places in build errors start with the manifest path as it was passed to ReadManifest, here the
  // full path under dir.
  const std::string m = (dir / "m.manifest").string();
  const struct {
    const char* manifest;
    std::string message;
  } cases[] = {
      {"key 1\n\nimage rows=0 columns=9 hex=short18.hex fix=8 scrambled\n",
       m + ":3: the image from " + (dir / "short18.hex").string() + " is 15 bytes, too short to hold its identity bytes at 14 and 15"},
      {"key 1\nimage rows=0 columns=6 hex=short24.hex fix=8 scrambled\n",
       m + ":2: the image from " + (dir / "short24.hex").string() + " is 1024 bytes, too short to hold its identity bytes at 1024 and 1025"},
      {"key 1\nimage rows=0 columns=9 hex=ok18.hex fix=65 scrambled\n",
       m + ":2: a Fix tail of 65 bytes is longer than a block (64 bytes)"},
      {"key 1\nimage rows=0 columns=6 hex=ok24.hex fix=257 scrambled\n",
       m + ":2: a Fix tail of 257 bytes is longer than a block (256 bytes)"},
      {"image rows=0 columns=10 hex=ok18.hex fix=8 plain print=1 preparation=1\n",
       m + ":1: column 10 belongs to no device family"},
      {"key 1\nimage rows=0 columns=6,9 hex=ok24.hex fix=8 scrambled\n",
       m + ":2: columns 6 and 9 lay out their images differently"},
      {"key 1\nimage rows=0 columns=9 hex=missing.hex fix=8 scrambled\n",
       m + ":2: cannot read " + (dir / "missing.hex").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const std::string message = BuildError(c.manifest);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

TEST_F(BuildTest, AnImageForSeveralFamiliesMustFitTheSmallest) {
  // The data at 0x3000 lies within at least one of the two families, since only one message is
  // expected. It lies beyond column 4, whose code ends at 0x1E40 in ImagesUpToTheCodeLimitBuild
  // below. One image shared by several columns is therefore checked against every family it is
  // bound to.
  Write("big.hex", Record(0, 0, std::vector<uint8_t>(16, 0)) + "\n" + Record(0, 0x3000, {1}) + "\n" + Record(1, 0, {}));
  const std::string message = BuildError("image rows=0 columns=2,4 hex=big.hex fix=4 plain print=1 preparation=1\n");
  EXPECT_NE(message.find("big.hex:2: data at HEX address 0x003000 lies beyond the memory"), std::string::npos)
      << message;
}

TEST_F(BuildTest, GeneratedSourceBindsEveryListedSlotAndEscapesTheLabel) {
  // Bytes 14 and 15 carry 3 and 0x81, the codes the plain line names. The builder compares them,
  // as plain_codes_not_the_images_own shows below.
  Write("ok18.hex", ProgramOf(100, false, Identity{14, 3, 0x81}));
  Write("m.manifest",
        "label Q\"1\\2\n"
        "image rows=3,4 columns=0,1 hex=ok18.hex fix=4 plain print=3 preparation=0x81\n"
        "placeholder rows=0 columns=8 eeprom=0\n");
  const Manifest m = ReadManifest(dir / "m.manifest");
  const std::string source = GenerateSource(BuildFirmwareSet(m), "m.manifest");
  // The expected C++ literal spells out the generated code return "Q\"1\\2";. The quote and the
  // backslash of the label are each escaped once more in the generated source.
  EXPECT_NE(source.find("return \"Q\\\"1\\\\2\";"), std::string::npos);
  // Five bindings: rows 3 and 4 times columns 0 and 1 give four, and the placeholder gives one.
  EXPECT_NE(source.find("kFirmwareBindingCount = 5;"), std::string::npos);
  // The binding for row 4, column 1 points to fixTail0 and image0. All four cells of one image
  // line share one stored image and fix tail, and imageSize 100 is the full laid-out program.
  EXPECT_NE(source.find("{.row = 4, .column = 1, .fixTail = fixTail0, .fixTailSize = 4, .image = image0, "
                        ".imageSize = 100,"),
            std::string::npos);
  EXPECT_NE(source.find(".eeprom = placeholderEeprom, .eepromSize = 0, .plain = 0"), std::string::npos);
  // preparation=0x81 comes out in decimal as 129.
  EXPECT_NE(source.find(".plain = 1, .printCode = 3, .preparationCode = 129}"), std::string::npos);
}

TEST_F(BuildTest, AManifestWithoutLabelGivesNoLabel) {
  Write("ok18.hex", ProgramOf(100, false, Identity{14, 3, 0x81}));
  Write("m.manifest", "# no label\nimage rows=0 columns=1 hex=ok18.hex fix=4 plain print=3 preparation=0x81\n");
  const std::string source = GenerateSource(BuildFirmwareSet(ReadManifest(dir / "m.manifest")), "m.manifest");
  // An absent label becomes a function that returns nullptr, not an empty string.
  EXPECT_NE(source.find("BuildCatalogueLabel() { return nullptr; }"), std::string::npos);
  EXPECT_NE(source.find("kFirmwareBindingCount = 1;"), std::string::npos);
}

TEST(IntelHex, SegmentAddressesWrapWithinTheirSegmentLinearOnesRunOn) {
  HexMemory memory;
  // A segment base only changes the address's upper part, so the second byte of the record at
  // 0xFFFF wraps to the segment's start, 0x10000. Under a linear base, the same offset runs on to
  // 0x30000, the next 64 KiB page.
  memory.AddHexText(Record(2, 0, {0x10, 0x00}) + "\n" +        // segment base 0x10000
                        Record(0, 0xFFFF, {0xA1, 0xA2}) + "\n" +  // 0x1FFFF, then wraps to 0x10000
                        Record(4, 0, {0x00, 0x02}) + "\n" +       // linear base 0x20000
                        Record(0, 0xFFFF, {0xB1, 0xB2}) + "\n" +  // 0x2FFFF, then 0x30000
                        Record(1, 0, {}),
                    "w.hex");
  std::map<uint32_t, uint8_t> values;
  for (const auto& [address, cell] : memory.Cells()) values[address] = cell.value;
  const std::map<uint32_t, uint8_t> expected = {{0x10000, 0xA2}, {0x1FFFF, 0xA1}, {0x2FFFF, 0xB1}, {0x30000, 0xB2}};
  EXPECT_EQ(values, expected);
}

TEST(LayOut, Pic24ImageEndsWithAWholeInstructionWord) {
  const HexMemory memory = MemoryOf(Record(0, 0x0000, {1, 2, 3, 0, 4, 5}));
  // Six bytes end mid-word, so the image is padded to 8. Byte 6 becomes 0xFF and byte 7, a phantom
  // byte, becomes 0.
  EXPECT_EQ(LayOut(memory, *LayoutOfColumn(6)).program, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 0xFF, 0}));
}

// The builder's family table must agree with the limits and patches the run
// itself uses, or it would pass images the run cuts or refuses.
TEST(FamilyLayouts, AgreeWithTheRunsGeometry) {
  // For each device code, the geometry that GeometryFor gives with 5 as its second argument must
  // match the builder's table field by field. The geometry it gives with 4 supplies the limit that
  // codeLimitBelow5 must equal.
  for (uint8_t code : {66, 67, 68, 69, 70, 71, 72, 199, 252, 253, 254}) {
    SCOPED_TRACE(static_cast<int>(code));
    const std::optional<FamilyGeometry> newer = GeometryFor(code, 5);
    const std::optional<FamilyGeometry> older = GeometryFor(code, 4);
    ASSERT_TRUE(newer && older);
    // The table entry is found through the geometry's catalogueSlot, and its column must also
    // equal CatalogueColumnOf for the same code, so the two lookups cannot drift apart.
    const ColumnLayout* layout = LayoutOfColumn(static_cast<int>(newer->catalogueSlot));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->column, CatalogueColumnOf(code));
    EXPECT_EQ(layout->codeLimit, newer->codeLimit);
    EXPECT_EQ(layout->codeLimitBelow5, older->codeLimit);
    EXPECT_EQ(layout->flashTop, newer->flashTop);
    EXPECT_EQ(layout->addressUnit, newer->addressUnit);
    EXPECT_EQ(layout->blockSize, newer->blockSize);
    EXPECT_EQ(layout->idOffset, newer->idOffset);
    EXPECT_EQ(layout->resetPatchSize, newer->resetPatchSize);
  }
}

// Records from (address, bytes) pairs with the linear address records they
// need, ended; so a fixture reads as the memory it describes.
std::string HexOf(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
  std::string text;
  uint32_t page = 0;
  for (const auto& [address, bytes] : chunks) {
    for (size_t at = 0; at < bytes.size(); at += 16) {
      const uint32_t a = address + static_cast<uint32_t>(at);
      if (a >> 16 != page) {
        page = a >> 16;
        text += Record(4, 0, {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)}) + "\n";
      }
      text += Record(0, static_cast<uint16_t>(a),
                     std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                          bytes.begin() + static_cast<long>(std::min(at + 16, bytes.size())))) +
              "\n";
    }
  }
  return text + Record(1, 0, {}) + "\n";
}

// PIC18 code with its identity bytes (print 3, preparation 0x81) and a GOTO.
std::vector<uint8_t> Pic18Code(size_t size) {
  // Bytes 0 to 3 are the PIC18 GOTO that ImagesStartWithAGotoToTheApplication below reads as GOTO
  // 0x0040. Bytes 14 and 15 are the identity codes; the size must exceed 15.
  std::vector<uint8_t> code(size, 0x12);
  code[0] = 0x20, code[1] = 0xEF, code[2] = 0x00, code[3] = 0xF0;
  code[14] = 3, code[15] = 0x81;
  return code;
}
// PIC24 code in four-bytes-per-word form with its identity at 0x200 (image 1024).
std::vector<uint8_t> Pic24Code(size_t size) {
  // Bytes 1024 and 1025 are the identity, so the size must exceed 1025. The tests use 1028, one
  // whole word more.
  std::vector<uint8_t> code(size, 0x12);
  for (size_t i = 3; i < size; i += 4) code[i] = 0;
  code[1024] = 3, code[1025] = 0x81;
  return code;
}

struct RefusalCase {
  const char* name;
  std::string manifest;  // its image line reads a.hex
  std::string hex;
  std::string place;    // "a.hex:N" or "m.manifest:N"
  std::string message;  // a part of the message after the place
};

// gtest prints a parameter through this operator, so a failure shows the case's name instead of
// its bytes.
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

// These codes match the identity bytes that Pic18Code and Pic24Code write, so an image line built
// with kPlain passes the identity check.
const std::string kPlain = " plain print=3 preparation=0x81";

class BuilderRefuses : public BuildTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BuilderRefuses, WhatTheRunCouldNotWriteAsGiven) {
  const RefusalCase& c = GetParam();
  Write("a.hex", c.hex);
  const std::string message = BuildError(c.manifest);
  // place is joined to dir, so an "a.hex:N" and an "m.manifest:N" place both become full paths,
  // like the ones the builder reports.
  EXPECT_EQ(message.rfind((dir / c.place).string() + ": ", 0), 0u) << message;
  EXPECT_NE(message.find(c.message), std::string::npos) << message;
}

// Traced limits: with no bootloader line or with "bootloader 5", column 9 code must end below
// 0xFE40, and with "bootloader 4" below 0xFEC0. Where data lies past a limit, the message proposes
// an omit= range covering exactly the bytes given, such as 0x3FF8-0x3FFF for eight bytes. In the
// last case, omitting only the range at 0x300000 still leaves 0x3FFFFE refused: an omit covers
// only the ranges it names.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderRefuses,
    ::testing::Values(
        RefusalCase{"k80_code_in_the_fix_block", "image rows=0 columns=9 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic18Code(64)}, {0xFE40, {0x01}}}), "a.hex:5",
                    "data at HEX address 0x00FE40 lies in the bootloader's area of PIC18F26K80: application code "
                    "must end below HEX address 0x00FE40"},
        RefusalCase{"version_5_named_keeps_the_lower_limit",
                    "bootloader 5\nimage rows=0 columns=9 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic18Code(64)}, {0xFE40, {0x01}}}), "a.hex:5", "must end below HEX address 0x00FE40"},
        RefusalCase{"version_4_named_past_its_fix_block",
                    "bootloader 4\nimage rows=0 columns=9 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic18Code(64)}, {0xFEC0, {0x01}}}), "a.hex:5", "must end below HEX address 0x00FEC0"},
        RefusalCase{"pic24_data_in_the_fix_block", "image rows=0 columns=6 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic24Code(1028)}, {0x14F00, {1, 2, 3, 0}}}), "a.hex:67",
                    "data at HEX address 0x014F00 lies in the bootloader's area of PIC24HJ64/dsPIC33FJ64"},
        RefusalCase{"pic24_128k_data_in_the_fix_block", "image rows=0 columns=7 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic24Code(1028)}, {0x2A700, {1, 2, 3, 0}}}), "a.hex:67",
                    "must end below HEX address 0x02A700"},
        RefusalCase{"24j10_configuration_words_at_the_end_of_flash",
                    "image rows=0 columns=5 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic18Code(64)}, {0x3FF8, {0xA1, 0xF4, 0xC5, 0xFF, 0xF7, 0xFF, 0xFF, 0xF1}}}),
                    "a.hex:5", "bootloader's area of PIC18F24J10: application code must end below HEX address "
                    "0x003BC0; the bootloader cannot write it. If the toolchain "
                    "wrote configuration words or IDs there, leave them out with omit=0x003FF8-0x003FFF"},
        RefusalCase{"pic18_ids_and_configuration_words", "image rows=0 columns=9 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic18Code(64)},
                           {0x200000, std::vector<uint8_t>(8, 0xFF)},
                           {0x300000, std::vector<uint8_t>(14, 0x1D)}}),
                    "a.hex:6",
                    "0x200000 lies beyond the memory of PIC18F26K80 (program memory below HEX address 0x00FE40, "
                    "EEPROM 0xF00000 to 0xF003FF); the bootloader cannot write it. If the toolchain wrote "
                    "configuration words or IDs there, leave them out with omit=0x200000-0x200007,0x300000-0x30000D"},
        RefusalCase{"pic24_configuration_words", "image rows=0 columns=6 hex=a.hex fix=8" + kPlain + "\n",
                    HexOf({{0, Pic24Code(1028)}, {0x1F00000, {0xCF, 0, 0, 0, 0x07, 0, 0, 0}}}), "a.hex:67",
                    "omit=0x1F00000-0x1F00007"},
        RefusalCase{"pic24_phantom_byte_not_zero", "image rows=0 columns=6 hex=a.hex fix=8" + kPlain + "\n",
                    [] {
                      // Offset 0x107 is 3 mod 4, a phantom byte, and it falls in the record for
                      // 0x100 to 0x10F. That record is the 17th, hence "a.hex:17".
                      std::vector<uint8_t> code = Pic24Code(1028);
                      code[0x107] = 0x12;  // a packed three-bytes-per-word file would look like this
                      return HexOf({{0, code}});
                    }(),
                    "a.hex:17", "the phantom byte at HEX address 0x000107 is 0x12, not 0x00"},
        RefusalCase{"no_fix_tail", "image rows=0 columns=9 hex=a.hex fix=0" + kPlain + "\n", HexOf({{0, Pic18Code(64)}}),
                    "m.manifest:1", "fix=0 keeps fewer bytes than the reset-vector patch overwrites (4)"},
        RefusalCase{"pic24_fix_tail_shorter_than_its_goto", "image rows=0 columns=6 hex=a.hex fix=4" + kPlain + "\n",
                    HexOf({{0, Pic24Code(1028)}}), "m.manifest:1",
                    "fix=4 keeps fewer bytes than the reset-vector patch overwrites (8)"},
        RefusalCase{"plain_codes_not_the_images_own", "image rows=0 columns=9 hex=a.hex fix=8 plain print=3 preparation=0x80\n",
                    HexOf({{0, Pic18Code(64)}}), "m.manifest:1",
                    "print=3 preparation=0x80 disagree with the image's own identity bytes (print 3, preparation "
                    "0x81 at image bytes 14 and 15)"},
        RefusalCase{"pic24_plain_codes_not_the_images_own",
                    "\nimage rows=0 columns=6 hex=a.hex fix=8 plain print=4 preparation=0x81\n",
                    HexOf({{0, Pic24Code(1028)}}), "m.manifest:2", "(print 3, preparation 0x81 at image bytes 1024 and 1025)"},
        RefusalCase{"config_words_left_out_elsewhere_still_refused",
                    "image rows=0 columns=9 hex=a.hex fix=8" + kPlain + " omit=0x300000-0x30000D\n",
                    HexOf({{0, Pic18Code(64)}, {0x300000, std::vector<uint8_t>(14, 0x1D)}, {0x3FFFFE, {0x60, 0x61}}}),
                    "a.hex:8", "0x3FFFFE lies beyond the memory of PIC18F26K80"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Up to the limit an image goes in whole: the refusals above are at the
// first byte too many, not earlier.
TEST_F(BuildTest, ImagesUpToTheCodeLimitBuild) {
  // Each image ends with one byte, or one PIC24 word, just below the limit that the refusals above
  // name, so the image size equals that limit. For PIC24 the limit is counted in words of two HEX
  // addresses: 2 * 0xA780 = 0x14F00. The column 5 case shows that "bootloader 9" keeps the 0x3BC0
  // limit that column 5 has without a bootloader line.
  const struct {
    const char* manifestStart;
    int column;
    std::string hex;
    size_t imageSize;
  } cases[] = {
      {"", 9, HexOf({{0, Pic18Code(64)}, {0xFE3F, {0x01}}}), 0xFE40},
      {"bootloader 4\n", 9, HexOf({{0, Pic18Code(64)}, {0xFEBF, {0x01}}}), 0xFEC0},
      {"", 4, HexOf({{0, Pic18Code(64)}, {0x1E3F, {0x01}}}), 0x1E40},
      {"bootloader 9\n", 5, HexOf({{0, Pic18Code(64)}, {0x3BBF, {0x01}}}), 0x3BC0},
      {"", 6, HexOf({{0, Pic24Code(1028)}, {0x14EFC, {1, 2, 3, 0}}}), 2 * 0xA780},
      {"", 7, HexOf({{0, Pic24Code(1028)}, {0x2A6FC, {1, 2, 3, 0}}}), 2 * 0x15380},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    Write("a.hex", c.hex);
    Write("m.manifest", std::string(c.manifestStart) + "image rows=0 columns=" + std::to_string(c.column) +
                            " hex=a.hex fix=8" + kPlain + "\n");
    const Manifest m = ReadManifest(dir / "m.manifest");
    const BuiltSet set = BuildFirmwareSet(m);
    ASSERT_EQ(set.images.size(), 1u);
    // The image runs from 0 to the last byte given, gaps included, which is why its size is the
    // limit and not the count of bytes written.
    EXPECT_EQ(set.images[0].image.size(), c.imageSize);
  }
}

// As the toolchains write them: configuration words, IDs and EEPROM data in
// the same file as the code. Left out by omit=, the image is the code alone.
TEST_F(BuildTest, ToolchainFilesGoInWithTheirConfigurationWordsLeftOut) {
  const std::vector<uint8_t> eeprom = {0x10, 0x20, 0x30, 0x40};
  const struct {
    const char* name;
    int column;
    std::string hex;
    const char* omit;
    std::vector<uint8_t> program;
    std::vector<uint8_t> eeprom;
  } cases[] = {
      {"PIC18F26K80 with IDs, configuration words, device ID and EEPROM", 9,
       HexOf({{0, Pic18Code(80)},
              {0x200000, std::vector<uint8_t>(8, 0xFF)},
              {0x300000, std::vector<uint8_t>(14, 0x1D)},
              {0x3FFFFE, {0x60, 0x61}},
              {0xF00000, eeprom}}),
       "omit=0x200000-0x200007,0x300000-0x30000D,0x3FFFFE-0x3FFFFF", Pic18Code(80), eeprom},
      {"PIC18F24J10 with configuration words at the end of its flash", 5,
       HexOf({{0, Pic18Code(80)}, {0x3FF8, {0xA1, 0xF4, 0xC5, 0xFF, 0xF7, 0xFF, 0xFF, 0xF1}}}), "omit=0x3FF8-0x3FFF",
       Pic18Code(80), {}},
      {"dsPIC33FJ64 with configuration words", 6,
       HexOf({{0, Pic24Code(1028)}, {0x1F00000, {0xCF, 0, 0, 0, 0x07, 0, 0, 0, 0xE7, 0, 0, 0}}}),
       "omit=0x1F00000-0x1F0002F", Pic24Code(1028), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.hex", c.hex);
    Write("m.manifest", "image rows=0 columns=" + std::to_string(c.column) + " hex=a.hex fix=8" + kPlain + " " +
                            c.omit + "\n");
    const Manifest m = ReadManifest(dir / "m.manifest");
    const BuiltSet set = BuildFirmwareSet(m);
    ASSERT_EQ(set.images.size(), 1u);
    // After omitting, the image is exactly the code bytes: nothing from the omitted ranges is laid
    // out or padded in.
    EXPECT_EQ(set.images[0].image, c.program);
    EXPECT_EQ(set.images[0].eeprom, c.eeprom);
  }
}

// ---- This build's firmware set, traced back to its HEX ------------------------

// Undoes the frame key of a stored image frame by frame, with the frame
// geometry the programming run uses, so this checks the builder against the
// run rather than against itself.
std::vector<uint8_t> Unkeyed(const ImageSlot& slot, const FamilyGeometry& g) {
  // The key depends on the block each byte falls in. frameAddress is the block's first byte
  // divided by the address unit, cut to 8 bits. With a block of 256 and an address unit of 2, byte
  // 300 lies in the block at 256 and takes the key for frame address 128. XOR with the same key
  // restores the clear byte.
  std::vector<uint8_t> clear(slot.image, slot.image + slot.imageSize);
  for (size_t i = 0; i < clear.size(); ++i) {
    const uint32_t frameAddress = static_cast<uint32_t>(i / g.blockSize * g.blockSize / g.addressUnit);
    clear[i] ^= FrameKey(static_cast<uint8_t>(frameAddress), scrambleSwitch);
  }
  return clear;
}

TEST(ThisBuild, ImagesUnkeyedFrameByFrameAreTheHexContent) {
  // FillCatalogue has to run before ImageCatalogue is read. The expected sizes belong to the
  // firmware in KESTOVANE_FIRMWARE_DIR and change with it.
  FillCatalogue();
  const Manifest manifest = ReadManifest(fs::path(KESTOVANE_FIRMWARE_DIR) / "vex_1c.manifest");
  const struct {
    int column;
    uint8_t deviceCode;
    size_t imageSize;
  } images[] = {{.column = 6, .deviceCode = 254, .imageSize = 30968}, {.column = 9, .deviceCode = 72, .imageSize = 10401}};

  for (const auto& expected : images) {
    SCOPED_TRACE(expected.column);
    const SlotSpec* slotSpec = nullptr;
    // The slot must name exactly the one column. If several lines match, the last one wins.
    for (const SlotSpec& s : manifest.slots)
      if (!s.placeholder && s.columns == std::vector<int>{expected.column}) slotSpec = &s;
    ASSERT_NE(slotSpec, nullptr);
    HexMemory memory;
    // The HEX files are read in manifest order and laid out anew, so the comparison runs from the
    // source files to the stored bytes.
    for (const auto& path : slotSpec->hexFiles) memory.AddHexFile(path);
    const ClearFirmware hex = LayOut(memory, *LayoutOfColumn(expected.column));

    // The generic row's entry is checked, using the geometry GeometryFor gives with 9 as its
    // second argument.
    const ImageSlot& slot = ImageCatalogue[kGenericRow][expected.column];
    const std::optional<FamilyGeometry> g = GeometryFor(expected.deviceCode, 9);
    ASSERT_TRUE(g);
    // Only scrambled images are stored keyed, so Unkeyed applies only when plain is 0.
    ASSERT_EQ(slot.plain, 0);
    ASSERT_EQ(static_cast<size_t>(slot.imageSize), expected.imageSize);
    EXPECT_EQ(Unkeyed(slot, *g), hex.program);
    // The Fix tail is the application's own reset vector, in clear.
    EXPECT_EQ(std::vector<uint8_t>(slot.fixTail, slot.fixTail + slot.fixTailSize),
              std::vector<uint8_t>(hex.program.begin(), hex.program.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(slot.eeprom, slot.eeprom + slot.eepromSize), hex.eeprom);
  }
}

TEST(ThisBuild, ImagesStartWithAGotoToTheApplication) {
  FillCatalogue();
  // PIC24: GOTO 0x000202 in four-bytes-per-word form; PIC18: GOTO 0x0040.
  EXPECT_EQ(std::vector<uint8_t>(ImageCatalogue[0][6].fixTail, ImageCatalogue[0][6].fixTail + 8),
            (std::vector<uint8_t>{0x02, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(ImageCatalogue[0][9].fixTail, ImageCatalogue[0][9].fixTail + 4),
            (std::vector<uint8_t>{0x20, 0xEF, 0x00, 0xF0}));
}

}  // namespace
}  // namespace kestovane::fwbuild
