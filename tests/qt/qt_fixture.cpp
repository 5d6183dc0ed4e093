/*
 * Sets up the Qt side shared by the renderer tests. A global gtest environment creates the one
 * QApplication before the first test and deletes it after the last. SampleForm gives the tests a
 * form with one control of each kind at known bounds. QtRendererTest resets the application around
 * each test and attaches its own renderer. MakeSample creates the form through the application and
 * syncs, so its widgets exist when it returns.
 */
#include "qt_fixture.h"

#include <QApplication>

#include "support/program.h"

namespace kestovane::test {

namespace {

// One QApplication for the whole program, as Qt allows no more; offscreen
// unless the caller chose a platform.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A platform chosen by the caller is kept; otherwise tests run offscreen and need no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps its runtime files in the test's own folder, not in a shared
    // one of the temporary folder.
    testing::PrivateRuntimeDir();
    // QApplication keeps using argc and argv for its whole life, so they are static and outlive
    // SetUp.
    static int argc = 1;
    static char name[] = "test_qt";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Registering during static initialisation makes gtest call SetUp before the first test; gtest
// then owns the environment.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

// The client is 320 by 200 at 40,60, the figures the window tests expect.
SampleForm::SampleForm() : TForm("SampleForm", 320, 200, 40, 60) {
  SetCaption("Sample");
  SetHint("A window for tests");

  go = Add<TButton>("Go", this, TRect{8, 8, 75, 25});
  go->SetCaption("&Go");

  title = Add<TLabel>("Title", this, TRect{10, 40, 300, 30});
  title->SetCaption("Ready");
  title->SetAlignment(TAlignment::taCenter);
  // A height of -24 is expected to come out as a 24-pixel font.
  title->SetFont({.name = "Times", .height = -24, .style = fsBold, .color = clRed});
  title->SetTransparent(false);
  title->SetColor(clWhite);

  logo = Add<TImage>("Logo", this, TRect{200, 0, 110, 36});
  frame = Add<TBevel>("Frame", this, TRect{6, 36, 308, 38});

  box = Add<TPanel>("Box", this, TRect{8, 80, 200, 60});
  box->SetColor(clSilver);
  // Inner belongs to box, so its rectangle is relative to the panel.
  inner = Add<TButton>("Inner", box, TRect{10, 12, 60, 25});
  inner->SetCaption("Inner");

  progress = Add<TProgressBar>("Progress", this, TRect{8, 150, 300, 16});
  // The bar is 19 high, with panels 50, 130 and 100 wide; the last one is expected to stretch to
  // fill the rest, 320 - 50 - 130 = 140.
  status = Add<TStatusBar>("Status", this, 19, std::vector<int>{50, 130, 100});

  ports = Add<TComboBox>("Ports", this, TRect{220, 80, 90, 21});
  lines = Add<TListBox>("Lines", this, TRect{220, 104, 90, 40});

  menu = Add<TMenuItem>("Menu", this, "&Change port");
}

void QtRendererTest::SetUp() {
  // Reset comes first so that no form from an earlier test is left when the renderer is attached.
  Application->Reset();
  Application->SetRenderer(&renderer);
}

void QtRendererTest::TearDown() { Application->Reset(); }

SampleForm* QtRendererTest::MakeSample() {
  SampleForm* form = nullptr;
  // CreateForm fills in form; Sync then builds its widgets.
  Application->CreateForm(form);
  Sync();
  return form;
}

}  // namespace kestovane::test
