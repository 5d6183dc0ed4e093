/*
 * Builds and sends the special-mode frames and runs the batch START loop, which searches for a
 * device and programs it until PrgMode reports nothing left. BatchMode is shared with the
 * programming sequence.
 */
#include "programming/batch.h"

#include <chrono>

#include "catalogue/catalogue.h"
#include "platform/forms.h"
#include "programming/programming_sequence.h"
#include "protocol/device_search.h"
#include "protocol/exchange.h"
#include "protocol/reply_parser.h"
#include "serial/port_channel.h"
#include "shell/run_report.h"

namespace kestovane {

uint8_t BatchMode = 0;

// The caller's buffer needs length + 4 bytes. For command 0x04 with no payload the frame is 04 00
// 00 04: sum 4, high byte 0, low byte 4.
size_t BuildSpecialFrame(uint8_t command, const uint8_t* payload, uint8_t length, uint8_t* out) {
  size_t n = 0;
  out[n++] = command;
  out[n++] = length;
  for (uint8_t i = 0; i < length; ++i) out[n++] = payload[i];
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += out[i];
  out[n++] = static_cast<uint8_t>(sum >> 8);
  out[n++] = static_cast<uint8_t>(sum);
  return n;
}

void RunSpecialAction(uint8_t specialMarker) {
  if (specialMarker == 1) {
    // A plain sleep, no window messages: the device needs the time, and
    // nothing may start meanwhile.
    CurrentWaitClock().WaitForInput(nullptr, std::chrono::milliseconds(kPauseMarkerSleepMs));
    return;
  }
  if (specialMarker != 2) return;
  // Sized for the access frame (2 + 15 + 2); the shorter command-4 frame reuses it.
  uint8_t frame[2 + 15 + 2];
  const size_t accessLength = BuildSpecialFrame(
      0x00, reinterpret_cast<const uint8_t*>(kSpecialAccessText), 15, frame);
  WritePort(SelectedPortIndex, frame, accessLength);
  PumpMessages(kSpecialFramePauseMs);
  // Drops whatever the device sent during the pause before the next frame goes out.
  DrainPort();
  const size_t commandLength = BuildSpecialFrame(0x04, nullptr, 0, frame);
  WritePort(SelectedPortIndex, frame, commandLength);
  PumpMessages(kSpecialFramePauseMs);
  DrainPort();
}

void RunBatch(TProgressBar* deviceProgress, TStatusBar* statusBar, TProgressBar* batchProgress) {
  batchProgress->SetMin(0);
  // The extra step makes Max minus the remaining count a position. With 3 pending, Max is 4, and a
  // run leaving 2 sets 2.
  batchProgress->SetMax(CountBatchImages() + 1);
  batchProgress->SetPosition(0);
  for (bool first = true;; first = false) {
    if (!first) NextRunReport();
    // A failed search ends the batch and leaves the bar where it is.
    if (SearchDevice(deviceProgress, statusBar) != 0) return;
    const int8_t left = PrgMode(deviceProgress, statusBar);
    batchProgress->SetPosition(batchProgress->Max() - left);
    if (left == 0) return;
  }
}

}  // namespace kestovane
