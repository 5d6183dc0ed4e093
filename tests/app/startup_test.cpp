/*
 * Tests of RunProgram's start path and of the platform event loop it runs. Before calling
 * RunProgram, a test queues work with Application->Post. That work runs inside the loop and closes
 * the main window, which ends the loop so RunProgram returns. The tests cover how the personality
 * is picked from the build label or from a firmware set read earlier, how a second copy is turned
 * away by the single-instance lock, and how handler errors, clicks and closes are delivered. Each
 * test starts from ResetProgram, so windows and boxes from earlier tests are gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "catalogue/firmware_set.h"
#include "platform/instance_lock.h"
#include "shell/personality.h"
#include "support/hex_text.h"
#include "support/program.h"
#include "ui/loader_window.h"
#include "ui/serialsetup.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"
#include "ui/version.h"

namespace kestovane {
namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetProgram(); }
};

TEST_F(Startup, RunsThisBuildAsUpgradeUntilTheMainWindowCloses) {
  bool mainWasShown = false;
  // The task runs only once the loop is running, so it sees the main window already shown. Closing
  // that window ends RunProgram.
  Application->Post([&] {
    mainWasShown = Application->MainForm()->Visible();
    Application->MainForm()->Close();
  });
  char name[] = "kestovane";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunProgram(1, argv, nullptr), 0);

  EXPECT_EQ(CurrentPersonality, Personality::Upgrade);
  ASSERT_NE(Form5, nullptr);
  EXPECT_EQ(Application->MainForm(), Form5);
  EXPECT_TRUE(mainWasShown);
  EXPECT_EQ(Form5->Caption(), std::string("Upgrade 1.1 -   VEX 1C 01.05.00.02   - ") + BuildDate());
  EXPECT_EQ(Application->Title(), "VEX 1C 01.05.00.02");
  // The shared windows exist, hidden, and the Updater window was not set up.
  EXPECT_EQ(Application->Forms(), (std::vector<TForm*>{Form5, Form1, Form3, Form4}));
  EXPECT_FALSE(Form1->Visible());
  EXPECT_FALSE(Form3->Visible());
  EXPECT_EQ(Form1->Caption(), "");
  EXPECT_TRUE(Application->ShownErrors().empty());
}

TEST_F(Startup, ASecondCopySaysAlreadyInProgressAndCreatesNoWindow) {
  InstanceLock first;
  // Holding the lock under the program's own name makes the coming RunProgram a second copy.
  ASSERT_EQ(first.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);

  char name[] = "kestovane";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunProgram(1, argv, nullptr), 0);

  ASSERT_EQ(Application->ShownBoxes().size(), 1u);
  const auto& box = Application->ShownBoxes()[0];
  EXPECT_EQ(box.text, "Already in progress");
  EXPECT_EQ(box.caption, PersonalityTitle(Personality::Updater));
  // The copy still exits with 0, after one top-most box captioned with the Updater title. It
  // creates no window, never initializes the application, and leaves the first holder's lock
  // untouched.
  EXPECT_EQ(box.flags, MB_TOPMOST);
  EXPECT_TRUE(Application->Forms().empty());
  EXPECT_FALSE(Application->Initialized());
  EXPECT_TRUE(first.Held());
}

// A set read at start takes the build's place before the personality is
// chosen: its label picks the window and names it, its images fill the
// catalogue that window lists.
TEST_F(Startup, RunsWithTheFirmwareSetReadAtStart) {
  const std::filesystem::path dir = testing::PrivateRuntimeDir() + "/startup-set";
  std::filesystem::create_directories(dir);
  // Bytes 14 and 15 are where the listing reads column 1's print and preparation codes. The
  // manifest marks the image plain, so they are read without a key: print 16, preparation 4.
  std::vector<uint8_t> code(64, 0x12);
  code[14] = 16, code[15] = 0x04;
  std::ofstream(dir / "app.hex") << testing::HexOf({{0, code}});
  std::ofstream(dir / "station.manifest") << "label ZNA 4.2 line B\n"
                                             "image rows=0 columns=1 hex=app.hex fix=8 plain print=16 preparation=4\n";
  // An empty string from LoadFirmwareSet means the set was read without error.
  ASSERT_EQ(LoadFirmwareSet((dir / "station.manifest").string()), "");

  std::vector<std::string> listed;
  Application->Post([&] {
    // FormShow clears the Version list and rebuilds it from the catalogue as loaded.
    Form4->FormShow();
    listed = Form4->ListBox1->Items().Items();
    Application->MainForm()->Close();
  });
  char name[] = "kestovane";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunProgram(1, argv, nullptr), 0);

  EXPECT_EQ(CurrentPersonality, Personality::Loader);
  EXPECT_EQ(LoaderVariant, 1);
  EXPECT_EQ(Application->MainForm(), Form6);
  EXPECT_EQ(Form6->Caption().rfind(PersonalityTitle(Personality::Loader), 0), 0u) << Form6->Caption();
  EXPECT_EQ(PersonalityTitle(Personality::Loader), std::string("Loader 1.0 -   ZNA 4.2 line B   - ") + BuildDate());
  EXPECT_EQ(ImageCatalogue[0][1].imageSize, 64);
  EXPECT_EQ(ImageCatalogue[0][9].imageSize, 0);
  ASSERT_EQ(listed.size(), 3u);
  // Three lines are the heading, the rule and this set's single image. Print 16 names board
  // KTW_R0x on a 16PIN connector. Preparation 4 masked with 0x6f is interface 4, CAN, and with bit
  // 7 clear the mark is a blank.
  EXPECT_EQ(listed[2], "2580   - KTW_R0x[16PIN] - CAN   [Code:04]");
  std::filesystem::remove_all(dir);
}

TEST_F(Startup, TheLockIsFreeAgainOnceTheFirstCopyEnds) {
  {
    InstanceLock first;
    // Leaving this scope destroys the lock, which must release it, or the second Acquire would
    // find the program already running.
    ASSERT_EQ(first.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
  }
  InstanceLock second;
  EXPECT_EQ(second.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
}

TEST_F(Startup, AnErrorInAHandlerIsShownAndTheLoopGoesOn) {
  testing::StartProgram("VEX 1C 01.05.00.02");
  bool later = false;
  // Both the program's own Exception and a standard exception are caught in the loop and shown by
  // their messages. The third task still runs, so one failing handler does not drop the work
  // queued after it.
  Application->Post([] { throw Exception("Disk full"); });
  Application->Post([] { throw std::runtime_error("not ours"); });
  Application->Post([&] { later = true; });
  Application->ProcessMessages();
  EXPECT_EQ(Application->ShownErrors(), (std::vector<std::string>{"Disk full", "not ours"}));
  EXPECT_TRUE(later);
}

TEST_F(Startup, ClicksReachOnlyVisibleEnabledControlsAndNestedPumpsDeliverThem) {
  testing::StartProgram("VEX 1C 01.05.00.02");
  // The window is shown first so that its buttons can count as visible.
  Form5->Show();
  int starts = 0, stops = 0;
  Form5->Button1->OnClick = [&] {
    ++starts;
    Form5->Button1->Hide();
    Form5->Button2->Show();
    // A run pumps messages from inside its handler: a Stop click arrives here.
    Application->PostClick(Form5->Button2);
    Application->ProcessMessages();
  };
  Form5->Button2->OnClick = [&] { ++stops; };
  // Button2 starts hidden, so this click is dropped and never adds to stops later. The single stop
  // counted comes from the click posted inside Button1's handler and delivered by the nested pump.
  Application->PostClick(Form5->Button2);  // hidden: dropped
  Application->PostClick(Form5->Button1);
  Application->ProcessMessages();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
}

// Only the main window ends the program. Closing Form4 merely hides it, and the application is not
// terminated.
TEST_F(Startup, ClosingAWindowThatIsNotMainHidesIt) {
  testing::StartProgram("VEX 1C 01.05.00.02");
  Form4->Show();
  Application->PostClose(Form4);
  Application->ProcessMessages();
  EXPECT_FALSE(Form4->Visible());
  EXPECT_FALSE(Application->Terminated());
}

}  // namespace
}  // namespace kestovane
