// The few widgets of our own that stand for controls Qt has no match for, or
// whose input must reach the application instead of acting at once.
#pragma once

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/forms.h"

namespace kestovane::qt {

// A window of the application. The window manager's close button does not
// close it: the form decides, through its own Close delivered by our loop.
// Escape is handed to the form the same way, as dialogs take it, and so is
// an Enter that no control took: onEnter gets the window's focused widget
// and says whether it pressed a button. A dialog is announced as one; any
// other window as a window.
class FormWindow : public QWidget {
 public:
  FormWindow(bool dialog, std::function<void()> onCloseRequest, std::function<void()> onEscape,
             std::function<bool(QWidget* focused)> onEnter);
  bool IsDialog() const { return dialog_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool dialog_;
  std::function<void()> onCloseRequest_;
  std::function<void()> onEscape_;
  std::function<bool(QWidget*)> onEnter_;
};

// What a screen reader is told about our windows and named lists, for
// QAccessible::installFactory: a FormWindow is a dialog or a window (a bare
// QWidget would be a "filler"), and a combo box with an accessible name is
// called by it (Qt calls a combo box on Linux by its current text, so the
// chosen entry would be read where the list's name belongs; the text stays
// its value). Anything else is left to Qt.
QAccessibleInterface* AccessibleOf(const QString& className, QObject* object);

class NamedComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit NamedComboBoxAccessible(QComboBox* box);
  QString text(QAccessible::Text t) const override;
  // The drop-down list, as Qt's own combo box gives it.
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;

 private:
  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

// A label that reports double-clicks.
class LabelWidget : public QLabel {
 public:
  explicit LabelWidget(QWidget* parent, std::function<void()> onDblClick);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onDblClick_;
};

// Our logo, drawn rather than loaded so the program needs no picture files:
// a rounded plate with the product's name, scaled to the control.
class LogoWidget : public QWidget {
 public:
  explicit LogoWidget(QWidget* parent);
  void SetPicture(const QString& picture) { picture_ = picture; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString picture_;
};

// A sunken panel that, like its designed counterpart, shows its caption
// centred above its background.
class PanelWidget : public QFrame {
 public:
  explicit PanelWidget(QWidget* parent);
  void SetCaption(const QString& caption) { caption_ = caption; update(); }
  const QString& Caption() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

// The status bar: a row of sunken panels of fixed widths along the bottom of
// its parent; the last panel takes what width remains.
class StatusBarWidget : public QWidget {
 public:
  explicit StatusBarWidget(QWidget* parent);
  // Lays the panels out over the given width and sets their texts.
  void Apply(const std::vector<TStatusPanel>& panels, int width, int height);
  const std::vector<QLabel*>& Panels() const { return labels_; }

 private:
  std::vector<QLabel*> labels_;
};

}  // namespace kestovane::qt
