#include "platform/win32ui/win32_console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace kestovane::win32ui {

namespace {

bool attached = false;

bool Missing(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
}

void Reopen(DWORD which, std::FILE* stream, const char* device, const char* mode) {
  if (!std::freopen(device, mode, stream)) return;
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

void UseParentConsole() {
  const bool in = Missing(STD_INPUT_HANDLE), out = Missing(STD_OUTPUT_HANDLE), err = Missing(STD_ERROR_HANDLE);
  if (!in && !out && !err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  attached = true;
  if (in) Reopen(STD_INPUT_HANDLE, stdin, "CONIN$", "r");
  if (out) Reopen(STD_OUTPUT_HANDLE, stdout, "CONOUT$", "w");
  if (err) Reopen(STD_ERROR_HANDLE, stderr, "CONOUT$", "w");
}

void LeaveParentConsole() {
  if (!attached) return;
  std::fflush(stdout);
  std::fflush(stderr);
  FreeConsole();
  attached = false;
}

}  // namespace kestovane::win32ui
