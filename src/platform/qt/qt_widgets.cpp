/*
 * Qt widgets that stand in for form controls, plus the accessibility interfaces a screen reader
 * sees for them. FormWindow does not act on Escape, Enter or a close request itself but hands each
 * to a callback given at construction. AccessibleOf picks an interface by object type: windows
 * report as dialog or window, and combo boxes with an accessible name get NamedComboBoxAccessible.
 * The label, logo, panel and status bar widgets do their own painting or layout, and
 * StatusBarWidget::Apply resizes its label list to the panel list on each call.
 */
#include "platform/qt/qt_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "platform/qt/qt_style.h"

namespace kestovane::qt {

FormWindow::FormWindow(bool dialog, std::function<void()> onCloseRequest, std::function<void()> onEscape,
                       std::function<bool(QWidget*)> onEnter)
    : dialog_(dialog),
      onCloseRequest_(std::move(onCloseRequest)),
      onEscape_(std::move(onEscape)),
      onEnter_(std::move(onEnter)) {}

void FormWindow::keyPressEvent(QKeyEvent* event) {
  // Escape with any modifier, or with no callback set, falls through to the default handling
  // below.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && onEscape_) {
    event->accept();
    onEscape_();
    return;
  }
  // Return, and Enter of the keypad.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Masking KeypadModifier lets keypad Enter count as plain Return. The key is consumed only when
  // onEnter_ reports it handled the focused widget; otherwise QWidget handles it as usual.
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && onEnter_ && onEnter_(focusWidget())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Combo boxes with an empty accessible name get no interface here, like every other object type.
QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
  if (auto* window = dynamic_cast<FormWindow*>(object))
    return new QAccessibleWidget(window, window->IsDialog() ? QAccessible::Dialog : QAccessible::Window);
  if (auto* box = qobject_cast<QComboBox*>(object); box && !box->accessibleName().isEmpty())
    return new NamedComboBoxAccessible(box);
  return nullptr;
}

NamedComboBoxAccessible::NamedComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

QString NamedComboBoxAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name) return Box()->accessibleName();
  if (t == QAccessible::Value) return Box()->currentText();
  return QAccessibleWidget::text(t);
}

// The single child is the popup's item view, at index 0.
int NamedComboBoxAccessible::childCount() const { return 1; }

QAccessibleInterface* NamedComboBoxAccessible::child(int index) const {
  return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
}

int NamedComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const {
  return child && child->object() == Box()->view() ? 0 : -1;
}

QStringList NamedComboBoxAccessible::actionNames() const {
  return QStringList{QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()} +
         QAccessibleWidget::actionNames();
}

void NamedComboBoxAccessible::doAction(const QString& actionName) {
  if (actionName == QAccessibleActionInterface::showMenuAction() ||
      actionName == QAccessibleActionInterface::pressAction()) {
    // Both the show-menu and press actions open the popup list.
    Box()->showPopup();
    return;
  }
  QAccessibleWidget::doAction(actionName);
}

void FormWindow::closeEvent(QCloseEvent* event) {
  // Closing runs the form's handlers on our loop; the window stays until the
  // form has hidden itself and the next sync hides the widget.
  event->ignore();
  if (onCloseRequest_) onCloseRequest_();
}

LabelWidget::LabelWidget(QWidget* parent, std::function<void()> onDblClick)
    : QLabel(parent), onDblClick_(std::move(onDblClick)) {
  setTextFormat(Qt::PlainText);
}

void LabelWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onDblClick_) onDblClick_();
  // The base call still runs, so QLabel's own double-click handling is kept.
  QLabel::mouseDoubleClickEvent(event);
}

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent) {}

void LogoWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 1.5 inset keeps the 1.5-wide rim, which straddles the path, inside the widget.
  const QRectF plate = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  if (plate.width() <= 0 || plate.height() <= 0) return;
  const qreal radius = std::min(plate.width(), plate.height()) / 4;

  // A dark blue plate with a light rim: readable on the grey window.
  QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
  fill.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
  fill.setColorAt(1, QColor(0x10, 0x2c, 0x52));
  p.setPen(QPen(QColor(0xc8, 0xd8, 0xec), 1.5));
  p.setBrush(fill);
  p.drawRoundedRect(plate, radius, radius);

  // The name fills most of the plate's width, whatever the control's size.
  const QString text = QStringLiteral("KESTOVANE");
  QFont font;
  font.setFamilies(FontFamilies("Tahoma"));
  font.setBold(true);
  font.setPixelSize(100);
  const QFontMetricsF metrics(font);
  // The text is measured at 100 px and scaled so it takes 82% of the width and 62% of the height;
  // the smaller factor wins. For example, a 200-wide plate and a 600 px advance give 0.273, so the
  // font becomes 27 px if the height allows.
  const qreal scale = std::min(plate.width() * 0.82 / metrics.horizontalAdvance(text),
                               plate.height() * 0.62 / metrics.height());
  // Clamping to 1 keeps the pixel size valid on very small plates.
  font.setPixelSize(std::max(1, static_cast<int>(100 * scale)));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(plate, Qt::AlignCenter, text);
}

PanelWidget::PanelWidget(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  setAutoFillBackground(true);
}

void PanelWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // With no caption only the sunken frame and background are drawn.
  if (caption_.isEmpty()) return;
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

StatusBarWidget::StatusBarWidget(QWidget* parent) : QWidget(parent) {}

// Labels are created or deleted until there is one per panel, then laid left to right. Each panel
// gets its own width clamped at 0, while the last takes the rest: with width 300 and panels 100
// and 50 wide, the third gets 150.
void StatusBarWidget::Apply(const std::vector<TStatusPanel>& panels, int width, int height) {
  while (labels_.size() < panels.size()) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setIndent(2);
    // A screen reader reads the panel's text; this says which panel it is.
    label->setAccessibleDescription(QStringLiteral("Status panel %1").arg(labels_.size() + 1));
    label->show();
    labels_.push_back(label);
  }
  while (labels_.size() > panels.size()) {
    delete labels_.back();
    labels_.pop_back();
  }
  int x = 0;
  for (size_t i = 0; i < panels.size(); ++i) {
    const bool last = i + 1 == panels.size();
    const int w = last ? std::max(0, width - x) : std::max(0, panels[i].width);
    labels_[i]->setGeometry(x, 0, w, height);
    labels_[i]->setText(ToQString(panels[i].text));
    x += w;
  }
}

}  // namespace kestovane::qt
