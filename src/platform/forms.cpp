/*
 * Keeps every control's state in memory and runs the application's event loop over it. Each setter
 * that changes a value calls Touch, which bumps the control's version and the application's change
 * count, so a renderer can skip unchanged controls or whole syncs. Input of any thread arrives as
 * closures queued by Post under the mutex; ProcessMessages drains them on the calling thread,
 * showing any error a handler throws, then asks the renderer to sync. Run shows the main form and
 * alternates draining with polling or waiting until Terminate is set, which closing the main form
 * does.
 */
#include "platform/forms.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace kestovane {

namespace {
TApplication g_application;
}
TApplication* Application = &g_application;

// ---- TControl ---------------------------------------------------------------

TControl::TControl(ControlKind kind, std::string name, TControl* parent, TRect bounds)
    : kind_(kind), name_(std::move(name)), parent_(parent), bounds_(bounds) {
  // The parent's list holds plain pointers only; the form's owned_ vector is what keeps the
  // objects alive.
  if (parent_) parent_->children_.push_back(this);
  if (kind_ == ControlKind::Label) color_ = clBtnFace;
}

TForm* TControl::Form() const {
  // Climbs to the root; a control whose topmost ancestor is not a form gets null here.
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return c->kind_ == ControlKind::Form ? const_cast<TForm*>(static_cast<const TForm*>(c)) : nullptr;
}

bool TControl::Showing() const {
  // One hidden ancestor hides the control: a visible button on a hidden form gives false.
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::Touch() {
  // Both counters move together, so a renderer that sees the application's count unchanged may
  // skip every control at once.
  ++version_;
  Application->Touch();
}

void TControl::Repaint() {
  ++repaints_;
  // Unlike Touch, this syncs the renderer at once instead of waiting for the next ProcessMessages.
  Application->Repaint();
}

void TControl::SetFocus() {
  // A control without a form cannot take the focus, and the call does nothing.
  if (TForm* f = Form()) f->SetActiveControl(this);
}

bool TControl::Focused() const {
  const TForm* f = Form();
  return f && f->ActiveControl() == this;
}

// ---- TStrings and the list controls ------------------------------------------

void TStrings::Clear() {
  // An already empty list returns before the callback, so its owner's version does not move.
  if (items_.empty()) return;
  items_.clear();
  touched_();
}

void TStrings::Add(const std::string& s) {
  items_.push_back(s);
  touched_();
}

// A list whose items change loses its choice when the chosen entry is gone:
// a cleared list has nothing chosen, so a window that refills it at every
// showing opens with no entry selected.
TComboBox::TComboBox(std::string name, TControl* parent, TRect b)
    : TControl(ControlKind::ComboBox, std::move(name), parent, b), items_([this] {
        // Only Clear can leave the index out of range: Count becomes 0, so any chosen index drops
        // to -1. It is set directly, then Touch bumps the version once.
        if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
        Touch();
      }) {}

TListBox::TListBox(std::string name, TControl* parent, TRect b)
    : TControl(ControlKind::ListBox, std::move(name), parent, b), items_([this] {
        if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
        Touch();
      }) {}

TMenuItem::TMenuItem(std::string name, TControl* parent, std::string caption)
    : TControl(ControlKind::MenuItem, std::move(name), parent, {}) {
  SetCaption(caption);
}

// With min 0 and max 100, 150 becomes 100; when max is below min, the range collapses to min
// alone.
void TProgressBar::SetPosition(int p) { Set(position_, std::clamp(p, min_, std::max(min_, max_))); }

// ---- TStatusBar ------------------------------------------------------------------

TStatusBar::TStatusBar(std::string name, TControl* parent, int height, std::vector<int> panelWidths)
    : TControl(ControlKind::StatusBar, std::move(name), parent, {0, 0, 0, height}) {
  for (int w : panelWidths) panels_.push_back({"", w});
}

const std::string& TStatusBar::PanelText(int index) const {
  static const std::string empty;
  // A static empty string keeps the returned reference valid for any index.
  if (index < 0 || index >= PanelCount()) return empty;
  return panels_[static_cast<size_t>(index)].text;
}

void TStatusBar::SetPanelText(int index, std::string_view text) {
  if (index < 0 || index >= PanelCount()) return;
  auto& slot = panels_[static_cast<size_t>(index)].text;
  // An equal text returns before Touch, so rewriting the same text each frame is not seen as a
  // change.
  if (slot == text) return;
  slot.assign(text);
  Touch();
}

int TStatusBar::PanelWidth(int index) const {
  if (index < 0 || index >= PanelCount()) return 0;
  return panels_[static_cast<size_t>(index)].width;
}

// ---- TForm -----------------------------------------------------------------------

TForm::TForm(std::string name, int clientWidth, int clientHeight, int left, int top)
    : TControl(ControlKind::Form, std::move(name), nullptr, {left, top, clientWidth, clientHeight}) {
  // A window exists hidden until something shows it.
  TControl::SetVisible(false);
}

TForm::~TForm() = default;

void TForm::SetVisible(bool v) {
  // OnShow runs before the flag flips and only on a hidden-to-visible change; showing a visible
  // form does not run it again.
  if (v && !Visible() && OnShow) OnShow();
  TControl::SetVisible(v);
}

void TForm::Close() {
  // A veto skips OnClose as well, and the window stays as it was.
  if (OnCloseQuery && !OnCloseQuery()) return;
  if (OnClose) OnClose();
  Hide();
  // Only the first registered form ends the loop; closing any other merely hides it.
  if (Application->MainForm() == this) Application->Terminate();
}

std::vector<TControl*> TForm::Controls() const {
  std::vector<TControl*> out;
  out.reserve(owned_.size());
  for (const auto& c : owned_) out.push_back(c.get());
  return out;
}

// Returns the first button in creation order whose role flag is set and that is showing and
// enabled at the moment.
TControl* TForm::KeyButton(bool TButton::*role) const {
  for (const auto& c : owned_)
    if (c->Kind() == ControlKind::Button && static_cast<TButton*>(c.get())->*role && c->Showing() && c->Enabled())
      return c.get();
  return nullptr;
}

TControl* TForm::FindControl(const std::string& name) const {
  // With duplicate names, the first created control wins.
  for (const auto& c : owned_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

// ---- TApplication ------------------------------------------------------------------

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

void TApplication::Register(std::unique_ptr<TForm> form) { forms_.push_back(std::move(form)); }

std::vector<TForm*> TApplication::Forms() const {
  std::vector<TForm*> out;
  for (const auto& f : forms_) out.push_back(f.get());
  return out;
}

void TApplication::Run() {
  TForm* main = MainForm();
  if (!main) return;
  main->Show();
  // Terminated is checked again after the drain, so a handler that ends the run does not leave the
  // loop blocked in a wait.
  while (!terminated_) {
    ProcessMessages();
    if (terminated_) break;
    if (renderer_)
      renderer_->Poll(*this, -1);
    else
      WaitForPosted(-1);
  }
  // A last drain delivers what was posted before the end and syncs the display one final time.
  ProcessMessages();
}

void TApplication::Deliver(std::function<void()>& call) {
  // An error inside a handler is shown and the loop goes on.
  try {
    call();
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    // A thrown value that is no std::exception is shown with an empty message.
    ShowException(Exception(""));
  }
}

void TApplication::ProcessMessages() {
  // A zero wait turns the display's pending input into posted events without blocking.
  if (renderer_) renderer_->Poll(*this, 0);
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      call = std::move(queue_.front());
      // The lock is released before the call, so a handler may Post or call ProcessMessages
      // itself; whatever it posts is delivered in this same drain.
      queue_.pop_front();
    }
    Deliver(call);
  }
  Repaint();
}

void TApplication::Repaint() {
  if (renderer_) renderer_->Sync(*this);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // Every box is recorded, even one a renderer shows; with no renderer the answer is always IDOK.
  boxes_.push_back({text, caption, flags});
  if (renderer_) return renderer_->MessageBox(text, caption, flags);
  return IDOK;
}

void TApplication::ShowException(const std::exception& e) {
  errors_.push_back(e.what());
  if (renderer_)
    renderer_->ShowError(e.what());
  else
    std::cerr << (std::string("kestovane: ") + e.what() + "\n");  // one write: copies side by side share stderr
}

void TApplication::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
    if (wake_) wake_();
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  posted_.notify_all();
}

void TApplication::SetWakeUp(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void TApplication::PostClick(TControl* c) {
  // Like a real pointer, a click reaches only a control the operator can see
  // and use at the moment it is delivered.
  Post([c] {
    // Visibility and enabled state are checked at delivery, not when the click was posted.
    if (c->Showing() && c->Enabled() && c->OnClick) c->OnClick();
  });
}

void TApplication::PostDblClick(TControl* c) {
  Post([c] {
    if (c->Showing() && c->Enabled() && c->OnDblClick) c->OnDblClick();
  });
}

void TApplication::PostClose(TForm* f) {
  Post([f] {
    // A second close request for an already hidden form does nothing.
    if (f->Visible()) f->Close();
  });
}

bool TApplication::HasPendingInput() {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void TApplication::WaitForPosted(int waitMs) {
  std::unique_lock lock(mutex_);
  if (waitMs < 0)
    posted_.wait(lock, [this] { return !queue_.empty(); });
  else
    posted_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !queue_.empty(); });
}

void TApplication::Reset() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  wake_ = nullptr;
  // Clearing forms_ destroys every form and the controls they own; the renderer is only detached,
  // not deleted.
  forms_.clear();
  errors_.clear();
  boxes_.clear();
  title_.clear();
  initialized_ = false;
  terminated_ = false;
  renderer_ = nullptr;
}

}  // namespace kestovane
