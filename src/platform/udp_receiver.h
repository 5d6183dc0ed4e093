// A UDP port held on every address of the machine, whose datagrams are
// taken in and dropped on a thread of the caller's: the remote listener
// occupies its port this way. The system's sockets do it (BSD sockets here,
// Winsock elsewhere), with a way to end the wait from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestovane {

// Why a port could not be had: at which step, in the system's words.
struct UdpOpenFailure {
  bool atBind = false;  // false: no socket could be made at all
  std::string reason;
};

class UdpReceiver {
 public:
  virtual ~UdpReceiver() = default;
  // The port held: the one asked for, or the one the system chose for 0.
  virtual uint16_t Port() const = 0;
  // Takes in datagrams, calling `received` for each (on this thread), until
  // Stop is called or the socket fails.
  virtual void ReceiveUntilStopped(const std::function<void()>& received) = 0;
  // Ends ReceiveUntilStopped; safe from any thread.
  virtual void Stop() = 0;
};

// Nullptr, with the failure, when the port cannot be had. The receive buffer
// is asked for `receiveBufferBytes`, as much as one datagram can hold.
std::unique_ptr<UdpReceiver> OpenUdpReceiver(uint16_t port, size_t receiveBufferBytes, UdpOpenFailure* failure);

}  // namespace kestovane
