#include "settings/settings_store.h"

#include <array>
#include <iostream>
#include <set>

#include "platform/setting_values.h"
#include "shell/feedback.h"

namespace kestovane {

namespace {

constexpr std::array<const char*, 3> kKeyPaths = {
    "Software\\QEN\\Kestovane\\",
    "Software\\Orvalinder\\Upgrade\\",
    "Software\\Pelzane\\Loader\\",
};

const char* KeyOf(SettingsRoot root) { return kKeyPaths[root == 1 || root == 2 ? root : 0]; }

SettingsProblemSink& Sink() {
  static SettingsProblemSink sink;
  return sink;
}

std::set<std::string>& Reported() {
  static std::set<std::string> reported;
  return reported;
}

void Report(const std::string& text, bool operatorMustKnow) {
  if (Sink()) {
    Sink()(text, operatorMustKnow);
    return;
  }
  std::cerr << ("kestovane: " + text + "\n");  // one write: copies side by side share stderr
  if (operatorMustKnow) ShowMessageBox(text.c_str(), "Error", MB_OK);
}

// Keeps the program running on the default port and tells the operator once
// per place: the stored choice is lost until the window writes a new one.
void ReportUnreadable(const std::string& place, const std::string& problem) {
  if (Reported().insert(place).second)
    Report("The stored serial port setting cannot be read (" + place + ": " + problem +
               "). The first port is used; choose the port again if it is not the right one.",
           true);
}

}  // namespace

const char* SettingsKeyPath(SettingsRoot root) { return KeyOf(root); }

std::string SettingsFilePath(SettingsRoot root) { return StoredValuesPlace(KeyOf(root)); }

void SetSettingsProblemSink(SettingsProblemSink sink) { Sink() = std::move(sink); }

void ResetSettingsProblems() { Reported().clear(); }

std::string ReadSetting(const std::string& name, SettingsRoot root) {
  const StoredValueRead read = ReadStoredValue(KeyOf(root), name);
  if (!read.unreadable.empty()) {
    ReportUnreadable(read.place, read.unreadable);
    return {};
  }
  if (!read.failure.empty()) Report("settings: cannot read " + read.place + ": " + read.failure, false);
  // Whatever holds it, a stored value is text that a person can read.
  if (!IsSettingText(read.text)) {
    ReportUnreadable(read.place, "not readable text");
    return {};
  }
  return read.text;
}

void WriteSetting(const std::string& name, const std::string& value, SettingsRoot root) {
  if (!IsSettingName(name) || !IsSettingText(value)) {
    Report("settings: refusing to store a value that is not one line of text under \"" + name + "\"", false);
    return;
  }
  for (const std::string& said : WriteStoredValue(KeyOf(root), name, value)) Report("settings: " + said, false);
}

int16_t PortIndexFromText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Only the low 16 bits are kept, so the arithmetic is done modulo 2^16 and
  // no number of digits can overflow.
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

std::string PortIndexText(int16_t index) { return std::to_string(index); }

}  // namespace kestovane
