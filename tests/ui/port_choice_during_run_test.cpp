// The port cannot be changed under a run: each window's port menu, and the
// Setup dialog's Ok when the dialog was left open, do nothing until the run
// has returned, and work again afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "protocol/protocol_support.h"
#include "shell/feedback.h"
#include "ui/loader_window.h"
#include "ui/run_guard.h"
#include "ui/serialsetup.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"

namespace kestovane {
namespace {

using testing::Operator;
using testing::SimDevice;
using testing::StartSimulator;

// One window build under test: the label that starts it, accessors for its port menu item and its
// start button, how its result is read, and the text that means success.
struct WindowCase {
  const char* name;
  const char* label;
  TMenuItem* (*portMenu)();
  TButton* (*start)();
  std::string (*outcome)();
  const char* success;
};

// Gives each parameter a printable form, its name, for gtest's output.
std::ostream& operator<<(std::ostream& os, const WindowCase& c) { return os << c.name; }

// Each label starts a different window, and each window reports success in its own control with
// its own wording.
const WindowCase kWindows[] = {
    {"upgrade", "VEX 1C 01.05.00.02", [] { return Form5->SerialPort1; }, [] { return Form5->Button1; },
     [] { return Form5->StatusBar1->PanelText(OperationPanel); }, "Program OK"},
    {"updater", "PLAIN 1.0", [] { return Form1->S1; }, [] { return Form1->Button1; },
     [] { return Form1->Label2->Caption(); }, " Program Ok "},
    {"loader", "G. 1.0", [] { return Form6->ChangePort1; }, [] { return Form6->Button1; },
     [] { return Form6->Label1->Caption(); }, "Successfully updated"},
};

class PortChoiceDuringRun : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    testing::FreshProtocol(GetParam().label);
    Application->MainForm()->Show();
    // The simulator's K80 is a device every one of these builds programs.
    device_ = StartSimulator(SimDevice(72, 9, 20, 0x0a));
    // A second port to choose, leading nowhere (not to the machine's COM3).
    com3_ = testing::PrivatePortDir() + "/COM3";
    std::filesystem::remove(com3_);
    std::filesystem::create_symlink("/nonexistent/kestovane-no-device", com3_);
    // COM3 is listed first and COM13 second, so dialog entry 0 is COM3 (index 2), while index 12
    // is the port the run uses, as the second test checks.
    SetPortClassSource([] {
      return std::vector<PortClassDevice>{{.portName = "COM3", .friendlyName = "Port COM3", .bindTarget = {}},
                                          {.portName = "COM13", .friendlyName = "Port COM13", .bindTarget = {}}};
    });
  }
  void TearDown() override {
    // The simulator is stopped first, then the listing source and the port table are cleared so
    // the next case starts with neither.
    device_.reset();
    SetPortClassSource(nullptr);
    ResetPortTable();
    std::filesystem::remove(com3_);
  }
  static void Press(TControl* c) {
    // Posting the click and then processing messages runs it through the event loop as an
    // operator's click would, including any run it starts, before Press returns.
    Application->PostClick(c);
    Application->ProcessMessages();
  }
  std::unique_ptr<sim::SimulatedBootloader> device_;
  std::string com3_;
};

TEST_P(PortChoiceDuringRun, ThePortMenuDoesNothingUntilTheRunHasReturned) {
  const WindowCase& w = GetParam();
  bool enabledDuringRun = true;
  // The first lambda waits for a run in progress; the second then records whether the port menu is
  // enabled and posts a click on it, which the loop meets while the run is still going.
  Operator chooser([] { return RunGuard::Running(); },
                   [&] {
                     enabledDuringRun = w.portMenu()->Enabled();
                     Application->PostClick(w.portMenu());
                   });
  Press(w.start());
  // done shows the action really ran during the run; without it the checks below would prove
  // nothing.
  ASSERT_TRUE(chooser.done);
  EXPECT_FALSE(enabledDuringRun);
  EXPECT_FALSE(Form3->Visible()) << "the click during the run was dropped";
  EXPECT_EQ(w.outcome(), w.success);

  // Once the run has returned, the same menu is enabled again and a click on it opens the Setup
  // dialog.
  EXPECT_TRUE(w.portMenu()->Enabled());
  Press(w.portMenu());
  EXPECT_TRUE(Form3->Visible());
}

TEST_P(PortChoiceDuringRun, TheSetupDialogLeftOpenTakesNoPortUntilTheRunHasReturned) {
  const WindowCase& w = GetParam();
  Press(w.portMenu());
  ASSERT_TRUE(Form3->Visible());
  Form3->ComboBox1->SetItemIndex(0);  // COM3, picked but not yet confirmed
  bool okEnabledDuringRun = true;
  Operator chooser([] { return RunGuard::Running(); },
                   [&] {
                     okEnabledDuringRun = Form3->Button1->Enabled();
                     Application->PostClick(Form3->Button1);
                   });
  Press(w.start());
  ASSERT_TRUE(chooser.done);
  EXPECT_FALSE(okEnabledDuringRun);
  // COM3 was picked but Ok was dropped during the run, so the selection stays at 12.
  EXPECT_EQ(SelectedPortIndex, 12) << "the run's port stays chosen";
  EXPECT_EQ(w.outcome(), w.success);

  // The dialog stayed open through the run, so its Ok now takes the pending pick, COM3, which is
  // index 2.
  ASSERT_TRUE(Form3->Visible());
  EXPECT_TRUE(Form3->Button1->Enabled());
  Press(Form3->Button1);
  EXPECT_EQ(SelectedPortIndex, 2);
}

// Cases are named by their name field, so a test reads as, for example,
// Windows/PortChoiceDuringRun.ThePortMenuDoesNothingUntilTheRunHasReturned/upgrade.
INSTANTIATE_TEST_SUITE_P(Windows, PortChoiceDuringRun, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestovane
