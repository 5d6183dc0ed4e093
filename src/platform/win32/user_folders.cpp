// The program's files on Windows live in the user's local application data,
// %LOCALAPPDATA%\kestovane: the port map, the run journal (runs.jsonl) and
// a cache folder below it. Local, not roaming: what is there names the
// devices and ports of this machine. The folders under the profile are the
// user's alone by the access they inherit from it.
//
// There is no runtime folder: the instance locks are named mutexes of the
// system, which need no file.
#include "platform/user_folders.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/system_text.h"

namespace kestovane {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "\\server\share\...": a relative path would move with the
// working folder.
bool Absolute(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) ||
         (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

// The variable wins, as the system's own programs let it: a test or a
// portable set-up points the program elsewhere with it.
std::string LocalAppData() {
  wchar_t value[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, sizeof value / sizeof value[0]);
  if (n > 0 && n < sizeof value / sizeof value[0]) {
    const std::string text = Utf8Text(std::wstring_view(value, n)).value_or("");
    if (Absolute(text)) return text;
  }
  wchar_t* known = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &known) == S_OK && known)
    folder = Utf8Text(known).value_or("");
  CoTaskMemFree(known);
  return folder;
}

std::string ProgramFolder() {
  const std::string base = LocalAppData();
  if (base.empty()) return "";
  return base + (IsSeparator(base.back()) ? "" : "\\") + "kestovane";
}

// Where a path's own folders begin: after "C:\" or "\\server\share\".
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t end = 2;
    for (int part = 0; part < 2 && end != std::string::npos; ++part) {
      end = path.find_first_of("\\/", end + (part ? 1 : 0));
    }
    return end == std::string::npos ? path.size() : end;
  }
  return 0;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string UserFolderPath(UserFolder folder) {
  switch (folder) {
    case UserFolder::Settings:
    case UserFolder::State:
      return ProgramFolder();
    case UserFolder::Cache: {
      const std::string program = ProgramFolder();
      return program.empty() ? "" : program + "\\Cache";
    }
    case UserFolder::Runtime:
      return "";
  }
  return "";
}

void SetRuntimeRoots(const RuntimeRoots*) {}

std::string MakePrivateFolders(const std::string& folder) {
  const size_t root = RootLength(folder);
  for (size_t end = folder.find_first_of("\\/", root + 1);; end = folder.find_first_of("\\/", end + 1)) {
    const std::string part = folder.substr(0, end);
    if (part.size() > root && !IsSeparator(part.back())) {
      const std::wstring wide = WideText(part);
      // A folder that is there already, even one we may not create in
      // (a drive's top, the profile), is passed.
      if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (!IsFolder(wide)) return part + ": " + SystemErrorText(error);
      }
    }
    if (end == std::string::npos) return "";
  }
}

}  // namespace kestovane
