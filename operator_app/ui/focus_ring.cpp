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
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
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

// A box of `size` centred in `area`.
QRect centred(const QRect& area, QSize size) {
  size = size.boundedTo(area.size());
  return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
               size.width(), size.height());
}

// Where the control's own text and icon stand (null when not known: a
// control that paints its content itself keeps the ring where it was).
// Conservative across the width: a button's text may stand left or centred.
QRect contentArea(const QWidget* w) {
  if (auto* b = qobject_cast<const QPushButton*>(w)) {
    if (b->text().isEmpty() && b->icon().isNull()) return {};
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    const QRect inner = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    const int line = std::max(b->text().isEmpty() ? 0 : b->fontMetrics().height(),
                              b->icon().isNull() ? 0 : b->iconSize().height());
    if (b->text().isEmpty()) return centred(inner, b->iconSize());
    return centred(inner, QSize(inner.width(), line));
  }
  if (auto* t = qobject_cast<const QToolButton*>(w)) {
    // An icon-only button without an icon shows its text.
    const bool icon = !t->icon().isNull() && t->toolButtonStyle() != Qt::ToolButtonTextOnly;
    const bool showsText = !t->text().isEmpty() && (t->toolButtonStyle() != Qt::ToolButtonIconOnly || !icon);
    if (!showsText && !icon) return {};
    const QFontMetrics fm = t->fontMetrics();
    const int width = (showsText ? fm.horizontalAdvance(t->text()) : 0) + (icon ? t->iconSize().width() : 0) +
                      (showsText && icon ? 4 : 0);
    const int height = std::max(showsText ? fm.height() : 0, icon ? t->iconSize().height() : 0);
    return centred(t->rect(), QSize(width, height));
  }
  if (auto* c = qobject_cast<const QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    opt.subControls = QStyle::SC_All;
    const QRect text = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    const QRect arrow = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, c);
    // The arrow's mark stands in the middle of its area.
    const QRect mark = arrow.isValid() ? centred(arrow, QSize(std::min(arrow.width(), 16), 8)) : QRect();
    const QRect both = mark.isValid() ? text.united(mark) : text;
    return centred(QRect(both.left(), 0, both.width(), c->height()), QSize(both.width(), c->fontMetrics().height()));
  }
  return {};
}

// How far in the rings start on each side (left, top, right, bottom), and
// whether the dark inner one fits as well: past the control's border when
// there is room, never over its text or icon (1 px kept clear of them).
struct RingFit {
  QMarginsF inset;
  bool dark;
};

RingFit fitRing(const QWidget* w) {
  const QRect content = w ? contentArea(w) : QRect();
  if (!content.isValid()) return {QMarginsF(kFocusInsetPastBorder, kFocusInsetPastBorder, kFocusInsetPastBorder,
                                            kFocusInsetPastBorder),
                                  true};
  const qreal room[4] = {qreal(content.left()), qreal(content.top()), qreal(w->width() - 1 - content.right()),
                         qreal(w->height() - 1 - content.bottom())};
  const qreal least = *std::min_element(std::begin(room), std::end(room)) - 1;
  const bool dark = least >= 2 * kRingWidth;
  const qreal band = dark ? 2 * kRingWidth : kRingWidth;
  qreal in[4];
  for (int i = 0; i < 4; ++i) in[i] = std::clamp(room[i] - 1 - band, qreal(0), kFocusInsetPastBorder);
  return {QMarginsF(in[0], in[1], in[2], in[3]), dark};
}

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
        // A list's ring runs along its viewport; a control's fits round its content.
        const RingFit fit = control == w ? fitRing(w) : fitRing(nullptr);
        const QRectF box = QRectF(w->rect()) - fit.inset;
        const qreal shrunk = std::max({fit.inset.left(), fit.inset.top(), fit.inset.right(), fit.inset.bottom()});
        paintFocusRing(p, box, std::max<qreal>(0, r - shrunk));
        if (!fit.dark) return true;
        // Inside the primary ring a dark one: the pair shows on the primary
        // fill of a filled button too.
        p.setRenderHint(QPainter::Antialiasing);
        const qreal in = kRingWidth + kRingWidth / 2;
        p.setPen(QPen(AppTheme::onPrimary, kRingWidth));
        p.setBrush(Qt::NoBrush);
        const qreal inner = std::max<qreal>(0, r - shrunk - in);
        p.drawRoundedRect(box.adjusted(in, in, -in, -in), inner, inner);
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
