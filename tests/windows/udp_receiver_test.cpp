// The UDP port held with Winsock: datagrams taken in on the caller's thread,
// the port kept from a second holder, and a Stop from another thread ending
// the receiving at once.
#include "platform/udp_receiver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kestovane {
namespace {

using namespace std::chrono_literals;

void Send(uint16_t port, size_t bytes, int count) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const std::string payload(bytes, 'x');
  for (int i = 0; i < count; ++i)
    sendto(s, payload.data(), static_cast<int>(payload.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  closesocket(s);
}

bool Within(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A receiver on a port of the system's choice, taking in on a thread of its own.
class WinsockReceiving : public ::testing::Test {
 protected:
  void Start(size_t bufferBytes) {
    UdpOpenFailure failure;
    receiver_ = OpenUdpReceiver(0, bufferBytes, &failure);
    ASSERT_NE(receiver_, nullptr) << failure.reason;
    ASSERT_NE(receiver_->Port(), 0);
    receiving_ = std::async(std::launch::async, [this] { receiver_->ReceiveUntilStopped([this] { ++received_; }); });
  }
  bool Received(int count) {
    return Within([&] { return received_ == count; }, 5s);
  }
  // Stop, from this thread; the receiving thread ends.
  bool StopsAtOnce() {
    receiver_->Stop();
    return receiving_.wait_for(2s) == std::future_status::ready;
  }

  std::unique_ptr<UdpReceiver> receiver_;
  std::future<void> receiving_;
  std::atomic<int> received_ = 0;
};

TEST_F(WinsockReceiving, TakesInDatagramsUntilStoppedFromAnotherThread) {
  Start(65536);
  Send(receiver_->Port(), 512, 20);
  EXPECT_TRUE(Received(20)) << received_;
  EXPECT_TRUE(StopsAtOnce());
}

// The buffer holds as much as a datagram can; one larger all the same is
// dropped like any other, and the receiving goes on.
TEST_F(WinsockReceiving, ADatagramLargerThanTheBufferIsDroppedToo) {
  Start(512);
  Send(receiver_->Port(), 1000, 1);
  EXPECT_TRUE(Received(1)) << received_;
  Send(receiver_->Port(), 10, 1);
  EXPECT_TRUE(Received(2)) << received_;
  EXPECT_TRUE(StopsAtOnce());
}

TEST(WinsockReceiver, AStopBeforeTheReceivingEndsItAtOnce) {
  UdpOpenFailure failure;
  const std::unique_ptr<UdpReceiver> receiver = OpenUdpReceiver(0, 256, &failure);
  ASSERT_NE(receiver, nullptr) << failure.reason;
  receiver->Stop();
  auto receiving = std::async(std::launch::async, [&] { receiver->ReceiveUntilStopped([] {}); });
  EXPECT_EQ(receiving.wait_for(2s), std::future_status::ready);
}

TEST(WinsockReceiver, AHeldPortIsRefusedAtTheBind) {
  UdpOpenFailure failure;
  const std::unique_ptr<UdpReceiver> first = OpenUdpReceiver(0, 256, &failure);
  ASSERT_NE(first, nullptr) << failure.reason;
  EXPECT_EQ(OpenUdpReceiver(first->Port(), 256, &failure), nullptr);
  EXPECT_TRUE(failure.atBind);
  EXPECT_FALSE(failure.reason.empty());
}

}  // namespace
}  // namespace kestovane
