/*
 * Shows short messages over a window in one of two forms, chosen by the window's width. Wide
 * windows get cards that slide in and stack by slot, at most three remaining per window; narrower
 * ones get a full-width snack bar, one at a time, with later messages waiting in a queue per
 * window. Both kinds are children of the window, watch its resize events to keep their place, and
 * announce themselves as alerts once shown. The lists of cards and bars are process-wide statics
 * without locking, so this belongs on the GUI thread, like other widget code.
 */
#include "ui/app_notification.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <deque>
#include <utility>

#include "ui/accessibility.h"
#include "ui/app_theme.h"

namespace korvane::app {
namespace {

// Sizes in pixels. kCardWidth is the visible card; its widget is 24 px wider to hold the shadow.
constexpr int kCardWidth = 400;
constexpr int kPadding = 16;
constexpr int kIcon = 24;
constexpr int kClose = 18;

// The desktop toasts on screen, oldest first.
QList<QPointer<DesktopNotificationCard>>& overlayQueue() {
  // QPointer entries turn null when a card is deleted together with its window, so the list cannot
  // hold a dangling pointer.
  static QList<QPointer<DesktopNotificationCard>> queue;
  return queue;
}

// Has to run before any loop that uses the entries, since those loops call into each card without
// a null check.
void pruneQueue() {
  overlayQueue().removeIf([](const QPointer<DesktopNotificationCard>& c) { return c.isNull(); });
}

// Removes a toast only while it is still queued: the timer, the close
// button and the overflow rule never remove one twice.
void removeOverlay(DesktopNotificationCard* card) {
  pruneQueue();
  // Being in the queue is what marks a card as still to be removed; a second caller finds nothing
  // and stops here.
  if (!overlayQueue().removeOne(card)) return;
  card->hide();
  // Deletion is deferred because this can run inside a signal of the card's own animation, which
  // is a child of the card.
  card->deleteLater();
}

// Snack bars: one per window at a time, the rest wait in order.
struct SnackQueue {
  struct Item {
    QString message;
    NotificationType type;
    std::chrono::milliseconds duration;
  };
  // Messages not shown yet, oldest first; the one on screen has already left this list.
  std::deque<Item> waiting;
  QPointer<SnackBar> showing;
};
// Keyed by the window's address. The entry has to go when the window does, or a later window at
// the same address would inherit its messages.
QHash<QWidget*, SnackQueue>& snackQueues() {
  static QHash<QWidget*, SnackQueue> queues;
  return queues;
}

void showNextSnack(QWidget* window) {
  auto& q = snackQueues()[window];
  // Does nothing while a bar is up, so it can be called after every new message; the bar's own
  // timer calls it again when it ends.
  if (q.showing || q.waiting.empty()) return;
  auto item = q.waiting.front();
  q.waiting.pop_front();
  auto* bar = new SnackBar(window, item.message, item.type);
  q.showing = bar;
  QPointer<QWidget> w(window);
  // Time counts from the moment the bar appears, not from when the message was queued: of two 3 s
  // messages sent together, the second is up from second 3 to 6. With the bar as context, the
  // timer dies with it.
  QTimer::singleShot(item.duration, bar, [bar, w] {
    bar->hide();
    bar->deleteLater();
    if (!w) return;
    // Cleared by hand because deleteLater keeps the bar alive until control is back in the event
    // loop. Until then showing would still be set and the next message would not start.
    snackQueues()[w].showing = nullptr;
    showNextSnack(w);
  });
  // The captured pointer serves only as a key here, as the window is already being destroyed.
  // Removing a key that is absent does nothing.
  QObject::connect(window, &QObject::destroyed, [window] { snackQueues().remove(window); });
}

// Used both to measure and to paint a message. The weight must be the same in both places, or the
// wrapped text may not fit the height reserved for it.
QFont messageFont(int weight) { return AppTheme::font(14, weight); }

// To assistive technology a toast is an alert named by its message.
QAccessibleInterface* toastAccessible(const QString&, QObject* object) {
  // The casts recognise a toast only once its own constructor has begun; during QWidget's
  // constructor it is still a plain widget, which is why nameToast drops an object made that
  // early.
  if (qobject_cast<DesktopNotificationCard*>(object) || qobject_cast<SnackBar*>(object))
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
  return nullptr;
}

// In the toast's constructor.
void nameToast(QWidget* toast, const QString& message) {
  static const bool installed = [] {
    QAccessible::installFactory(toastAccessible);
    return true;
  }();
  Q_UNUSED(installed);
  // Dropped before the name is set: setting a name notifies assistive technology, which should
  // already find the alert object.
  dropStaleAccessible(toast, [](QAccessibleInterface* i) { return i->role() == QAccessible::AlertMessage; });
  toast->setAccessibleName(message);
}

// Null while nobody watches; AppNotification::watchAnnouncements swaps it.
AppNotification::AnnouncementWatcher& announcementWatcher() {
  static AppNotification::AnnouncementWatcher watcher = nullptr;
  return watcher;
}

// Once the toast is on screen: screen readers speak the alert.
void announceToast(QWidget* toast) {
  QAccessibleEvent event(toast, QAccessible::Alert);
  // The watcher sees the event before Qt does, and also when no assistive technology is active and
  // Qt would ignore it.
  if (announcementWatcher()) announcementWatcher()(&event);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

QColor AppNotification::backgroundFor(NotificationType type) {
  switch (type) {
    case NotificationType::success: return AppTheme::success;
    case NotificationType::error: return AppTheme::error;
    case NotificationType::warning: return AppTheme::warning;
    // Leaves the switch for the shared return, which also covers a value outside the enum.
    case NotificationType::info: break;
  }
  return AppTheme::info;
}

void AppNotification::show(QWidget* context, const QString& message, NotificationType type,
                           std::chrono::milliseconds duration) {
  // Without a context there is no window to show on, so the message is dropped silently.
  if (!context) return;
  QWidget* window = context->window();
  // Exactly 768 px still gets the snack bar. The form is chosen per message; toasts already up
  // keep theirs when the window is resized.
  if (window->width() > 768) {
    pruneQueue();
    // The lowest slot no toast of this window holds.
    int slot = 0;
    // Tries slots upwards from 0 and leaves through the break, before ++slot, so slot ends on the
    // free number. With slots 0 and 2 held, it passes 0 and stops at 1, and the other cards do not
    // move.
    for (bool taken = true; taken; ++slot) {
      taken = false;
      for (const auto& c : overlayQueue())
        if (c->parentWidget() == window && c->slot() == slot) taken = true;
      if (!taken) break;
    }
    auto* card = new DesktopNotificationCard(window, message, type, slot);
    overlayQueue().append(card);
    QList<DesktopNotificationCard*> mine;
    // The queue is in order of arrival, so the first card of this window is its oldest.
    for (const auto& c : overlayQueue())
      if (c->parentWidget() == window) mine.append(c);
    // The new card has its slot by now. With 0, 1 and 2 held it takes 3, then the oldest goes at
    // once without sliding out, and its slot is free for the next message.
    if (mine.size() > 3) removeOverlay(mine.first());
    QPointer<DesktopNotificationCard> guard(card);
    // A card that runs out of time vanishes directly; only dismiss() plays the slide backwards.
    QTimer::singleShot(duration, card, [guard] {
      if (guard) removeOverlay(guard);
    });
    return;
  }
  // Every message goes through the queue, even when nothing is showing; the call below takes it
  // out again at once in that case.
  snackQueues()[window].waiting.push_back({message, type, duration});
  showNextSnack(window);
}

void AppNotification::showSuccess(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
  show(context, message, NotificationType::success, duration);
}
void AppNotification::showError(QWidget* context, const QString& message) {
  show(context, message, NotificationType::error, std::chrono::seconds(5));
}
void AppNotification::showWarning(QWidget* context, const QString& message) {
  show(context, message, NotificationType::warning, std::chrono::seconds(4));
}
void AppNotification::showInfo(QWidget* context, const QString& message) {
  show(context, message, NotificationType::info, std::chrono::seconds(3));
}

// Returns the previous watcher, so a caller can put it back afterwards.
AppNotification::AnnouncementWatcher AppNotification::watchAnnouncements(AnnouncementWatcher watcher) {
  return std::exchange(announcementWatcher(), watcher);
}

QList<DesktopNotificationCard*> AppNotification::desktopToasts() {
  // After pruning, each pointer handed out is live, but cards delete themselves later, so the list
  // is for immediate use.
  pruneQueue();
  QList<DesktopNotificationCard*> out;
  for (const auto& c : overlayQueue()) out.append(c);
  return out;
}

void paintNotificationIcon(QPainter& p, const QRectF& box, NotificationType type) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Measures are fractions of the box width, which assumes a square box. At 24 px the stroke is
  // about 2.2 px wide.
  const double s = box.width();
  QPen pen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The inset of 8 % is more than half the stroke width, so the outline stays inside the box.
  const QRectF inner = box.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08);
  const QPointF c = box.center();
  switch (type) {
    case NotificationType::success: {
      p.drawEllipse(inner);
      QPainterPath tick;
      tick.moveTo(c + QPointF(-s * 0.2, 0));
      tick.lineTo(c + QPointF(-s * 0.05, s * 0.15));
      tick.lineTo(c + QPointF(s * 0.22, -s * 0.14));
      p.drawPath(tick);
      break;
    }
    case NotificationType::error:
    case NotificationType::info: {
      p.drawEllipse(inner);
      const bool info = type == NotificationType::info;
      // One drawing serves both signs, mirrored top to bottom: with 1 the dot is above the line as
      // in an "i", with -1 it is below as in an exclamation mark.
      const double dir = info ? 1 : -1;
      p.drawLine(c + QPointF(0, -dir * s * 0.02), c + QPointF(0, dir * s * 0.2));
      p.setBrush(Qt::white);
      p.setPen(Qt::NoPen);
      p.drawEllipse(c + QPointF(0, -dir * s * 0.2), s * 0.055, s * 0.055);
      break;
    }
    case NotificationType::warning: {
      QPainterPath tri;
      tri.moveTo(c.x(), inner.top());
      tri.lineTo(inner.right(), inner.bottom() - s * 0.04);
      tri.lineTo(inner.left(), inner.bottom() - s * 0.04);
      tri.closeSubpath();
      p.drawPath(tri);
      p.drawLine(c + QPointF(0, -s * 0.12), c + QPointF(0, s * 0.1));
      p.setBrush(Qt::white);
      p.setPen(Qt::NoPen);
      p.drawEllipse(c + QPointF(0, s * 0.25), s * 0.05, s * 0.05);
      break;
    }
  }
  p.restore();
}

void paintCloseIcon(QPainter& p, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, box.width() * 0.11, Qt::SolidLine, Qt::RoundCap));
  // The cross fills the middle half of the box: 9 px in a box of 18.
  const QRectF r = box.adjusted(box.width() * 0.25, box.height() * 0.25, -box.width() * 0.25, -box.height() * 0.25);
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
  p.restore();
}

DesktopNotificationCard::DesktopNotificationCard(QWidget* window, const QString& message, NotificationType type,
                                                 int slot)
    : QWidget(window), message_(message), type_(type), slot_(slot), anim_(new QVariantAnimation(this)) {
  // Runs in the constructor body, where the accessible factory can already tell what this widget
  // is.
  nameToast(this, message_);
  setObjectName(QStringLiteral("desktopToast"));
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::ArrowCursor);
  // Must equal the width of the text rectangle in paintEvent: 400 - 32 - 24 - 12 - 8 - 18 = 306
  // px.
  const int textWidth = kCardWidth - 2 * kPadding - kIcon - 12 - 8 - kClose;
  const QFontMetrics fm(messageFont(500));
  // The rectangle is far taller than a message needs, so the wrapped text is measured in full and
  // not cut.
  const int textHeight = fm.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, message_).height();
  // Room for the shadow below the card.
  setFixedSize(kCardWidth + 24, std::max(60, textHeight + 2 * kPadding) + 32);
  // The card follows its window through this filter; Qt removes it by itself when the card is
  // deleted.
  window->installEventFilter(this);
  anim_->setDuration(300);
  anim_->setStartValue(0.0);
  anim_->setEndValue(1.0);
  anim_->setEasingCurve(QEasingCurve::OutCubic);
  // Progress drives both position and opacity, so each step moves the card and repaints it.
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    place();
    update();
  });
  // Placed before it is shown, so it does not appear at the window's corner first.
  place();
  QWidget::show();
  raise();
  anim_->start();
  announceToast(this);
}

QRect DesktopNotificationCard::closeButtonRect() const {
  const int cardHeight = height() - 32;
  // Reaches 4 px beyond the painted cross on each side, giving a 26 px target: x starts at 12 +
  // 400 - 16 - 18 - 4 = 374. It has to move along with the cross in paintEvent.
  return QRect(12 + kCardWidth - kPadding - kClose - 4, 8 + (cardHeight - kClose) / 2 - 4, kClose + 8, kClose + 8);
}

void DesktopNotificationCard::place() {
  QWidget* w = parentWidget();
  const int cardHeight = height() - 32;
  const int finalX = 24 - 12;  // the card sits 12 px inside the widget (shadow margin)
  // The slide comes from the left: x is -388 at progress 0, -188 at 0.5 and 12 at 1.
  const int x = finalX - static_cast<int>((1.0 - progress_) * kCardWidth);
  // The 8 px are the margin above the card inside the widget, so the card's lower edge ends
  // exactly bottomOffset() above the window's.
  const int y = w->height() - bottomOffset() - cardHeight - 8;
  move(x, y);
}

bool DesktopNotificationCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    place();
    raise();
  }
  // The window's event is only observed and still reaches the window.
  return QWidget::eventFilter(watched, event);
}

void DesktopNotificationCard::dismiss() {
  // A second click during the slide would connect the removal again and restart the animation.
  if (leaving_) return;
  leaving_ = true;
  anim_->stop();
  // The run starts from the end value, so leaving takes the full 300 ms from progress 1 to 0. The
  // card stays queued meanwhile and keeps its slot.
  anim_->setDirection(QAbstractAnimation::Backward);
  QPointer<DesktopNotificationCard> self(this);
  connect(anim_, &QVariantAnimation::finished, this, [self] {
    if (self) removeOverlay(self);
  });
  anim_->start();
}

void DesktopNotificationCard::mousePressEvent(QMouseEvent* e) {
  if (closeButtonRect().contains(e->position().toPoint())) dismiss();
}

void DesktopNotificationCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Fades in faster than it moves: at progress 0.5 the opacity is already 0.75.
  p.setOpacity(QEasingCurve(QEasingCurve::OutQuad).valueForProgress(progress_));
  const int cardHeight = height() - 32;
  const QRectF card(12, 8, kCardWidth, cardHeight);
  // Shadow: black at 15 %, 8 px down, blurred over 20 px.
  for (int i = 10; i >= 1; --i) {
    // Ten stacked layers imitate a blur. Each has alpha 3 (0.15 * 255 / 10 = 3.8, cut to a whole
    // number), and fewer of them overlap further out: between 4 and 5 px from the edge only the
    // six layers from 5 to 10 do.
    QColor s(0, 0, 0, static_cast<int>(0.15 * 255 / 10.0));
    p.setPen(Qt::NoPen);
    p.setBrush(s);
    p.drawRoundedRect(card.translated(0, 8).adjusted(-i, -i, i, i), 12 + i, 12 + i);
  }
  const QColor bg = AppNotification::backgroundFor(type_);
  QColor border = bg;
  border.setAlphaF(0.8);
  p.setBrush(bg);
  p.setPen(QPen(border, 1));
  // Half a pixel inwards, so the 1 px border falls on whole pixels and stays crisp.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

  paintNotificationIcon(p, QRectF(card.left() + kPadding, card.center().y() - kIcon / 2.0, kIcon, kIcon), type_);
  const QRectF text(card.left() + kPadding + kIcon + 12, card.top() + kPadding,
                    kCardWidth - 2 * kPadding - kIcon - 12 - 8 - kClose, cardHeight - 2 * kPadding);
  p.setPen(Qt::white);
  p.setFont(messageFont(500));
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, message_);
  paintCloseIcon(p, QRectF(card.right() - kPadding - kClose, card.center().y() - kClose / 2.0, kClose, kClose),
                 Qt::white);
}

SnackBar::SnackBar(QWidget* window, const QString& message, NotificationType type)
    : QWidget(window), message_(message), type_(type) {
  nameToast(this, message_);
  setObjectName(QStringLiteral("snackBar"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Unlike a card, the bar needs no slot, because showNextSnack keeps one per window.
  window->installEventFilter(this);
  place();
  QWidget::show();
  raise();
  announceToast(this);
}

// Width follows the window, so the wrapping and with it the height are worked out again at each
// resize. In a window 600 px wide the bar is 568 and its text 504, the width that paintEvent also
// leaves for it.
void SnackBar::place() {
  QWidget* w = parentWidget();
  const int width = w->width() - 32;
  const QFontMetrics fm(messageFont(400));
  const int textHeight = fm.boundingRect(QRect(0, 0, width - 32 - 20 - 12, 10000), Qt::TextWordWrap, message_).height();
  // 14 px above and below the text, and at least 48 px for a single line.
  const int height = std::max(48, textHeight + 28);
  setGeometry(16, w->height() - 16 - height, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    place();
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppNotification::backgroundFor(type_));
  p.drawRoundedRect(rect(), 8, 8);
  paintNotificationIcon(p, QRectF(16, height() / 2.0 - 10, 20, 20), type_);
  p.setPen(Qt::white);
  p.setFont(messageFont(400));
  p.drawText(QRectF(16 + 20 + 12, 0, width() - 16 - 20 - 12 - 16, height()),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, message_);
}

}  // namespace korvane::app
