// One small human-readable file per key, under the settings folder
// $XDG_CONFIG_HOME/kestovane (XDG_CONFIG_HOME defaults to ~/.config): the
// key "Software\QEN\Kestovane\" is the file Software/QEN/Kestovane.ini.
// Each file holds `name=value` lines; blank lines and lines starting with ';'
// or '#' are comments, a `[...]` line is accepted and ignored.
#include "platform/setting_values.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/user_folders.h"

namespace kestovane {

namespace fs = std::filesystem;

namespace {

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
    if (!IsSettingText(body)) {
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

std::string StoredValuesPlace(const std::string& keyPath) {
  std::string file = keyPath;
  if (!file.empty() && file.back() == '\\') file.pop_back();
  for (char& c : file)
    if (c == '\\') c = '/';
  return (fs::path(UserFolderPath(UserFolder::Settings)) / (file + ".ini")).string();
}

StoredValueRead ReadStoredValue(const std::string& keyPath, const std::string& name) {
  StoredValueRead out;
  out.place = StoredValuesPlace(keyPath);
  const SmallFileRead read = ReadSmallFile(out.place, kLargestSettingsFile);
  if (!read.file) {
    // A missing file is a first start; something that is no file at all
    // loses the stored choice; anything else is worth a log line.
    if (read.fault == FileReadFault::NotRegular)
      out.unreadable = read.reason;
    else if (read.fault != FileReadFault::Missing && read.fault != FileReadFault::NotInAFolder)
      out.failure = read.reason;
    return out;
  }
  const Parsed parsed = Parse(read.file->text);
  if (!parsed.problem.empty()) {
    out.unreadable = parsed.problem;
    return out;
  }
  for (const Line& line : parsed.lines)
    if (line.isValue && SameName(line.name, name)) out.text = line.value;  // the last one wins
  return out;
}

std::vector<std::string> WriteStoredValue(const std::string& keyPath, const std::string& name,
                                          const std::string& value) {
  const std::string path = StoredValuesPlace(keyPath);
  std::vector<std::string> said;

  // Keep every other line of the file as the operator left it.
  std::vector<Line> lines;
  // A new file is readable by all, as configuration files are; an existing
  // one keeps the permissions its owner gave it.
  uint32_t permissions = 0644;
  const SmallFileRead read = ReadSmallFile(path, kLargestSettingsFile);
  if (const auto& content = read.file) {
    permissions = content->permissions;
    Parsed parsed = Parse(content->text);
    if (!parsed.problem.empty()) {
      // The unreadable lines leave the file so that it reads again, but the
      // operator's original is kept beside it, not thrown away, readable
      // only by its owner whatever it holds.
      const std::string aside = path + ".unreadable";
      if (const std::string e = ReplaceFileWhole(aside, content->text, 0600); !e.empty()) {
        said.push_back("cannot keep the unreadable " + path + " aside: " + e);
        return said;
      }
      said.push_back("the unreadable " + path + " was kept as " + aside);
      std::erase_if(parsed.lines, [](const Line& l) { return l.malformed; });
    }
    lines = std::move(parsed.lines);
  } else if (read.fault != FileReadFault::Missing) {
    // A file that is there but cannot be read is not replaced: it may hold
    // more than this one value.
    said.push_back("cannot read " + path + " (" + read.reason + "); it is left as it is");
    return said;
  } else {
    Line header;
    header.text = "; Kestovane settings, key " + keyPath;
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

  if (const std::string e = ReplaceFileWhole(path, out, permissions); !e.empty())
    said.push_back("cannot write " + path + ": " + e);
  return said;
}

}  // namespace kestovane
