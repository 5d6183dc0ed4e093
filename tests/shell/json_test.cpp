// The one JSON writer of the console's events and the run journal: whatever
// bytes a device or a firmware set puts into a text, the line stays valid
// JSON on one line.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <limits>
#include <locale.h>
#include <nlohmann/json.hpp>

#include "shell/json.h"
#include "shell/json_reader.h"
#include "support/program.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTOVANE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTOVANE_LEAK_CHECKED 1
#endif
#endif
#if KESTOVANE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace kestovane {
namespace {

struct QuotedCase {
  const char* name;
  std::string raw;
  std::string quoted;
  std::string readBack;  // the text a JSON reader gets back
};

std::ostream& operator<<(std::ostream& os, const QuotedCase& c) { return os << c.name; }

class JsonText : public ::testing::TestWithParam<QuotedCase> {};

// UTF-8 passes as it is; a byte that belongs to no character becomes U+FFFD.
TEST_P(JsonText, IsEscapedAndReadsBackAsTheText) {
  const QuotedCase& c = GetParam();
  const std::string quoted = JsonQuoted(c.raw);
  EXPECT_EQ(quoted, c.quoted);
  EXPECT_EQ(quoted.find('\n'), std::string::npos);
  // nlohmann refuses invalid UTF-8: the line is valid whatever the bytes were.
  EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), c.readBack);
  // The gang parent's own reader gets the same text.
  const std::optional<JsonValue> ours = ParseJson(quoted);
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(ours->text, c.readBack);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonText,
    ::testing::Values(
        QuotedCase{"plain", "Program OK", "\"Program OK\"", "Program OK"},
        QuotedCase{"outer_blanks_kept", " Program Ok ", "\" Program Ok \"", " Program Ok "},
        QuotedCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        QuotedCase{"line_breaks", "a\nb\rc\td", "\"a\\nb\\rc\\td\"", "a\nb\rc\td"},
        QuotedCase{"control_bytes", std::string("\x00\x01\x1b\x1f\x7f", 5), "\"\\u0000\\u0001\\u001b\\u001f\\u007f\"",
                   std::string("\x00\x01\x1b\x1f\x7f", 5)},
        QuotedCase{"utf8_passes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
                   "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        QuotedCase{"c1_control_escaped", "a\xC2\x9B" "b\xC2\xA0", "\"a\\u009bb\xC2\xA0\"", "a\xC2\x9B" "b\xC2\xA0"},
        QuotedCase{"invalid_byte", "a\xFF" "b", "\"a\\ufffdb\"", "a" + kReplacement + "b"},
        QuotedCase{"latin1_byte", "\xE9t\xE9", "\"\\ufffdt\\ufffd\"", kReplacement + "t" + kReplacement},
        QuotedCase{"truncated_sequence", "\xE2\x82", "\"\\ufffd\\ufffd\"", kReplacement + kReplacement},
        QuotedCase{"sequence_cut_by_ascii", "\xC3" "A", "\"\\ufffdA\"", kReplacement + "A"},
        QuotedCase{"overlong_slash", "\xC0\xAF", "\"\\ufffd\\ufffd\"", kReplacement + kReplacement},
        QuotedCase{"surrogate_half", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
                   kReplacement + kReplacement + kReplacement},
        QuotedCase{"above_u10ffff", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
                   kReplacement + kReplacement + kReplacement + kReplacement}),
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
  EXPECT_EQ(line,
            R"({"event":"result","exit_code":8,"big":5000000000,"success":false,"elapsed_s":2.046,)"
            R"("line_ratio":null,"none":null,"journal":{"a":1}})");
  EXPECT_TRUE(nlohmann::json::accept(line));
  EXPECT_EQ(JsonObject().Close(), "{}");
}

TEST(JsonNumbers, TheLargestDoubleIsWrittenWhole) {
  for (const double value : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
    const nlohmann::json back = nlohmann::json::parse(JsonObject().Real("x", value).Close());
    EXPECT_EQ(back["x"].get<double>(), value);
  }
}

// Window mode runs under the user's locale; a decimal comma there must not
// reach a number of the journal, nor the reading of one.
#if KESTOVANE_LEAK_CHECKED
struct LeakCheckPaused {
  LeakCheckPaused() { __lsan_disable(); }
  ~LeakCheckPaused() { __lsan_enable(); }
};
#else
struct LeakCheckPaused {};
#endif

// A locale compiled from the system's locale sources into a folder of this
// test (a second or so), nullptr when localedef cannot make it.
locale_t CompiledLocale(const std::string& source) {
  const std::string dir = testing::PrivateRuntimeDir() + "/locales";
  const std::string name = source + ".UTF-8";
  const std::string made =
      "mkdir -p '" + dir + "' && localedef -i " + source + " -f UTF-8 '" + dir + "/" + name + "' >/dev/null 2>&1";
  if (std::system(made.c_str()) != 0) return nullptr;
  setenv("LOCPATH", dir.c_str(), 1);
  // The C library keeps what it parsed of LOCPATH for good; that is not
  // ours to free, and not a leak of the program.
  [[maybe_unused]] LeakCheckPaused paused;
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  unsetenv("LOCPATH");
  return l;
}

// A decimal-comma locale: an installed one, else a compiled one.
locale_t CommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8", "de_DE"})
    if (locale_t l = newlocale(LC_ALL_MASK, name, nullptr)) return l;
  return CompiledLocale("de_DE");
}

// The calling thread under a locale for the test's time.
class InLocale {
 public:
  explicit InLocale(locale_t l) : locale_(l), before_(uselocale(l)) {}
  ~InLocale() {
    uselocale(before_);
    freelocale(locale_);
  }

 private:
  locale_t locale_, before_;
};

TEST(JsonNumbers, IgnoreADecimalCommaLocale) {
  locale_t comma = CommaLocale();
  if (!comma) GTEST_SKIP() << "no decimal-comma locale is installed, and localedef could not make one";
  InLocale in(comma);
  ASSERT_STREQ(localeconv()->decimal_point, ",");

  const std::string line = JsonObject().Real("duration_s", 2.25).Real("ratio", -1234.5).Close();
  EXPECT_EQ(line, R"({"duration_s":2.250,"ratio":-1234.500})");
  const std::optional<JsonValue> back = ParseJson(line);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Number("duration_s"), 2.25);
  EXPECT_EQ(back->Number("ratio"), -1234.5);
  EXPECT_EQ(ParseJson(R"({"elapsed_s":0.75})")->Number("elapsed_s"), 0.75);
}

// Pashto's decimal point is U+066B, two bytes: a reader that put the locale's
// point in place of the '.' would read 2.25 as 2.
TEST(JsonNumbers, IgnoreATwoByteDecimalPoint) {
  locale_t pashto = CompiledLocale("ps_AF");
  if (!pashto) GTEST_SKIP() << "localedef could not make ps_AF.UTF-8";
  InLocale in(pashto);
  ASSERT_STREQ(localeconv()->decimal_point, "\xD9\xAB");

  const std::optional<JsonValue> back = ParseJson(R"({"elapsed_s":2.25,"line_ratio":-0.5e1})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Number("elapsed_s"), 2.25);
  EXPECT_EQ(back->Number("line_ratio"), -5);
  EXPECT_FALSE(ParseJson("1.5e999").has_value());
}

}  // namespace
}  // namespace kestovane
