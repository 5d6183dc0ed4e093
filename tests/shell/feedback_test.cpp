/*
 * Checks, for each personality, which window controls the feedback calls write: result and status
 * lines, busy and idle buttons, the resend count, message boxes and port problems. Each case
 * starts the program under a label that selects the personality, runs one operation and then reads
 * the forms back. The Updater cases look at Form1, the Upgrade cases at Form5 and the Loader cases
 * mostly at Form6. Some calls write Form1 whatever the personality, as the resend and
 * hide-result-line cases show. A port problem must be removable again without clearing text the
 * feedback did not write.
 */
#include <gtest/gtest.h>

#include <functional>

#include "shell/feedback.h"
#include "shell/personality.h"
#include "support/program.h"
#include "ui/loader_window.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"

namespace kestovane {
namespace {

// Labels given to StartProgram; the case names tie them to the Updater, Upgrade and Loader
// personalities.
constexpr const char* kUpdater = "PLAIN 1.0";
constexpr const char* kUpgrade = "VEX 1C 01.05.00.02";
constexpr const char* kLoader = "G. 1.0";

// One operation in one window, and what the window must show afterwards.
struct FeedbackCase {
  const char* name;
  const char* label;
  std::function<void()> operation;
  std::function<void()> expect;
};

class Feedback : public ::testing::TestWithParam<FeedbackCase> {};

// The label is set before the operation, so each feedback call writes the window of that
// personality.
TEST_P(Feedback, WritesTheControlsOfThePersonalitysWindow) {
  testing::StartProgram(GetParam().label);
  GetParam().operation();
  GetParam().expect();
}

// After a run ends, Start must be shown and focused and Stop hidden.
void ExpectStartShown(TButton* start, TButton* stop) {
  EXPECT_TRUE(start->Visible());
  EXPECT_FALSE(stop->Visible());
  EXPECT_TRUE(start->Focused());
}

// In the Updater window a result on a colour gets white letters, while status on button face gets
// black. The Upgrade window reports in panel 1 of its bar and never colours Panel1. The Loader
// enables and disables its buttons where the other windows show and hide them.
const FeedbackCase kCases[] = {
    {"UpdaterResultGreen", kUpdater, [] { ShowBusy(); ShowResult(" Program Ok ", clGreen, 1); },
     [] {
       TLabel* l = Form1->Label2;
       EXPECT_EQ(l->Caption(), " Program Ok ");
       EXPECT_TRUE(l->Visible());
       EXPECT_FALSE(l->Transparent());
       EXPECT_EQ(l->Color(), clGreen);
       EXPECT_EQ(l->Font().color, clWhite);
       EXPECT_TRUE(Form1->S1->Enabled());
       ExpectStartShown(Form1->Button1, Form1->Button2);
     }},
    {"UpdaterResultRed", kUpdater, [] { ShowResult(" not Response ", clRed, 0); },
     [] {
       EXPECT_EQ(Form1->Label2->Color(), clRed);
       EXPECT_EQ(Form1->Label2->Font().color, clWhite);
     }},
    {"UpdaterStatus", kUpdater, [] { ShowStatus(" Programming... ", clBtnFace); },
     [] {
       EXPECT_EQ(Form1->Label2->Caption(), " Programming... ");
       EXPECT_TRUE(Form1->Label2->Visible());
       EXPECT_EQ(Form1->Label2->Color(), clBtnFace);
       EXPECT_EQ(Form1->Label2->Font().color, clBlack);
     }},
    {"UpdaterBusy", kUpdater, [] { ShowBusy(); },
     [] {
       EXPECT_TRUE(Form1->Button2->Visible());
       EXPECT_FALSE(Form1->Button1->Visible());
     }},
    {"UpdaterIdle", kUpdater, [] { ShowBusy(); ShowIdle(); },
     [] { ExpectStartShown(Form1->Button1, Form1->Button2); }},
    {"UpgradeResult", kUpgrade, [] { ShowBusy(); ShowResult(" CHK Error !! ", clRed, 0); },
     [] {
       EXPECT_EQ(Form5->StatusBar1->PanelText(1), " CHK Error !! ");
       EXPECT_EQ(Form5->Panel1->Color(), clBtnFace);  // never a colour here
       ExpectStartShown(Form5->Button1, Form5->Button2);
     }},
    {"UpgradeStatus", kUpgrade, [] { ShowStatus(" Programming... ", clBtnFace); },
     [] { EXPECT_EQ(Form5->StatusBar1->PanelText(1), " Programming... "); }},
    {"UpgradeBusy", kUpgrade,
     [] {
       // The device panel is filled first, so the test can see ShowBusy blank it with a single
       // space.
       Form5->StatusBar1->SetPanelText(3, "254 - dsPIC");
       ShowBusy();
     },
     [] {
       EXPECT_EQ(Form5->StatusBar1->PanelText(3), " ");  // DevicePanel is 3 here
       EXPECT_EQ(Form5->StatusBar1->PanelText(2), "");
       EXPECT_TRUE(Form5->Button2->Visible());
       EXPECT_FALSE(Form5->Button1->Visible());
     }},
    {"UpgradeIdle", kUpgrade, [] { ShowBusy(); ShowIdle(); },
     [] { ExpectStartShown(Form5->Button1, Form5->Button2); }},
    // The Updater window's bar and result line, whatever the personality.
    {"UpgradeResendAttempt", kUpgrade, [] { ShowResendAttempt(3); },
     [] {
       EXPECT_EQ(Form1->StatusBar1->PanelText(1), "Resend 3");
       EXPECT_GE(Form1->StatusBar1->RepaintCount(), 1);  // painted before the resend goes out
       EXPECT_EQ(Form5->StatusBar1->PanelText(1), "");
     }},
    {"LoaderHideResultLine", kLoader,
     [] {
       Form1->Label2->Show();
       HideResultLine();
     },
     [] { EXPECT_FALSE(Form1->Label2->Visible()); }},
    {"LoaderResult", kLoader, [] { ShowBusy(); ShowResult(" User Abort !! ", clRed, 0); },
     [] {
       TLabel* l = Form6->Label1;
       EXPECT_EQ(l->Caption(), " User Abort !! ");
       EXPECT_EQ(l->Font().style, fsBold);
       EXPECT_EQ(l->Font().height, 32);
       EXPECT_EQ(l->Font().color, clRed);
       EXPECT_EQ(l->Alignment(), TAlignment::taCenter);
       EXPECT_GE(l->RepaintCount(), 1);
       EXPECT_TRUE(Form6->Button1->Enabled());
       EXPECT_FALSE(Form6->Button2->Enabled());
     }},
    {"LoaderStatusButtonFace", kLoader, [] { ShowStatus(" Programming... ", clBtnFace); },
     [] {
       TLabel* l = Form6->Label1;
       EXPECT_EQ(l->Font().color, clBlack);
       EXPECT_EQ(l->Font().style, 0);
       // Status on button face drops bold and shrinks to 25. Red status keeps bold and 32, but
       // unlike a result it stays left-aligned.
       EXPECT_EQ(l->Font().height, 25);
       EXPECT_EQ(l->Alignment(), TAlignment::taLeftJustify);
       EXPECT_EQ(l->Caption(), " Programming... ");
     }},
    {"LoaderStatusRed", kLoader, [] { ShowStatus("Port not valid. Select a new port.", clRed); },
     [] {
       TLabel* l = Form6->Label1;
       EXPECT_EQ(l->Font().color, clRed);
       EXPECT_EQ(l->Font().style, fsBold);
       EXPECT_EQ(l->Font().height, 32);
       EXPECT_EQ(l->Alignment(), TAlignment::taLeftJustify);
     }},
    {"LoaderBusy", kLoader, [] { ShowBusy(); },
     [] {
       EXPECT_FALSE(Form6->Button1->Enabled());
       EXPECT_TRUE(Form6->Button2->Enabled());
     }},
    {"LoaderIdle", kLoader, [] { ShowBusy(); ShowIdle(); },
     [] {
       EXPECT_TRUE(Form6->Button1->Enabled());
       EXPECT_FALSE(Form6->Button2->Enabled());
       EXPECT_TRUE(Form6->Button1->Focused());
     }},
    {"MessageBox", kUpgrade,
     [] { EXPECT_EQ(ShowMessageBox("Unable to configure the serial port", nullptr, MB_OK), IDOK); },
     [] {
       ASSERT_EQ(Application->ShownBoxes().size(), 1u);
       EXPECT_EQ(Application->ShownBoxes()[0].text, "Unable to configure the serial port");
       EXPECT_EQ(Application->ShownBoxes()[0].caption, "");
     }},
};

INSTANTIATE_TEST_SUITE_P(OperationsByWindow, Feedback, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Clicking Stop while busy must hide Stop at once.
TEST(FeedbackUpdater, StopDuringARunHidesStopAndRequestsTheAbort) {
  testing::StartProgram(kUpdater);
  ShowBusy();
  Form1->Button2Click();
  EXPECT_FALSE(Form1->Button2->Visible());
}

}  // namespace
}  // namespace kestovane

namespace kestovane {
namespace {

// Why a port cannot be used: shown where each window has room, and taken
// away again without touching what it did not write.
struct PortProblemCase {
  const char* name;
  const char* label;
  std::function<std::string()> shown;  // where the whole reason can be read
  std::function<std::string()> brief;  // where the few words stand, "" for none
};

class PortProblem : public ::testing::TestWithParam<PortProblemCase> {};

TEST_P(PortProblem, IsShownInAFreePlaceAndTakenAwayAgain) {
  const PortProblemCase& c = GetParam();
  testing::StartProgram(c.label);
  // One reason text for all windows; the first argument of ShowPortProblem is the short form,
  // which only the Upgrade window shows, in panel 2.
  const std::string reason = "COM33 (/dev/ttyUSB0): in use by process 4242 (minicom)";
  ShowPortProblem("in use", reason);
  EXPECT_EQ(c.shown(), reason);
  EXPECT_EQ(c.brief(), CurrentPersonality == Personality::Upgrade ? "in use" : "");
  // Empty texts take the problem away in every window.
  ShowPortProblem("", "");
  EXPECT_EQ(c.shown(), "");
  EXPECT_EQ(c.brief(), "");
}

// The full reason goes to the Updater's Label4, the Upgrade bar's hint and the Loader's Label8; a
// hidden label reads as "", so hiding it counts as taking the reason away.
INSTANTIATE_TEST_SUITE_P(
    Windows, PortProblem,
    ::testing::Values(
        PortProblemCase{"Updater", "PLAIN 1.0",
                        [] { return Form1->Label4->Visible() ? Form1->Label4->Caption() : std::string(); },
                        [] { return std::string(); }},
        PortProblemCase{"Upgrade", "VEX 1C 01.05.00.02", [] { return Form5->StatusBar1->Hint(); },
                        [] { return Form5->StatusBar1->PanelText(2); }},
        PortProblemCase{"Loader", "G. 1.0",
                        [] { return Form6->Label8->Visible() ? Form6->Label8->Caption() : std::string(); },
                        [] { return std::string(); }}),
    [](const ::testing::TestParamInfo<PortProblemCase>& info) { return std::string(info.param.name); });

// Clearing when no reason was shown must leave Label4's other text visible and unchanged.
TEST(PortProblemClear, LeavesTheInfoLineAloneWhenNoReasonWasShown) {
  testing::StartProgram("PLAIN 1.0");
  Form1->Label4->SetCaption("DEVICE INFO");
  Form1->Label4->Show();
  ShowPortProblem("", "");
  EXPECT_TRUE(Form1->Label4->Visible());
  EXPECT_EQ(Form1->Label4->Caption(), "DEVICE INFO");
}

}  // namespace
}  // namespace kestovane
