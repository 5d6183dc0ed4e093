// One serial device held open for the bootloader's line: the system's side
// of a port channel. The port table (serial/port_channel) decides which
// device and when, and what a failure means to the operator; here are the
// open for this program alone, the line settings, the bytes both ways, and
// the signs that the device has gone. termios and ioctl do it here;
// CreateFile on \\.\COMn with overlapped I/O elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestovane {

// The line's shape. parity: 0 none, 1 odd, 2 even, 3 mark, 4 space;
// stopBits: 0 one, 2 two; byteSize: the data bits.
struct LineShape {
  uint32_t baudRate = 0;
  int parity = 0;
  int stopBits = 0;
  int byteSize = 8;
};

// Why a device cannot be used, for a person: the reason follows the port's
// name and device ("COM3 (/dev/ttyUSB0): "), and `brief` is the few words a
// narrow place of the window has room for.
struct LineProblem {
  std::string reason;
  std::string brief;
};

enum class LineStatus {
  Done,
  Failed,  // this time; the device may still be there
  Gone,    // the device went away (unplugged, hung up): the line is dead
};

using LineDeadline = std::chrono::steady_clock::time_point;

class SerialLine {
 public:
  // Closing ends the exclusive use.
  virtual ~SerialLine() = default;

  // Sets the line's shape, raw both ways, with no flow control of any kind.
  // False when the shape is one the system cannot make or the driver does
  // not hold it afterwards.
  virtual bool Shape(const LineShape& shape) = 0;
  // Makes reads return at once with what has arrived. False when refused.
  virtual bool ReadWithoutWaiting() = 0;
  // Asks the driver to hand on received bytes at once (a USB adapter holds
  // them for its latency timer otherwise). "" when granted, else the
  // driver's reason.
  virtual std::string AskLowLatency() = 0;
  // lower false raises DTR then RTS, true clears them in the same order. A
  // line without modem lines ignores it.
  virtual void SetModemLines(bool lower) = 0;

  // Hands all bytes to the driver, waiting for room in its queue, but not
  // past the deadline.
  virtual LineStatus Write(const uint8_t* bytes, size_t count, LineDeadline deadline) = 0;
  // Waits until the bytes written have left the driver, but not past the
  // deadline: a device that stops taking data must not hold the GUI thread
  // for ever. What is still queued at the deadline is dropped (Failed).
  virtual LineStatus Drain(LineDeadline deadline) = 0;
  // The bytes that have arrived, up to capacity, into *received; never
  // waits. Done with 0 bytes is a quiet line.
  virtual LineStatus Read(uint8_t* buffer, size_t capacity, size_t* received) = 0;

  // Why the line is Gone, in the system's words.
  virtual std::string WhyGone() const = 0;
};

// Opens the device at `path` for this program alone, ready for Shape: the
// modem lines lowered at once (the bootloader's reset wiring wants them
// low before anything can take time) and output an earlier user left queued
// dropped. Nullptr, with the problem, when the device cannot be used.
std::unique_ptr<SerialLine> OpenSerialLine(const std::string& path, LineProblem* problem);
// What an open is sure to meet, found without opening (an open may reset a
// device): no device there, or one this user may not read and write. False
// when nothing is known against it.
bool ProbeSerialLine(const std::string& path, LineProblem* problem);

}  // namespace kestovane
