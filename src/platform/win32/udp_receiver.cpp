#include "platform/udp_receiver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/win32/system_text.h"

namespace kestovane {

namespace {

// Winsock is started once for the process and left running: it ends with
// the process, and nothing else here needs it stopped.
bool WinsockStarted(std::string* why) {
  static int result = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0 && why) *why = SystemErrorText(static_cast<DWORD>(result));
  return result == 0;
}

class WinsockUdpReceiver final : public UdpReceiver {
 public:
  WinsockUdpReceiver(SOCKET socket, WSAEVENT readable, HANDLE stop, uint16_t port, size_t bufferBytes)
      : socket_(socket), readable_(readable), stop_(stop), port_(port), bufferBytes_(bufferBytes) {}
  ~WinsockUdpReceiver() override {
    closesocket(socket_);
    WSACloseEvent(readable_);
    CloseHandle(stop_);
  }

  uint16_t Port() const override { return port_; }

  // The socket signals its event when a datagram waits; the stop event,
  // set by Stop from any thread, ends the wait as the wake pipe does on
  // other systems. Nothing is closed under the waiting thread.
  void ReceiveUntilStopped(const std::function<void()>& received) override {
    std::vector<char> buffer(bufferBytes_);
    const HANDLE events[2] = {stop_, readable_};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1) return;  // stopped, or the wait failed
      WSANETWORKEVENTS happened{};
      if (WSAEnumNetworkEvents(socket_, readable_, &happened) != 0) return;
      // All that waits is taken in: the event is signalled again only for
      // a datagram that comes after a receive.
      for (;;) {
        const int n = recv(socket_, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n >= 0) {
          received();
          continue;
        }
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) break;
        // A datagram larger than the buffer is dropped like any other; an
        // ICMP "port unreachable" from an earlier send is none of ours.
        if (error == WSAEMSGSIZE) {
          received();
          continue;
        }
        if (error == WSAECONNRESET) continue;
        return;
      }
    }
  }

  void Stop() override { SetEvent(stop_); }

 private:
  SOCKET socket_;
  WSAEVENT readable_;
  HANDLE stop_;
  uint16_t port_;
  size_t bufferBytes_;
};

std::string WinsockError() { return SystemErrorText(static_cast<DWORD>(WSAGetLastError())); }

}  // namespace

std::unique_ptr<UdpReceiver> OpenUdpReceiver(uint16_t port, size_t receiveBufferBytes, UdpOpenFailure* failure) {
  std::string why;
  if (!WinsockStarted(&why)) {
    *failure = {.atBind = false, .reason = why};
    return nullptr;
  }
  const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *failure = {.atBind = false, .reason = WinsockError()};
    return nullptr;
  }
  const int size = static_cast<int>(receiveBufferBytes);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  // Without this, another program could take the port from under us with
  // SO_REUSEADDR; a second copy of this one is refused at the bind as
  // everywhere.
  const BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *failure = {.atBind = true, .reason = WinsockError()};
    closesocket(s);
    return nullptr;
  }
  // The event makes the socket non-blocking, as the receive loop wants.
  const WSAEVENT readable = WSACreateEvent();
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readable == WSA_INVALID_EVENT || !stop || WSAEventSelect(s, readable, FD_READ) != 0) {
    *failure = {.atBind = true, .reason = WinsockError()};
    if (readable != WSA_INVALID_EVENT) WSACloseEvent(readable);
    if (stop) CloseHandle(stop);
    closesocket(s);
    return nullptr;
  }
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
  return std::make_unique<WinsockUdpReceiver>(s, readable, stop, port, receiveBufferBytes);
}

}  // namespace kestovane
