#include "shell/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestovane {

namespace {

// Length of the well-formed UTF-8 sequence that starts text, 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceAt(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  size_t length;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
  else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void AppendEscaped(std::string& out, unsigned code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

}  // namespace

std::string JsonQuoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7F) {
      AppendEscaped(out, b);
      ++i;
    } else if (b < 0x80) {
      out += c;
      ++i;
    } else if (const size_t length = Utf8SequenceAt(value.substr(i)); length == 0) {
      // A byte that is not part of any character: the device line can carry
      // anything, and the line must stay UTF-8.
      AppendEscaped(out, 0xFFFD);
      ++i;
    } else if (b == 0xC2 && static_cast<unsigned char>(value[i + 1]) < 0xA0) {
      // The C1 controls would act on a terminal that shows the line.
      AppendEscaped(out, static_cast<unsigned char>(value[i + 1]));
      i += 2;
    } else {
      out.append(value.substr(i, length));
      i += length;
    }
  }
  out += '"';
  return out;
}

void JsonObject::Key(std::string_view key) {
  if (!first_) text_ += ',';
  first_ = false;
  text_ += JsonQuoted(key);
  text_ += ':';
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonQuoted(value);
  return *this;
}

JsonObject& JsonObject::Number(std::string_view key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Real(std::string_view key, double value) {
  Key(key);
  // JSON has no NaN or infinity: a figure that cannot be had is null.
  if (!std::isfinite(value)) {
    text_ += "null";
    return *this;
  }
  // Not printf: window mode runs under the user's locale, whose decimal
  // comma would break the line.
  char number[400];
  const auto [end, error] = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 3);
  text_.append(number, error == std::errc() ? end : number);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

std::string JsonObject::Close() {
  text_ += '}';
  return std::move(text_);
}

}  // namespace kestovane
