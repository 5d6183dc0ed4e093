// The windows' part in remembering the serial port: read at creation, shown
// in the status bar, written back when the window closes.
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "serial/port_channel.h"
#include "settings/settings_store.h"
#include "shell/personality.h"
#include "support/program.h"
#include "support/pty_peer.h"
#include "ui/loader_window.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// Passed to StartProgram, these labels select the Upgrade and Loader personalities, as the tests
// below assert.
constexpr const char* kUpgradeLabel = "VEX 1C 01.05.00.02";
constexpr const char* kLoaderLabel = "G. 3";

class PortSetting : public ::testing::Test {
 protected:
  // Removing the stored settings folder and resetting the port table and settings problems keeps
  // one test's port from reaching the next. The settings path is built from XDG_CONFIG_HOME
  // without a null check, so that variable must be set by now.
  void SetUp() override {
    testing::PrivateRuntimeDir();
    fs::remove_all(fs::path(std::getenv("XDG_CONFIG_HOME")) / "kestovane");
    ResetPortTable();
    ResetSettingsProblems();
  }
  void TearDown() override { ResetPortTable(); }
};

// With nothing stored, the first port is selected and no port counts as opened. The status bar
// names ports by index plus one, so index 0 reads COM1, and closing stores "0" in slot 0, the
// Updater's.
TEST_F(PortSetting, UpdaterWithoutAStoredPortUsesTheFirstAndStoresItOnClose) {
  testing::StartProgram(nullptr);
  EXPECT_EQ(SelectedPortIndex, 0);
  EXPECT_EQ(OpenedPortIndex, -1);
  EXPECT_EQ(Form1->StatusBar1->PanelText(0), "COM1");
  Form1->Close();
  EXPECT_EQ(ReadSetting("com", 0), "0");
}

TEST_F(PortSetting, UpdaterShowsTheStoredPortAndWritesItBack) {
  struct Case {
    const char* stored;
    const char* label;
    const char* written;
  };
  // "-1" means no port and shows dashes. "  7x" skips the leading blanks and drops the trailing
  // junk, so it reads as 7, shows COM8 and is written back as a clean "7". "abc" falls back to
  // index 0.
  constexpr Case kCases[] = {{.stored = "4", .label = "COM5", .written = "4"},
                             {.stored = "-1", .label = "-----", .written = "-1"},
                             {.stored = "  7x", .label = "COM8", .written = "7"},
                             {.stored = "abc", .label = "COM1", .written = "0"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored);
    WriteSetting("com", c.stored, 0);
    testing::StartProgram(nullptr);
    EXPECT_EQ(Form1->StatusBar1->PanelText(0), c.label);
    // In the Updater the opened index is the selected one minus one, kept in 16 bits.
    EXPECT_EQ(OpenedPortIndex, static_cast<int16_t>(SelectedPortIndex - 1));
    Form1->Close();
    EXPECT_EQ(ReadSetting("com", 0), c.written);
  }
}

TEST_F(PortSetting, ClosingTheWindowClosesTheOpenPort) {
  int master = -1, slave = -1;
  char name[256] = {};
  // The pseudo-terminal stands in for a serial device. The slave end is closed at once, and the
  // master stays open until the end so the device name remains valid.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  const std::string mapFolder = testing::PrivateRuntimeDir() + "/ports";
  fs::create_directories(mapFolder);
  // A link left over from an earlier run is removed first, since create_symlink fails when the
  // name already exists.
  fs::remove(mapFolder + "/COM3");
  fs::create_symlink(name, mapFolder + "/COM3");
  setenv("KESTOVANE_PORT_DIR", mapFolder.c_str(), 1);

  // Stored index 2 is the third port, COM3, which the map folder links to the pseudo-terminal.
  WriteSetting("com", "2", 0);
  testing::StartProgram(nullptr);
  ReopenSelectedPort();
  ASSERT_GE(testing::PortDescriptor(2), 0);
  Form1->Close();
  EXPECT_EQ(testing::PortDescriptor(2), -1);
  EXPECT_EQ(ReadSetting("com", 0), "2");

  // The environment is restored so later tests don't map ports through this folder.
  unsetenv("KESTOVANE_PORT_DIR");
  close(master);
}

// The Upgrade personality reads and writes slot 1 and the Updater slot 0. Stored 6 shows COM7, the
// 9 set on close lands only in slot 1, and a later Updater start still shows COM4 from slot 0.
TEST_F(PortSetting, UpgradeAndUpdaterBuildsKeepSeparatePorts) {
  WriteSetting("com", "3", 0);
  WriteSetting("com", "6", 1);
  testing::StartProgram(kUpgradeLabel);
  ASSERT_EQ(CurrentPersonality, Personality::Upgrade);
  EXPECT_EQ(Form5->StatusBar1->PanelText(0), "COM7");
  SelectedPortIndex = 9;  // as the Setup dialog would
  Form5->Close();
  EXPECT_EQ(ReadSetting("com", 1), "9");
  EXPECT_EQ(ReadSetting("com", 0), "3");

  testing::StartProgram(nullptr);
  EXPECT_EQ(Form1->StatusBar1->PanelText(0), "COM4");
}

TEST_F(PortSetting, UpgradeWithoutAStoredPortShowsTheFirst) {
  testing::StartProgram(kUpgradeLabel);
  EXPECT_EQ(Form5->StatusBar1->PanelText(0), "COM1");
  Form5->Close();
  EXPECT_EQ(ReadSetting("com", 1), "0");
}

TEST_F(PortSetting, LoaderAsksForAPortWhenNoneCountsAsOpen) {
  struct Case {
    const char* stored;  // nullptr: nothing stored
    int16_t selected, opened;
    bool asks;
  };
  // In these cases the Loader's opened index is the selected one plus one in 16 bits, so 32767
  // wraps to -32768. With nothing stored it stays -1. The prompt asks for a port exactly when the
  // opened index is negative.
  constexpr Case kCases[] = {
      {.stored = nullptr, .selected = 0, .opened = -1, .asks = true},
      {.stored = "-1", .selected = -1, .opened = 0, .asks = false},
      {.stored = "-2", .selected = -2, .opened = -1, .asks = true},
      {.stored = "5", .selected = 5, .opened = 6, .asks = false},
      {.stored = "32767", .selected = 32767, .opened = -32768, .asks = true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    // Removing the Loader's settings file each round keeps every case independent of the one
    // before.
    fs::remove(SettingsFilePath(2));
    if (c.stored) WriteSetting("com", c.stored, 2);
    testing::StartProgram(kLoaderLabel);
    ASSERT_EQ(CurrentPersonality, Personality::Loader);
    EXPECT_EQ(SelectedPortIndex, c.selected);
    EXPECT_EQ(OpenedPortIndex, c.opened);
    EXPECT_EQ(Form6->Label1->Caption(),
              c.asks ? "Port not valid. Select a new port." : "Push 'Update FW' button and connect a device");
    // The prompt's look stays.
    EXPECT_EQ(Form6->Label1->Font().style, fsItalic);
    Form6->Close();
    // On close the selected index is written back through PortIndexText, even when it is negative
    // or out of range.
    EXPECT_EQ(ReadSetting("com", 2), PortIndexText(c.selected));
  }
}

TEST_F(PortSetting, AnUnreadableStoredPortIsToldOnceAndTheProgramGoesOnWithTheFirstPort) {
  fs::create_directories(fs::path(SettingsFilePath(0)).parent_path());
  // The string is built with an explicit length of 6, so the NUL byte after "com=4" really reaches
  // the file.
  std::ofstream(SettingsFilePath(0), std::ios::binary) << std::string("com=4\0", 6);
  testing::StartProgram(nullptr);
  EXPECT_EQ(SelectedPortIndex, 0);
  EXPECT_EQ(Form1->StatusBar1->PanelText(0), "COM1");
  // The unreadable file is reported in a single box captioned Error, and not as an error raised
  // through the event loop. The program then goes on with index 0 and stores "0" on close.
  ASSERT_EQ(Application->ShownBoxes().size(), 1u);
  EXPECT_EQ(Application->ShownBoxes()[0].caption, "Error");
  EXPECT_TRUE(Application->ShownErrors().empty());
  Form1->Close();
  EXPECT_EQ(ReadSetting("com", 0), "0");
}

}  // namespace
}  // namespace kestovane
