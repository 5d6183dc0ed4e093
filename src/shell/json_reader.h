// Reads one JSON text, as the lines that worker processes write, with
// nlohmann/json. Anything that is not exactly one JSON value (a line cut short
// by a crash, stray output, bytes that are not UTF-8) is refused whole, never
// half read. Each value keeps its own source text, so an object can be passed
// on exactly as it came, and its members stay in the order written, a
// repeated key included.
#pragma once

#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovane {

struct JsonValue {
  // Out of line: a member pair holds a JsonValue, complete only below.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;                 // a string's value
  std::vector<JsonValue> items;     // an array's values
  // An object's members in the order written; Find takes the last of a repeated key.
  std::vector<std::pair<std::string, JsonValue>> members;
  std::string source;               // the value's text as it stood in the input

  // The member of an object, nullptr when absent or not an object.
  const JsonValue* Find(const std::string& key) const;
  // A member read as a type, the fallback when absent or of another type.
  std::string String(const std::string& key, const std::string& fallback = "") const;
  double Number(const std::string& key, double fallback = 0) const;
  bool Bool(const std::string& key, bool fallback = false) const;
};

// The value of the whole text (blanks around it allowed), or nothing when the
// text is not exactly one JSON value. Nesting deeper than 64 is refused.
std::optional<JsonValue> ParseJson(std::string_view text);

}  // namespace kestovane
