// Stray and late bytes on the line during a whole run: however the replies
// are split and shifted, a run that ends in success has written the whole
// image, and one that has not ends in a failure the operator can see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "programming/programming_sequence.h"
#include "programming/run_statistics.h"
#include "protocol/device_search.h"
#include "protocol/protocol_support.h"
#include "shell/feedback.h"
#include "support/device_image.h"
#include "ui/updater_window.h"

namespace kestovane {
namespace {

using std::chrono::milliseconds;

struct LineFaultCase {
  const char* name;
  std::vector<sim::Fault> faults;
  // The texts the run may honestly end with; " Program Ok " only where the
  // image can be made whole despite the fault.
  std::vector<std::string> endings;
};

std::vector<LineFaultCase> Cases() {
  using sim::Fault;
  const std::vector<uint8_t> k{'K'};
  return {
      {"stray_k_before_a_refused_block", {Fault::NoiseBefore(5, k), Fault::Refuse(5, 1)}, {" Program Ok "}},
      {"stray_k_after_every_answer_and_a_refusal",
       {Fault::NoiseAfter(0, k), Fault::Refuse(5, 1)},
       {" Program Ok ", " CHK Error !! "}},
      {"stray_k_before_every_answer_and_a_refusal",
       {Fault::NoiseBefore(0, k), Fault::Refuse(5, 1)},
       {" Program Ok ", " CHK Error !! "}},
      // The answer to block 5 comes after its wait ran out, while block 6
      // is on its way: block 5 stays unconfirmed, whatever follows. (A slow
      // machine stretches the wait's real time; the answer may then come in
      // it, and the run succeed with the image whole.)
      {"late_k_of_a_silent_block",
       {Fault::Late(5, milliseconds(600))},
       {" 1 block not confirmed !! ", " Program Ok "}},
      // A line that goes quiet and then chatters.
      {"dead_line_then_a_stream_of_bytes",
       {Fault::Silent(5), Fault::NoiseBefore(6, std::vector<uint8_t>(40, 'K'))},
       {" 1 block not confirmed !! ", " CHK Error !! "}},
  };
}

class LineFaults : public ::testing::TestWithParam<LineFaultCase> {
 protected:
  void SetUp() override {
    testing::FreshProtocol("PLAIN 1.0");
    Form1->Show();
  }
  void TearDown() override {
    device_.reset();
    ResetPortTable();
  }
  std::unique_ptr<sim::SimulatedBootloader> device_;
};

TEST_P(LineFaults, NeverEndInSuccessWithAHole) {
  sim::SimConfig config = testing::SimDevice(254, 10, 16, 0x04);
  config.faults = GetParam().faults;
  device_ = testing::StartSimulator(config);
  testing::BriefClock clock;  // silent cycles cost a fraction of their time
  testing::ScopedClock use(clock);
  ASSERT_EQ(SearchDevice(Form1->ProgressBar1, Form1->StatusBar1), 0);
  PrgMode(Form1->ProgressBar1, Form1->StatusBar1);
  const std::string ending = Form1->Label2->Caption();
  EXPECT_THAT(GetParam().endings, ::testing::Contains(ending));
  if (ending == " Program Ok ") {
    EXPECT_EQ(Form1->Label2->Color(), clGreen);
    EXPECT_TRUE(testing::HoldsImageOf(*device_, 0, "pic24hj64_app.hex"));
  } else {
    EXPECT_EQ(Form1->Label2->Color(), clRed);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LineFaults, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LineFaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestovane
