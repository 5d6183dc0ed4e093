// The port Setup dialog: its listing, its choice and its odd corners, and a
// port chosen in it that then programs a device.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "protocol/protocol_support.h"
#include "serial/port_discovery.h"
#include "settings/settings_store.h"
#include "support/pty_peer.h"
#include "shell/feedback.h"
#include "support/device_image.h"
#include "ui/serialsetup.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// The friendly name is "Port " plus the port name, so each test can predict the described entry;
// the bind target stays empty unless a test binds an adapter.
PortClassDevice Port(const char* name, std::string bindTarget = "") {
  return PortClassDevice{.portName = std::string(name), .friendlyName = std::string("Port ") + name,
                         .bindTarget = std::move(bindTarget)};
}
// An entry with no port name; the cases below show that the listing stops at it.
const PortClassDevice kUnreadable{.portName = std::nullopt, .friendlyName = "a device without a port name",
                                  .bindTarget = {}};

// How the dialog is closed: Ok or Cancel straight away, or after ComboBox1 is set to the case's
// `choose`.
enum class Act { Ok, Cancel, ChooseThenOk, ChooseThenCancel };

// One row of the table: the ports present, the index selected before, what the dialog must list
// and show, how it is closed, and what must hold afterwards.
struct DialogCase {
  const char* name;
  std::vector<PortClassDevice> present;
  int16_t selected;                 // SelectedPortIndex before the dialog opens
  std::vector<std::string> listed;  // ComboBox2 after showing
  int shown;                        // ComboBox1's selection after showing
  Act act;
  int choose;                       // the operator's pick for the Choose... acts
  // SelectedPortIndex after the dialog closes; COMn is index n-1, and -1 means no port.
  int16_t selectedAfter;
  // Whether closing opened the port again, which the test sees through OpenedPortIndex.
  bool reopened;
};

// Lets gtest print a case by its name alone in failure messages.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class SetupDialogCases : public ::testing::TestWithParam<DialogCase> {
 protected:
  // COM1 leads nowhere here, not to the machine's first serial port.
  void SetUp() override {
    testing::FreshProtocol(nullptr);
    com1_ = testing::PrivatePortDir() + "/COM1";
    fs::remove(com1_);
    fs::create_symlink("/nonexistent/kestovane-no-device", com1_);
  }
  void TearDown() override {
    SetPortClassSource(nullptr);
    ResetPortTable();
    fs::remove(com1_);
  }
  std::string com1_;
};

TEST_P(SetupDialogCases, ListsChoosesAndReopensAsTheDialogDoes) {
  const DialogCase& c = GetParam();
  // The source is read again at each showing, so setting it here decides what this showing lists.
  SetPortClassSource([&] { return c.present; });
  SelectedPortIndex = c.selected;
  // A value no reopen would leave: a reopen sets it to the selection.
  constexpr int16_t kNotReopened = 300;
  OpenedPortIndex = kNotReopened;

  Form3->Show();
  EXPECT_EQ(Form3->ComboBox2->Items().Items(), c.listed);
  // The shown list (ComboBox1) and the bare-name list (ComboBox2) must be the same length, because
  // the row chosen in one is read from the other.
  EXPECT_EQ(Form3->ComboBox1->Items().Count(), Form3->ComboBox2->Items().Count());
  EXPECT_EQ(Form3->ComboBox1->ItemIndex(), c.shown);

  if (c.act == Act::ChooseThenOk || c.act == Act::ChooseThenCancel) Form3->ComboBox1->SetItemIndex(c.choose);
  // The click is posted and then processed, so the dialog closes through its own event handlers
  // rather than through a direct call.
  Application->PostClick(c.act == Act::Ok || c.act == Act::ChooseThenOk ? Form3->Button1 : Form3->Button2);
  Application->ProcessMessages();

  EXPECT_FALSE(Form3->Visible());
  EXPECT_EQ(SelectedPortIndex, c.selectedAfter);
  EXPECT_EQ(OpenedPortIndex != kNotReopened, c.reopened);
  if (c.reopened) {
    EXPECT_EQ(OpenedPortIndex, c.selectedAfter);
    EXPECT_EQ(Form1->Label2->Caption(), "Invalid Port Com");  // none of these ports has a device
  }
  if (c.act == Act::ChooseThenCancel) {
    // Cancel puts the shown selection back to what the showing chose, not to the operator's pick.
    EXPECT_EQ(Form3->ComboBox1->ItemIndex(), c.shown);
  }
}

// COM3 is index 2 and COM7 is index 6, the numbers used throughout the table below.
const std::vector<PortClassDevice> kThreeAndSeven = {Port("COM3"), Port("COM7")};

// In the second case, index 4 (COM5) is not listed, so entry 0 is shown and Ok takes COM3, index
// 2, with a reopen; in NoEntryChosen, a pick of -1 falls back to COM1, index 0; a COM1000, COM0 or
// nameless entry stops the listing before the entries after it.
INSTANTIATE_TEST_SUITE_P(
    Dialog, SetupDialogCases,
    ::testing::Values(
        DialogCase{"SelectedPortIsShownAndOkWithoutChangeDoesNotReopen", kThreeAndSeven, 6, {"COM3", "COM7"}, 1,
                   Act::Ok, 0, 6, false},
        DialogCase{"APortNotPresentShowsTheFirstAndOkTakesIt", kThreeAndSeven, 4, {"COM3", "COM7"}, 0, Act::Ok, 0,
                   2, true},
        DialogCase{"ChoosingAnotherPortReopensIt", kThreeAndSeven, 2, {"COM3", "COM7"}, 0, Act::ChooseThenOk, 1, 6,
                   true},
        DialogCase{"CancelAfterAChangeShowsTheCurrentPortAgain", kThreeAndSeven, 6, {"COM3", "COM7"}, 1,
                   Act::ChooseThenCancel, 0, 6, false},
        DialogCase{"AnEmptyListOkSelectsCom1", {}, 5, {}, 0, Act::Ok, 0, 0, true},
        DialogCase{"AnEmptyListOkOnCom1DoesNotReopen", {}, 0, {}, 0, Act::Ok, 0, 0, false},
        DialogCase{"NoEntryChosenOkSelectsCom1", kThreeAndSeven, 6, {"COM3", "COM7"}, 1, Act::ChooseThenOk, -1, 0,
                   true},
        DialogCase{"ALowerCaseNameIsListedButOkSelectsNoPort", {Port("com5")}, 4, {"com5"}, 0, Act::Ok, 0, -1, true},
        DialogCase{"AnUnreadablePortNameEndsTheListing", {Port("COM3"), kUnreadable, Port("COM7")}, 6, {"COM3"}, 0,
                   Act::Cancel, 0, 6, false},
        DialogCase{"ANameTooLongToReadEndsTheListing", {Port("COM3"), Port("COM1000"), Port("COM7")}, 2, {"COM3"},
                   0, Act::Cancel, 0, 2, false},
        DialogCase{"ACom0EndsTheListing", {Port("COM3"), Port("COM0"), Port("COM7")}, 2, {"COM3"}, 0, Act::Cancel,
                   0, 2, false},
        DialogCase{"OtherPortsAreSkipped", {Port("LPT1"), Port("COM7")}, 6, {"COM7"}, 0, Act::Cancel, 0, 6, false}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

class SetupDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FreshProtocol(nullptr);
    // Called so the port folder exists and is exported before any test looks up a COM link.
    testing::PrivatePortDir();
  }
  void TearDown() override {
    SetPortClassSource(nullptr);
    ResetPortTable();
  }
};

TEST_F(SetupDialog, TheListingStartsAgainAtEveryShowingAndKeepsBothListsInStep) {
  // The first entry's 300-character description checks that it is cut, and the nameless middle
  // entry stops the listing after COM3.
  std::vector<PortClassDevice> present = {Port("COM3"), kUnreadable, Port("COM7")};
  present[0].friendlyName = std::string(300, 'x');
  SetPortClassSource([&] { return present; });
  // Showing twice must give the same single entry, not a second listing added to the first.
  for (int showing = 0; showing < 2; ++showing) {
    Form3->Show();
    EXPECT_EQ(Form3->ComboBox2->Items().Items(), std::vector<std::string>{"COM3"});
    // The shown text is the port name, a dash, and the description cut to 199 characters.
    EXPECT_EQ(Form3->ComboBox1->Items()[0], "COM3 \u2014 " + std::string(199, 'x'));
    Form3->Close();
  }
  // With the nameless entry gone, the next showing lists both ports.
  present.erase(present.begin() + 1);
  Form3->Show();
  EXPECT_EQ(Form3->ComboBox2->Items().Items(), (std::vector<std::string>{"COM3", "COM7"}));
  // The designed items are gone for good.
  EXPECT_EQ(Form3->ComboBox1->Items().Count(), 2);
}

TEST_F(SetupDialog, NextPortWantsASetAndANameField) {
  PortClassSet set{{Port("COM1")}};
  // Seven characters hold names up to COM999 with their terminator.
  char name[7];
  // A null set or a null name field gives -1; each call gives 1 while entries remain and 0 once
  // the set is used up, and the call after that starts over.
  EXPECT_EQ(NextPort(nullptr, name, nullptr), -1);
  EXPECT_EQ(NextPort(&set, nullptr, nullptr), -1);
  EXPECT_EQ(NextPort(&set, name, nullptr), 1);  // without a friendly name field
  EXPECT_STREQ(name, "COM1");
  EXPECT_EQ(NextPort(&set, name, nullptr), 0);
  EXPECT_EQ(NextPort(&set, name, nullptr), 1);  // a new listing from the first
}

TEST_F(SetupDialog, OkBindsTheChosenAdapterToItsPortNameAndCancelDoesNot) {
  const std::string map = testing::PrivatePortDir();
  fs::remove(map + "/COM33");
  fs::remove(map + "/COM34");
  SetPortClassSource([] {
    return std::vector<PortClassDevice>{Port("COM33", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"),
                                        Port("COM34", "/dev/serial/by-id/usb-FTDI_B2-if00-port0")};
  });
  SelectedPortIndex = 0;
  Form3->Show();
  Form3->ComboBox1->SetItemIndex(1);
  // Cancel must leave no link for the chosen COM34 in the port folder.
  Form3->Button2Click();
  EXPECT_FALSE(fs::exists(fs::symlink_status(map + "/COM34")));

  Form3->Show();
  Form3->ComboBox1->SetItemIndex(1);
  // Ok takes COM34 (index 33), links its name to the adapter's by-id path, and reopens through
  // that link.
  Form3->Button1Click();
  EXPECT_EQ(SelectedPortIndex, 33);
  EXPECT_EQ(fs::read_symlink(map + "/COM34"), "/dev/serial/by-id/usb-FTDI_B2-if00-port0");
  // The reopen went to the bound name: the adapter is not here, so it is said why.
  EXPECT_EQ(Form1->Label2->Caption(), "Invalid Port Com");
  EXPECT_NE(Form1->Label4->Caption().find("COM34 (" + map + "/COM34): no such device"), std::string::npos);
  // The adapter that was not chosen, COM33, gets no link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(map + "/COM33")));
  fs::remove(map + "/COM34");
}

TEST_F(SetupDialog, ABindingThatFailsStaysSaidAfterTheReopen) {
  const std::string map = testing::PrivatePortDir();
  testing::PtyPeer line(34);  // COM34 opens: only its binding fails
  // Something in the way of the new link, where the binding makes it.
  const std::string blocker = map + "/.COM34.new." + std::to_string(getpid());
  fs::create_directories(blocker + "/inside");
  SetPortClassSource([] { return std::vector<PortClassDevice>{Port("COM34", "/dev/serial/by-id/usb-FTDI-if00-port0")}; });
  SelectedPortIndex = 0;
  Form3->Show();
  Form3->ComboBox1->SetItemIndex(0);
  Form3->Button1Click();
  EXPECT_EQ(SelectedPortIndex, 33);
  // CheckPort gives 0 because the port opened through the peer's existing COM34 link, yet Label4
  // still reports that the new link failed.
  EXPECT_EQ(CheckPort(33), 0);
  EXPECT_TRUE(Form1->Label4->Visible());
  EXPECT_NE(Form1->Label4->Caption().find("cannot link " + map + "/COM34"), std::string::npos)
      << Form1->Label4->Caption();
  // remove_all, because the blocker is a directory with a folder inside it.
  fs::remove_all(blocker);
}

TEST_F(SetupDialog, PortsPresentBecomeTheDialogsEntries) {
  // A map entry to a device that exists, one to a device that does not.
  const std::string map = testing::PrivatePortDir();
  // The target is a plain file beside the port folder: it exists without being a serial device.
  const std::string target = map + "/../line-21";
  { std::ofstream(target) << ""; }
  fs::remove(map + "/COM21");
  fs::remove(map + "/COM22");
  fs::create_symlink(target, map + "/COM21");
  // COM22's target is never created, so this link dangles.
  fs::create_symlink(map + "/../gone", map + "/COM22");
  Form3->Show();
  const auto& names = Form3->ComboBox2->Items().Items();
  const auto at = std::find(names.begin(), names.end(), "COM21");
  ASSERT_NE(at, names.end());
  // A link whose target is missing is not listed.
  EXPECT_EQ(std::find(names.begin(), names.end(), "COM22"), names.end());
  const std::string& shown = Form3->ComboBox1->Items()[static_cast<int>(at - names.begin())];
  // The entry shows the link target as written and, in brackets, its resolved canonical path.
  EXPECT_EQ(shown, "COM21 \u2014 " + target + " (" + fs::canonical(target).string() + ")");
  fs::remove(map + "/COM21");
  fs::remove(map + "/COM22");
  fs::remove(target);
}

// A closed list shows the start of its entry: the port name leads, and the
// description's closing brackets do not say it again.
TEST_F(SetupDialog, EachEntryStartsWithItsPortName) {
  // Each case gives the port name and description the listing reports, and the text ComboBox1 must
  // show for them.
  struct Case {
    const char* portName;
    const char* friendlyName;
    const char* shown;
  } cases[] = {
      {"COM33", "FTDI FT232R USB UART, serial A1B2C3 (COM33, /dev/ttyUSB0)",
       "COM33 \u2014 FTDI FT232R USB UART, serial A1B2C3 (/dev/ttyUSB0)"},
      {"COM40", "/dev/pts/3 (COM40)", "COM40 \u2014 /dev/pts/3"},
      {"COM3", "Serial port (COM3, /dev/ttyS2)", "COM3 \u2014 Serial port (/dev/ttyS2)"},
      {"COM3", "Adapter (COM3, /dev/ttyS2), spare (COM3, /dev/ttyS9)",
       "COM3 \u2014 Adapter (COM3, /dev/ttyS2), spare (/dev/ttyS9)"},
      {"COM3", "Adapter on COM34 (COM34, /dev/ttyUSB1)", "COM3 \u2014 Adapter on COM34 (COM34, /dev/ttyUSB1)"},
      {"COM3", "a description cut before its (COM3", "COM3 \u2014 a description cut before its (COM3"},
      {"COM3", "", "COM3"},
  };
  // Read together, the cases give the rule: the port name leads, and the last bracket group, when
  // closed and led by this port's own name, loses that name; the group is dropped when nothing
  // else is in it, and another port's number, a cut bracket or an earlier group is kept.
  for (const Case& c : cases) {
    SetPortClassSource([&] {
      return std::vector<PortClassDevice>{{.portName = c.portName, .friendlyName = c.friendlyName, .bindTarget = {}}};
    });
    Form3->Show();
    ASSERT_EQ(Form3->ComboBox1->Items().Count(), 1) << c.friendlyName;
    EXPECT_EQ(Form3->ComboBox1->Items()[0], c.shown);
    EXPECT_EQ(Form3->ComboBox2->Items()[0], c.portName) << "the list the choice is read from keeps the bare name";
    Form3->Close();
  }
}

// The operator's way: the menu, the dialog, Ok, START, and the choice kept.
TEST(SetupDialogAtTheWindow, APortChosenInTheDialogIsProgrammedAndStored) {
  // The VEX label opens the upgrade window, Form5.
  testing::FreshProtocol("VEX 1C 01.05.00.02");
  ASSERT_NE(Form5, nullptr);
  Form5->Show();
  // The simulator's line is COM29, which is index 28.
  auto device = testing::StartSimulator(testing::SimDevice(72, 9, 20, 0x0a), 29);
  SelectedPortIndex = 0;  // the stored choice: COM1, where nothing answers
  // No port is open yet, so any open seen after Ok comes from the dialog.
  OpenedPortIndex = -1;

  const auto press = [](TControl* c) {
    Application->PostClick(c);
    Application->ProcessMessages();
  };
  press(Form5->SerialPort1);
  ASSERT_TRUE(Form3->Visible());
  const auto& names = Form3->ComboBox2->Items().Items();
  const auto at = std::find(names.begin(), names.end(), "COM29");
  ASSERT_NE(at, names.end());
  Form3->ComboBox1->SetItemIndex(static_cast<int>(at - names.begin()));  // the operator's pick
  press(Form3->Button1);
  EXPECT_FALSE(Form3->Visible());
  EXPECT_EQ(SelectedPortIndex, 28);
  EXPECT_EQ(CheckPort(28), 0);  // opened at once

  press(Form5->Button1);  // START
  EXPECT_EQ(Form5->StatusBar1->PanelText(OperationPanel), "Program OK");
  // The device must hold the flash and EEPROM of the K80 image, as read from the HEX file itself.
  EXPECT_TRUE(testing::HoldsImageOf(*device, 0, "pic18f26k80_app.hex"));

  Form5->Close();
  // After the window closes, the setting named com holds the index, 28, not the COM number 29.
  EXPECT_EQ(ReadSetting("com", 1), "28");
  device.reset();
  // The port table is cleared so that no later test starts with COM29's entry still open.
  ResetPortTable();
}

}  // namespace
}  // namespace kestovane
