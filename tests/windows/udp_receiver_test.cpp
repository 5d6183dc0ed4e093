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

TEST(WinsockReceiver, TakesInDatagramsUntilStoppedFromAnotherThread) {
  UdpOpenFailure failure;
  const std::unique_ptr<UdpReceiver> receiver = OpenUdpReceiver(0, 65536, &failure);
  ASSERT_NE(receiver, nullptr) << failure.reason;
  ASSERT_NE(receiver->Port(), 0);
  std::atomic<int> received = 0;
  auto receiving = std::async(std::launch::async, [&] { receiver->ReceiveUntilStopped([&] { ++received; }); });

  Send(receiver->Port(), 512, 20);
  EXPECT_TRUE(Within([&] { return received == 20; }, 5s)) << received;

  receiver->Stop();
  EXPECT_EQ(receiving.wait_for(2s), std::future_status::ready);
}

// The buffer holds as much as a datagram can; one larger all the same is
// dropped like any other, and the receiving goes on.
TEST(WinsockReceiver, ADatagramLargerThanTheBufferIsDroppedToo) {
  UdpOpenFailure failure;
  const std::unique_ptr<UdpReceiver> receiver = OpenUdpReceiver(0, 512, &failure);
  ASSERT_NE(receiver, nullptr) << failure.reason;
  std::atomic<int> received = 0;
  auto receiving = std::async(std::launch::async, [&] { receiver->ReceiveUntilStopped([&] { ++received; }); });
  Send(receiver->Port(), 1000, 1);
  EXPECT_TRUE(Within([&] { return received == 1; }, 5s)) << received;
  Send(receiver->Port(), 10, 1);
  EXPECT_TRUE(Within([&] { return received == 2; }, 5s)) << received;
  receiver->Stop();
  EXPECT_EQ(receiving.wait_for(2s), std::future_status::ready);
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
