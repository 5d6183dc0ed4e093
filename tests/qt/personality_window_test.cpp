// Renders each personality's main window offscreen and saves its picture
// under the build folder, so anyone can look at what the operator gets.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "platform/qt/qt_renderer.h"
#include "support/case_name.h"
#include "support/program.h"

namespace kestovane {
namespace {

// One personality: the picture's file part, the label the program is started with, the start
// button's caption and the client size in pixels.
struct WindowCase {
  const char* file;
  const char* label;
  const char* startCaption;
  int clientWidth, clientHeight;
};

// Prints only the file part, e.g. "upgrade", so messages about a case stay short.
std::ostream& operator<<(std::ostream& os, const WindowCase& c) { return os << c.file; }

class PersonalityWindow : public ::testing::TestWithParam<WindowCase> {};

// The renderer is attached before Show, so the main form gets widgets, and ProcessMessages lets
// them take their final state before they are measured. It is detached at the end because it is
// destroyed when this test returns.
TEST_P(PersonalityWindow, RendersAtItsDesignedSizeAndSavesAPicture) {
  const WindowCase& c = GetParam();
  testing::StartProgram(c.label);
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  TForm* main = Application->MainForm();
  main->Show();
  Application->ProcessMessages();

  QWidget* client = renderer.ClientOf(main);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->width(), c.clientWidth);
  EXPECT_EQ(client->height(), c.clientHeight);
  // The window title must follow the form's caption.
  EXPECT_EQ(renderer.WindowOf(main)->windowTitle().toStdString(), main->Caption());
  auto* start = qobject_cast<QPushButton*>(renderer.WidgetOf(main->FindControl("Button1")));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text().toStdString(), c.startCaption);
  EXPECT_TRUE(start->isVisible());

  // Relative path: the picture lands in the working folder, e.g. "window-updater.png".
  const std::string path = std::string("window-") + c.file + ".png";
  ASSERT_TRUE(renderer.SaveWindowPng(*Application, main, path));
  // More than 1000 bytes rules out an empty or nearly blank file.
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  Application->SetRenderer(nullptr);
}

// Each personality expects its own caption and size, e.g. the updater's start button reads
// "&Update" over a 511 by 265 client.
INSTANTIATE_TEST_SUITE_P(Personalities, PersonalityWindow,
                         ::testing::Values(WindowCase{"upgrade", "VEX 1C 01.05.00.02", "START", 630, 181},
                                           WindowCase{"updater", "PLAIN 1.0", "&Update", 511, 265},
                                           WindowCase{"loader", "G. 1.0", "Update FW", 635, 255}),
                         kestovane::testing::ByPrintedValue());

}  // namespace
}  // namespace kestovane

#include "protocol/protocol_support.h"
#include "shell/feedback.h"
#include "ui/upgrade_window.h"

namespace kestovane {
namespace {

// The picture the README shows: this build's window after a successful run.
TEST(UpgradeWindowPicture, AfterASuccessfulRunShowsProgramOK) {
  // The simulator is started before the click, so the run has a device to talk to.
  testing::FreshProtocol("VEX 1C 01.05.00.02");
  auto device = testing::StartSimulator(testing::SimDevice(254, 10, 16, 0x04));
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form5->Show();
  // The click is only queued; ProcessMessages handles it and the run it starts before the status
  // panel is read.
  Application->PostClick(Form5->Button1);
  Application->ProcessMessages();
  EXPECT_EQ(Form5->StatusBar1->PanelText(OperationPanel), "Program OK");
  ASSERT_TRUE(renderer.SaveWindowPng(*Application, Form5, "window-upgrade-after-run.png"));
  Application->SetRenderer(nullptr);
  // Dropping the simulator and clearing the port table keeps this run's device away from later
  // tests.
  device.reset();
  ResetPortTable();
}

}  // namespace
}  // namespace kestovane
