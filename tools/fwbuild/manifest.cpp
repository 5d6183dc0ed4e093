/*
 * Parses firmware manifest text into a Manifest: its label, frame key, bootloader version and the
 * image and placeholder lines that bind catalogue slots. ParseManifest splits the text into lines,
 * skips blank and '#' lines, and dispatches on the first word; slot lines go through ReadSlot, and
 * every complaint goes through a LineReader so that it names the manifest and line. Rules that
 * span lines (each row and column bound once, a key when any image is scrambled, at least one real
 * image) are checked while reading or after the last line. ReadManifest resolves hex= paths
 * against the manifest's own folder.
 */
#include "fwbuild/manifest.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "fwbuild/intel_hex.h"

namespace kestovane::fwbuild {

namespace {

// Rows are print codes, so List bounds them to 0..kRows-1; columns likewise to 0..kColumns-1.
constexpr int kRows = 255;     // print codes 0 to 254
constexpr int kColumns = 47;   // catalogue columns 0 to 46

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Trimming before each cut keeps runs of blanks from yielding empty words: "image
// rows=1\tcolumns=0" gives three words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (true) {
    s = Trim(s);
    if (s.empty()) return words;
    const size_t end = s.find_first_of(" \t");
    words.push_back(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
}

// One manifest line being read: every complaint names the manifest and line.
struct LineReader {
  const std::string& name;
  int line;

  [[noreturn]] void Fail(const std::string& what) const { fwbuild::Fail(name, line, what); }

  // 64 bits whatever the system: a long is 32 bits on Windows, too few for an address range.
  int64_t Number(std::string_view field, std::string_view text, int64_t lo, int64_t hi) const {
    // The prefix is taken only when a digit may follow: "0x" alone stays base 10 and then fails at
    // the 'x'.
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The end test refuses trailing text, so "12abc" fails instead of reading as 12.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
      Fail(std::string(field) + ": '" + std::string(text) + "' is not a number");
    if (value < lo || value > hi)
      Fail(std::string(field) + " " + std::string(text) + " is outside " + std::to_string(lo) + " to " +
           std::to_string(hi));
    return value;
  }

  // "FROM-TO[,FROM-TO...]", HEX addresses, both ends included.
  std::vector<std::pair<uint32_t, uint32_t>> Ranges(std::string_view field, std::string_view text) const {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    while (true) {
      const size_t comma = text.find(',');
      const std::string_view range = text.substr(0, comma);
      const size_t dash = range.find('-');
      if (dash == std::string_view::npos)
        Fail(std::string(field) + ": '" + std::string(range) + "' is not a range FROM-TO, such as 0x300000-0x30000D");
      const int64_t from = Number(field, range.substr(0, dash), 0, 0xFFFFFFFF);
      const int64_t to = Number(field, range.substr(dash + 1), 0, 0xFFFFFFFF);
      if (to < from) Fail(std::string(field) + ": the range " + std::string(range) + " ends before it starts");
      ranges.emplace_back(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
      if (comma == std::string_view::npos) return ranges;
      text.remove_prefix(comma + 1);
    }
  }

  // "1,2,3" gives {1, 2, 3}; an empty item such as the one after "1," fails in Number. Repeats
  // like "1,1" pass here and are refused later as a slot bound twice on the same line.
  std::vector<int> List(std::string_view field, std::string_view text, long lo, long hi) const {
    std::vector<int> values;
    while (true) {
      const size_t comma = text.find(',');
      values.push_back(static_cast<int>(Number(field, text.substr(0, comma), lo, hi)));
      if (comma == std::string_view::npos) return values;
      text.remove_prefix(comma + 1);
    }
  }
};

// Reads the fields of an "image" or "placeholder" line.
SlotSpec ReadSlot(const LineReader& in, bool placeholder, const std::vector<std::string_view>& words,
                  const std::filesystem::path& baseDir) {
  SlotSpec slot;
  slot.line = in.line;
  slot.placeholder = placeholder;
  // Optionals tell "not given" apart from a given 0, which the checks after the loop rely on.
  std::optional<int> fix, print, preparation, eeprom;
  bool saidPlain = false, saidScrambled = false;
  std::map<std::string, size_t> seen;  // field -> word index, to refuse a second one

  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const size_t eq = word.find('=');
    const std::string_view field = word.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : word.substr(eq + 1);
    // "fix=" is refused here; a bare word such as "plain" has no '=' and passes with an empty
    // value.
    if (eq != std::string_view::npos && value.empty()) in.Fail(std::string(field) + " needs a value");
    // Only hex= may repeat (the files of one image); any other field given
    // twice would silently override the first.
    std::string canonical(field);
    // Singular and plural names, and plain and scrambled, share one key, so "row=1 rows=2" or
    // "plain scrambled" is refused as a repeat.
    if (canonical == "row") canonical = "rows";
    if (canonical == "column") canonical = "columns";
    if (canonical == "scrambled") canonical = "plain";
    if (canonical != "hex" && !seen.try_emplace(canonical, i).second)
      in.Fail("'" + std::string(word) + "' repeats or contradicts an earlier field of this line; give each once");

    if (field == "rows" || field == "row") {
      slot.rows = in.List("row", value, 0, kRows - 1);
    } else if (field == "columns" || field == "column") {
      slot.columns = in.List("column", value, 0, kColumns - 1);
    } else if (!placeholder && field == "hex") {
      slot.hexFiles.push_back(baseDir / std::filesystem::path(std::string(value)));
    } else if (!placeholder && field == "fix") {
      fix = static_cast<int>(in.Number("fix", value, 0, 0xFFFF));
    } else if (!placeholder && field == "omit") {
      slot.omitRanges = in.Ranges("omit", value);
    } else if (!placeholder && field == "print") {
      print = static_cast<int>(in.Number("print", value, 0, 255));
    } else if (!placeholder && field == "preparation") {
      preparation = static_cast<int>(in.Number("preparation", value, 0, 255));
    } else if (!placeholder && word == "plain") {
      saidPlain = true;
    } else if (!placeholder && word == "scrambled") {
      saidScrambled = true;
    } else if (placeholder && field == "eeprom") {
      eeprom = static_cast<int>(in.Number("eeprom", value, 0, 1));
    } else {
      in.Fail("unknown field '" + std::string(word) + "' in a " + (placeholder ? "placeholder" : "image") +
              " line");
    }
  }

  // Checked for both kinds of line: a slot line without rows or columns would bind nothing.
  if (slot.rows.empty()) in.Fail("the line names no rows (rows=...)");
  if (slot.columns.empty()) in.Fail("the line names no columns (columns=...)");
  if (placeholder) {
    // A placeholder carries an EEPROM placeholder unless it says eeprom=0.
    slot.eepromPlaceholder = eeprom.value_or(1) == 1;
    return slot;
  }

  if (slot.hexFiles.empty()) in.Fail("an image line needs at least one hex=FILE");
  if (!fix) in.Fail("an image line needs fix=N, the size of its Fix tail");
  slot.fixTailSize = *fix;
  // Both flags together were already refused as a repeat, so this catches a line that gives
  // neither.
  if (saidPlain == saidScrambled) in.Fail("an image line says either 'plain' or 'scrambled'");
  slot.plain = saidPlain;
  if (slot.plain && (!print || !preparation))
    in.Fail("a plain image needs print=N and preparation=N, the codes the slot carries");
  if (!slot.plain && (print || preparation))
    in.Fail("a scrambled image takes its codes from its identity bytes: drop print= and preparation=");
  // Scrambled slots carry 0 for both codes; plain slots carry the codes they were given.
  slot.printCode = static_cast<uint8_t>(print.value_or(0));
  slot.preparationCode = static_cast<uint8_t>(preparation.value_or(0));
  return slot;
}

}  // namespace

Manifest ParseManifest(std::string_view text, const std::string& name, const std::filesystem::path& baseDir) {
  Manifest manifest;
  manifest.name = name;
  std::optional<int> keyLine, labelLine, firstScrambledLine;
  // Filled across all lines, so a clash names the line that first bound the slot.
  std::map<std::pair<int, int>, int> boundAt;  // (row, column) -> manifest line

  int line = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view raw = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    ++line;
    // Holds only a reference to name, which outlives the loop; it lives one iteration.
    const LineReader in{name, line};

    const std::string_view content = Trim(raw);
    if (content.empty() || content.front() == '#') continue;
    const std::vector<std::string_view> words = Words(content);
    // content is non-empty here, so Words returns at least one word and front() is safe.
    const std::string_view keyword = words.front();

    if (keyword == "label") {
      // The label is the rest of the line, exactly, blanks inside included.
      if (labelLine) in.Fail("label given twice (first at line " + std::to_string(*labelLine) + ")");
      // Only the blanks around the label are dropped: "label  Set A  " gives "Set A".
      const std::string_view label = Trim(content.substr(keyword.size()));
      if (label.empty()) in.Fail("label needs a text");
      // The label goes into window titles and onto terminals.
      for (unsigned char c : label)
        if (c < 0x20 || c == 0x7F) in.Fail("the label holds a control character; write it in plain text");
      manifest.label = std::string(label);
      labelLine = line;
    } else if (keyword == "key") {
      if (keyLine) in.Fail("key given twice (first at line " + std::to_string(*keyLine) + ")");
      if (words.size() != 2) in.Fail("key takes one number, 0 to 255");
      manifest.key = static_cast<uint8_t>(in.Number("key", words[1], 0, 255));
      keyLine = line;
    } else if (keyword == "bootloader") {
      // The version doubles as the "already given" flag; bootloaderLine keeps where it came from.
      if (manifest.bootloaderVersion)
        in.Fail("bootloader given twice (first at line " + std::to_string(manifest.bootloaderLine) + ")");
      if (words.size() != 2) in.Fail("bootloader takes one number, the bootloader version the set is for (0 to 32)");
      // Versions from 33 on are refused by the updater before anything is written.
      manifest.bootloaderVersion = static_cast<int>(in.Number("bootloader", words[1], 0, 32));
      manifest.bootloaderLine = line;
    } else if (keyword == "image" || keyword == "placeholder") {
      SlotSpec slot = ReadSlot(in, keyword == "placeholder", words, baseDir);
      // Each slot may be bound once: a second binding would silently win.
      for (int row : slot.rows)
        for (int column : slot.columns) {
          // try_emplace leaves the first binding in place, so the message can name its line.
          const auto [it, inserted] = boundAt.try_emplace({row, column}, line);
          if (!inserted)
            in.Fail("slot row " + std::to_string(row) + " column " + std::to_string(column) +
                    " is already bound at line " + std::to_string(it->second));
        }
      // Kept so that a missing key is reported at the first scrambled image line, not at the end
      // of the file.
      if (!slot.placeholder && !slot.plain && !firstScrambledLine) firstScrambledLine = line;
      manifest.slots.push_back(std::move(slot));
    } else {
      in.Fail("unknown keyword '" + std::string(keyword) + "' (label, key, bootloader, image or placeholder)");
    }
  }

  // Checked after all lines because the key line may come after the images that need it.
  if (firstScrambledLine && !keyLine)
    Fail(name, *firstScrambledLine, "a scrambled image needs the frame key: add a line 'key N'");
  // A set without images loads and lists cleanly, and then every device it
  // meets ends with nothing to write: refuse it where it is read.
  const bool anyImage = std::any_of(manifest.slots.begin(), manifest.slots.end(),
                                    [](const SlotSpec& slot) { return !slot.placeholder; });
  if (!anyImage)
    Fail(name, std::max(line, 1),
         "the manifest binds no image: add an 'image' line (placeholders alone leave every device without one)");
  return manifest;
}

// For a bare file name parent_path() is empty, so hex= paths are taken relative to the working
// directory.
Manifest ReadManifest(const std::filesystem::path& path) {
  return ParseManifest(ReadTextFile(path), path.string(), path.parent_path());
}

}  // namespace kestovane::fwbuild
