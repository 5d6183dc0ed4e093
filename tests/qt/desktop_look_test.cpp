// The windows behave like the desktop's own: disabled controls look
// disabled, no stray tooltips, Escape closes dialogs, dialogs open over the
// main window and on the screen, screen readers get names, and the colours
// that follow the system follow the desktop's palette.
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QWindow>
#include <filesystem>

#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_style.h"
#include "qt_fixture.h"
#include "serial/port_channel.h"
#include "support/program.h"
#include "support/pty_peer.h"
#include "ui/loader_window.h"
#include "ui/serialsetup.h"
#include "ui/updater_window.h"
#include "ui/upgrade_window.h"
#include "ui/version.h"

namespace kestovane::test {
namespace {

// The text a screen reader would say as the widget's name; an empty string when Qt gives the
// widget no accessible interface.
QString AccessibleName(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

// Sends only the press, directly with sendEvent, so it is handled before the next ProcessMessages.
void PressEscape(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// A key as the keyboard gives it: to the focused widget, passed up to its
// window when the widget does not take it.
void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // Both events go straight to the target with sendEvent, press before release, as a real key
  // stroke arrives.
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &release);
}

// ---- disabled look -----------------------------------------------------------

TEST_F(QtRendererTest, DisabledButtonTextIsNotTheEnabledColour) {
  // Grabs the enabled button's pixels first, then disables it and checks that the disabled text
  // colour differs from the active one and is the application palette's own, so the look comes
  // from the style.
  SampleForm* form = MakeSample();
  auto* go = W<QPushButton>(form->go);
  ASSERT_NE(go, nullptr);
  const QImage enabled = go->grab().toImage();
  form->go->SetEnabled(false);
  Sync();
  const QPalette pal = go->palette();
  EXPECT_NE(pal.color(QPalette::Disabled, QPalette::ButtonText), pal.color(QPalette::Active, QPalette::ButtonText));
  EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::ButtonText),
            QApplication::palette(go).color(QPalette::Disabled, QPalette::ButtonText))
      << "the disabled look is the style's";
  EXPECT_NE(go->grab().toImage(), enabled) << "a disabled button is drawn differently";
}

// The title has a fixed red: it must stay red when the window is active or in the background, but
// the disabled group must not be red, so a disabled label still looks disabled.
TEST_F(QtRendererTest, FixedColoursLeaveTheDisabledLookToTheStyle) {
  SampleForm* form = MakeSample();
  auto* title = W<QLabel>(form->title);
  form->title->SetEnabled(false);
  Sync();
  const QPalette pal = title->palette();
  EXPECT_EQ(pal.color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::WindowText), QColor(255, 0, 0))
      << "a window in the background keeps its colours";
  EXPECT_NE(pal.color(QPalette::Disabled, QPalette::WindowText), QColor(255, 0, 0));
}

// In the Loader window the Update button starts enabled and Abort disabled.
TEST(WindowLook, LoaderAbortLooksDisabledAtStart) {
  testing::StartProgram("G. 1.0");
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form6->Show();
  Application->ProcessMessages();
  auto* update = qobject_cast<QPushButton*>(renderer.WidgetOf(Form6->Button1));
  auto* abort = qobject_cast<QPushButton*>(renderer.WidgetOf(Form6->Button2));
  ASSERT_NE(update, nullptr);
  ASSERT_NE(abort, nullptr);
  EXPECT_TRUE(update->isEnabled());
  EXPECT_FALSE(abort->isEnabled());
  // The group follows the button's state, so Update is compared in its active colour against
  // Abort's disabled one.
  const QColor updateText = update->palette().color(update->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                    QPalette::ButtonText);
  const QColor abortText = abort->palette().color(QPalette::Disabled, QPalette::ButtonText);
  EXPECT_NE(abortText, updateText);
  Application->SetRenderer(nullptr);
}

// ---- tooltips -------------------------------------------------------------------

TEST_F(QtRendererTest, WindowHintIsNoTooltipOverItsControls) {
  // A form's hint is set on a control, then each case sends a tooltip request at point (2,2) of a
  // widget and reads what the tooltip shows; the window's own hint goes to its accessible
  // description, not a tooltip.
  SampleForm* form = MakeSample();
  form->Show();
  form->go->SetHint("Starts");
  Sync();
  QWidget* window = renderer.WindowOf(form);
  EXPECT_TRUE(window->toolTip().isEmpty());
  EXPECT_EQ(window->accessibleDescription(), "A window for tests") << "the hint still describes the window";

  struct Case {
    const char* what;
    QWidget* widget;
    QString shown;
  } cases[] = {
      {"a control without a hint shows nothing", W(form->progress), QString()},
      {"the client area shows nothing", renderer.ClientOf(form), QString()},
      {"a control's own hint is its tooltip", W(form->go), "Starts"},
  };
  for (const Case& c : cases) {
    // Hides any tooltip left by the previous case so it cannot be read as this case's.
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), c.widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(c.widget, &help);
    // When no tooltip is visible the shown text counts as empty.
    EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), c.shown) << c.what;
  }
  QToolTip::hideText();
}

// ---- Escape ----------------------------------------------------------------------

TEST(WindowLook, EscapeClosesTheDialogsButNotTheMainWindow) {
  // Each dialog is shown, sent Escape from the window or from a focused list, and must close; the
  // same key on the main window must leave it open.
  testing::StartProgram("PLAIN 1.0");  // Updater: the window with every dialog
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form1->Show();
  Application->ProcessMessages();

  // The key reaches the control with the focus first; it passes it on.
  struct Case {
    const char* what;
    TForm* form;
    TControl* focused;  // nullptr: the window itself
    bool closes;
  } cases[] = {
      {"the Setup dialog", Form3, nullptr, true},
      {"the Setup dialog, from its port list", Form3, Form3->ComboBox1, true},
      {"the Version window", Form4, nullptr, true},
      {"the Version window, from its list", Form4, Form4->ListBox1, true},
      {"the main window", Form1, nullptr, false},
  };
  for (const Case& c : cases) {
    c.form->Show();
    Application->ProcessMessages();
    QWidget* window = renderer.WindowOf(c.form);
    ASSERT_NE(window, nullptr) << c.what;
    ASSERT_TRUE(window->isVisible()) << c.what;
    // A null focused control sends the key to the window itself.
    PressEscape(c.focused ? renderer.WidgetOf(c.focused) : window);
    Application->ProcessMessages();
    // Both the form's flag and the Qt window must agree on whether it closed.
    EXPECT_EQ(c.form->Visible(), !c.closes) << c.what;
    EXPECT_EQ(window->isVisible(), !c.closes) << c.what;
  }
  EXPECT_FALSE(Application->Terminated()) << "Escape ends no program";
  Application->SetRenderer(nullptr);
}

// The dialog's Cancel button counts its clicks and closes the form; marking it Cancel makes it the
// button Escape presses.
TEST_F(QtRendererTest, EscapePressesTheCancelButtonWhenItCanBePressed) {
  struct Dialog : TForm {
    Dialog() : TForm("Dialog", 200, 80, 10, 10) {
      SetBorderStyle(TBorderStyle::bsDialog);
      cancel = Add<TButton>("Cancel", this, TRect{100, 40, 75, 25});
      cancel->SetCaption("&Cancel");
      cancel->Cancel = true;
      cancel->OnClick = [this] {
        ++cancels;
        Close();
      };
    }
    TButton* cancel;
    int cancels = 0;
  };
  SampleForm* main = MakeSample();
  main->Show();
  Dialog* dialog = nullptr;
  // CreateForm fills the dialog pointer with the new form.
  Application->CreateForm(dialog);

  struct Case {
    const char* what;
    bool cancelEnabled;
    int cancels;
  } cases[] = {
      {"an enabled Cancel button is pressed", true, 1},
      {"a disabled one is not: the dialog just closes", false, 0},
  };
  for (const Case& c : cases) {
    // The count restarts each case, since one dialog serves both.
    dialog->cancels = 0;
    dialog->cancel->SetEnabled(c.cancelEnabled);
    dialog->Show();
    Application->ProcessMessages();
    PressEscape(renderer.WindowOf(dialog));
    Application->ProcessMessages();
    EXPECT_FALSE(dialog->Visible()) << c.what;
    // A disabled Cancel is not pressed, yet Escape still closes the dialog.
    EXPECT_EQ(dialog->cancels, c.cancels) << c.what;
  }
}

// ---- Enter -----------------------------------------------------------------------

TEST_F(QtRendererTest, EnterPressesTheFocusedButton) {
  // Return or keypad Enter on a focused button clicks only that button; Ctrl+Return and Return on
  // the port list click nothing.
  SampleForm* form = MakeSample();
  form->Show();
  int go = 0, inner = 0;
  form->go->OnClick = [&] { ++go; };
  form->inner->OnClick = [&] { ++inner; };
  struct Case {
    const char* what;
    TControl* focused;
    int key;
    Qt::KeyboardModifiers modifiers;
    int go, inner;
  } cases[] = {
      {"Return on a button", form->go, Qt::Key_Return, Qt::NoModifier, 1, 0},
      {"the keypad's Enter", form->go, Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
      {"a button inside a panel", form->inner, Qt::Key_Return, Qt::NoModifier, 0, 1},
      {"Enter with Ctrl is another key", form->go, Qt::Key_Return, Qt::ControlModifier, 0, 0},
      {"no button focused and none the default", form->ports, Qt::Key_Return, Qt::NoModifier, 0, 0},
  };
  for (const Case& c : cases) {
    go = inner = 0;
    // Focus is set and the pump run first, so Qt's focus matches before the key arrives.
    c.focused->SetFocus();
    Application->ProcessMessages();
    PressKey(W(c.focused), c.key, c.modifiers);
    Application->ProcessMessages();
    EXPECT_EQ(go, c.go) << c.what;
    EXPECT_EQ(inner, c.inner) << c.what;
  }
}

// Makes COM3 and COM7 links in the private port directory that point to a path that does not
// exist, so the names are listed but lead to no device.
TEST(WindowLook, OkIsTheSetupDialogsDefaultButton) {
  // Two ports that lead nowhere, not to the machine's own.
  const std::string map = testing::PrivatePortDir();
  for (const char* name : {"/COM3", "/COM7"}) {
    std::filesystem::remove(map + name);
    std::filesystem::create_symlink("/nonexistent/kestovane-no-device", map + name);
  }
  struct Case {
    const char* what;
    // A function, not a pointer, because Form3 is only valid after this round's StartProgram,
    // while the table is built before the loop.
    TControl* (*focused)();  // nullptr: the window itself
    int key;
    Qt::KeyboardModifiers modifiers;
    int16_t selectedAfter;  // COM7 (6) when Ok took the pick, COM3 (2) when Cancel dropped it
  } cases[] = {
      {"Enter in the port list presses Ok", []() -> TControl* { return Form3->ComboBox1; }, Qt::Key_Return,
       Qt::NoModifier, 6},
      {"the keypad's Enter in the window presses Ok", nullptr, Qt::Key_Enter, Qt::KeypadModifier, 6},
      {"Enter on Ok", []() -> TControl* { return Form3->Button1; }, Qt::Key_Return, Qt::NoModifier, 6},
      {"Enter on Cancel presses Cancel", []() -> TControl* { return Form3->Button2; }, Qt::Key_Return,
       Qt::NoModifier, 2},
  };
  for (const Case& c : cases) {
    testing::StartProgram("PLAIN 1.0");
    SetPortClassSource([] {
      return std::vector<PortClassDevice>{{.portName = "COM3", .friendlyName = "Port COM3", .bindTarget = {}},
                                          {.portName = "COM7", .friendlyName = "Port COM7", .bindTarget = {}}};
    });
    QtRenderer renderer;
    Application->SetRenderer(&renderer);
    Form1->Show();
    // COM3 (index 2) is both selected and opened before the dialog, so a dropped pick leaves 2.
    SelectedPortIndex = 2;
    OpenedPortIndex = 2;
    Form3->Show();
    // Item 1 is COM7, index 6 once Ok takes it.
    Form3->ComboBox1->SetItemIndex(1);  // the operator's pick: COM7
    if (c.focused) c.focused()->SetFocus();
    Application->ProcessMessages();
    // Ok must be the default button whatever holds the focus.
    EXPECT_TRUE(qobject_cast<QPushButton*>(renderer.WidgetOf(Form3->Button1))->isDefault()) << c.what;
    PressKey(c.focused ? renderer.WidgetOf(c.focused()) : renderer.WindowOf(Form3), c.key, c.modifiers);
    Application->ProcessMessages();
    EXPECT_FALSE(Form3->Visible()) << c.what;
    EXPECT_EQ(SelectedPortIndex, c.selectedAfter) << c.what;
    Application->SetRenderer(nullptr);
    // The port source and table are reset so the next round starts from an empty port table.
    SetPortClassSource(nullptr);
    ResetPortTable();
  }
  // Removes the two links this test made.
  for (const char* name : {"/COM3", "/COM7"}) std::filesystem::remove(map + name);
}

// ---- placement -------------------------------------------------------------------

TEST(WindowLook, DialogsOpenOverTheMainWindowUnlessTheFormPlacesThem) {
  // Places the main window at (150,120); each dialog's frame centre must fall within 2 pixels of
  // the main window's, and its window must be transient for the main one.
  testing::StartProgram("PLAIN 1.0");
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form1->SetBounds({150, 120, Form1->Width(), Form1->Height()});
  Form1->Show();
  Application->ProcessMessages();
  QWidget* main = renderer.WindowOf(Form1);

  for (TForm* dialog : {static_cast<TForm*>(Form3), static_cast<TForm*>(Form4)}) {
    dialog->Show();
    Application->ProcessMessages();
    QWidget* window = renderer.WindowOf(dialog);
    const QPoint offset = window->frameGeometry().center() - main->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << dialog->Name() << " is centred over the main window";
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), main->windowHandle()) << dialog->Name();
    // Each dialog closes before the next opens, so only one is placed at a time.
    dialog->Close();
    Application->ProcessMessages();
  }
  Application->SetRenderer(nullptr);
}

// The Loader opens Setup by a posted click on its port menu item; the dialog must then sit at the
// Loader window's own position.
TEST(WindowLook, TheLoaderPutsTheSetupDialogAtItsCorner) {
  testing::StartProgram("G. 1.0");
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form6->Show();
  Application->ProcessMessages();
  Application->PostClick(Form6->ChangePort1);
  Application->ProcessMessages();
  QWidget* dialog = renderer.WindowOf(Form3);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->pos(), renderer.WindowOf(Form6)->pos());
  Application->SetRenderer(nullptr);
}

// Each case gives the form a position fully or partly outside the primary screen's available area;
// after Sync the window's whole rectangle must lie inside that area.
TEST_F(QtRendererTest, DesignedPositionsBeyondTheScreenAreMovedOntoIt) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* what;
    QPoint designed;
  } cases[] = {
      {"right of and below the screen", QPoint(area.right() + 500, area.bottom() + 500)},
      {"partly off to the right", QPoint(area.right() - 100, area.top() + 10)},
      {"left of and above the screen", QPoint(area.left() - 400, area.top() - 300)},
  };
  SampleForm* form = MakeSample();
  for (const Case& c : cases) {
    form->SetBounds({c.designed.x(), c.designed.y(), form->Width(), form->Height()});
    Sync();
    const QRect placed(renderer.WindowOf(form)->pos(), renderer.WindowOf(form)->size());
    EXPECT_TRUE(area.contains(placed)) << c.what << ": " << placed.x() << "," << placed.y();
  }
  // A position already on the screen is kept exactly.
  form->SetBounds({area.left() + 40, area.top() + 60, form->Width(), form->Height()});
  Sync();
  EXPECT_EQ(renderer.WindowOf(form)->pos(), QPoint(area.left() + 40, area.top() + 60)) << "a place on the screen stays";

  // The form reads back where its window went.
  form->SetBounds({area.right() + 500, area.top() + 10, form->Width(), form->Height()});
  // After the move, Left and Top read back the on-screen position, not the designed one.
  Sync();
  EXPECT_EQ(QPoint(form->Left(), form->Top()), renderer.WindowOf(form)->pos());
}

// ---- the Version list ----------------------------------------------------------------

TEST(WindowLook, VersionListOpensWithNoRowSelected) {
  // Opens the Version window twice; each time no row may be selected, even after the list takes
  // the focus.
  testing::StartProgram("PLAIN 1.0");
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form1->Show();
  for (int round = 0; round < 2; ++round) {
    Form4->Show();
    Application->ProcessMessages();
    auto* list = qobject_cast<QListWidget*>(renderer.WidgetOf(Form4->ListBox1));
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count(), 2);
    // Taking the focus makes a row current in Qt; that is no choice.
    renderer.WindowOf(Form4)->activateWindow();
    list->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    Application->ProcessMessages();
    EXPECT_TRUE(list->selectedItems().isEmpty()) << "round " << round;
    EXPECT_EQ(Form4->ListBox1->ItemIndex(), -1) << "round " << round;
    // The operator's choice reaches the control; the next opening drops it.
    list->item(2)->setSelected(true);
    Application->ProcessMessages();
    EXPECT_EQ(Form4->ListBox1->ItemIndex(), 2) << "round " << round;
    Form4->Close();
    Application->ProcessMessages();
  }
  Application->SetRenderer(nullptr);
}

// ---- accessible names -------------------------------------------------------------------

TEST(WindowLook, ControlsHaveAccessibleNames) {
  // Each label starts a different program, and controls are found by name on its main form.
  struct Case {
    const char* label;
    const char* control;
    QString name;
  } cases[] = {
      {"VEX 1C 01.05.00.02", "Button1", "START"},
      {"VEX 1C 01.05.00.02", "Button2", "STOP"},
      {"VEX 1C 01.05.00.02", "ProgressBar1", "Progress"},
      {"VEX 1C 01.05.00.02", "ProgressBar2", "Batch progress"},
      {"VEX 1C 01.05.00.02", "StatusBar1", "Status bar"},
      {"PLAIN 1.0", "Button1", "Update"},
      {"PLAIN 1.0", "Label1", "PLAIN 1.0"},
      {"G. 1.0", "Button1", "Update FW"},
      {"G. 1.0", "Button2", "Abort"},
      {"G. 1.0", "Label1", "Port not valid. Select a new port."},
  };
  // A fresh program and renderer for each case, since the label decides which main form exists.
  for (const Case& c : cases) {
    testing::StartProgram(c.label);
    QtRenderer renderer;
    Application->SetRenderer(&renderer);
    TForm* main = Application->MainForm();
    main->Show();
    Application->ProcessMessages();
    QWidget* w = renderer.WidgetOf(main->FindControl(c.control));
    ASSERT_NE(w, nullptr) << c.label << " " << c.control;
    EXPECT_EQ(AccessibleName(w), c.name) << c.label << " " << c.control;
    Application->SetRenderer(nullptr);
  }
}

// The text of panel 1 is set before the pump so it is shown; panels are read as the bar's label
// children in order.
TEST(WindowLook, ResultAndStatusPanelsReadTheirTexts) {
  testing::StartProgram("VEX 1C 01.05.00.02");
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form5->Show();
  Form5->StatusBar1->SetPanelText(1, " Program OK ");
  Application->ProcessMessages();
  auto* bar = renderer.WidgetOf(Form5->StatusBar1);
  ASSERT_NE(bar, nullptr);
  const QList<QLabel*> panels = bar->findChildren<QLabel*>();
  ASSERT_GE(panels.size(), 2);
  // The first panel reads the port name, COM1 here.
  EXPECT_EQ(AccessibleName(panels[0]), "COM1");
  EXPECT_EQ(AccessibleName(panels[1]), " Program OK ");
  // Panel index 1 is described as panel 2, counting from one.
  EXPECT_EQ(panels[1]->accessibleDescription(), "Status panel 2");

  // The Setup dialog's and the Version window's lists say what they hold.
  Form3->Show();
  Form4->Show();
  Application->ProcessMessages();
  EXPECT_EQ(AccessibleName(renderer.WidgetOf(Form3->ComboBox1)), "Port");
  EXPECT_EQ(AccessibleName(renderer.WidgetOf(Form4->ListBox1)), "Firmware images");
  EXPECT_EQ(AccessibleName(renderer.WidgetOf(Form3->Button2)), "Cancel");
  Application->SetRenderer(nullptr);
}

// The program of a label with its windows open, the Setup dialog listing
// one adapter, on the port chosen.
void OpenTheDialogs(const char* label, QtRenderer& renderer) {
  // The Setup dialog lists a single adapter, COM33; SelectedPortIndex 32 is that port, the index
  // being the COM number less one.
  testing::StartProgram(label);
  SetPortClassSource([] {
    return std::vector<PortClassDevice>{
        {.portName = "COM33", .friendlyName = "FTDI FT232R USB UART (COM33, /dev/ttyUSB0)", .bindTarget = {}}};
  });
  SelectedPortIndex = 32;
  Application->SetRenderer(&renderer);
  TForm* main = Application->MainForm();
  main->Show();
  // The Loader opens Setup as its own menu does; the other programs show the dialog directly.
  if (main == Form6)
    Form6->ChangePort1Click();  // the Loader's own way: a tool window at its corner
  else
    Form3->Show();
  Form4->Show();
  Application->ProcessMessages();
}

// A screen reader says a window's name and role ("Setup, dialog"), and a
// list's name, role and chosen entry ("Port, combo box, COM33 ...").
TEST(WindowLook, WindowsAndThePortListAreAnnouncedByNameAndRole) {
  // A null name means the window's title is expected, as for the main windows.
  struct Case {
    const char* label;
    TControl* (*control)();
    QAccessible::Role role;
    QString name;
  } cases[] = {
      {"PLAIN 1.0", []() -> TControl* { return Form1; }, QAccessible::Window, {}},
      {"PLAIN 1.0", []() -> TControl* { return Form3; }, QAccessible::Dialog, "Setup"},
      {"PLAIN 1.0", []() -> TControl* { return Form4; }, QAccessible::Dialog, "Version .."},
      {"PLAIN 1.0", []() -> TControl* { return Form3->ComboBox1; }, QAccessible::ComboBox, "Port"},
      {"VEX 1C 01.05.00.02", []() -> TControl* { return Form5; }, QAccessible::Window, {}},
      {"G. 1.0", []() -> TControl* { return Form6; }, QAccessible::Window, {}},
      {"G. 1.0", []() -> TControl* { return Form3; }, QAccessible::Dialog, "Setup"},
  };
  for (const Case& c : cases) {
    QtRenderer renderer;
    OpenTheDialogs(c.label, renderer);
    TControl* control = c.control();
    // A form is reached through its window, any other control through its widget.
    QWidget* widget = control->Kind() == ControlKind::Form ? renderer.WindowOf(static_cast<TForm*>(control))
                                                           : renderer.WidgetOf(control);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(a, nullptr) << c.label << " " << control->Name();
    EXPECT_EQ(a->role(), c.role) << c.label << " " << control->Name();
    EXPECT_EQ(a->text(QAccessible::Name), c.name.isNull() ? widget->windowTitle() : c.name)
        << c.label << " " << control->Name();
    Application->SetRenderer(nullptr);
    SetPortClassSource(nullptr);
  }
}

// The Value text is the port name, a dash, and the friendly name with its repeated port name taken
// out: "(COM33, /dev/ttyUSB0)" becomes "(/dev/ttyUSB0)".
TEST(WindowLook, ThePortListSaysItsChoiceAndIsLabelledByItsCaption) {
  QtRenderer renderer;
  OpenTheDialogs("PLAIN 1.0", renderer);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(renderer.WidgetOf(Form3->ComboBox1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->text(QAccessible::Value), QString::fromUtf8("COM33 \u2014 FTDI FT232R USB UART (/dev/ttyUSB0)"));
  // The caption label names the combo box as its buddy, which gives the list its Label relation.
  EXPECT_EQ(qobject_cast<QLabel*>(renderer.WidgetOf(Form3->Label1))->buddy(), renderer.WidgetOf(Form3->ComboBox1));
  QStringList labels;
  // Gathers the names of everything that labels the list; only the caption may appear.
  for (const auto& [other, relation] : list->relations(QAccessible::Label)) labels << other->text(QAccessible::Name);
  EXPECT_EQ(labels, QStringList{"Port :"});
  ASSERT_EQ(list->childCount(), 1) << "the drop-down list, as Qt's own combo box gives it";
  EXPECT_EQ(list->child(0)->role(), QAccessible::List);
  EXPECT_TRUE(list->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
  Application->SetRenderer(nullptr);
  SetPortClassSource(nullptr);
}

// ---- the desktop's palette ----------------------------------------------------------------

QPalette DarkPalette() {
  // Sets window, text, base and button roles plus disabled text; roles left out keep a
  // default-constructed palette's colours.
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return dark;
}

class DarkDesktop : public ::testing::Test {
 protected:
  // Keeps the application palette to put back, and installs the dark one for the test.
  void SetUp() override {
    light_ = QApplication::palette();
    QApplication::setPalette(DarkPalette());
  }
  // Drops the renderer before the palette goes back, so no window follows the restore.
  void TearDown() override {
    Application->SetRenderer(nullptr);
    QApplication::setPalette(light_);
  }
  QPalette light_;
};

// Under the dark palette the Loader's face takes the desktop's colour, and labels, including the
// prompt designed black, must reach the minimum contrast against it.
TEST_F(DarkDesktop, SystemColoursFollowAndFixedOnesStay) {
  testing::StartProgram("G. 1.0");  // the Loader: black italic prompt on the face
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form6->Show();
  Application->ProcessMessages();
  const QColor face = renderer.ClientOf(Form6)->palette().color(QPalette::Window);
  EXPECT_EQ(face, QColor(0x2d, 0x2d, 0x2d)) << "the face follows the desktop";

  struct Case {
    const char* what;
    TControl* control;
  } readable[] = {
      {"the prompt, designed black", Form6->Label1},
      {"a read-out caption", Form6->Label2},
      {"the FW read-out", Form6->Label5},
  };
  for (const Case& c : readable) {
    const QColor text = renderer.WidgetOf(c.control)->palette().color(QPalette::Active, QPalette::WindowText);
    EXPECT_GE(qt::Contrast(text, face), qt::kMinimumTextContrast) << c.what;
  }

  // A picture under the build folder, for a person to look at.
  EXPECT_TRUE(renderer.SaveWindowPng(*Application, Form6, "window-loader-dark.png"));

  // A result in red stays red; a fixed face stays fixed.
  Form6->Label1->SetFontColor(clRed);
  Application->ProcessMessages();
  EXPECT_EQ(renderer.WidgetOf(Form6->Label1)->palette().color(QPalette::Active, QPalette::WindowText),
            QColor(255, 0, 0));
  // Named colours convert to fixed values whatever the palette: silver c0c0c0, white, green
  // 008000.
  EXPECT_EQ(qt::ToQColor(clSilver), QColor(0xc0, 0xc0, 0xc0));
  EXPECT_EQ(qt::ToQColor(clWhite), QColor(255, 255, 255));
  EXPECT_EQ(qt::ToQColor(clGreen), QColor(0, 0x80, 0));
}

// Starts on the saved light palette, then switches to the dark one while the window is open; after
// one pump both the client area and Panel1 must show the new face.
TEST_F(DarkDesktop, APaletteChangeWhileRunningIsFollowed) {
  QApplication::setPalette(light_);
  testing::StartProgram("VEX 1C 01.05.00.02");
  QtRenderer renderer;
  Application->SetRenderer(&renderer);
  Form5->Show();
  Application->ProcessMessages();
  EXPECT_EQ(renderer.ClientOf(Form5)->palette().color(QPalette::Window), light_.color(QPalette::Window));
  QApplication::setPalette(DarkPalette());
  Application->ProcessMessages();
  EXPECT_EQ(renderer.ClientOf(Form5)->palette().color(QPalette::Window), QColor(0x2d, 0x2d, 0x2d));
  EXPECT_EQ(renderer.WidgetOf(Form5->Panel1)->palette().color(QPalette::Window), QColor(0x2d, 0x2d, 0x2d));
}

// ---- the icon -------------------------------------------------------------------------

TEST(DesktopIdentity, IconComesFromTheInstalledFilesWhenNoThemeHasIt) {
  // A root that does not exist gives no icon; if the desktop theme has the program's icon the test
  // is skipped, since the theme would answer first.
  const QIcon none = qt::ProgramIcon({QStringLiteral("/nonexistent")});
  if (!QIcon::fromTheme(QString::fromLatin1(qt::kAppId)).isNull()) GTEST_SKIP() << "installed in the theme";
  EXPECT_TRUE(none.isNull());
  // With the data directory added, the icon is found and offers both 48 and 256 pixel sizes.
  const QIcon fromSource = qt::ProgramIcon({QStringLiteral("/nonexistent"), QStringLiteral(KESTOVANE_DATA_DIR)});
  ASSERT_FALSE(fromSource.isNull());
  EXPECT_TRUE(fromSource.availableSizes().contains(QSize(48, 48)));
  EXPECT_TRUE(fromSource.availableSizes().contains(QSize(256, 256)));
}

TEST(DesktopIdentity, OnlyTheProgramInItsBuildFolderLooksIntoTheSourceTree) {
  // A program in a bin folder looks in the sibling share folder; a trailing slash gives the same
  // result.
  EXPECT_EQ(qt::DataRootsOf(QStringLiteral("/usr/bin")), QStringList{QStringLiteral("/usr/share")});
  EXPECT_EQ(qt::DataRootsOf(QStringLiteral("/opt/k/bin/")).value(0), QStringLiteral("/opt/k/share"));
  // Only the build folder's program gets two data roots.
  EXPECT_EQ(qt::DataRootsOf(QStringLiteral(KESTOVANE_BUILD_PROGRAM_DIR)).size(), 2);
}

}  // namespace
}  // namespace kestovane::test
