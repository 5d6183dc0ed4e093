// One JSON object on one line, for the console's events and the run journal.
// Texts go out as UTF-8 as they are; control characters (C0, DEL, C1) are
// written as \u00XX and each byte that belongs to no UTF-8 character (the
// device line can carry anything) as \ufffd, so the output is always valid
// UTF-8 JSON whatever the bytes were. Numbers never follow the locale.
// These bytes are the lines' documented format, which nlohmann/json's dump
// cannot give: it writes U+007F and the C1 controls as they are (or, told to
// escape them, every other non-ASCII character too), \b and \f in their short
// forms, one U+FFFD for a cut sequence where each byte gets one here, and a
// double as the shortest text that reads back (2.25 where 2.250 is written).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestovane {

class JsonObject {
 public:
  JsonObject() : text_("{") {}

  JsonObject& Text(std::string_view key, std::string_view value);
  JsonObject& Number(std::string_view key, int64_t value);
  JsonObject& Real(std::string_view key, double value);  // three decimals
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Null(std::string_view key);
  // An already formed JSON value (an object, an array), put in as it is.
  JsonObject& Raw(std::string_view key, std::string_view json);

  // The object, closed; the builder may not be used afterwards.
  std::string Close();

 private:
  void Key(std::string_view key);
  std::string text_;
  bool first_ = true;
};

// value as a JSON string, quotes included.
std::string JsonQuoted(std::string_view value);

}  // namespace kestovane
