// The Upgrade window driven as the operator drives it: START, STOP, closing,
// and a batch over several devices on one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "programming/batch.h"
#include "protocol/protocol_support.h"
#include "serial/port_channel.h"
#include "settings/settings_store.h"
#include "shell/feedback.h"
#include "shell/journal.h"
#include "support/program.h"
#include "support/pty_peer.h"
#include "support/device_image.h"
#include "ui/upgrade_window.h"

namespace kestovane {
namespace {

using testing::Operator;
using testing::SimDevice;
using testing::StartSimulator;

constexpr const char* kThisBuild = "VEX 1C 01.05.00.02";
constexpr const char* kBatchBuild = "VEX DLQ 1C 01.05.00.02";

class UpgradeWindow : public ::testing::Test {
 protected:
  void Open(const char* label) {
    testing::FreshProtocol(label);
    Form5->Show();
  }
  void PressStart() {
    Application->PostClick(Form5->Button1);
    Application->ProcessMessages();
  }
  const std::string& Operation() const { return Form5->StatusBar1->PanelText(OperationPanel); }
  // The journal goes to a file of its own for the test; its lines once the
  // press is over.
  void JournalToTestFile() {
    journal_ = testing::PrivateRuntimeDir() + "/upgrade-journal.jsonl";
    std::filesystem::remove(journal_);
    SetJournalPath(journal_);
  }
  std::vector<std::string> JournalLines() {
    ResetJournal();
    std::ifstream file(journal_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  void TearDown() override {
    device_.reset();
    ResetPortTable();
  }
  std::unique_ptr<sim::SimulatedBootloader> device_;
  std::string journal_;
};

// A port that cannot be used: the status panel has room for a few words,
// the window shows the whole reason, with what to do, above START; before
// START too when the reason is known at start.
TEST_F(UpgradeWindow, WhyThePortCannotBeUsedIsShownWhole) {
  const std::string entry = testing::PrivatePortDir() + "/COM2";
  std::filesystem::remove(entry);
  std::filesystem::create_symlink("/nonexistent/kestovane-no-device", entry);
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"at START", [this] { PressStart(); }},
      {"before START", [] { EXPECT_TRUE(ReportPortKnownUnusable(SelectedPortIndex)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(kThisBuild);
    SelectedPortIndex = 1;
    EXPECT_FALSE(Form5->Label1->Visible());
    c.act();
    EXPECT_TRUE(Form5->Label1->Visible());
    EXPECT_EQ(Form5->Label1->Caption(), "COM2 (" + entry + "): no such device");
    EXPECT_EQ(Form5->StatusBar1->PanelText(2), "no device");
  }
  // A port that opens takes the reason away.
  device_ = StartSimulator(SimDevice(254, 10, 16, 0x04));
  SelectedPortIndex = 12;
  EXPECT_FALSE(ReportPortKnownUnusable(SelectedPortIndex));
  PressStart();
  EXPECT_EQ(Operation(), "Program OK");
  EXPECT_FALSE(Form5->Label1->Visible());
  std::filesystem::remove(entry);
}

// The window started by a desktop menu: the reason is in the window before
// START is pressed.
TEST_F(UpgradeWindow, AStoredPortKnownUnusableIsShownAtStart) {
  testing::ResetProgram();
  const std::string entry = testing::PrivatePortDir() + "/COM1";
  std::filesystem::remove(entry);
  std::filesystem::create_symlink("/nonexistent/kestovane-no-device", entry);
  std::string shown;
  Application->Post([&] {
    shown = Form5->Label1->Visible() ? Form5->Label1->Caption() : "";
    Application->MainForm()->Close();
  });
  char name[] = "kestovane";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunProgram(1, argv, nullptr), 0);
  EXPECT_EQ(shown, "COM1 (" + entry + "): no such device");
  std::filesystem::remove(entry);
}

TEST_F(UpgradeWindow, StartProgramsOneDeviceWithoutBatchMode) {
  Open(kThisBuild);
  device_ = StartSimulator(SimDevice(254, 10, 16, 0x04));
  PressStart();
  EXPECT_EQ(Operation(), "Program OK");
  EXPECT_TRUE(Form5->Button1->Visible());
  EXPECT_FALSE(Form5->Button2->Visible());
  EXPECT_EQ(device_->GetCounters().fixFrames, 1u);
}

TEST_F(UpgradeWindow, StopDuringARunEndsItWithUserAbort) {
  Open(kThisBuild);
  device_ = StartSimulator(SimDevice(254, 10, 16, 0x04));
  Operator stop([] { return Form5->ProgressBar1->Position() >= 1280; },
                [] { Application->PostClick(Form5->Button2); });
  PressStart();
  EXPECT_TRUE(stop.done);
  EXPECT_EQ(Operation(), " User Abort !! ");
  EXPECT_TRUE(Form5->Button1->Visible());
  EXPECT_EQ(device_->GetCounters().fixFrames, 0u);
}

TEST_F(UpgradeWindow, AStopLeftPendingByAnEarlierPressDoesNotAbortTheNextStart) {
  Open(kThisBuild);
  device_ = StartSimulator(SimDevice(254, 10, 16, 0x04));
  Form5->Button2Click();  // STOP while no wait runs
  PressStart();
  EXPECT_EQ(Operation(), "Program OK");
}

TEST_F(UpgradeWindow, AnImageWarningIsShownAndStartComesBack) {
  Open(kThisBuild);
  device_ = StartSimulator(SimDevice(67, 9, 16, 0x04));  // a placeholder slot
  PressStart();
  EXPECT_EQ(Operation(), " No Hex inside !! ");
  EXPECT_TRUE(Form5->Button1->Visible());
  EXPECT_FALSE(Form5->Button2->Visible());
}

TEST_F(UpgradeWindow, ClosingDuringARunStopsTheRunThenCloses) {
  Open(kThisBuild);
  device_ = StartSimulator(SimDevice(254, 10, 16, 0x04));
  Operator closer([] { return Form5->ProgressBar1->Position() >= 1280; },
                  [] { Application->PostClose(Form5); });
  PressStart();
  EXPECT_TRUE(closer.done);
  EXPECT_EQ(Operation(), " User Abort !! ");
  EXPECT_FALSE(Form5->Visible());
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ReadSetting("com", 1), "12");  // COM13, where the device was
  EXPECT_EQ(CheckPort(12), -2);            // and its port is closed
}

// The second device of a batch: a K80 whose board the build's image suits.
sim::Personality K80Board() {
  sim::Personality k80;
  k80.deviceCode = 72;
  k80.version = 9;
  k80.printCode = 20;
  k80.preparationCode = 0x0a;
  return k80;
}

TEST_F(UpgradeWindow, ABatchProgramsEveryPendingFamilyAndMeetsADoneOneWithTheSpecialCommands) {
  Open(kBatchBuild);
  ASSERT_EQ(BatchMode, 1);
  sim::SimConfig c = SimDevice(252, 10, 16, 0x04);
  c.personalities[0].advance = sim::Advance::OnCommand4;
  c.personalities.push_back(K80Board());
  // Real time: the pauses between the special frames are what lets the
  // device's answers arrive and be drained before the next search.
  device_ = StartSimulator(c);

  std::vector<int> batchPositions;
  Operator watch([&] {
    const int p = Form5->ProgressBar2->Position();
    if (batchPositions.empty() || batchPositions.back() != p) batchPositions.push_back(p);
    return false;
  }, [] {});
  PressStart();

  EXPECT_EQ(Form5->ProgressBar2->Max(), 3);
  EXPECT_EQ(Form5->ProgressBar2->Position(), 3);
  EXPECT_EQ(batchPositions, (std::vector<int>{0, 2}));  // 3 comes as the batch ends
  EXPECT_EQ(Operation(), "Program OK");
  EXPECT_EQ(remainingCount, 0);

  std::vector<std::string> kinds;
  for (const auto& r : device_->Transcript())
    if (r.direction == sim::Direction::Received && (r.kind == "access" || r.kind == "command4" || r.kind == "fix"))
      kinds.push_back(r.kind + "@" + std::to_string(r.personality));
  EXPECT_EQ(kinds, (std::vector<std::string>{"fix@0", "access@0", "command4@0", "fix@1"}));
  for (const auto& r : device_->Transcript()) {
    if (r.kind == "access") {
      EXPECT_EQ(r.bytes.size(), 19u);
      EXPECT_EQ(std::string(r.bytes.begin() + 2, r.bytes.begin() + 17), "T7r2Qm9Kx4Vb8Ne");
    }
    if (r.kind == "command4") {
      EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x04}));
    }
  }
  EXPECT_EQ(device_->GetCounters().personality, 1u);
}

TEST_F(UpgradeWindow, EachDeviceOfABatchLeavesItsOwnJournalLine) {
  Open(kBatchBuild);
  JournalToTestFile();
  // One device after the other on the line: the first programmed, the next
  // one answers the following search.
  sim::SimConfig c = SimDevice(252, 10, 16, 0x04);
  c.personalities[0].advance = sim::Advance::AfterProgramming;
  c.personalities.push_back(K80Board());
  device_ = StartSimulator(c);
  PressStart();

  EXPECT_EQ(Operation(), "Program OK");
  EXPECT_EQ(remainingCount, 0);
  EXPECT_TRUE(testing::HoldsImageOf(*device_, 0, "pic24hj64_app.hex"));
  EXPECT_TRUE(testing::HoldsImageOf(*device_, 1, "pic18f26k80_app.hex"));

  const std::vector<std::string> lines = JournalLines();
  ASSERT_EQ(lines.size(), 2u);
  // The frames each device received, by the device's own count.
  int frames[2] = {0, 0};
  for (const auto& r : device_->Transcript())
    if (r.direction == sim::Direction::Received && r.personality < 2 &&
        (r.kind == "block" || r.kind == "last" || r.kind == "fix" || r.kind == "eeprom"))
      ++frames[r.personality];
  ASSERT_GT(frames[0], 0);
  ASSERT_GT(frames[1], 0);
  const auto framesOf = [](const std::string& line) {
    const size_t at = line.find(R"("frames":)");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 9));
  };
  const char* codes[2] = {R"("device_code":252,)", R"("device_code":72,)"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find(codes[i]), std::string::npos);
    EXPECT_NE(lines[i].find(R"("result":"Program OK","exit_code":0,"success":true)"), std::string::npos);
    EXPECT_EQ(framesOf(lines[i]), frames[i]);
  }
}

TEST_F(UpgradeWindow, ABatchCutShortAfterOneDeviceNamesThatDeviceOnlyInItsOwnLine) {
  Open(kBatchBuild);
  JournalToTestFile();
  device_ = StartSimulator(SimDevice(252, 10, 16, 0x04));
  // The first device is done and another family is still pending; the line
  // goes away before the next device answers.
  Operator unplug([] { return Form5->ProgressBar2->Position() == 2; }, [&] { device_.reset(); });
  PressStart();
  ASSERT_TRUE(unplug.done);
  EXPECT_EQ(Operation(), "Invalid Port Com");

  const std::vector<std::string> lines = JournalLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("device_code":252,)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("result":"Program OK","exit_code":0)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find(R"("device_code")"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find(R"("image_sha256")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("result":"Invalid Port Com","exit_code":2,"success":false)"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find(R"("frames":0,)"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace kestovane

namespace kestovane {
namespace {

TEST_F(UpgradeWindow, AStartPressedWhileARunIsGoingStartsNothing) {
  Open(kThisBuild);
  device_ = StartSimulator(SimDevice(254, 10, 16, 0x04));
  int presses = 0;
  // START is hidden during a run; a press that still gets through (START is
  // shown again during a batch's last pause) must not nest a second run.
  Operator again([] { return Form5->ProgressBar1->Position() >= 1280; },
                 [&] {
                   ++presses;
                   Form5->Button1Click();
                 });
  PressStart();
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(Operation(), "Program OK");
  EXPECT_EQ(device_->GetCounters().handshakes, 1u);
  EXPECT_EQ(device_->GetCounters().fixFrames, 1u);
}

}  // namespace
}  // namespace kestovane
