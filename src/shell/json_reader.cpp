#include "shell/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kestovane {

namespace {

constexpr size_t kMaxDepth = 64;

// Builds the values from nlohmann's reading events; nlohmann refuses
// whatever is not exactly one JSON text. Its events say no positions, so each
// value's own text is found from where the one before it ended: between two
// tokens of a well-formed text stand only blanks and at most one ':' or ','.
class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ValueBuilder(std::string_view text) : text_(text) {}

  JsonValue& Root() { return root_; }

  bool null() override { return Scalar(JsonValue::Kind::Null, 4) != nullptr; }

  bool boolean(bool value) override {
    JsonValue* v = Scalar(JsonValue::Kind::Bool, value ? 4 : 5);
    if (v) v->boolean = value;
    return v != nullptr;
  }

  bool number_integer(number_integer_t) override { return Number(); }
  bool number_unsigned(number_unsigned_t) override { return Number(); }
  bool number_float(number_float_t, const string_t&) override { return Number(); }

  bool string(string_t& value) override {
    JsonValue* v = Scalar(JsonValue::Kind::String, StringEnd(Start()) - Start());
    if (v) v->text = std::move(value);
    return v != nullptr;
  }

  bool binary(binary_t&) override { return false; }  // not in a JSON text

  bool start_object(std::size_t) override { return Open(JsonValue::Kind::Object); }
  bool start_array(std::size_t) override { return Open(JsonValue::Kind::Array); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    mark_ = StringEnd(Start());
    open_.back().value->members.emplace_back(std::move(name), JsonValue());
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

 private:
  struct OpenValue {
    JsonValue* value;
    size_t start;
  };

  size_t Start() const { return std::min(text_.find_first_not_of(" \t\n\r:,", mark_), text_.size()); }

  size_t StringEnd(size_t quote) const {
    size_t i = quote + 1;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text_.size());
  }

  // The place of the next value: the whole, the next item of an array, or
  // the member whose key came last. Nesting deeper than 64 is refused.
  JsonValue* Place(JsonValue::Kind kind) {
    if (open_.size() >= kMaxDepth) return nullptr;
    JsonValue* v = &root_;
    if (!open_.empty()) {
      JsonValue& parent = *open_.back().value;
      v = parent.kind == JsonValue::Kind::Array ? &parent.items.emplace_back() : &parent.members.back().second;
    }
    v->kind = kind;
    return v;
  }

  JsonValue* Scalar(JsonValue::Kind kind, size_t length) {
    const size_t start = Start();
    JsonValue* v = Place(kind);
    if (!v) return nullptr;
    v->source = std::string(text_.substr(start, length));
    mark_ = start + v->source.size();
    return v;
  }

  // Read from its own text: nlohmann takes the locale's decimal point, and
  // only its first byte, so a locale whose point is U+066B would read 2.25
  // as 2.
  bool Number() {
    const size_t start = Start();
    const size_t length = std::min(text_.find_first_not_of("+-.0123456789eE", start), text_.size()) - start;
    JsonValue* v = Scalar(JsonValue::Kind::Number, length);
    if (!v) return false;
    const char* end = v->source.data() + v->source.size();
    const auto [stop, error] = std::from_chars(v->source.data(), end, v->number);
    return error == std::errc() && stop == end && std::isfinite(v->number);
  }

  bool Open(JsonValue::Kind kind) {
    const size_t start = Start();
    JsonValue* v = Place(kind);
    if (!v) return false;
    open_.push_back({v, start});
    mark_ = start + 1;
    return true;
  }

  bool Close() {
    const size_t bracket = text_.find_first_not_of(" \t\n\r", mark_);
    const size_t end = bracket == std::string_view::npos ? text_.size() : bracket + 1;
    const auto [v, start] = open_.back();
    open_.pop_back();
    v->source = std::string(text_.substr(start, end - start));
    mark_ = end;
    return true;
  }

  std::string_view text_;
  size_t mark_ = 0;  // where the last token read ended
  JsonValue root_;
  std::vector<OpenValue> open_;  // an item's parent does not grow while the item is open
};

}  // namespace

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

const JsonValue* JsonValue::Find(const std::string& key) const {
  if (kind != Kind::Object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

std::string JsonValue::String(const std::string& key, const std::string& fallback) const {
  const JsonValue* v = Find(key);
  return v && v->kind == Kind::String ? v->text : fallback;
}

double JsonValue::Number(const std::string& key, double fallback) const {
  const JsonValue* v = Find(key);
  return v && v->kind == Kind::Number ? v->number : fallback;
}

bool JsonValue::Bool(const std::string& key, bool fallback) const {
  const JsonValue* v = Find(key);
  return v && v->kind == Kind::Bool ? v->boolean : fallback;
}

std::optional<JsonValue> ParseJson(std::string_view text) {
  // nlohmann skips a byte-order mark, which no worker writes; the positions
  // above count from the first byte.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  ValueBuilder builder(text);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return std::move(builder.Root());
}

}  // namespace kestovane
