// Paths are UTF-8 texts; the system's wide calls take them, so that a
// profile folder with any name works whatever the code page. Windows keeps
// no permission bits: a file gets the access of its folder (the user's own,
// under the profile), and the permissions given to a replace are not used.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <filesystem>

#include "platform/user_folders.h"
#include "platform/win32/system_text.h"

namespace kestovane {

namespace {

namespace fs = std::filesystem;

// The permissions a read reports: what a replace would give a file here.
constexpr uint32_t kReadWrite = 0644;
constexpr uint32_t kReadOnly = 0444;

SmallFileRead Fault(DWORD error) {
  SmallFileRead r;
  r.fault = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileReadFault::Missing
            : error == ERROR_DIRECTORY                                     ? FileReadFault::NotInAFolder
                                                                           : FileReadFault::Other;
  r.reason = SystemErrorText(error);
  return r;
}

// A file on a disk, not a folder, a device, a pipe or a link.
bool RegularFile(HANDLE file, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) return false;
  *attributes = info.dwFileAttributes;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

bool WriterAlive(DWORD process) {
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but another user's
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

// Temporary files of writes that a kill interrupted. Each names its writer's
// process, so that the temporaries of another copy writing at this moment
// stay; one without a live writer can go.
void RemoveStaleTemporaries(const std::wstring& folder, const std::wstring& prefix) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const unsigned long writer = std::wcstoul(found.cFileName + prefix.size(), nullptr, 10);
    if (writer > 0 && WriterAlive(static_cast<DWORD>(writer))) continue;
    DeleteFileW((folder + L"\\" + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Another program (a virus scanner, an indexer) may hold the file for a
// moment; the replace waits that moment out rather than fail.
bool MoveIntoPlace(const std::wstring& from, const std::wstring& to, DWORD* error) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    *error = GetLastError();
    if ((*error != ERROR_ACCESS_DENIED && *error != ERROR_SHARING_VIOLATION) || attempt == 20) return false;
    Sleep(10);
  }
}

}  // namespace

SmallFileRead ReadSmallFile(const std::string& path, size_t limit) {
  // Folders open too (so that one in the file's place is told apart), and a
  // replace may swap the file while it is read.
  const HANDLE file =
      CreateFileW(WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fault(GetLastError());
  DWORD attributes = 0;
  if (!RegularFile(file, &attributes)) {
    CloseHandle(file);
    return {.file = std::nullopt, .fault = FileReadFault::NotRegular, .reason = "not a regular file"};
  }
  SmallFile content;
  content.permissions = attributes & FILE_ATTRIBUTE_READONLY ? kReadOnly : kReadWrite;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buf, sizeof buf, &n, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return Fault(error);
    }
    if (n == 0) break;
    content.text.append(buf, n);
    if (content.text.size() > limit) {
      CloseHandle(file);
      return Fault(ERROR_FILE_TOO_LARGE);
    }
  }
  CloseHandle(file);
  return {.file = std::move(content), .fault = FileReadFault::None, .reason = ""};
}

std::string ReplaceFileWhole(const std::string& file, std::string_view content, uint32_t) {
  const fs::path path = WideText(file);
  const std::wstring folder = path.parent_path().wstring();
  auto failure = [](const std::string& what, DWORD error) { return what + ": " + SystemErrorText(error); };

  if (!folder.empty()) {
    if (std::string why = MakePrivateFolders(Utf8Text(folder).value_or(file)); !why.empty())
      return "creating the folder: " + why;
  }
  const std::wstring prefix = L"." + path.filename().wstring() + L".tmp-";
  const std::wstring here = folder.empty() ? L"." : folder;
  RemoveStaleTemporaries(here, prefix);

  // Write aside, make it durable, then swap it in: the old file stays whole
  // until the move, and the move is all or nothing.
  static std::atomic<unsigned> counter = 0;
  const std::wstring temp = here + L"\\" + prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetCurrentThreadId()) + L"-" + std::to_wstring(++counter);
  const HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return failure("creating a temporary file", GetLastError());
  const bool ok = WriteAll(out, content) && FlushFileBuffers(out);
  const DWORD writeError = GetLastError();
  CloseHandle(out);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return failure("writing", writeError);
  }
  DWORD error = 0;
  if (!MoveIntoPlace(temp, path.wstring(), &error)) {
    DeleteFileW(temp.c_str());
    return failure("replacing the file", error);
  }
  return {};
}

std::string AppendRecord(const std::string& path, std::string_view record) {
  // Append access: the system puts each write whole at the end of the file.
  // A link in the file's place is opened as itself and refused below.
  const HANDLE file =
      CreateFileW(WideText(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  DWORD attributes = 0;
  if (!RegularFile(file, &attributes)) {
    CloseHandle(file);
    return "not a regular file";
  }
  // Wine finds the end and writes there in two steps, so that two appenders
  // can write at the same end: the writers of records take turns on a byte
  // far past any record, which no reader reads.
  OVERLAPPED turn{};
  turn.OffsetHigh = 0x40000000;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
  DWORD written = 0;
  const bool wrote = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  const DWORD writeError = GetLastError();
  if (locked) UnlockFileEx(file, 0, 1, 0, &turn);
  const bool closed = CloseHandle(file);
  if (!wrote) return SystemErrorText(writeError);
  if (written != record.size() || !closed) return "short write";
  return {};
}

}  // namespace kestovane
