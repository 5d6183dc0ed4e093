// Values in the registry, text values (REG_SZ) under the key path. The
// current user's key is written: HKEY_LOCAL_MACHINE needs an administrator,
// and a 64-bit program without one is refused there, so a choice stored
// there would be lost at every close. The machine's value is still read
// while the user has none of their own, so that a value an installation put
// there is the first start's choice.
#include <windows.h>

#include <array>

#include "platform/setting_values.h"
#include "platform/win32/system_text.h"

namespace kestovane {

namespace {

// A setting is a few characters; anything near this is not ours to load.
constexpr DWORD kLargestValueBytes = 64 * 1024;

struct Hive {
  HKEY key;
  const char* name;
};
const Hive kUser{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"};
const Hive kMachine{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"};

// The system's calls take the path without the closing backslash.
std::wstring KeyName(const std::string& keyPath) {
  std::string path = keyPath;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return WideText(path);
}

std::string Place(const Hive& hive, const std::string& keyPath) {
  std::string place = std::string(hive.name) + "\\" + keyPath;
  if (place.back() != '\\') place += '\\';
  return place;
}

std::string TypeName(DWORD type) {
  struct Named {
    DWORD type;
    const char* name;
  };
  constexpr std::array<Named, 7> kTypes = {{{REG_NONE, "REG_NONE"},
                                            {REG_BINARY, "REG_BINARY"},
                                            {REG_DWORD, "REG_DWORD"},
                                            {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
                                            {REG_LINK, "REG_LINK"},
                                            {REG_MULTI_SZ, "REG_MULTI_SZ"},
                                            {REG_QWORD, "REG_QWORD"}}};
  for (const Named& n : kTypes)
    if (n.type == type) return n.name;
  return "type " + std::to_string(type);
}

enum class Found { Nothing, Value, Problem };

// One hive's value. Nothing: neither the key nor the value is there.
Found ReadFrom(const Hive& hive, const std::string& keyPath, const std::string& name, StoredValueRead& out) {
  out.place = Place(hive, keyPath);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(hive.key, KeyName(keyPath).c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return Found::Nothing;
  if (status != ERROR_SUCCESS) {
    out.failure = SystemErrorText(static_cast<DWORD>(status));
    return Found::Problem;
  }
  const std::wstring valueName = WideText(name);
  const std::string quoted = "the value \"" + name + "\"";
  std::wstring text;
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  // The value may change between the size and the read: ask again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS) break;
    // REG_EXPAND_SZ is text as well; its %names% are kept as written.
    if (type != REG_SZ && type != REG_EXPAND_SZ) break;
    if (bytes > kLargestValueBytes) break;
    text.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
    bytes = got;
    if (status != ERROR_MORE_DATA) break;
  }
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return Found::Nothing;
  if (status != ERROR_SUCCESS) {
    out.failure = SystemErrorText(static_cast<DWORD>(status));
    return Found::Problem;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    out.unreadable = quoted + " holds " + TypeName(type) + " data, not text";
    return Found::Problem;
  }
  if (bytes > kLargestValueBytes) {
    out.unreadable = quoted + " is larger than any setting (" + std::to_string(bytes) + " bytes)";
    return Found::Problem;
  }
  if (bytes % sizeof(wchar_t) != 0) {
    out.unreadable = quoted + " is not text (an odd number of bytes)";
    return Found::Problem;
  }
  // The closing NUL is usual but not promised; one inside the text is kept
  // for the caller's text check to refuse.
  text.resize(bytes / sizeof(wchar_t));
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  const std::optional<std::string> utf8 = Utf8Text(text);
  if (!utf8) {
    out.unreadable = quoted + " is not text";
    return Found::Problem;
  }
  out.text = *utf8;
  return Found::Value;
}

}  // namespace

std::string StoredValuesPlace(const std::string& keyPath) { return Place(kUser, keyPath); }

StoredValueRead ReadStoredValue(const std::string& keyPath, const std::string& name) {
  StoredValueRead user;
  if (ReadFrom(kUser, keyPath, name, user) != Found::Nothing) return user;
  StoredValueRead machine;
  if (ReadFrom(kMachine, keyPath, name, machine) != Found::Nothing) return machine;
  return user;  // nothing anywhere: messages name the user's key, where it will be written
}

std::vector<std::string> WriteStoredValue(const std::string& keyPath, const std::string& name,
                                          const std::string& value) {
  const std::string place = Place(kUser, keyPath);
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, KeyName(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return {"cannot write " + place + ": " + SystemErrorText(static_cast<DWORD>(status))};
  const std::wstring text = WideText(value);
  // One call replaces the value whole, whatever type it had.
  status = RegSetValueExW(key, WideText(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {"cannot write " + place + ": " + SystemErrorText(static_cast<DWORD>(status))};
  return {};
}

}  // namespace kestovane
