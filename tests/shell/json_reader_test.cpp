// The reader of the workers' event lines: what it takes, what it refuses
// whole (a line a crash cut short must never count as half an event), and the
// source text each value keeps.
#include <gtest/gtest.h>

#include "shell/json_reader.h"

namespace kestovane {
namespace {

// A text that must be refused whole, and the name its test runs under.
struct Refused {
  const char* name;
  const char* text;
};

// One level past the 64 that NestingUpTo64IsRead shows is accepted.
const std::string kDeeperThan64 = std::string(65, '[') + std::string(65, ']');

class JsonRefuses : public ::testing::TestWithParam<Refused> {};

// No value at all, not part of one, is the only accepted outcome.
TEST_P(JsonRefuses, TheWholeText) { EXPECT_FALSE(ParseJson(GetParam().text).has_value()) << GetParam().text; }

// Cut texts, anything after the value, and forms outside strict JSON are all refused. 1e999 is
// refused because it exceeds the largest double, and a surrogate escape must come as a high-low
// pair.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonRefuses,
    ::testing::Values(Refused{"empty", ""}, Refused{"blanks", "   "},
                      Refused{"cut_in_a_string", R"({"event":"progress","phase":"fl)"},
                      Refused{"cut_after_a_comma", R"({"event":"try",)"},
                      Refused{"cut_in_a_nested_object", R"({"event":"result","journal":{"port":"COM1")"},
                      Refused{"two_values", R"({"a":1}{"b":2})"}, Refused{"trailing_word", R"({"a":1} x)"},
                      Refused{"trailing_comma", R"({"a":1,})"}, Refused{"unquoted_key", R"({a:1})"},
                      Refused{"single_quotes", "{'a':1}"}, Refused{"leading_zero", "01"},
                      Refused{"bare_minus", "-"}, Refused{"dot_without_digits", "1."},
                      Refused{"hex_number", "0x10"}, Refused{"plus_sign", "+1"}, Refused{"infinity", "1e999"},
                      Refused{"bad_escape", R"("\q")"}, Refused{"short_unicode_escape", R"("\u12")"},
                      Refused{"lone_low_surrogate", R"("\udc00")"},
                      Refused{"high_surrogate_alone", R"("\ud83d x")"},
                      Refused{"raw_newline_in_string", "\"a\nb\""}, Refused{"misspelt_true", "tru"},
                      Refused{"deeper_than_64", kDeeperThan64.c_str()},
                      Refused{"not_utf8_in_a_string", "{\"text\":\"\xFF\"}"},
                      Refused{"byte_order_mark", "\xEF\xBB\xBF{}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, ReadsAnEventWithEveryKindOfValue) {
  const auto v = ParseJson(
      R"( {"event":"result","exit_code":-6,"elapsed_s":1.25e1,"success":false,"none":null,)"
      R"("list":[1,"two",[]],"text":"a\"b\\c\/d\n\u00e9\ud83d\ude00","journal":{"port":"COM1", "x":[ ]}} )");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->String("event"), "result");
  EXPECT_EQ(v->Number("exit_code"), -6);
  // 1.25e1 reads as 12.5.
  EXPECT_EQ(v->Number("elapsed_s"), 12.5);
  // The fallback true is not taken, since the member is a real false.
  EXPECT_FALSE(v->Bool("success", true));
  EXPECT_EQ(v->Find("none")->kind, JsonValue::Kind::Null);
  ASSERT_EQ(v->Find("list")->items.size(), 3u);
  EXPECT_EQ(v->Find("list")->items[1].text, "two");
  EXPECT_EQ(v->String("text"), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80");
  // An object passes on exactly as it was written, blanks included.
  EXPECT_EQ(v->Find("journal")->source, R"({"port":"COM1", "x":[ ]})");
}

// A worker's members are passed on by their text: each value's text is its
// own, blanks around it left out, whatever kind of value comes before it.
TEST(JsonReader, EachValueKeepsItsOwnText) {
  // The string value holds an escaped quote, a brace and a comma, so a scanner that ignores
  // strings would end the value too early.
  const std::string object =
      "{ \"s\" : \"a\\\"}, \" , \"n\":-2.50e+3 ,\"t\":true,\"f\" :false\t,\"z\":null,"
      "\"a\":[ 1 ,\"x\",{} , [ ] ],\"o\":{\"k\":[0]},\"e\":{ }\r\n}";
  const auto v = ParseJson(" \n" + object + " ");
  ASSERT_TRUE(v.has_value());
  // The newline and blanks around the whole value are not part of its source.
  EXPECT_EQ(v->source, object);
  const std::pair<const char*, const char*> expected[] = {
      {"s", "\"a\\\"}, \""}, {"n", "-2.50e+3"}, {"t", "true"}, {"f", "false"}, {"z", "null"},
      {"a", "[ 1 ,\"x\",{} , [ ] ]"}, {"o", "{\"k\":[0]}"}, {"e", "{ }"}};
  ASSERT_EQ(v->members.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(v->members[i].first, expected[i].first);
    EXPECT_EQ(v->members[i].second.source, expected[i].second) << expected[i].first;
  }
  const std::vector<JsonValue>& items = v->Find("a")->items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].source, "1");
  EXPECT_EQ(items[1].source, "\"x\"");
  EXPECT_EQ(items[3].source, "[ ]");
  EXPECT_EQ(v->Find("o")->Find("k")->items[0].source, "0");
  EXPECT_EQ(ParseJson(" 7 ")->source, "7");
  // source keeps the escape as written; only the value's text is decoded.
  EXPECT_EQ(ParseJson("\"\\u00e9\"")->source, "\"\\u00e9\"");
}

TEST(JsonReader, KeepsTheMembersInOrderAndARepeatedKeyReadsAsItsLast) {
  const auto v = ParseJson(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(v.has_value());
  // All three members are kept, the duplicate included, and lookup then returns the last.
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "z");
  EXPECT_EQ(v->members[1].first, "a");
  EXPECT_EQ(v->Number("z"), 3);
}

TEST(JsonReader, AMemberOfAnotherTypeReadsAsTheFallback) {
  const auto v = ParseJson(R"({"n":"7","s":7,"b":1})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Number("n", -1), -1);
  EXPECT_EQ(v->String("s", "none"), "none");
  // 1 is a number, not a boolean, so Bool gives its fallback.
  EXPECT_TRUE(v->Bool("b", true));
  EXPECT_EQ(v->Find("absent"), nullptr);
  // Find on an array returns null instead of failing.
  EXPECT_EQ(ParseJson("[1]")->Find("n"), nullptr);
}

TEST(JsonReader, NestingUpTo64IsRead) {
  EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']')).has_value());
}

}  // namespace
}  // namespace kestovane
