#include "ui/focus_ring.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

#include "ui/app_theme.h"

namespace korvane::app {

namespace {

constexpr char kKeyboardFocus[] = "keyboardFocus";
constexpr char kOwnRing[] = "paintsOwnFocusRing";
constexpr char kRingRadius[] = "focusRingRadius";
constexpr qreal kRingWidth = 2;
constexpr qreal kDefaultRadius = 8;

// Remembers whether the focus a widget just got came from the keyboard.
void noteFocus(QWidget* w, QEvent* e) {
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
}

class KeyboardFocusWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) noteFocus(static_cast<QWidget*>(o), e);
    return false;
  }
};

// The corner radius of the box the control's style sheet draws.
qreal boxRadius(const QWidget* w) {
  const QVariant set = w->property(kRingRadius);
  if (set.isValid()) return set.toReal();
  if (w->property("variant").toString() == QLatin1String("fab")) return std::min(w->width(), w->height()) / 2.0;
  static const QRegularExpression radius(QStringLiteral("border-radius\\s*:\\s*([0-9.]+)px"));
  const QRegularExpressionMatch m = radius.match(w->styleSheet());
  return m.hasMatch() ? m.captured(1).toDouble() : kDefaultRadius;
}

// A scroll area's content covers its viewport: its ring is drawn by a layer
// over both, which takes no clicks.
class ScrollAreaRing : public QWidget {
 public:
  static constexpr char kName[] = "scrollAreaFocusRing";
  explicit ScrollAreaRing(QScrollArea* area) : QWidget(area), area_(area) {
    setObjectName(QLatin1String(kName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  static QWidget* of(QScrollArea* area) {
    return area->findChild<QWidget*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
  }
  static void follow(QScrollArea* area) {
    QWidget* ring = of(area);
    if (!ring) ring = new ScrollAreaRing(area);
    ring->setGeometry(area->rect());
    ring->setVisible(showsKeyboardFocus(area));
    ring->raise();
    ring->update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintFocusRing(p, rect(), boxRadius(area_), kFocusInsetPastBorder);
  }

 private:
  QScrollArea* area_;
};

bool isPlainScrollArea(const QObject* o) { return o->metaObject() == &QScrollArea::staticMetaObject; }

// Sees every focus change and paints the ring after the control painted.
class FocusRings : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        if (o->isWidgetType()) {
          noteFocus(static_cast<QWidget*>(o), e);
          if (auto* area = qobject_cast<QAbstractScrollArea*>(o)) area->viewport()->update();
          if (isPlainScrollArea(o)) ScrollAreaRing::follow(static_cast<QScrollArea*>(o));
        }
        return false;
      case QEvent::Resize:
        if (isPlainScrollArea(o) && ScrollAreaRing::of(static_cast<QScrollArea*>(o)))
          ScrollAreaRing::follow(static_cast<QScrollArea*>(o));
        return false;
      case QEvent::Paint: {
        if (!o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        // A list or table paints in its viewport, which covers the view.
        QWidget* control = w;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w)
          control = area;
        if (isPlainScrollArea(control)) return false;  // its layer draws it
        if (o == painting_ || !showsKeyboardFocus(control) || !getsFocusRing(control)) return false;
        // The control paints itself first, through its own filters (a
        // viewport's painting is its scroll area's filter).
        painting_ = o;
        QCoreApplication::sendEvent(o, e);
        painting_ = nullptr;
        QPainter p(w);
        const qreal r = boxRadius(control);
        paintFocusRing(p, w->rect(), r, kFocusInsetPastBorder);
        // Inside the primary ring a dark one: the pair shows on the primary
        // fill of a filled button too.
        p.setRenderHint(QPainter::Antialiasing);
        const qreal in = kFocusInsetPastBorder + kRingWidth + kRingWidth / 2;
        p.setPen(QPen(AppTheme::onPrimary, kRingWidth));
        p.setBrush(Qt::NoBrush);
        const qreal inner = std::max<qreal>(0, r - in);
        p.drawRoundedRect(QRectF(w->rect()).adjusted(in, in, -in, -in), inner, inner);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QObject* painting_ = nullptr;
};

}  // namespace

void trackKeyboardFocus(QWidget* widget) {
  widget->setProperty(kOwnRing, true);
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

bool getsFocusRing(const QWidget* w) {
  if (w->property(kOwnRing).toBool()) return false;
  if (qobject_cast<const QAbstractButton*>(w)) return true;
  if (auto* box = qobject_cast<const QComboBox*>(w)) return !box->isEditable();
  // Lists, tables (also those painted on a scroll area of their own) and
  // scroll areas; text areas show their focus by their border.
  if (qobject_cast<const QAbstractScrollArea*>(w))
    return !qobject_cast<const QPlainTextEdit*>(w) && !qobject_cast<const QTextEdit*>(w);
  return qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTabBar*>(w);
}

void installFocusRings() {
  static QPointer<QObject> rings;
  if (rings || !qApp) return;
  rings = new FocusRings(qApp);
  qApp->installEventFilter(rings);
}

}  // namespace korvane::app
