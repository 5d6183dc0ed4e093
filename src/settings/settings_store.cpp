#include "settings/settings_store.h"

#include <array>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/user_folders.h"
#include "shell/feedback.h"

namespace kestovane {

namespace fs = std::filesystem;

namespace {

struct KeyLocation {
  const char* keyPath;   // as the key is named
  const char* filePath;  // below the settings folder
};

constexpr std::array<KeyLocation, 3> kKeys = {{
    {.keyPath = "Software\\QEN\\Kestovane\\", .filePath = "Software/QEN/Kestovane.ini"},
    {.keyPath = "Software\\Orvalinder\\Upgrade\\", .filePath = "Software/Orvalinder/Upgrade.ini"},
    {.keyPath = "Software\\Pelzane\\Loader\\", .filePath = "Software/Pelzane/Loader.ini"},
}};

const KeyLocation& KeyOf(SettingsRoot root) { return kKeys[root == 1 || root == 2 ? root : 0]; }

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

fs::path SettingsFolder() { return UserFolderPath(UserFolder::Settings); }

// One line of a settings file, kept verbatim so that a rewrite changes only
// the value it stores.
struct Line {
  std::string text;
  bool isValue = false;
  bool malformed = false;
  std::string name;   // trimmed, when isValue
  std::string value;  // everything after '=', when isValue
};

struct Parsed {
  std::vector<Line> lines;
  std::string problem;  // empty when every line is well formed
};

bool IsUtf8Text(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Control characters have no place in a hand-editable value; a tab does.
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    constexpr std::array<uint32_t, 4> kMin = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Parsed Parse(const std::string& content) {
  Parsed out;
  size_t start = 0;
  int number = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    Line line;
    line.text = content.substr(start, end - start);
    start = end + 1;
    ++number;
    std::string body = line.text;
    if (!body.empty() && body.back() == '\r') body.pop_back();
    const std::string trimmed = Trim(body);
    if (!IsUtf8Text(body)) {
      line.malformed = true;
      if (out.problem.empty()) out.problem = "line " + std::to_string(number) + " is not readable text";
    } else if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' ||
               (trimmed.front() == '[' && trimmed.back() == ']')) {
      // comment, blank or section line
    } else if (auto eq = body.find('='); eq != std::string::npos && !Trim(body.substr(0, eq)).empty()) {
      line.isValue = true;
      line.name = Trim(body.substr(0, eq));
      line.value = body.substr(eq + 1);
    } else {
      line.malformed = true;
      if (out.problem.empty()) out.problem = "line " + std::to_string(number) + " is not a name=value line";
    }
    out.lines.push_back(std::move(line));
  }
  return out;
}

// A settings file is a few lines; anything huge is not ours to load, and a
// cut copy must never be written back in its place.
constexpr size_t kLargestSettingsFile = 1u << 20;

}  // namespace

const char* SettingsKeyPath(SettingsRoot root) { return KeyOf(root).keyPath; }

std::string SettingsFilePath(SettingsRoot root) { return (SettingsFolder() / KeyOf(root).filePath).string(); }

void SetSettingsProblemSink(SettingsProblemSink sink) { Sink() = std::move(sink); }

void ResetSettingsProblems() { Reported().clear(); }

namespace {

// Keeps the program running on the default port and tells the operator once
// per file: the stored choice is lost until the window writes a new one.
void ReportUnreadable(const fs::path& path, const std::string& problem) {
  if (Reported().insert(path.string()).second)
    Report("The stored serial port setting cannot be read (" + path.string() + ": " + problem +
               "). The first port is used; choose the port again if it is not the right one.",
           true);
}

}  // namespace

std::string ReadSetting(const std::string& name, SettingsRoot root) {
  const fs::path path = SettingsFilePath(root);
  const SmallFileRead read = ReadSmallFile(path.string(), kLargestSettingsFile);
  if (!read.file) {
    // A missing file is a first start; something that is no file at all
    // loses the stored choice; anything else is worth a log line.
    if (read.fault == FileReadFault::NotRegular)
      ReportUnreadable(path, read.reason);
    else if (read.fault != FileReadFault::Missing && read.fault != FileReadFault::NotInAFolder)
      Report("settings: cannot read " + path.string() + ": " + read.reason, false);
    return {};
  }
  const Parsed parsed = Parse(read.file->text);
  if (!parsed.problem.empty()) {
    ReportUnreadable(path, parsed.problem);
    return {};
  }
  std::string value;
  for (const Line& line : parsed.lines)
    if (line.isValue && SameName(line.name, name)) value = line.value;  // the last one wins
  return value;
}

void WriteSetting(const std::string& name, const std::string& value, SettingsRoot root) {
  const fs::path path = SettingsFilePath(root);
  if (Trim(name) != name || name.empty() || !IsUtf8Text(name) || name.find('=') != std::string::npos ||
      !IsUtf8Text(value)) {
    Report("settings: refusing to store a value that is not one line of text under \"" + name + "\"", false);
    return;
  }

  // Keep every other line of the file as the operator left it.
  std::vector<Line> lines;
  // A new file is readable by all, as configuration files are; an existing
  // one keeps the permissions its owner gave it.
  uint32_t permissions = 0644;
  const SmallFileRead read = ReadSmallFile(path.string(), kLargestSettingsFile);
  if (const auto& content = read.file) {
    permissions = content->permissions;
    Parsed parsed = Parse(content->text);
    if (!parsed.problem.empty()) {
      // The unreadable lines leave the file so that it reads again, but the
      // operator's original is kept beside it, not thrown away, readable
      // only by its owner whatever it holds.
      const fs::path aside = path.string() + ".unreadable";
      if (const std::string e = ReplaceFileWhole(aside.string(), content->text, 0600); !e.empty()) {
        Report("settings: cannot keep the unreadable " + path.string() + " aside: " + e, false);
        return;
      }
      Report("settings: the unreadable " + path.string() + " was kept as " + aside.string(), false);
      std::erase_if(parsed.lines, [](const Line& l) { return l.malformed; });
    }
    lines = std::move(parsed.lines);
  } else if (read.fault != FileReadFault::Missing) {
    // A file that is there but cannot be read is not replaced: it may hold
    // more than this one value.
    Report("settings: cannot read " + path.string() + " (" + read.reason + "); it is left as it is", false);
    return;
  } else {
    Line header;
    header.text = std::string("; Kestovane settings, key ") + KeyOf(root).keyPath;
    lines.push_back(std::move(header));
  }

  std::string out;
  bool written = false;
  for (const Line& line : lines) {
    if (line.isValue && SameName(line.name, name)) {
      if (written) continue;  // an older duplicate would only confuse a reader
      out += name + "=" + value + "\n";
      written = true;
    } else {
      out += line.text + "\n";
    }
  }
  if (!written) out += name + "=" + value + "\n";

  if (const std::string e = ReplaceFileWhole(path.string(), out, permissions); !e.empty())
    Report("settings: cannot write " + path.string() + ": " + e, false);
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
