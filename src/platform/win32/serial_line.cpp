#include "platform/win32/serial_line.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "platform/port_names.h"
#include "platform/serial_line.h"
#include "platform/win32/system_text.h"

namespace kestovane {

namespace {

using Clock = std::chrono::steady_clock;

// The driver's queues: room for a whole image's worth of replies and for
// the largest frame with plenty to spare.
constexpr DWORD kInputQueueBytes = 32768;
constexpr DWORD kOutputQueueBytes = 9216;
// A write may take this long per byte plus the constant, as the line's
// writes do; the engine's own deadline is the same.
constexpr DWORD kWriteMsPerByte = 10;
constexpr DWORD kWriteConstantMs = 1000;
// A read that the time-outs make return at once may still be pended by a
// driver for a moment; one that is still out after this is cancelled.
constexpr DWORD kReadGraceMs = 50;

// A timer as fine as the system has (Windows 10 from 1803 on); the flag is
// newer than some headers.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Errors that mean the device itself is gone: a USB adapter pulled out
// (its driver fails every request from then on with one of these), or under
// Wine the other end of a pseudo-terminal closed (EIO, which Wine gives as
// "not ready", or as a broken pipe to a read that was out).
bool DeviceGone(DWORD error) {
  switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
    // A driver's "no such device" to a handle that is open.
    case ERROR_FILE_NOT_FOUND:
    // Some USB serial drivers refuse an open handle's requests this way once
    // their device has gone; nothing else takes a handle's access away.
    case ERROR_ACCESS_DENIED:
      return true;
    default:
      return false;
  }
}

// Milliseconds until the deadline, rounded up so that a wait never ends
// before it; 0 once it has passed.
DWORD MsUntil(LineDeadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

LineProblem DescribeOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_NAME:
      return {"no such device", "no device"};
    // A serial port is opened for one program alone: a second open is
    // refused as access denied (by Wine as a sharing violation).
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return {"held by another program", "in use"};
    default:
      return {SystemErrorText(error), "unusable"};
  }
}

// One overlapped operation's own event and block, reused for each of its
// kind: at most one read, one write and one wait for input are out at once.
struct Pending {
  OVERLAPPED overlapped{};
  bool out = false;  // issued and not yet collected

  Pending() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Pending() {
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  OVERLAPPED* Fresh() {
    const HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ResetEvent(event);
    return &overlapped;
  }
};

class Win32SerialLine final : public SerialLine {
 public:
  explicit Win32SerialLine(HANDLE handle) : handle_(handle) {
    pause_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!pause_) pause_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~Win32SerialLine() override {
    if (pause_) CloseHandle(pause_);
    // The system writes into the blocks of what is still out: they must
    // outlive it.
    if (read_.out || write_.out || watch_.out) {
      CancelIoEx(handle_, nullptr);
      DWORD n = 0;
      for (Pending* p : {&read_, &write_, &watch_})
        if (p->out) GetOverlappedResult(handle_, &p->overlapped, &n, TRUE);
    }
    CloseHandle(handle_);  // the close ends the exclusive use
  }

  bool Shape(const LineShape& shape) override {
    if (shape.baudRate == 0 || shape.byteSize < 5 || shape.byteSize > 8 || shape.parity < 0 || shape.parity > 4 ||
        (shape.stopBits != 0 && shape.stopBits != 2))
      return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return false;
    // Raw bytes both ways with no flow control of any kind; every member
    // not named here stays as the driver had it.
    dcb.BaudRate = shape.baudRate;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    // The interface's codes are the system's: parity 0 none to 4 space,
    // stop bits 0 one and 2 two.
    dcb.ByteSize = static_cast<BYTE>(shape.byteSize);
    dcb.Parity = static_cast<BYTE>(shape.parity);
    dcb.StopBits = static_cast<BYTE>(shape.stopBits);
    if (!SetCommState(handle_, &dcb)) return false;
    // What counts is what the driver now holds.
    DCB now{};
    now.DCBlength = sizeof now;
    return GetCommState(handle_, &now) && now.BaudRate == dcb.BaudRate && now.ByteSize == dcb.ByteSize &&
           now.Parity == dcb.Parity && now.StopBits == dcb.StopBits && !now.fOutxCtsFlow && !now.fOutxDsrFlow &&
           !now.fOutX && !now.fInX && now.fRtsControl != RTS_CONTROL_HANDSHAKE;
  }

  // A read interval of MAXDWORD with no totals: a read returns at once with
  // the bytes already received.
  bool ReadWithoutWaiting() override {
    COMMTIMEOUTS t{};
    (void)GetCommTimeouts(handle_, &t);
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteConstantMs;
    COMMTIMEOUTS now{};
    return SetCommTimeouts(handle_, &t) && GetCommTimeouts(handle_, &now) && now.ReadIntervalTimeout == MAXDWORD &&
           now.ReadTotalTimeoutMultiplier == 0 && now.ReadTotalTimeoutConstant == 0;
  }

  // Windows has no request for it: the FTDI driver's latency timer is a
  // setting of the device (its port settings, or the registry with an
  // administrator's rights), and a pseudo or on-board port has none. Nothing
  // is refused, so nothing is said.
  std::string AskLowLatency() override { return ""; }

  void SetModemLines(bool lower) override {
    // A driver without modem lines refuses (Wine's pseudo-terminals with
    // error 50): that changes nothing for the bootloader.
    (void)EscapeCommFunction(handle_, lower ? CLRDTR : SETDTR);
    (void)EscapeCommFunction(handle_, lower ? CLRRTS : SETRTS);
  }

  LineStatus Write(const uint8_t* bytes, size_t count, LineDeadline deadline) override {
    size_t done = 0;
    while (done < count) {
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(count - done, 0x10000000));
      DWORD written = 0;
      OVERLAPPED* ov = write_.Fresh();
      if (!WriteFile(handle_, bytes + done, piece, nullptr, ov)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return Failure(error);
        write_.out = true;
        const bool finished = WaitForSingleObject(ov->hEvent, MsUntil(deadline)) == WAIT_OBJECT_0;
        // Past the deadline what is still out is taken back; what the
        // driver already sent stays sent.
        if (!finished) CancelIoEx(handle_, ov);
        const BOOL ok = GetOverlappedResult(handle_, ov, &written, TRUE);
        write_.out = false;
        if (!finished) return LineStatus::Failed;
        if (!ok) return Failure(GetLastError());
      } else if (!GetOverlappedResult(handle_, ov, &written, FALSE)) {
        return Failure(GetLastError());
      }
      done += written;
      // A write the line's time-outs cut short goes on with the rest while
      // the deadline allows.
      if (done < count && Clock::now() >= deadline) return LineStatus::Failed;
    }
    return LineStatus::Done;
  }

  LineStatus Drain(LineDeadline deadline) override {
    using namespace std::chrono;
    constexpr auto kByteTime = microseconds(96);  // 11 bits at 115200 baud
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(handle_, &errors, &status)) {
        const DWORD error = GetLastError();
        if (DeviceGone(error)) return Gone(error);
        break;  // without a queue figure the flush below does it alone
      }
      if (status.cbOutQue == 0) break;
      if (Clock::now() >= deadline) {
        // What a device that stopped taking data left queued is dropped, so
        // that nothing of this frame reaches it later.
        (void)PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
        return LineStatus::Failed;
      }
      Pause(std::min<Clock::duration>(kByteTime * status.cbOutQue, deadline - Clock::now()));
    }
    if (!FlushFileBuffers(handle_)) {
      const DWORD error = GetLastError();
      return DeviceGone(error) ? Gone(error) : LineStatus::Failed;
    }
    return LineStatus::Done;
  }

  LineStatus Read(uint8_t* buffer, size_t capacity, size_t* received) override {
    *received = 0;
    // Only what the queue holds is read. Wine pends an overlapped read of an
    // empty line until a byte comes, whatever the time-outs say; and the
    // queue's figure is also where a device that went shows first (a pulled
    // adapter's driver, or a hung-up pseudo-terminal under Wine, refuses it).
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) return Failure(GetLastError());
    if (status.cbInQue == 0) return LineStatus::Done;
    DWORD got = 0;
    OVERLAPPED* ov = read_.Fresh();
    const DWORD want = static_cast<DWORD>(std::min<size_t>(capacity, status.cbInQue));
    if (!ReadFile(handle_, buffer, want, nullptr, ov)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return Failure(error);
      read_.out = true;
      const bool finished = WaitForSingleObject(ov->hEvent, kReadGraceMs) == WAIT_OBJECT_0;
      if (!finished) CancelIoEx(handle_, ov);
      const BOOL ok = GetOverlappedResult(handle_, ov, &got, TRUE);
      const DWORD result = ok ? ERROR_SUCCESS : GetLastError();
      read_.out = false;
      // Cancelled here rather than by a device that went: what it had read
      // still counts.
      const bool cancelledHere = !finished && result == ERROR_OPERATION_ABORTED;
      if (!ok && !cancelledHere) return Failure(result);
    } else if (!GetOverlappedResult(handle_, ov, &got, FALSE)) {
      return Failure(GetLastError());
    }
    *received = got;
    return LineStatus::Done;
  }

  std::string WhyGone() const override { return whyGone_; }

  LineInputWatch Watch() {
    if (!watchable_) return {};
    // EV_RXCHAR tells of bytes that arrive while a wait is out. A wait that
    // ended while nobody waited on it (bytes the queue showed, read since),
    // or that ends at once on an event a driver kept from then, would wake
    // the next wait for nothing, and the engine then stops watching for the
    // rest of its cycle: such a wait is collected and made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (watch_.out && Ended(watch_)) WatchSeen();
      if (!watch_.out) {
        eventMask_ = 0;
        OVERLAPPED* ov = watch_.Fresh();
        if (WaitCommEvent(handle_, &eventMask_, ov) || GetLastError() == ERROR_IO_PENDING) {
          // Out, or ended at once (then its event is set).
          watch_.out = true;
        } else {
          // A driver that cannot wait is polled by the engine's cycles; one
          // whose device has gone wakes the wait for the read to find out.
          if (DeviceGone(GetLastError())) return {.ready = true};
          watchable_ = false;
          return {};
        }
      }
      // Bytes received before the wait began raise no event: the queue says.
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(handle_, &errors, &status) || status.cbInQue > 0) return {.ready = true};
      if (!Ended(watch_)) return {.event = watch_.overlapped.hEvent};
    }
    return {.ready = true};
  }

  // The wait's own result says nothing the read would not: Wine ends it
  // as cancelled when the bytes come (a pseudo-terminal has no modem lines
  // for it to look at), and a device that went fails the read.
  void WatchSeen() {
    if (!watch_.out) return;
    DWORD n = 0;
    if (GetOverlappedResult(handle_, &watch_.overlapped, &n, FALSE) || GetLastError() != ERROR_IO_INCOMPLETE)
      watch_.out = false;
  }

  // Bytes arriving end a wait for input; nothing else does.
  bool WatchForInput() { return SetCommMask(handle_, EV_RXCHAR) != 0; }
  void SetWatchable(bool watchable) { watchable_ = watchable; }

 private:
  LineStatus Gone(DWORD error) {
    whyGone_ = SystemErrorText(error);
    return LineStatus::Gone;
  }
  LineStatus Failure(DWORD error) { return DeviceGone(error) ? Gone(error) : LineStatus::Failed; }
  // Sleeps about as long as the queued bytes take to leave: whole
  // milliseconds would add most of one to every frame.
  void Pause(Clock::duration wait) {
    using namespace std::chrono;
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<long long>(1, duration_cast<nanoseconds>(wait).count() / 100);  // relative, 100 ns units
    if (pause_ && SetWaitableTimer(pause_, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(pause_, INFINITE);
      return;
    }
    Sleep(static_cast<DWORD>(std::max<long long>(1, ceil<milliseconds>(wait).count())));
  }
  static bool Ended(const Pending& p) { return WaitForSingleObject(p.overlapped.hEvent, 0) == WAIT_OBJECT_0; }

  HANDLE handle_;
  HANDLE pause_ = nullptr;  // the timer the drain sleeps on
  Pending read_, write_, watch_;
  DWORD eventMask_ = 0;
  bool watchable_ = true;
  std::string whyGone_;
};

// Where a path opens: a device name ("COM7", "com7", "\\.\COM7") in the
// device space, anything else as given.
std::string OpenPath(const std::string& path) {
  const std::string device = DosDeviceName(path);
  return device.empty() ? path : "\\\\.\\" + device;
}

}  // namespace

LineInputWatch WatchLineInput(SerialLine* line) {
  return line ? static_cast<Win32SerialLine*>(line)->Watch() : LineInputWatch{};
}

void LineInputSeen(SerialLine* line) {
  if (line) static_cast<Win32SerialLine*>(line)->WatchSeen();
}

bool ProbeSerialLine(const std::string& path, LineProblem* problem) {
  // Only a device name can be looked up without opening it.
  const std::string device = DosDeviceName(path);
  if (device.empty()) return false;
  char target[512];
  if (QueryDosDeviceA(device.c_str(), target, sizeof target) != 0) return false;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return false;
  *problem = DescribeOpenError(error);
  return true;
}

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& path, LineProblem* problem) {
  // For this program alone (no sharing), with overlapped I/O so that a
  // write, a read and the wait for input can be out at once.
  const HANDLE handle = CreateFileA(OpenPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *problem = DescribeOpenError(GetLastError());
    return nullptr;
  }
  auto line = std::make_unique<Win32SerialLine>(handle);

  // The current settings, kept wherever the shape does not change them; a
  // handle without them is no serial device.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    const DWORD error = GetLastError();
    *problem = {error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_HANDLE
                    ? "not a serial device"
                    : SystemErrorText(error),
                "unusable"};
    return nullptr;
  }

  // The open leaves DTR and RTS as the driver's last settings say, and the
  // bootloader's reset wiring wants them low: lower them before anything
  // else can take time (a message box about refused settings would
  // otherwise hold them high).
  line->SetModemLines(true);

  // Output an earlier user left queued is not ours to send.
  (void)PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);

  if (!SetupComm(handle, kInputQueueBytes, kOutputQueueBytes)) {
    *problem = {"the driver refused its queue sizes (" + SystemErrorText(GetLastError()) + ")", "unusable"};
    return nullptr;
  }
  line->SetWatchable(line->WatchForInput());
  return line;
}

}  // namespace kestovane
