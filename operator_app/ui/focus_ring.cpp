#include "ui/focus_ring.h"

#include <algorithm>

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "ui/app_theme.h"

namespace korvane::app {

namespace {

constexpr char kKeyboardFocus[] = "keyboardFocus";
constexpr qreal kRingWidth = 2;

class KeyboardFocusWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::FocusIn && e->type() != QEvent::FocusOut) return false;
    auto* w = static_cast<QWidget*>(o);
    if (e->type() == QEvent::FocusIn) {
      switch (static_cast<QFocusEvent*>(e)->reason()) {
        // Arrow keys between the buttons of a group arrive as (back)tab moves.
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
          w->setProperty(kKeyboardFocus, true);
          break;
        // The window or a popup gives the focus back: as it was before.
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
          break;
        default:
          w->setProperty(kKeyboardFocus, false);
      }
    }
    w->update();
    return false;
  }
};

}  // namespace

void trackKeyboardFocus(QWidget* widget) {
  widget->installEventFilter(new KeyboardFocusWatch(widget));
}

bool showsKeyboardFocus(const QWidget* widget) {
  return widget->hasFocus() && widget->property(kKeyboardFocus).toBool();
}

void paintFocusRing(QPainter& p, const QRectF& box, qreal radius, qreal inset) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The pen's middle half a width further in, its corners concentric with the box's.
  const qreal in = inset + kRingWidth / 2;
  const qreal r = std::max<qreal>(0, radius - in);
  QPainterPath ring;
  ring.addRoundedRect(box.adjusted(in, in, -in, -in), r, r);
  p.setPen(QPen(AppTheme::primary, kRingWidth));
  p.setBrush(Qt::NoBrush);
  p.drawPath(ring);
  p.restore();
}

void paintFocusRingIfFocused(QPainter& p, const QWidget* widget, const QRectF& box, qreal radius, qreal inset) {
  if (showsKeyboardFocus(widget)) paintFocusRing(p, box, radius, inset);
}

}  // namespace korvane::app
