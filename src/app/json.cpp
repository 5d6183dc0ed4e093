/*
 * Writes JSON text. JsonQuoted makes a quoted, escaped string of any bytes, and JsonObject builds
 * one object as a chain of calls: each member call puts its key through Key before the value, and
 * Close ends the object and hands over the text.
 */
#include "app/json.h"

#include <cmath>
#include <cstdio>

namespace kestovane {

std::string JsonQuoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (b < 0x20 || b >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void JsonObject::Key(std::string_view key) {
  // A comma goes before every key but the first.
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
  char number[40];
  // Three decimals: 1.23456 is written as 1.235.
  std::snprintf(number, sizeof number, "%.3f", value);
  text_ += number;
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
  // Call once, last: the text is moved out.
  text_ += '}';
  return std::move(text_);
}

}  // namespace kestovane
