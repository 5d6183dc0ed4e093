// The stored values in the registry: the user's key read first, the
// machine's while the user has no value, every write to the user's; data
// that is no text is told, never cut or guessed at. A key of the tests' own,
// never the program's.
#include "platform/setting_values.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestovane {
namespace {

const std::string kKey = "Software\\KestovaneTests\\Settings" + std::to_string(GetCurrentProcessId()) + "\\";
const std::wstring kWideKey = L"Software\\KestovaneTests\\Settings" + std::to_wstring(GetCurrentProcessId());

// Raw registry data, as any other program may leave it.
bool Put(HKEY hive, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(hive, kWideKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}
bool PutText(HKEY hive, const wchar_t* name, const std::wstring& text) {
  return Put(hive, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

DWORD TypeOf(HKEY hive, const wchar_t* name) {
  DWORD type = REG_NONE;
  if (RegGetValueW(hive, kWideKey.c_str(), name, RRF_RT_ANY, &type, nullptr, nullptr) != ERROR_SUCCESS) return REG_NONE;
  return type;
}

class RegistryValues : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kWideKey.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWideKey.c_str());
  }
  void NeedMachineKey() {
    if (!PutText(HKEY_LOCAL_MACHINE, L"probe", L"")) GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here";
  }
};

TEST_F(RegistryValues, TheUsersValueWinsAndTheMachinesIsReadWhileTheUserHasNone) {
  NeedMachineKey();
  EXPECT_EQ(ReadStoredValue(kKey, "com").text, "");
  ASSERT_TRUE(PutText(HKEY_LOCAL_MACHINE, L"com", L"4"));
  StoredValueRead read = ReadStoredValue(kKey, "com");
  EXPECT_EQ(read.text, "4");
  EXPECT_EQ(read.place, "HKEY_LOCAL_MACHINE\\" + kKey);
  // An empty value of the user's is a value: the machine's is not looked at.
  ASSERT_TRUE(PutText(HKEY_CURRENT_USER, L"com", L""));
  EXPECT_EQ(ReadStoredValue(kKey, "com").text, "");
  ASSERT_TRUE(PutText(HKEY_CURRENT_USER, L"com", L"-1"));
  read = ReadStoredValue(kKey, "com");
  EXPECT_EQ(read.text, "-1");
  EXPECT_EQ(read.place, "HKEY_CURRENT_USER\\" + kKey);
  EXPECT_EQ(read.unreadable + read.failure, "");
}

TEST_F(RegistryValues, AWriteGoesToTheUserAsTextAndReadsBack) {
  NeedMachineKey();
  ASSERT_TRUE(PutText(HKEY_LOCAL_MACHINE, L"com", L"4"));
  EXPECT_EQ(WriteStoredValue(kKey, "com", "7"), std::vector<std::string>{});
  EXPECT_EQ(TypeOf(HKEY_CURRENT_USER, L"com"), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(ReadStoredValue(kKey, "com").text, "7");
  // Names ignore letter case there, as the file's names do elsewhere.
  EXPECT_EQ(ReadStoredValue(kKey, "COM").text, "7");
  ASSERT_TRUE(PutText(HKEY_LOCAL_MACHINE, L"keep", L"4"));
  EXPECT_EQ(ReadStoredValue(kKey, "keep").text, "4");
  // Text beyond ASCII crosses as UTF-8.
  EXPECT_EQ(WriteStoredValue(kKey, "name", "Prüfplatz 3"), std::vector<std::string>{});
  EXPECT_EQ(ReadStoredValue(kKey, "name").text, "Prüfplatz 3");
}

TEST_F(RegistryValues, AWriteReplacesAValueOfAnotherType) {
  const DWORD number = 6;
  ASSERT_TRUE(Put(HKEY_CURRENT_USER, L"com", REG_DWORD, &number, sizeof number));
  EXPECT_EQ(WriteStoredValue(kKey, "com", "2"), std::vector<std::string>{});
  EXPECT_EQ(TypeOf(HKEY_CURRENT_USER, L"com"), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(ReadStoredValue(kKey, "com").text, "2");
}

TEST_F(RegistryValues, DataThatIsNoTextIsToldAndReadsAsNothing) {
  struct Case {
    const char* what;
    DWORD type;
    std::wstring data;  // the bytes, as UTF-16 units
    DWORD bytes;        // 0: all of data with its closing NUL
    const char* told;   // part of the reason
  };
  const std::wstring huge(40000, L'7');
  const Case cases[] = {
      {"a number", REG_DWORD, std::wstring(L"\x0006\x0000", 2), 4, "holds REG_DWORD data, not text"},
      {"binary data", REG_BINARY, L"4", 2, "holds REG_BINARY data, not text"},
      {"a list of texts", REG_MULTI_SZ, std::wstring(L"4\0\0", 3), 6, "holds REG_MULTI_SZ data, not text"},
      {"larger than any setting", REG_SZ, huge, 0, "is larger than any setting"},
      {"an odd number of bytes", REG_SZ, L"45", 3, "is not text"},
      {"a lone surrogate", REG_SZ, std::wstring(L"4\xD800", 2), 0, "is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD bytes = c.bytes ? c.bytes : static_cast<DWORD>((c.data.size() + 1) * sizeof(wchar_t));
    ASSERT_TRUE(Put(HKEY_CURRENT_USER, L"com", c.type, c.data.c_str(), bytes));
    const StoredValueRead read = ReadStoredValue(kKey, "com");
    EXPECT_EQ(read.text, "");
    EXPECT_NE(read.unreadable.find(std::string("the value \"com\" ") + c.told), std::string::npos) << read.unreadable;
    EXPECT_EQ(read.place, "HKEY_CURRENT_USER\\" + kKey);
  }
}

TEST_F(RegistryValues, ExpandableTextIsTextAsWritten) {
  const std::wstring text = L"%TEMP%";
  ASSERT_TRUE(Put(HKEY_CURRENT_USER, L"com", REG_EXPAND_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
  EXPECT_EQ(ReadStoredValue(kKey, "com").text, "%TEMP%");
}

TEST_F(RegistryValues, MessagesNameTheUsersKey) {
  EXPECT_EQ(StoredValuesPlace(kKey), "HKEY_CURRENT_USER\\" + kKey);
  const std::string withoutClosingBackslash = kKey.substr(0, kKey.size() - 1);
  EXPECT_EQ(StoredValuesPlace(withoutClosingBackslash), "HKEY_CURRENT_USER\\" + kKey);
}

}  // namespace
}  // namespace kestovane
