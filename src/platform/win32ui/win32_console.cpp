/*
 * Writes out any buffered output on both standard streams, then detaches the process from its
 * console.
 */
#include "platform/win32ui/win32_console.h"

#include <windows.h>

#include <cstdio>

namespace kestovane::win32ui {

void LeaveConsole() {
  std::fflush(stdout);
  std::fflush(stderr);
  FreeConsole();
}

}  // namespace kestovane::win32ui
