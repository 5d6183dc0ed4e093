/*
 * Opens an IPv4 UDP socket bound on every local address, plus a pipe, and hands all three
 * descriptors to a receiver that owns and closes them. ReceiveUntilStopped polls the socket and
 * the pipe's read end together. Each datagram is read into a scratch buffer and dropped, and only
 * the callback marks its arrival. A byte written to the pipe by Stop, from another thread, ends
 * the loop.
 */
#include "platform/udp_receiver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kestovane {

namespace {

class PosixUdpReceiver final : public UdpReceiver {
 public:
  PosixUdpReceiver(int socket, const int wake[2], uint16_t port, size_t bufferBytes)
      : socket_(socket), wake_{wake[0], wake[1]}, port_(port), bufferBytes_(bufferBytes) {}
  ~PosixUdpReceiver() override {
    for (int fd : {socket_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }

  uint16_t Port() const override { return port_; }

  void ReceiveUntilStopped(const std::function<void()>& received) override {
    std::vector<char> buffer(bufferBytes_);
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      // With no timeout the wait lasts until something happens; an interrupted wait goes round
      // again, and any other failure ends the receive.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        // MSG_DONTWAIT keeps the loop from blocking if the datagram is gone by the time it is
        // read; a failed recv calls nothing.
        if (recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) received();
      }
    }
  }

  // A byte down the wake pipe ends the poll of the receiving thread.
  void Stop() override {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
  }

 private:
  int socket_;
  int wake_[2];
  uint16_t port_;
  size_t bufferBytes_;
};

}  // namespace

std::unique_ptr<UdpReceiver> OpenUdpReceiver(uint16_t port, size_t receiveBufferBytes, UdpOpenFailure* failure) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *failure = {.atBind = false, .reason = std::strerror(errno)};
    return nullptr;
  }
  const int size = static_cast<int>(receiveBufferBytes);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  int wake[2] = {-1, -1};
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || pipe2(wake, O_CLOEXEC) != 0) {
    *failure = {.atBind = true, .reason = std::strerror(errno)};
    close(s);
    return nullptr;
  }
  socklen_t length = sizeof address;
  // With port 0 the system picks a free port; reading it back here makes Port() report the real
  // one.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
  return std::make_unique<PosixUdpReceiver>(s, wake, port, receiveBufferBytes);
}

}  // namespace kestovane
