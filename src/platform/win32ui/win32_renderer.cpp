#include "platform/win32ui/win32_renderer.h"

#include <windows.h>
#include <commctrl.h>
// The application's own MessageBox, not the system's macro.
#undef MessageBox

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/win32ui/win32_look.h"

namespace kestovane {

using win32ui::Scaled;
using win32ui::Wide;

namespace {

constexpr wchar_t kFormClass[] = L"KestovaneForm";
constexpr wchar_t kPanelClass[] = L"KestovanePanel";
// Control and menu command identifiers start above the dialog manager's own
// (IDOK for Enter, IDCANCEL for Escape).
constexpr UINT kFirstId = 100;
// The drop-down part of a combo box, below its designed height.
constexpr int kDropDownHeight = 160;
// The icon resource of the program (kestovane.rc).
constexpr int kIconResource = 1;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// One control and the window that stands for it (a menu item has none).
struct ControlView {
  TControl* control = nullptr;
  HWND hwnd = nullptr;
  uint64_t applied = 0;  // the control's version last shown; 0: never
  std::wstring text;
  std::vector<std::string> items;  // list entries, or status panel texts
  std::vector<int> edges;          // status bar part edges
};

struct WindowView;

// Where the messages of our windows go.
struct MessageHandler {
  virtual LRESULT Handle(WindowView& w, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) = 0;

 protected:
  ~MessageHandler() = default;
};

struct WindowView {
  MessageHandler* impl = nullptr;
  TForm* form = nullptr;
  HWND hwnd = nullptr;
  HMENU menu = nullptr;
  bool menuDirty = false;
  uint64_t applied = 0;
  std::vector<ControlView> controls;
  std::unordered_map<const TControl*, size_t> index;
  TBorderStyle style = TBorderStyle::bsSingle;
  int placedLeft = 0, placedTop = 0;
  bool placed = false;
  // The form put itself somewhere after its creation (the Loader places the
  // Setup dialog at its own corner): then that place holds, not ours.
  bool placedByForm = false;
  bool shownBefore = false;
  const TControl* focused = nullptr;
  HWND savedFocus = nullptr;
};

// Controls the designer draws on their parent's surface: they lie beneath
// every control that has a window of its own, whatever the creation order.
bool IsGraphic(ControlKind kind) {
  return kind == ControlKind::Label || kind == ControlKind::Image || kind == ControlKind::Bevel;
}

std::pair<DWORD, DWORD> WindowStyles(const TForm& form) {
  const DWORD common = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
  DWORD style = common, ex = WS_EX_CONTROLPARENT;
  switch (form.BorderStyle()) {
    case TBorderStyle::bsNone: return {WS_POPUP | WS_CLIPCHILDREN, ex};
    case TBorderStyle::bsDialog: return {WS_POPUP | common, ex | WS_EX_DLGMODALFRAME};
    case TBorderStyle::bsToolWindow: return {WS_POPUP | common, ex | WS_EX_TOOLWINDOW};
    case TBorderStyle::bsSizeToolWin: return {WS_POPUP | common | WS_THICKFRAME, ex | WS_EX_TOOLWINDOW};
    case TBorderStyle::bsSizeable: style |= WS_THICKFRAME; break;
    case TBorderStyle::bsSingle: break;
  }
  if (form.MinimizeBox) style |= WS_MINIMIZEBOX;
  if (form.MaximizeBox) style |= WS_MAXIMIZEBOX;
  return {style, ex};
}

DWORD LabelAlignStyle(const TControl& c) {
  switch (c.Alignment()) {
    case TAlignment::taCenter: return SS_CENTER;
    case TAlignment::taRightJustify: return SS_RIGHT;
    case TAlignment::taLeftJustify: break;
  }
  return static_cast<const TLabel&>(c).WordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
}

// A top-left corner that keeps a window of this size on the work area of
// the screen it would be on.
POINT OnScreen(POINT topLeft, SIZE size) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromPoint(topLeft, MONITOR_DEFAULTTONEAREST), &info)) return topLeft;
  const RECT& area = info.rcWork;
  const LONG x = std::clamp(topLeft.x, area.left, std::max(area.left, area.right - size.cx));
  const LONG y = std::clamp(topLeft.y, area.top, std::max(area.top, area.bottom - size.cy));
  return {x, y};
}

}  // namespace

struct Win32Renderer::Impl final : MessageHandler {
  TApplication* app = Application;
  std::vector<std::unique_ptr<WindowView>> windows;
  std::unordered_map<const TForm*, WindowView*> byForm;
  uint64_t syncedChanges = 0;
  size_t syncedForms = 0;
  bool everSynced = false;
  int dpi = 96;
  HANDLE wake = nullptr;
  bool wakeInstalled = false;
  std::map<std::tuple<std::wstring, int, uint8_t>, HFONT> fonts;
  std::map<std::string, bool> faceInstalled;
  std::map<COLORREF, HBRUSH> brushes;

  WindowView& EnsureWindow(TForm* form);
  void SyncWindow(WindowView& w);
  void ApplyForm(WindowView& w);
  void LayOutWindow(WindowView& w);
  void MakeView(WindowView& w, TControl* c);
  void Apply(WindowView& w, ControlView& v);
  void RebuildMenu(WindowView& w);
  void Restack(WindowView& w);
  void PlaceOverMainWindow(WindowView& w);
  void MoveTo(WindowView& w, POINT topLeft);
  void DropVanishedWindows(const std::vector<TForm*>& forms);
  void DestroyView(WindowView& w);
  void Pump();
  bool IsOurs(HWND hwnd) const;

  LRESULT Handle(WindowView& w, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override;
  ControlView* ViewOf(WindowView& w, HWND child);
  ControlView* ViewOfId(WindowView& w, UINT id);
  TColor SurfaceOf(WindowView& w, HWND container);
  void DrawLogo(HDC dc, RECT rc);

  HFONT FontFor(const TFont& font);
  HBRUSH BrushFor(TColor color);
  COLORREF ColourOf(TColor color) const;
};

namespace {

LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* w = reinterpret_cast<WindowView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!w || !w->impl) return DefWindowProcW(hwnd, msg, wp, lp);
  return w->impl->Handle(*w, hwnd, msg, wp, lp);
}

void RegisterClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.style = CS_DBLCLKS;
  form.lpfnWndProc = ContainerProc;
  form.hInstance = Instance();
  form.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  form.hIcon = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  form.hIconSm = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  form.lpszClassName = kFormClass;
  RegisterClassExW(&form);

  WNDCLASSEXW panel = form;
  panel.hIcon = panel.hIconSm = nullptr;
  panel.lpszClassName = kPanelClass;
  RegisterClassExW(&panel);
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FaceInstalled(const std::wstring& face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

// ---- look ------------------------------------------------------------------------

COLORREF Win32Renderer::Impl::ColourOf(TColor color) const {
  return win32ui::ToColorRef(color, [](int index) { return static_cast<uint32_t>(GetSysColor(index)); });
}

HBRUSH Win32Renderer::Impl::BrushFor(TColor color) {
  if (IsSystemColor(color)) return GetSysColorBrush(static_cast<int>(color & 0xff));
  const COLORREF rgb = ColourOf(color);
  auto [it, added] = brushes.try_emplace(rgb, nullptr);
  if (added) it->second = CreateSolidBrush(rgb);
  return it->second;
}

HFONT Win32Renderer::Impl::FontFor(const TFont& font) {
  const std::wstring face = win32ui::ChooseFontFace(font.name, [this](const std::wstring& f) {
    auto [it, added] = faceInstalled.try_emplace(win32ui::Narrow(f), false);
    if (added) it->second = FaceInstalled(f);
    return it->second;
  });
  // The sign of the height keeps its meaning: negative is the characters'
  // height, positive the cell's, as the system's fonts take it.
  const int height = font.height == 0 ? -Scaled(11, dpi) : Scaled(font.height, dpi);
  const auto key = std::make_tuple(face, height, font.style);
  auto [it, added] = fonts.try_emplace(key, nullptr);
  if (added)
    it->second = CreateFontW(height, 0, 0, 0, (font.style & fsBold) ? FW_BOLD : FW_NORMAL, (font.style & fsItalic) != 0,
                             (font.style & fsUnderline) != 0, (font.style & fsStrikeOut) != 0, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             face.c_str());
  return it->second;
}

// Our logo, drawn rather than loaded: a rounded dark blue plate with a light
// rim and the product's name, scaled to the control.
void Win32Renderer::Impl::DrawLogo(HDC dc, RECT rc) {
  InflateRect(&rc, -1, -1);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 2 || h <= 2) return;
  const int radius = std::min(w, h) / 2;
  HRGN plate = CreateRoundRectRgn(rc.left, rc.top, rc.right + 1, rc.bottom + 1, radius, radius);
  SelectClipRgn(dc, plate);
  for (int y = 0; y < h; ++y) {
    const int r = 0x1f + (0x10 - 0x1f) * y / h, g = 0x4e + (0x2c - 0x4e) * y / h, b = 0x8c + (0x52 - 0x8c) * y / h;
    HBRUSH line = CreateSolidBrush(RGB(r, g, b));
    RECT row{rc.left, rc.top + y, rc.right, rc.top + y + 1};
    FillRect(dc, &row, line);
    DeleteObject(line);
  }
  SelectClipRgn(dc, nullptr);
  HBRUSH rim = CreateSolidBrush(RGB(0xc8, 0xd8, 0xec));
  FrameRgn(dc, plate, rim, 1, 1);
  DeleteObject(rim);
  DeleteObject(plate);

  const wchar_t name[] = L"KESTOVANE";
  const int length = static_cast<int>(std::size(name) - 1);
  int size = h * 62 / 100;
  HFONT font = nullptr;
  for (; size > 4; size = size * 9 / 10) {
    if (font) DeleteObject(font);
    font = CreateFontW(-size, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, name, length, &extent);
    SelectObject(dc, old);
    if (extent.cx <= w * 82 / 100) break;
  }
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0xff, 0xff, 0xff));
  DrawTextW(dc, name, length, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(font);
}

// ---- windows -----------------------------------------------------------------------

WindowView& Win32Renderer::Impl::EnsureWindow(TForm* form) {
  if (auto it = byForm.find(form); it != byForm.end()) return *it->second;
  auto view = std::make_unique<WindowView>();
  view->impl = this;
  view->form = form;
  view->style = form->BorderStyle();
  // Every window but the main one belongs to it: it stays above the main
  // window and has no task bar button of its own.
  HWND owner = nullptr;
  if (TForm* mainForm = app->MainForm(); mainForm && mainForm != form)
    if (auto it = byForm.find(mainForm); it != byForm.end()) owner = it->second->hwnd;
  const auto [style, ex] = WindowStyles(*form);
  WindowView& w = *view;
  windows.push_back(std::move(view));
  byForm[form] = &w;
  w.hwnd = CreateWindowExW(ex, kFormClass, Wide(form->Caption()).c_str(), style, form->Left(), form->Top(),
                           Scaled(form->ClientWidth(), dpi), Scaled(form->ClientHeight(), dpi), owner, nullptr,
                           Instance(), &w);
  return w;
}

// The client area keeps its designed size; a menu bar sits above it and
// makes the window taller.
void Win32Renderer::Impl::LayOutWindow(WindowView& w) {
  const int cw = Scaled(w.form->ClientWidth(), dpi), ch = Scaled(w.form->ClientHeight(), dpi);
  const auto [style, ex] = WindowStyles(*w.form);
  RECT r{0, 0, cw, ch};
  AdjustWindowRectEx(&r, style, w.menu != nullptr, ex);
  SetWindowPos(w.hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A menu bar that took two lines: the window grows by what is missing.
  RECT client{};
  GetClientRect(w.hwnd, &client);
  if (client.bottom != ch && client.bottom > 0)
    SetWindowPos(w.hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + ch - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Renderer::Impl::ApplyForm(WindowView& w) {
  TForm& f = *w.form;
  if (f.BorderStyle() != w.style) {
    w.style = f.BorderStyle();
    const auto [style, ex] = WindowStyles(f);
    const LONG_PTR shown = GetWindowLongPtrW(w.hwnd, GWL_STYLE) & WS_VISIBLE;
    SetWindowLongPtrW(w.hwnd, GWL_STYLE, static_cast<LONG_PTR>(style) | shown);
    SetWindowLongPtrW(w.hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(ex));
    SetWindowPos(w.hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  const std::wstring caption = Wide(f.Caption());
  wchar_t shownCaption[512] = {};
  GetWindowTextW(w.hwnd, shownCaption, static_cast<int>(std::size(shownCaption)));
  if (caption != shownCaption) SetWindowTextW(w.hwnd, caption.c_str());
  EnableWindow(w.hwnd, f.Enabled());
  LayOutWindow(w);
  // The designed position is applied when it changes, so a window the
  // operator moved stays where it was put.
  if (!w.placed || w.placedLeft != f.Left() || w.placedTop != f.Top()) {
    if (w.placed) w.placedByForm = true;
    w.placed = true;
    RECT r{};
    GetWindowRect(w.hwnd, &r);
    MoveTo(w, OnScreen({f.Left(), f.Top()}, {r.right - r.left, r.bottom - r.top}));
  }
  InvalidateRect(w.hwnd, nullptr, TRUE);
  // Anything laid out against the client size follows it.
  for (auto& v : w.controls)
    if (v.control->Kind() == ControlKind::StatusBar) v.applied = 0;
}

// A dialog opens centred over the main window, unless the form placed it.
void Win32Renderer::Impl::PlaceOverMainWindow(WindowView& w) {
  TForm* mainForm = app ? app->MainForm() : nullptr;
  if (!mainForm || mainForm == w.form || w.placedByForm) return;
  auto it = byForm.find(mainForm);
  if (it == byForm.end() || !IsWindowVisible(it->second->hwnd)) return;
  RECT over{}, mine{};
  GetWindowRect(it->second->hwnd, &over);
  GetWindowRect(w.hwnd, &mine);
  const SIZE size{mine.right - mine.left, mine.bottom - mine.top};
  const POINT centred{(over.left + over.right - size.cx) / 2, (over.top + over.bottom - size.cy) / 2};
  MoveTo(w, OnScreen(centred, size));
}

// Puts the window there, and tells the form: its position reads back where
// the window is (the Loader places the Setup dialog at its own corner).
void Win32Renderer::Impl::MoveTo(WindowView& w, POINT topLeft) {
  SetWindowPos(w.hwnd, nullptr, topLeft.x, topLeft.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  w.placedLeft = topLeft.x;
  w.placedTop = topLeft.y;
  TForm& f = *w.form;
  if (f.Left() != topLeft.x || f.Top() != topLeft.y) f.SetBounds({topLeft.x, topLeft.y, f.Width(), f.Height()});
}

void Win32Renderer::Impl::DestroyView(WindowView& w) {
  w.impl = nullptr;  // no more messages reach the view while it goes
  if (w.hwnd) DestroyWindow(w.hwnd);
  w.hwnd = nullptr;
  // A menu set into a window goes with the window.
}

void Win32Renderer::Impl::DropVanishedWindows(const std::vector<TForm*>& forms) {
  for (size_t i = windows.size(); i-- > 0;) {
    TForm* f = windows[i]->form;
    if (std::find(forms.begin(), forms.end(), f) != forms.end()) continue;
    DestroyView(*windows[i]);
    byForm.erase(f);
    windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool Win32Renderer::Impl::IsOurs(HWND hwnd) const {
  for (const auto& w : windows)
    if (w->hwnd == hwnd) return true;
  return false;
}

// ---- controls ------------------------------------------------------------------------

void Win32Renderer::Impl::MakeView(WindowView& w, TControl* c) {
  ControlView v;
  v.control = c;
  const size_t position = w.controls.size();
  const auto id = static_cast<UINT>(kFirstId + position);
  HWND parent = w.hwnd;
  if (c->Parent() && c->Parent() != w.form)
    if (auto it = w.index.find(c->Parent()); it != w.index.end() && w.controls[it->second].hwnd)
      parent = w.controls[it->second].hwnd;

  const DWORD child = WS_CHILD | WS_CLIPSIBLINGS;
  const wchar_t* cls = nullptr;
  DWORD style = child, ex = 0;
  void* param = nullptr;
  switch (c->Kind()) {
    case ControlKind::Label: cls = WC_STATICW; style |= SS_NOPREFIX | SS_NOTIFY | LabelAlignStyle(*c); break;
    case ControlKind::Button: cls = WC_BUTTONW; style |= WS_TABSTOP | BS_PUSHBUTTON; break;
    case ControlKind::Image:
    case ControlKind::Bevel: cls = WC_STATICW; style |= SS_OWNERDRAW; break;
    case ControlKind::Panel:
      cls = kPanelClass;
      style |= WS_CLIPCHILDREN;
      ex = WS_EX_CONTROLPARENT;
      param = &w;
      break;
    case ControlKind::ProgressBar:
      cls = PROGRESS_CLASSW;
      if (static_cast<TProgressBar*>(c)->Smooth()) style |= PBS_SMOOTH;
      break;
    case ControlKind::StatusBar: cls = STATUSCLASSNAMEW; style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER; break;
    case ControlKind::ComboBox: cls = WC_COMBOBOXW; style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST; break;
    case ControlKind::ListBox:
      cls = WC_LISTBOXW;
      style |= WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
      ex = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::MenuItem: w.menuDirty = true; break;
    case ControlKind::Form: break;
  }
  if (cls) {
    v.hwnd = CreateWindowExW(ex, cls, L"", style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), Instance(), param);
  }
  w.controls.push_back(std::move(v));
  w.index[c] = position;
}

// Drawn controls go beneath the windowed ones; among themselves, one made
// later lies above one made before it.
void Win32Renderer::Impl::Restack(WindowView& w) {
  for (size_t i = w.controls.size(); i-- > 0;)
    if (w.controls[i].hwnd && IsGraphic(w.controls[i].control->Kind()))
      SetWindowPos(w.controls[i].hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Renderer::Impl::RebuildMenu(WindowView& w) {
  w.menuDirty = false;
  HMENU old = w.menu;
  HMENU menu = nullptr;
  for (size_t i = 0; i < w.controls.size(); ++i) {
    const TControl& c = *w.controls[i].control;
    if (c.Kind() != ControlKind::MenuItem || !c.Visible()) continue;
    if (!menu) menu = CreateMenu();
    AppendMenuW(menu, MF_STRING | (c.Enabled() ? MF_ENABLED : MF_GRAYED), kFirstId + i, Wide(c.Caption()).c_str());
  }
  // A form with menu items keeps its bar while they are all hidden.
  bool hasItems = false;
  for (const auto& v : w.controls) hasItems = hasItems || v.control->Kind() == ControlKind::MenuItem;
  if (!menu && hasItems) menu = CreateMenu();
  w.menu = menu;
  SetMenu(w.hwnd, menu);
  if (old) DestroyMenu(old);
  DrawMenuBar(w.hwnd);
  LayOutWindow(w);
}

namespace {

// The messages of a list: a combo box's, or a list box's.
struct ListMessages {
  UINT reset, add, getChoice, setChoice;
};

// Fills the list with the control's entries, leaving it alone when they are
// already there so the operator's scroll position survives; then its choice.
void ApplyList(ControlView& v, const TStrings& items, int chosen, ListMessages m) {
  if (items.Items() != v.items) {
    SendMessageW(v.hwnd, m.reset, 0, 0);
    for (const auto& item : items.Items()) SendMessageW(v.hwnd, m.add, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    v.items = items.Items();
  }
  if (chosen >= items.Count()) chosen = -1;
  if (SendMessageW(v.hwnd, m.getChoice, 0, 0) != chosen) SendMessageW(v.hwnd, m.setChoice, static_cast<WPARAM>(chosen), 0);
}

}  // namespace

void Win32Renderer::Impl::Apply(WindowView& w, ControlView& v) {
  TControl& c = *v.control;
  if (c.Kind() == ControlKind::MenuItem) {
    w.menuDirty = true;
    return;
  }
  HWND h = v.hwnd;
  if (!h) return;
  EnableWindow(h, c.Enabled());
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(c.Font())), FALSE);
  if (c.Kind() != ControlKind::StatusBar) {
    const int height = Scaled(c.Height(), dpi) + (c.Kind() == ControlKind::ComboBox ? Scaled(kDropDownHeight, dpi) : 0);
    SetWindowPos(h, nullptr, Scaled(c.Left(), dpi), Scaled(c.Top(), dpi), Scaled(c.Width(), dpi), height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  auto setText = [&v, h](const std::string& text) {
    std::wstring wide = Wide(text);
    if (wide == v.text) return;
    v.text = std::move(wide);
    SetWindowTextW(h, v.text.c_str());
  };

  switch (c.Kind()) {
    case ControlKind::Label: {
      const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
      const LONG_PTR aligned = (style & ~static_cast<LONG_PTR>(SS_TYPEMASK)) | LabelAlignStyle(c);
      if (aligned != style) SetWindowLongPtrW(h, GWL_STYLE, aligned);
      setText(c.Caption());
      break;
    }
    case ControlKind::Button: {
      setText(c.Caption());
      const bool isDefault = static_cast<TButton&>(c).Default;
      SendMessageW(h, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, FALSE);
      break;
    }
    case ControlKind::Panel: setText(c.Caption()); break;
    case ControlKind::Image:
    case ControlKind::Bevel: break;
    case ControlKind::ProgressBar: {
      auto& pb = static_cast<TProgressBar&>(c);
      SendMessageW(h, PBM_SETRANGE32, static_cast<WPARAM>(pb.Min()), std::max(pb.Min(), pb.Max()));
      SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(pb.Position()), 0);
      // The bar's colour carries its state, as the designed control's does.
      WPARAM state = PBST_NORMAL;
      if (pb.State() == TProgressBarState::pbsError) state = PBST_ERROR;
      if (pb.State() == TProgressBarState::pbsPaused) state = PBST_PAUSED;
      SendMessageW(h, PBM_SETSTATE, state, 0);
      // A progress bar without states (the classic one) shows them in the
      // colour of its bar instead.
      if (static_cast<WPARAM>(SendMessageW(h, PBM_GETSTATE, 0, 0)) != state) {
        COLORREF bar = CLR_DEFAULT;
        if (state == PBST_ERROR) bar = RGB(0xd0, 0x20, 0x20);
        if (state == PBST_PAUSED) bar = RGB(0xe0, 0xc0, 0x00);
        SendMessageW(h, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(bar));
      }
      break;
    }
    case ControlKind::StatusBar: {
      auto& sb = static_cast<TStatusBar&>(c);
      const TControl* parent = c.Parent() ? c.Parent() : w.form;
      const int height = Scaled(c.Height(), dpi);
      SetWindowPos(h, nullptr, 0, Scaled(parent->Height(), dpi) - height, Scaled(parent->Width(), dpi), height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      std::vector<int> edges = win32ui::StatusPartEdges(sb.Panels(), dpi);
      if (edges != v.edges) {
        SendMessageW(h, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
        v.edges = std::move(edges);
        v.items.assign(v.edges.size(), std::string(1, '\x01'));  // every text is set again
      }
      for (int i = 0; i < sb.PanelCount(); ++i) {
        const std::string& text = sb.PanelText(i);
        if (v.items[static_cast<size_t>(i)] == text) continue;
        v.items[static_cast<size_t>(i)] = text;
        SendMessageW(h, SB_SETTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(Wide(text).c_str()));
      }
      break;
    }
    case ControlKind::ComboBox: {
      auto& cb = static_cast<TComboBox&>(c);
      ApplyList(v, cb.Items(), cb.ItemIndex(), {CB_RESETCONTENT, CB_ADDSTRING, CB_GETCURSEL, CB_SETCURSEL});
      break;
    }
    case ControlKind::ListBox: {
      auto& lb = static_cast<TListBox&>(c);
      // Our lists line up columns with blanks: always a fixed-pitch font.
      TFont font = c.Font();
      if (win32ui::FontFaces(font.name).front() != L"Courier New") font.name = "Courier";
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(font)), FALSE);
      SendMessageW(h, LB_SETITEMHEIGHT, 0, Scaled(lb.ItemHeight, dpi));
      ApplyList(v, lb.Items(), lb.ItemIndex(), {LB_RESETCONTENT, LB_ADDSTRING, LB_GETCURSEL, LB_SETCURSEL});
      break;
    }
    case ControlKind::Form:
    case ControlKind::MenuItem: break;
  }
  InvalidateRect(h, nullptr, TRUE);
  ShowWindow(h, c.Visible() ? SW_SHOWNA : SW_HIDE);
}

void Win32Renderer::Impl::SyncWindow(WindowView& w) {
  TForm& f = *w.form;
  const bool formChanged = f.Version() != w.applied;
  if (formChanged) {
    ApplyForm(w);
    w.applied = f.Version();
  }

  // Controls added since the last sync get their windows, parents first, as
  // a control cannot be made before its parent.
  const std::vector<TControl*> controls = f.Controls();
  const bool added = controls.size() > w.controls.size();
  for (size_t i = w.controls.size(); i < controls.size(); ++i) MakeView(w, controls[i]);
  if (added) Restack(w);

  const bool activeTouched = ApplyChangedControls(w.controls, f, [&](ControlView& v) { Apply(w, v); });
  if (w.menuDirty) RebuildMenu(w);

  // Focus follows the designed active control when that changes or when the
  // control itself changed (it may just have been shown or enabled). A
  // window in the background takes it when it is activated.
  if (const TControl* active = f.ActiveControl(); active && (active != w.focused || activeTouched)) {
    if (auto it = w.index.find(active); it != w.index.end() && w.controls[it->second].hwnd) {
      HWND h = w.controls[it->second].hwnd;
      if (GetActiveWindow() == w.hwnd && IsWindowVisible(h) && IsWindowEnabled(h))
        SetFocus(h);
      else
        w.savedFocus = h;
    }
    w.focused = active;
  }

  if (formChanged && f.Visible() != (IsWindowVisible(w.hwnd) != FALSE)) {
    if (f.Visible()) {
      PlaceOverMainWindow(w);
      // The first showing of the main window follows how the program was
      // started (a shortcut may ask for it minimised).
      const bool first = !w.shownBefore && app->MainForm() == &f;
      w.shownBefore = true;
      ShowWindow(w.hwnd, first ? SW_SHOWDEFAULT : SW_SHOW);
      SetForegroundWindow(w.hwnd);
    } else {
      ShowWindow(w.hwnd, SW_HIDE);
    }
  }
}

// ---- messages --------------------------------------------------------------------------

ControlView* Win32Renderer::Impl::ViewOfId(WindowView& w, UINT id) {
  if (id < kFirstId || id - kFirstId >= w.controls.size()) return nullptr;
  return &w.controls[id - kFirstId];
}

ControlView* Win32Renderer::Impl::ViewOf(WindowView& w, HWND child) {
  ControlView* v = ViewOfId(w, static_cast<UINT>(GetDlgCtrlID(child)));
  return v && v->hwnd == child ? v : nullptr;
}

// The colour of the surface a container shows: the form's, or a panel's.
TColor Win32Renderer::Impl::SurfaceOf(WindowView& w, HWND container) {
  if (container == w.hwnd) return w.form->Color();
  const ControlView* v = ViewOf(w, container);
  return v ? v->control->Color() : w.form->Color();
}

LRESULT Win32Renderer::Impl::Handle(WindowView& w, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TApplication* application = app;
  switch (msg) {
    case WM_COMMAND: {
      const UINT id = LOWORD(wp), code = HIWORD(wp);
      if (lp == 0) {
        // Escape closes a dialog (through its Cancel button when it has
        // one); the main window stays, as Escape ends no program.
        if (id == IDCANCEL) {
          if (w.form == application->MainForm()) return 0;
          if (TControl* cancel = w.form->KeyButton(&TButton::Cancel))
            application->PostClick(cancel);
          else
            application->PostClose(w.form);
          return 0;
        }
        if (ControlView* v = ViewOfId(w, id); v && v->control->Kind() == ControlKind::MenuItem)
          application->PostClick(v->control);
        return 0;
      }
      ControlView* v = ViewOf(w, reinterpret_cast<HWND>(lp));
      if (!v) return 0;
      TControl* c = v->control;
      switch (c->Kind()) {
        case ControlKind::Button:
          if (code == BN_CLICKED) application->PostClick(c);
          break;
        case ControlKind::Label:
          if (code == STN_CLICKED) application->PostClick(c);
          if (code == STN_DBLCLK) application->PostDblClick(c);
          break;
        case ControlKind::ComboBox:
          // Only the operator's choice: our own selections send nothing.
          if (code == CBN_SELCHANGE) {
            auto* combo = static_cast<TComboBox*>(c);
            const int i = static_cast<int>(SendMessageW(v->hwnd, CB_GETCURSEL, 0, 0));
            application->Post([combo, i] { combo->SetItemIndex(i); });
          }
          break;
        case ControlKind::ListBox:
          if (code == LBN_SELCHANGE) {
            auto* list = static_cast<TListBox*>(c);
            const int i = static_cast<int>(SendMessageW(v->hwnd, LB_GETCURSEL, 0, 0));
            application->Post([list, i] { list->SetItemIndex(i); });
          }
          if (code == LBN_DBLCLK) application->PostDblClick(c);
          break;
        default: break;
      }
      return 0;
    }
    case DM_GETDEFID:
      // Enter presses the focused button (the dialog manager does that
      // itself), otherwise the window's default one.
      if (TControl* press = w.form->KeyButton(&TButton::Default))
        if (auto it = w.index.find(press); it != w.index.end())
          return MAKELRESULT(kFirstId + it->second, DC_HASDEFID);
      return 0;
    case WM_CTLCOLORSTATIC: {
      ControlView* v = ViewOf(w, reinterpret_cast<HWND>(lp));
      if (!v || !IsGraphic(v->control->Kind())) break;
      const TControl& c = *v->control;
      // A transparent control shows the surface it lies on.
      const TColor background = c.Transparent() ? SurfaceOf(w, hwnd) : c.Color();
      auto dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, ColourOf(c.Font().color));
      SetBkColor(dc, ColourOf(background));
      SetBkMode(dc, OPAQUE);
      return reinterpret_cast<LRESULT>(BrushFor(background));
    }
    case WM_CTLCOLORBTN: return reinterpret_cast<LRESULT>(BrushFor(SurfaceOf(w, hwnd)));
    case WM_ERASEBKGND: {
      RECT rc{};
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wp), &rc, BrushFor(SurfaceOf(w, hwnd)));
      return 1;
    }
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      if (hwnd == w.hwnd) break;
      // A panel: a sunken frame, its colour, and its caption in the middle.
      PAINTSTRUCT ps{};
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      RECT rc{};
      GetClientRect(hwnd, &rc);
      const ControlView* v = ViewOf(w, hwnd);
      FillRect(dc, &rc, BrushFor(SurfaceOf(w, hwnd)));
      DrawEdge(dc, &rc, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      DrawEdge(dc, &rc, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
      if (v && !v->control->Caption().empty()) {
        const std::wstring text = Wide(v->control->Caption());
        HGDIOBJ old = SelectObject(dc, FontFor(v->control->Font()));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ColourOf(v->control->Font().color));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
      }
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      ControlView* v = ViewOf(w, item->hwndItem);
      if (!v) break;
      const TControl& c = *v->control;
      RECT rc = item->rcItem;
      FillRect(item->hDC, &rc, BrushFor(c.Transparent() ? SurfaceOf(w, hwnd) : c.Color()));
      if (c.Kind() == ControlKind::Bevel)
        DrawEdge(item->hDC, &rc, static_cast<const TBevel&>(c).Lowered ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
      else if (c.Kind() == ControlKind::Image)
        DrawLogo(item->hDC, rc);
      return TRUE;
    }
    case WM_CLOSE:
      // The form decides, through its own Close delivered by our loop.
      if (hwnd == w.hwnd) application->PostClose(w.form);
      return 0;
    case WM_ACTIVATE:
      if (hwnd != w.hwnd) break;
      if (LOWORD(wp) == WA_INACTIVE) {
        if (HWND focus = GetFocus(); focus && IsChild(w.hwnd, focus)) w.savedFocus = focus;
      } else {
        HWND focus = w.savedFocus;
        if (!focus || !IsWindowVisible(focus) || !IsWindowEnabled(focus))
          focus = GetNextDlgTabItem(w.hwnd, nullptr, FALSE);
        if (focus) SetFocus(focus);
      }
      return 0;
    case WM_EXITSIZEMOVE: {
      // The operator moved the window: that is where the form is now.
      if (hwnd != w.hwnd) break;
      RECT r{};
      GetWindowRect(hwnd, &r);
      w.placedLeft = r.left;
      w.placedTop = r.top;
      TForm* form = w.form;
      application->Post([form, r] { form->SetBounds({r.left, r.top, form->Width(), form->Height()}); });
      return 0;
    }
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // The session ends and takes the program with it: the main window is
      // closed first, so the port chosen is stored and a run is stopped.
      if (wp && hwnd == w.hwnd && w.form == application->MainForm()) {
        application->PostClose(w.form);
        application->ProcessMessages();
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Win32Renderer::Impl::Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Tab, Enter, Escape and the buttons' accelerators work in every window
    // as they do in dialogs.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && IsOurs(root) && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// ---- Win32Renderer ----------------------------------------------------------------------

Win32Renderer::Win32Renderer() : impl_(std::make_unique<Impl>()) {
  RegisterClasses();
  impl_->dpi = ScreenDpi();
  impl_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

Win32Renderer::~Win32Renderer() {
  if (impl_->app) {
    if (impl_->wakeInstalled) impl_->app->SetWakeUp(nullptr);
    if (impl_->app->GetRenderer() == this) impl_->app->SetRenderer(nullptr);
  }
  // Owned windows before their owner.
  for (size_t i = impl_->windows.size(); i-- > 0;) impl_->DestroyView(*impl_->windows[i]);
  for (auto& [key, font] : impl_->fonts) DeleteObject(font);
  for (auto& [colour, brush] : impl_->brushes) DeleteObject(brush);
  if (impl_->wake) CloseHandle(impl_->wake);
}

void Win32Renderer::Sync(TApplication& app) {
  impl_->app = &app;
  const std::vector<TForm*> forms = app.Forms();
  if (impl_->everSynced && app.ChangeCount() == impl_->syncedChanges && forms.size() == impl_->syncedForms) return;
  impl_->everSynced = true;
  impl_->syncedChanges = app.ChangeCount();
  impl_->syncedForms = forms.size();

  impl_->DropVanishedWindows(forms);
  for (TForm* f : forms) impl_->SyncWindow(impl_->EnsureWindow(f));
  // Paint what changed now: a handler that repaints and then works for a
  // while without pumping must still show its texts.
  for (const auto& w : impl_->windows)
    if (IsWindowVisible(w->hwnd)) RedrawWindow(w->hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32Renderer::Poll(TApplication& app, int waitMs) {
  impl_->app = &app;
  impl_->Pump();
  if (waitMs == 0) return;
  // A post from any thread wakes the wait; the hook is set on each waiting
  // poll because a reset of the application drops it.
  HANDLE wake = impl_->wake;
  app.SetWakeUp([wake] { SetEvent(wake); });
  impl_->wakeInstalled = true;
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(0, waitMs));
  while (!app.HasPendingInput() && !app.Terminated()) {
    DWORD timeout = INFINITE;
    if (waitMs > 0) {
      const ULONGLONG now = GetTickCount64();
      if (now >= end) break;
      timeout = static_cast<DWORD>(end - now);
    }
    MsgWaitForMultipleObjectsEx(1, &wake, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    impl_->Pump();
  }
}

int Win32Renderer::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // Over the window the operator is working in, which waits for the box.
  HWND owner = GetActiveWindow();
  if (owner && !impl_->IsOurs(owner)) owner = nullptr;
  return MessageBoxA(owner, win32ui::ForAnsiCall(text).c_str(), win32ui::ForAnsiCall(caption).c_str(), flags);
}

void Win32Renderer::ShowError(const std::string& message) {
  const std::string title = impl_->app ? impl_->app->Title() : std::string();
  HWND owner = GetActiveWindow();
  if (owner && !impl_->IsOurs(owner)) owner = nullptr;
  MessageBoxA(owner, win32ui::ForAnsiCall(message).c_str(), win32ui::ForAnsiCall(title).c_str(), MB_OK | MB_ICONERROR);
}

void* Win32Renderer::WindowOf(const TForm* form) const {
  auto it = impl_->byForm.find(form);
  return it == impl_->byForm.end() ? nullptr : it->second->hwnd;
}

void* Win32Renderer::HandleOf(const TControl* control) const {
  if (!control) return nullptr;
  auto it = impl_->byForm.find(control->Form());
  if (it == impl_->byForm.end()) return nullptr;
  const WindowView& w = *it->second;
  if (control == w.form) return w.hwnd;
  auto ci = w.index.find(control);
  if (ci == w.index.end()) return nullptr;
  return control->Kind() == ControlKind::MenuItem ? w.hwnd : w.controls[ci->second].hwnd;
}

unsigned Win32Renderer::MenuIdOf(const TMenuItem* item) const {
  auto it = impl_->byForm.find(item ? item->Form() : nullptr);
  if (it == impl_->byForm.end()) return 0;
  auto ci = it->second->index.find(item);
  return ci == it->second->index.end() ? 0 : static_cast<unsigned>(kFirstId + ci->second);
}

}  // namespace kestovane
