// The one JSON writer of the console's events and the run journal: whatever
// bytes a device or a firmware set puts into a text, the line stays valid
// JSON on one line.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/json.h"

namespace kestovane {
namespace {

struct QuotedCase {
  const char* name;
  std::string raw;
  std::string quoted;
};

std::ostream& operator<<(std::ostream& os, const QuotedCase& c) { return os << c.name; }

class JsonText : public ::testing::TestWithParam<QuotedCase> {};

// Both checks come before parsing: the text must be exactly the expected escape and must hold no
// raw line break, so a journal line can never split in two.
TEST_P(JsonText, IsEscapedAndReadsBackAsItsBytes) {
  const QuotedCase& c = GetParam();
  const std::string quoted = JsonQuoted(c.raw);
  EXPECT_EQ(quoted, c.quoted);
  EXPECT_EQ(quoted.find('\n'), std::string::npos);
  // Parsing throws on anything that is not valid JSON, so reaching the next step already proves
  // validity.
  const nlohmann::json back = nlohmann::json::parse(quoted);
  // Bytes above 0x7E come back as the code points of the same number.
  std::string bytes;
  for (const char32_t cp : [&] {
         std::u32string out;
         const std::string utf8 = back.get<std::string>();
         for (size_t i = 0; i < utf8.size();) {
           const auto b = static_cast<unsigned char>(utf8[i]);
           if (b < 0x80) { out += b; i += 1; }
           else { out += static_cast<char32_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F)); i += 2; }
         }
         return out;
       }())
    bytes += static_cast<char>(cp);
  // Narrowing each code point back to one byte must rebuild the raw input, so no byte was lost,
  // merged or changed on the way.
  EXPECT_EQ(bytes, c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonText,
    ::testing::Values(QuotedCase{"plain", "Program OK", "\"Program OK\""},
                      QuotedCase{"outer_blanks_kept", " Program Ok ", "\" Program Ok \""},
                      QuotedCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuotedCase{"line_breaks", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
                      QuotedCase{"control_bytes", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
                      QuotedCase{"high_bytes", "\xff\x80\xe9", "\"\\u00ff\\u0080\\u00e9\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonObject, OneLineInTheOrderBuilt) {
  const std::string line = JsonObject()
                               .Text("event", "result")
                               .Number("exit_code", 8)
                               .Number("big", 5000000000LL)
                               .Bool("success", false)
                               .Real("elapsed_s", 2.0456)
                               .Real("line_ratio", std::nan(""))
                               .Null("none")
                               .Raw("journal", R"({"a":1})")
                               .Close();
  // The keys appear in call order. 5000000000 is past 32 bits yet is written whole. Real writes
  // 2.0456 as 2.046, and NaN becomes null, which JSON has in place of NaN. Raw is inserted as it
  // stands, here a nested object.
  EXPECT_EQ(line,
            R"({"event":"result","exit_code":8,"big":5000000000,"success":false,"elapsed_s":2.046,)"
            R"("line_ratio":null,"none":null,"journal":{"a":1}})");
  EXPECT_TRUE(nlohmann::json::accept(line));
  // An object with no members still closes to a valid empty object.
  EXPECT_EQ(JsonObject().Close(), "{}");
}

}  // namespace
}  // namespace kestovane
