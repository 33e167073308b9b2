#pragma once
// Toasts: short messages after an action succeeds or fails.
//
//   AppNotification::showSuccess(widget, "Camera added");        // 3 s (or a given duration)
//   AppNotification::showInfo(widget, "...");                    // 3 s
//   AppNotification::showWarning(widget, "...");                 // 4 s
//   AppNotification::showError(widget, "Failed: " + apiErrorMessage(e));   // 5 s
//
// `context` is any widget of the window. Wider than 768 px: a desktop toast
// at the lower left (24 px from the left, 24 + 72·slot px from the bottom;
// a new toast takes the lowest free slot; at most 3 at once, the oldest goes
// when a fourth appears). 768 px or narrower: a snack bar along the bottom,
// one at a time in order.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QAccessibleEvent;
class QVariantAnimation;

namespace korvane::app {

enum class NotificationType { success, error, warning, info };

class DesktopNotificationCard;

class AppNotification {
 public:
  AppNotification() = delete;

  static void show(QWidget* context, const QString& message, NotificationType type,
                   std::chrono::milliseconds duration);
  static void showSuccess(QWidget* context, const QString& message,
                          std::chrono::milliseconds duration = std::chrono::seconds(3));
  static void showError(QWidget* context, const QString& message);
  static void showWarning(QWidget* context, const QString& message);
  static void showInfo(QWidget* context, const QString& message);

  // The desktop toasts on screen, oldest first (for tests and screens).
  static QList<DesktopNotificationCard*> desktopToasts();
  static QColor backgroundFor(NotificationType type);

  // A toast is an alert to assistive technology, named by its message, and
  // raises an Alert event when it appears. Qt passes events on only while
  // assistive technology listens; a watcher sees each one regardless.
  using AnnouncementWatcher = void (*)(QAccessibleEvent* event);
  static AnnouncementWatcher watchAnnouncements(AnnouncementWatcher watcher);
};

// One desktop toast.
class DesktopNotificationCard : public QWidget {
  Q_OBJECT
 public:
  DesktopNotificationCard(QWidget* window, const QString& message, NotificationType type, int slot);
  const QString& message() const { return message_; }
  NotificationType type() const { return type_; }
  int slot() const { return slot_; }
  // Distance of the card's bottom edge from the window's bottom edge.
  int bottomOffset() const { return 24 + 72 * slot_; }
  // Plays the entry animation backwards, then removes the toast.
  void dismiss();
  QRect closeButtonRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QString message_;
  NotificationType type_;
  int slot_;
  double progress_ = 0;  // entry animation, 0..1
  QVariantAnimation* anim_;
  bool leaving_ = false;
};

// The narrow-window form.
class SnackBar : public QWidget {
  Q_OBJECT
 public:
  SnackBar(QWidget* window, const QString& message, NotificationType type);
  const QString& message() const { return message_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QString message_;
  NotificationType type_;
};

// Draws a kind's icon (white) in a square.
void paintNotificationIcon(class QPainter& p, const QRectF& box, NotificationType type);
void paintCloseIcon(QPainter& p, const QRectF& box, const QColor& colour);

}  // namespace korvane::app
