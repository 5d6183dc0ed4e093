// The Windows serial line's own seam, for the wait between two passes of
// the engine's wait loop: the event that tells of bytes arriving.
#pragma once

#include <windows.h>

namespace kestovane {

class SerialLine;

// What a wait for input watches on a line.
struct LineInputWatch {
  bool ready = false;      // bytes (or an error for the read to find) are there now: no wait
  HANDLE event = nullptr;  // set when bytes arrive; nullptr when there is nothing to watch
};
// Makes sure the line is watched for arriving bytes, and says how. nullptr
// (no line) watches nothing.
LineInputWatch WatchLineInput(SerialLine* line);
// The watch's event was set: the watch it stood for is over.
void LineInputSeen(SerialLine* line);

}  // namespace kestovane
