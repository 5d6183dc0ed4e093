// A device that goes away (an adapter pulled out, the far end closed) ends
// the search or the run at once, and says so.
#include <gtest/gtest.h>

#include "platform/input_wait.h"
#include "programming/programming_sequence.h"
#include "programming/run_statistics.h"
#include "protocol/device_search.h"
#include "protocol/protocol_support.h"
#include "shell/feedback.h"
#include "ui/updater_window.h"

namespace kestovane {
namespace {

using namespace std::chrono_literals;

// The brief clock, watching the device: it notes the clock's time when the
// line is first seen dropped, so the time until the report can be read off
// the clock instead of a stopwatch.
class DropWatchClock final : public WaitClock {
 public:
  explicit DropWatchClock(const sim::SimulatedBootloader& device) : device_(device) {}
  TimePoint Now() override { return now_; }
  bool WaitForInput(SerialLine* line, std::chrono::microseconds timeout) override {
    if (!droppedAt && device_.GetCounters().lineDropped) droppedAt = now_;
    if (line && WaitForLineInput(line, std::chrono::milliseconds(1))) return true;
    now_ += timeout;
    return false;
  }
  // From the drop to now; zero when no wait ran after the drop was visible.
  std::chrono::milliseconds SinceDrop() const {
    return droppedAt ? std::chrono::duration_cast<std::chrono::milliseconds>(now_ - *droppedAt) : 0ms;
  }
  std::optional<TimePoint> droppedAt;

 private:
  const sim::SimulatedBootloader& device_;
  TimePoint now_{};
};

class VanishedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FreshProtocol("PLAIN 1.0");  // the Updater window
    Form1->Show();
  }
  void TearDown() override {
    device_.reset();
    ResetPortTable();
  }
  std::unique_ptr<sim::SimulatedBootloader> device_;
};

TEST_F(VanishedPort, DuringTheSearchItIsAPortThatCannotBeUsed) {
  sim::SimConfig c = testing::SimDevice(72, 9, 20, 0x0a);
  c.answerFromHandshake = 1000;  // silent, as a device not yet in its bootloader
  c.dropAfterBytes = 3;          // then pulled out at the third try
  device_ = testing::StartSimulator(c);
  DropWatchClock clock(*device_);
  testing::ScopedClock scoped(clock);

  EXPECT_EQ(SearchDevice(Form1->ProgressBar1, Form1->StatusBar1), kPortNotUsable);
  EXPECT_EQ(Form1->Label2->Caption(), "Invalid Port Com");
  EXPECT_TRUE(Form1->Button1->Visible());
  EXPECT_NE(Form1->Label4->Caption().find("COM13: the device went away"), std::string::npos);
  EXPECT_LT(clock.SinceDrop(), 500ms);
  EXPECT_LE(device_->GetCounters().bytesReceived, 3u);
}

TEST_F(VanishedPort, DuringARunItEndsAsNotResponse) {
  sim::SimConfig c = testing::SimDevice(72, 9, 20, 0x0a);
  c.dropAfterBytes = 4000;  // in the middle of the flash blocks
  device_ = testing::StartSimulator(c);
  DropWatchClock clock(*device_);
  testing::ScopedClock scoped(clock);

  ASSERT_EQ(SearchDevice(Form1->ProgressBar1, Form1->StatusBar1), kDeviceFound);
  PrgMode(Form1->ProgressBar1, Form1->StatusBar1);
  EXPECT_EQ(Form1->Label2->Caption(), " not Response ");
  EXPECT_NE(Form1->Label4->Caption().find("COM13: the device went away"), std::string::npos);
  EXPECT_LT(clock.SinceDrop(), 500ms);
  EXPECT_FALSE(device_->GetCounters().fixFrames);
  // Only what was written counts: at most the frame the drop cut off went
  // out unanswered, and nothing after it was sent.
  const sim::Counters seen = device_->GetCounters();
  EXPECT_LE(Statistics.unansweredBlocks, 1u);
  EXPECT_LE(Statistics.framesSent, seen.flashFrames + 1);
  EXPECT_GT(Statistics.framesSent, 0u);
  EXPECT_LE(Statistics.bytesSent, seen.bytesReceived + kFrameBufferSize);

  // The next open starts afresh: here the device is still gone.
  EXPECT_TRUE(PortVanished(12));
  OpenedPortIndex = -1;
  ReopenSelectedPort();
  EXPECT_FALSE(PortVanished(12));
  EXPECT_EQ(Form1->Label2->Caption(), "Invalid Port Com");
}

}  // namespace
}  // namespace kestovane
