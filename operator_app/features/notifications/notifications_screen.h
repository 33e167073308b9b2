#pragma once
// The two views of the notification state: the slide-in panel that every
// app bar's bell opens (showNotificationsPanel) and the page of
// "/notifications" (NotificationsScreen). Both filter "All" / "Unread (n)",
// mark read, mark all read and clear all through the one
// NotificationNotifier; each view keeps its own filter and starts with
// "All" and a refresh.
//
// A failed mark or clear keeps the list (the holder keeps it) and is told by
// an error toast, in the panel as on the page. Toasts show only while the
// view that started the action is open.
#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "core/app_context.h"
#include "features/notifications/notification_models.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;

namespace korvane::app::notifications {

class NotificationNotifier;

// Level colours of a card.
QColor levelColour(NotificationLevel level);
QString categoryLabel(NotificationCategory category);

class NotificationCard : public QFrame {
  Q_OBJECT
 public:
  // `now` gives the time text (formatDate); computed once, when built.
  NotificationCard(const AppNotification& notification, const QDateTime& now, std::function<void()> onMarkRead,
                   QWidget* parent = nullptr);
  const AppNotification& notification() const { return notification_; }
  QString timeText() const;
  // "Mark read" of an unread card (null for a read one).
  QAbstractButton* markReadButton() const { return markRead_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  AppNotification notification_;
  std::function<void()> onMarkRead_;
  QLabel* time_;
  QAbstractButton* markRead_ = nullptr;
};

// The list with its filters and actions; the panel and the page differ in
// texts, layout and toasts.
class NotificationsView : public QWidget {
  Q_OBJECT
 public:
  enum class Form { panel, page };
  NotificationsView(AppContext& ctx, Form form, QWidget* parent = nullptr);

  bool showUnreadOnly() const { return showUnreadOnly_; }
  void chooseFilter(bool unreadOnly);
  void refreshList();
  void markRead(const QString& id);
  void markAllRead();
  // Asks first; clears only on "Clear All".
  void clearAllAsked();
  // No toasts once set (the panel is closing).
  void setClosing() { closing_ = true; }

  QAbstractButton* allFilter() const { return all_; }
  QAbstractButton* unreadFilter() const { return unread_; }
  QAbstractButton* markAllButton() const { return markAll_; }
  QAbstractButton* clearButton() const { return clear_; }
  QAbstractButton* refreshButton() const { return refresh_; }
  // "loading", "error", "empty" or "list".
  QString shownState() const;
  QList<NotificationCard*> cards() const;

 signals:
  void unreadChanged(qint64 unread);

 private:
  void redraw();
  QWidget* makeStateView(const QString& name, int glyph, const QString& heading, const QString& caption,
                         bool withRetry);
  bool open() const { return !closing_; }

  AppContext& ctx_;
  NotificationNotifier& holder_;
  Form form_;
  bool showUnreadOnly_ = false;
  bool closing_ = false;
  QAbstractButton* all_;
  QAbstractButton* unread_;
  QAbstractButton* markAll_;
  QAbstractButton* clear_;
  QAbstractButton* refresh_;
  QStackedWidget* stack_;
  QWidget* loadingView_;
  QWidget* errorView_;
  QLabel* errorText_ = nullptr;
  QWidget* emptyView_;
  QLabel* emptyHeading_;
  QLabel* emptyCaption_;
  QLabel* emptyIcon_;
  QWidget* listView_;
  QVBoxLayout* listLayout_;
};

// The page of "/notifications"; standalone: under its own top bar.
class NotificationsScreen : public QWidget {
  Q_OBJECT
 public:
  NotificationsScreen(AppContext& ctx, bool standalone, QWidget* parent = nullptr);
  NotificationsView* view() const { return view_; }

 private:
  NotificationsView* view_;
};

// The slide-in panel over the whole window, with its barrier.
class NotificationsPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  NotificationsPanel(AppContext& ctx, QWidget* window);
  NotificationsView* view() const { return view_; }
  QWidget* sheet() const { return sheet_; }
  QAbstractButton* closeButton() const { return closeBtn_; }
  QLabel* unreadPill() const { return pill_; }
  // Slides out, then deletes itself.
  void closePanel();
  bool isOpenFully() const { return slide_ >= 1.0; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* sheet_;
  NotificationsView* view_;
  QAbstractButton* closeBtn_;
  QLabel* pill_;
  qreal slide_ = 0;  // 0 outside the window, 1 in place
  QVariantAnimation* anim_;
  bool closing_ = false;
};

// Opens the panel over the window of `context` and returns at once.
NotificationsPanel* showNotificationsPanel(QWidget* context, AppContext& ctx);

}  // namespace korvane::app::notifications
