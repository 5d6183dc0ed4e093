// Waiting for the next device on the same port (--repeat): a device left on
// the line is never taken for a new one; a device put on a silent line is.
#include <gtest/gtest.h>

#include "app/device_swap.h"
#include "protocol/device_search.h"
#include "protocol/protocol_support.h"

namespace kestovane {
namespace {

using testing::SimDevice;

constexpr int kCom = 77;

class DeviceSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FreshProtocol();
    testing::PrivatePortDir();
    SelectedPortIndex = kCom - 1;
  }
  void TearDown() override {
    abortRequested = 0;
    device_.reset();
    ResetPortTable();
  }
  testing::BriefClock clock_;
  testing::ScopedClock scoped_{clock_};
  std::unique_ptr<sim::SimulatedBootloader> device_;
};

TEST_F(DeviceSwap, ADeviceLeftOnTheLineIsNeverTakenForANewOne) {
  device_ = testing::StartSimulator(SimDevice(254, 10, 16, 0x04), kCom);
  testing::Operator stop([&] { return device_->GetCounters().handshakesAnswered >= 8; },
                         [] { abortRequested = 1; });
  EXPECT_FALSE(AwaitReplacedDevice());
  const sim::Counters c = device_->GetCounters();
  EXPECT_GE(c.handshakesAnswered, 8u);
  EXPECT_EQ(c.entries, 0u);
  EXPECT_EQ(c.frames, 0u);
}

TEST_F(DeviceSwap, ADevicePutOnASilentLineEndsTheWait) {
  // No adapter at first: the port cannot even be opened. After a few knocks'
  // time a device appears under the port's name.
  int polls = 0;
  testing::Operator plugIn([&] { return ++polls >= 100; },
                           [&] { device_ = testing::StartSimulator(SimDevice(254, 10, 16, 0x04), kCom); });
  EXPECT_TRUE(AwaitReplacedDevice());
  ASSERT_TRUE(device_);
  EXPECT_GE(device_->GetCounters().handshakesAnswered, 1u);
  EXPECT_EQ(device_->GetCounters().entries, 0u);
  // The port is left closed: the run that follows opens it afresh.
  EXPECT_NE(OpenedPortIndex, SelectedPortIndex);
}

TEST_F(DeviceSwap, TheInfoRecordBehindANewDevicesIdentityNeverReachesItsRun) {
  // Devices put on the line one after another, each sending its info record
  // a little behind its identity: each run's search finds the device itself.
  // The line's quiet is real time here.
  testing::ScopedClock real(RealWaitClock());
  const int delaysMs[] = {2, 20, 60};
  for (const int delay : delaysMs) {
    SCOPED_TRACE(delay);
    device_.reset();
    sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
    c.infoDelay = std::chrono::milliseconds(delay);
    c.paceLine = true;  // the record trickles in as on a real line
    int polls = 0;
    testing::Operator plugIn([&] { return ++polls >= 100; },
                             [&] { device_ = testing::StartSimulator(c, kCom); });
    ASSERT_TRUE(AwaitReplacedDevice());
    ASSERT_EQ(SearchDevice(nullptr, nullptr), 0);
    EXPECT_EQ(Identity.deviceCode, 254);
    EXPECT_EQ(Identity.bootloaderVersion, 10);
    EXPECT_EQ(Identity.printCode, 16);
    EXPECT_EQ(Identity.preparationCode, 0x04);
  }
}

TEST_F(DeviceSwap, ADeviceThatStaysQuietForAFewKnocksOnlyIsNotNew) {
  // The device ignores its first two knocks, then answers: two silent knocks
  // are a missed answer, not a device taken off.
  sim::SimConfig c = SimDevice(254, 10, 16, 0x04);
  c.answerFromHandshake = 3;
  device_ = testing::StartSimulator(c, kCom);
  testing::Operator stop([&] { return device_->GetCounters().handshakesAnswered >= 5; },
                         [] { abortRequested = 1; });
  EXPECT_FALSE(AwaitReplacedDevice());
}

}  // namespace
}  // namespace kestovane
