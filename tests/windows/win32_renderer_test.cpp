// The system's controls mirror the form toolkit's: what they show is read
// back from the windows themselves, and what the operator does on them comes
// back as the same posted events as with any other display.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/forms.h"
#include "platform/win32ui/win32_look.h"
#include "platform/win32ui/win32_renderer.h"

// After the toolkit's header: the system's names its own IDOK and MB_OK.
#include <windows.h>
#include <commctrl.h>
#undef MessageBox

namespace kestovane {
namespace {

using win32ui::Wide;

// Form with one control of each kind the tests read back: buttons, a label, a bevel, a panel
// holding its own button, a progress bar, a three-panel status bar, a combo box, a list box, a
// menu item and a Cancel button.
class Sample : public TForm {
 public:
  // 320 by 200 is the client area that the first test expects, scaled to the screen's dpi.
  Sample() : TForm("Sample", 320, 200, 40, 60) {
    // The caption's three bytes are the UTF-8 of one em dash, which must arrive as a single wide
    // character.
    SetCaption("Sample \xe2\x80\x94 window");
    go = Add<TButton>("go", this, TRect{8, 8, 75, 25});
    go->SetCaption("&Go");
    title = Add<TLabel>("title", this, TRect{8, 40, 200, 20});
    title->SetCaption("Ready");
    frame = Add<TBevel>("frame", this, TRect{4, 36, 210, 28});
    box = Add<TPanel>("box", this, TRect{220, 8, 90, 60});
    inner = Add<TButton>("inner", box, TRect{5, 5, 70, 25});
    inner->SetCaption("Inner");
    progress = Add<TProgressBar>("progress", this, TRect{8, 100, 300, 16});
    // Panel widths 50, 130 and 100 give the right edges 50 and 180 that the status bar test
    // checks. The bar is 19 high and is placed at the bottom, 200 - 19 = 181.
    status = Add<TStatusBar>("status", this, 19, std::vector<int>{50, 130, 100});
    status->SetBounds({0, 200 - 19, 320, 19});
    ports = Add<TComboBox>("ports", this, TRect{8, 70, 200, 21});
    lines = Add<TListBox>("lines", this, TRect{8, 120, 200, 50});
    menu = Add<TMenuItem>("menu", this, "&Change port");
    cancel = Add<TButton>("cancel", this, TRect{100, 8, 75, 25});
    cancel->SetCaption("Cancel");
    // Marks this button as the one that Escape presses in the dialog.
    cancel->Cancel = true;
  }
  TButton *go, *inner, *cancel;
  TLabel* title;
  TBevel* frame;
  TPanel* box;
  TProgressBar* progress;
  TStatusBar* status;
  TComboBox* ports;
  TListBox* lines;
  TMenuItem* menu;
};

// Fixture that resets the application, hands it this renderer and creates two forms. Sync then
// makes their windows. If no window could be made, the test is skipped.
class Win32RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Reset();
    Application->SetRenderer(&renderer);
    // The first window made is the main one; the sample is a dialog of it.
    Application->CreateForm(mainForm);
    Application->CreateForm(form);
    Sync();
    if (!Window(form)) GTEST_SKIP() << "no window can be made here";
  }
  // Resets again so that no form created here outlives the fixture and its renderer.
  void TearDown() override { Application->Reset(); }

  // Windows take up toolkit changes only at a Sync, so tests call it after each change and before
  // they read a window back.
  void Sync() { renderer.Sync(*Application); }
  HWND Window(const TForm* f) const { return static_cast<HWND>(renderer.WindowOf(f)); }
  HWND H(const TControl* c) const { return static_cast<HWND>(renderer.HandleOf(c)); }
  // Reads at most 255 characters, which is enough for every caption these tests set.
  static std::wstring Text(HWND h) {
    wchar_t text[256] = {};
    GetWindowTextW(h, text, 256);
    return text;
  }
  // Asks the status bar window for the text of panel i.
  std::wstring PanelText(int i) const {
    wchar_t text[256] = {};
    SendMessageW(H(form->status), SB_GETTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return text;
  }

  // Minimal form created first so that it becomes the main window.
  struct Main : TForm {
    Main() : TForm("Main", 100, 50, 0, 0) {}
  };
  Win32Renderer renderer;
  Main* mainForm = nullptr;
  Sample* form = nullptr;
};

TEST_F(Win32RendererTest, WindowHasTheCaptionAndTheDesignedClientArea) {
  HWND w = Window(form);
  EXPECT_EQ(Text(w), L"Sample \u2014 window") << "UTF-8 captions arrive whole";
  RECT client{};
  GetClientRect(w, &client);
  // Dpi comes from the screen's device context. The client area must equal the design size scaled
  // by win32ui::Scaled for that dpi.
  const int dpi = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
  EXPECT_EQ(client.right, win32ui::Scaled(320, dpi));
  EXPECT_EQ(client.bottom, win32ui::Scaled(200, dpi)) << "the menu bar sits above the client area";
  EXPECT_NE(GetMenu(w), nullptr);
  EXPECT_FALSE(IsWindowVisible(w)) << "a form is hidden until shown";
  EXPECT_EQ(GetWindow(w, GW_OWNER), Window(mainForm)) << "a dialog belongs to the main window";

  // Show and Hide take effect only at the next Sync. The caption changed while the form was hidden
  // still reaches the window.
  form->Show();
  Sync();
  EXPECT_TRUE(IsWindowVisible(w));
  form->SetCaption("Other");
  form->Hide();
  Sync();
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(Text(w), L"Other");
}

// The class names are compared without regard to case. The label and the bevel both appear as
// Static controls.
TEST_F(Win32RendererTest, ControlsAreTheSystemsOwn) {
  const struct {
    const TControl* control;
    const wchar_t* cls;
  } cases[] = {
      {form->go, L"Button"},        {form->title, L"Static"},          {form->frame, L"Static"},
      {form->progress, PROGRESS_CLASSW}, {form->status, STATUSCLASSNAMEW}, {form->ports, L"ComboBox"},
      {form->lines, L"ListBox"},
  };
  for (const auto& c : cases) {
    wchar_t cls[64] = {};
    GetClassNameW(H(c.control), cls, 64);
    EXPECT_EQ(lstrcmpiW(cls, c.cls), 0) << c.control->Name();
  }
  // The nested button's parent window is the panel's window, not the form's.
  EXPECT_EQ(GetParent(H(form->inner)), H(form->box)) << "a panel holds its controls";
}

TEST_F(Win32RendererTest, CaptionsEnabledAndVisibilityFollowTheControls) {
  for (TControl* c : std::initializer_list<TControl*>{form->go, form->title, form->inner}) {
    SCOPED_TRACE(c->Name());
    EXPECT_EQ(Text(H(c)), Wide(c->Caption()));
    // "\xc3\xa9" is the UTF-8 of é, which is checked as one wide character.
    c->SetCaption("Changed \xc3\xa9");
    c->SetEnabled(false);
    c->Hide();
    Sync();
    EXPECT_EQ(Text(H(c)), L"Changed \u00e9");
    EXPECT_FALSE(IsWindowEnabled(H(c)));
    // The test reads the control's own WS_VISIBLE style because the form stays hidden, and
    // IsWindowVisible would then be false for every child.
    EXPECT_FALSE(GetWindowLongPtrW(H(c), GWL_STYLE) & WS_VISIBLE);
    c->SetEnabled(true);
    c->Show();
    Sync();
    EXPECT_TRUE(IsWindowEnabled(H(c)));
    EXPECT_TRUE(GetWindowLongPtrW(H(c), GWL_STYLE) & WS_VISIBLE);
  }
}

TEST_F(Win32RendererTest, ProgressBarShowsPositionRangeAndState) {
  HWND bar = H(form->progress);
  form->progress->SetMax(200);
  form->progress->SetPosition(150);
  Sync();
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 150);
  // With FALSE, PBM_GETRANGE returns the upper limit, here the 200 just set.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 200);
  // The state as the bar keeps it, or where it keeps none (Wine's), the
  // colour of its bar.
  const struct {
    TProgressBarState state;
    LRESULT shown;
    COLORREF colour;
  } cases[] = {{TProgressBarState::pbsError, PBST_ERROR, RGB(0xd0, 0x20, 0x20)},
               {TProgressBarState::pbsPaused, PBST_PAUSED, RGB(0xe0, 0xc0, 0x00)},
               {TProgressBarState::pbsNormal, PBST_NORMAL, CLR_DEFAULT}};
  // Each state is either kept by the bar, so PBM_GETSTATE returns it, or the bar reports normal
  // and then its bar colour must be the state's colour. For pbsNormal the first check always
  // passes.
  for (const auto& c : cases) {
    form->progress->SetState(c.state);
    Sync();
    const LRESULT kept = SendMessageW(bar, PBM_GETSTATE, 0, 0);
    if (kept == c.shown) continue;
    EXPECT_EQ(kept, PBST_NORMAL) << "a state other than the one set";
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0)), c.colour);
  }
}

TEST_F(Win32RendererTest, StatusBarHasThePanelsAndTheirTexts) {
  HWND bar = H(form->status);
  int edges[8] = {};
  // SB_GETPARTS returns the part count and fills in each part's right edge: 50, then 50 + 130 =
  // 180, then -1.
  ASSERT_EQ(SendMessageW(bar, SB_GETPARTS, 8, reinterpret_cast<LPARAM>(edges)), 3);
  const int dpi = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
  EXPECT_EQ(edges[0], win32ui::Scaled(50, dpi));
  EXPECT_EQ(edges[1], win32ui::Scaled(180, dpi));
  EXPECT_EQ(edges[2], -1) << "the last panel takes the rest";

  form->status->SetPanelText(0, "COM7");
  form->status->SetPanelText(1, " Program Ok ");
  Sync();
  EXPECT_EQ(PanelText(0), L"COM7");
  EXPECT_EQ(PanelText(1), L" Program Ok ");
  // The third panel was never given text and stays empty; clearing panel 1 to "" must reach the
  // window too.
  EXPECT_EQ(PanelText(2), L"");
  form->status->SetPanelText(1, "");
  Sync();
  EXPECT_EQ(PanelText(1), L"");
}

TEST_F(Win32RendererTest, ListsShowTheItemsAndTheChoiceBothWays) {
  HWND combo = H(form->ports), list = H(form->lines);
  form->ports->Items().Add("COM3");
  form->ports->Items().Add("COM7 \xe2\x80\x94 Serial port");
  form->ports->SetItemIndex(1);
  form->lines->Items().Add("first");
  form->lines->Items().Add("second");
  Sync();
  ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
  wchar_t item[64] = {};
  SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, L"COM7 \u2014 Serial port");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
  // No item was chosen in the list box, so it has no selection.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);

  // The operator's choice reaches the control through the event queue.
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  // CB_SETCURSEL and LB_SETCURSEL send no notification of their own, so the WM_COMMAND that a
  // user's choice would cause is sent to the form by hand.
  SendMessageW(Window(form), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  SendMessageW(Window(form), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  // The toolkit's index is still 1 until ProcessMessages delivers the posted events.
  EXPECT_EQ(form->ports->ItemIndex(), 1) << "not before the events are delivered";
  Application->ProcessMessages();
  EXPECT_EQ(form->ports->ItemIndex(), 0);
  EXPECT_EQ(form->lines->ItemIndex(), 1);
}

TEST_F(Win32RendererTest, ClicksArePostedAndReachOnlyUsableControls) {
  form->Show();
  Sync();
  int goClicks = 0, innerClicks = 0, menuClicks = 0;
  form->go->OnClick = [&] { ++goClicks; };
  form->inner->OnClick = [&] { ++innerClicks; };
  form->menu->OnClick = [&] { ++menuClicks; };
  // BM_CLICK makes each button send BN_CLICKED to its parent, which for the inner button is the
  // panel's window.
  SendMessageW(H(form->go), BM_CLICK, 0, 0);
  SendMessageW(H(form->inner), BM_CLICK, 0, 0);
  // A menu command carries the id from MenuIdOf and notification code 0.
  SendMessageW(Window(form), WM_COMMAND, MAKEWPARAM(renderer.MenuIdOf(form->menu), 0), 0);
  EXPECT_EQ(goClicks + innerClicks + menuClicks, 0) << "handlers run from the event loop";
  Application->ProcessMessages();
  EXPECT_EQ(goClicks, 1);
  EXPECT_EQ(innerClicks, 1) << "a button inside a panel";
  EXPECT_EQ(menuClicks, 1);

  form->go->SetEnabled(false);
  form->menu->SetEnabled(false);
  Sync();
  EXPECT_EQ(GetMenuState(GetMenu(Window(form)), renderer.MenuIdOf(form->menu), MF_BYCOMMAND) & MF_GRAYED,
            static_cast<UINT>(MF_GRAYED));
  // The click is sent straight to the form because a disabled button ignores BM_CLICK. The counts
  // staying at 1 show that commands for disabled controls and menu items do not run their
  // handlers.
  SendMessageW(Window(form), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(H(form->go)), BN_CLICKED),
               reinterpret_cast<LPARAM>(H(form->go)));
  SendMessageW(Window(form), WM_COMMAND, MAKEWPARAM(renderer.MenuIdOf(form->menu), 0), 0);
  Application->ProcessMessages();
  EXPECT_EQ(goClicks, 1);
  EXPECT_EQ(menuClicks, 1);
}

TEST_F(Win32RendererTest, EscapeClosesADialogButNotTheMainWindow) {
  mainForm->Show();
  form->Show();
  Sync();
  int cancelled = 0, mainClosed = 0;
  form->cancel->OnClick = [&] { ++cancelled; };
  mainForm->OnClose = [&] { ++mainClosed; };
  // What the dialog manager sends for Escape.
  SendMessageW(Window(form), WM_COMMAND, IDCANCEL, 0);
  SendMessageW(Window(mainForm), WM_COMMAND, IDCANCEL, 0);
  Application->ProcessMessages();
  EXPECT_EQ(cancelled, 1) << "through the dialog's Cancel button";
  EXPECT_EQ(mainClosed, 0);

  // Without a Cancel button the dialog closes itself.
  form->cancel->Cancel = false;
  SendMessageW(Window(form), WM_COMMAND, IDCANCEL, 0);
  Application->ProcessMessages();
  // Both the form's Visible flag and its window must report hidden.
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(IsWindowVisible(Window(form)));
}

TEST_F(Win32RendererTest, CloseBoxClosesTheFormThroughItsHandlers) {
  mainForm->Show();
  Sync();
  bool closed = false;
  mainForm->OnClose = [&] { closed = true; };
  // WM_CLOSE does not destroy the window at once. OnClose runs only when the posted event is
  // delivered, and closing the main form ends the application.
  SendMessageW(Window(mainForm), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(Window(mainForm))) << "the window stays until the form closed";
  Application->ProcessMessages();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(Win32RendererTest, LabelsDrawInTheirColours) {
  HDC dc = CreateCompatibleDC(nullptr);
  auto colours = [&](const TControl* c) {
    // Sends WM_CTLCOLORSTATIC to the label's parent as the system would before painting, then
    // reads back the text and background colours set on the device context.
    SendMessageW(GetParent(H(c)), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(H(c)));
    return std::make_pair(GetTextColor(dc), GetBkColor(dc));
  };
  form->title->SetColor(clGreen);
  form->title->SetFontColor(clWhite);
  Sync();
  // COLORREF is 0x00BBGGRR, so white text is 0xFFFFFF and clGreen's background is 0x008000.
  EXPECT_EQ(colours(form->title), std::make_pair(COLORREF{0xFFFFFF}, COLORREF{0x008000}));
  // A transparent label shows the surface it lies on: the form's face.
  form->title->SetTransparent(true);
  form->title->SetFontColor(clRed);
  Sync();
  // Red text is 0x0000FF in that order; the background becomes the system's button-face colour.
  EXPECT_EQ(colours(form->title), std::make_pair(COLORREF{0x0000FF}, GetSysColor(COLOR_BTNFACE)));
  DeleteDC(dc);
}

TEST_F(Win32RendererTest, WaitingPollEndsWhenAnEventIsPosted) {
  std::atomic<bool> ran{false};
  // The other thread posts after 100 ms. Poll, given up to 10000 ms, must return well within 5000
  // ms, showing that a post wakes the wait; the posted event itself runs only in ProcessMessages.
  std::thread poster([&] {
    Sleep(100);
    Application->Post([&] { ran = true; });
  });
  const ULONGLONG start = GetTickCount64();
  renderer.Poll(*Application, 10000);
  const ULONGLONG took = GetTickCount64() - start;
  poster.join();
  EXPECT_LT(took, 5000u);
  Application->ProcessMessages();
  EXPECT_TRUE(ran);
}

TEST(Win32Look, TextsColoursAndPanelEdges) {
  EXPECT_EQ(Wide("COM7 \xe2\x80\x94 USB"), L"COM7 \u2014 USB");
  // "caf\xe9" is not valid UTF-8, so Wide falls back to the Western single-byte reading, in which
  // 0xE9 is é.
  EXPECT_EQ(Wide("caf\xe9"), L"caf\u00e9") << "a text that is no UTF-8 is Western single-byte";
  EXPECT_EQ(win32ui::Narrow(L"\u2014"), "\xe2\x80\x94");
  auto system = [](int index) { return static_cast<uint32_t>(0x100 + index); };
  EXPECT_EQ(win32ui::ToColorRef(clGreen, system), 0x008000u);
  EXPECT_EQ(win32ui::ToColorRef(clBtnFace, system), 0x10Fu);
  const std::vector<TStatusPanel> panels{{"", 50}, {"", 220}, {"", 100}, {"", 140}, {"", 20}};
  // Edges are running sums of all widths but the last: 50, 270, 370, 510, then -1 for the rest. At
  // 144 dpi each width is scaled by 1.5, giving 75, 405, 555 and 765; the last panel's width of 20
  // is never used.
  EXPECT_EQ(win32ui::StatusPartEdges(panels, 96), (std::vector<int>{50, 270, 370, 510, -1}));
  EXPECT_EQ(win32ui::StatusPartEdges(panels, 144), (std::vector<int>{75, 405, 555, 765, -1}));
  // The first call expects "MS Sans Serif" to become Tahoma when the check reports Tahoma present.
  // The second expects "courier" to become Courier New even when the check reports no face
  // present.
  EXPECT_EQ(win32ui::ChooseFontFace("MS Sans Serif", [](const std::wstring& f) { return f == L"Tahoma"; }),
            L"Tahoma");
  EXPECT_EQ(win32ui::ChooseFontFace("courier", [](const std::wstring&) { return false; }), L"Courier New");
}

}  // namespace
}  // namespace kestovane
