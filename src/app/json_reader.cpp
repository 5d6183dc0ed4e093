/*
 * Parses one JSON text into a JsonValue tree with a recursive reader that moves a position through
 * the text. Value picks a kind by the first character and hands off to Object, Array, String, Word
 * or Number; each moves pos_ past what it took and reports false on anything outside the grammar.
 * Every parsed value also keeps its exact source text. ParseJson succeeds only when one value and
 * blanks make up the whole text. The lookups then read members by key, falling back when a member
 * is absent or of another kind.
 */
#include "app/json_reader.h"

#include <charconv>
#include <cmath>

namespace kestovane {

namespace {

// Each nested object or array adds one to the depth, and a value at this depth is refused, so
// recursion stays bounded: 64 nested empty arrays parse, while a 65th is refused.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Whole() {
    JsonValue v;
    SkipBlanks();
    if (!Value(v, 0)) return std::nullopt;
    SkipBlanks();
    // Anything but blanks after the first value, as in "1 2", refuses the whole text.
    if (pos_ != text_.size()) return std::nullopt;
    return v;
  }

 private:
  bool Value(JsonValue& v, int depth) {
    // A value wanted where the text has ended, as after "[1,", is refused here rather than read
    // past the end.
    if (depth >= kMaxDepth || pos_ >= text_.size()) return false;
    const size_t begin = pos_;
    bool ok = false;
    switch (text_[pos_]) {
      case '{': ok = Object(v, depth); break;
      case '[': ok = Array(v, depth); break;
      case '"': v.kind = JsonValue::Kind::String; ok = String(v.text); break;
      case 't': ok = Word("true"); v.kind = JsonValue::Kind::Bool; v.boolean = true; break;
      case 'f': ok = Word("false"); v.kind = JsonValue::Kind::Bool; break;
      case 'n': ok = Word("null"); v.kind = JsonValue::Kind::Null; break;
      default: ok = Number(v); break;
    }
    // The exact text the value came from, blanks inside it included, e.g. "[1, 2]" keeps its
    // space.
    if (ok) v.source = std::string(text_.substr(begin, pos_ - begin));
    return ok;
  }

  bool Object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Object;
    ++pos_;
    SkipBlanks();
    if (Take('}')) return true;
    for (;;) {
      SkipBlanks();
      std::string key;
      // Keys must be strings. Members are appended in the order read, and a repeated key is kept,
      // not merged.
      if (pos_ >= text_.size() || text_[pos_] != '"' || !String(key)) return false;
      SkipBlanks();
      if (!Take(':')) return false;
      SkipBlanks();
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      v.members.emplace_back(std::move(key), std::move(member));
      SkipBlanks();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Array;
    ++pos_;
    SkipBlanks();
    if (Take(']')) return true;
    for (;;) {
      SkipBlanks();
      JsonValue item;
      if (!Value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      SkipBlanks();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool String(std::string& out) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      // Raw control bytes are refused inside a string; bytes from 0x80 up are copied as they
      // stand, so UTF-8 passes through unchanged.
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          // A surrogate pair makes one code point; a lone half is refused.
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          AppendUtf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;  // the line ended inside the string
  }

  bool Hex4(unsigned& code) {
    // Four characters must remain. Each hex digit shifts the code up four bits, so the caller
    // passes code in as zero.
    if (text_.size() - pos_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // The JSON number grammar exactly: from_chars alone would also take "inf",
  // "nan" or "1." .
  bool Number(JsonValue& v) {
    const size_t begin = pos_;
    Take('-');
    // A leading zero takes no more digits, so "01" stops after the 0 and the caller refuses the 1
    // that follows.
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    // A point needs at least one digit after it, and an exponent needs digits after its optional
    // sign: "1.", "1e" and "1e+" are refused.
    if (Take('.') && !Digits()) return false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    // from_chars, as strtod would read "2.5" as 2 under a decimal-comma
    // locale; a number beyond a double either way is refused.
    v.kind = JsonValue::Kind::Number;
    // from_chars reports a number out of a double's range, as "1e400", as an error. The end check
    // makes sure it read exactly the span the grammar accepted.
    const auto [end, error] = std::from_chars(text_.data() + begin, text_.data() + pos_, v.number);
    return error == std::errc() && end == text_.data() + pos_ && std::isfinite(v.number);
  }

  bool Digits() {
    const size_t begin = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > begin;
  }

  bool Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void SkipBlanks() {
    // Only the four JSON blanks count: space, tab, newline and carriage return.
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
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
  // The search runs from the last member back, so for a repeated key the last one wins.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

// Each getter gives the fallback when the member is absent or of another kind, e.g. "port": 5 read
// with String.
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

// Each call gets a fresh Reader, so no position or state carries over from one parse to the next.
std::optional<JsonValue> ParseJson(std::string_view text) { return Reader(text).Whole(); }

}  // namespace kestovane
