// Text values kept from one run of the program to the next, each under a key
// path such as "Software\QEN\Kestovane\". Where they live is the system's
// convention: small name=value files in the user's settings folder here, the
// current user's registry on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestovane {

struct StoredValueRead {
  std::string text;        // the stored text; "" when nothing is stored
  std::string place;       // where it was looked for, as messages name it
  std::string unreadable;  // set when something is stored that cannot be read as text: why
  std::string failure;     // set when the place could not be looked at: the system's words
};

// The value `name` of the key. Stored data that is no text (another type, a
// size past any setting, bytes that are no text) reads as nothing, with
// `unreadable` saying why; it is refused rather than cut.
StoredValueRead ReadStoredValue(const std::string& keyPath, const std::string& name);

// Stores `value` (one line of text) under `name`, making the key when
// missing, so that a crash or a kill leaves the old value or the new one.
// What went wrong, or what had to be repaired on the way, one line each;
// nothing when all went well.
std::vector<std::string> WriteStoredValue(const std::string& keyPath, const std::string& name,
                                          const std::string& value);

// Where the values of a key are kept, as messages name it.
std::string StoredValuesPlace(const std::string& keyPath);

// Text as a setting may hold it: UTF-8, and no control character but the
// tab, so that it stays one hand-editable line on every system.
bool IsSettingText(std::string_view text);
// A value's name: such text, not empty, without '=' and without blanks at
// either end.
bool IsSettingName(std::string_view name);

}  // namespace kestovane
