#pragma once
// NotificationNotifier: the application's one copy of the server's
// notifications (at most 100, newest first) with the unread count, kept live
// through "/ws/notifications". Reached through notificationProvider(ctx)
// (AppContext::shared): created on first use, it connects and loads at once
// and lives as long as the context (logout and section changes keep it).
//
// State (AsyncState<NotificationResponse>): loading, data or error (the
// last value kept). unreadCount() is the count of the data state, else 0.
//
// Fetches carry a generation: an answer is applied only when no newer fetch
// started and no mutation succeeded since it started. The first fetch
// (build) retries by the holder's retry policy; while a retry is pending
// the error stays published.
//
// Mutations (markAsRead, markAllAsRead, clearAll) change the held list only
// after the server agreed. A failed mutation keeps the list as it is and
// hands the failure to its caller (the screens show a toast). Marking one
// unread notification read lowers the count by one; the count stays the
// server's, not a recount of the held items. A mutation that succeeds while
// a fetch is under way drops that fetch's answer and fetches again.
//
// Live messages: "notification" adds its "data" at the top (read false,
// created now), unless an item with that id is held; the count becomes the
// message's "unread_count", else one more. Messages arriving while a fetch
// is under way (or after a failed one) are kept and merged by id into the
// next answer. "notification_resolved" removes the held items of its
// "event_type". A message that does not read is skipped.
//
// The socket is kept for the whole run: the WebSocket client reconnects
// after 2, 4 and 8 s; when it gives up, this holder starts it again after a
// capped back-off, each time with the service token stored at that moment,
// and a new service token (a new sign-in) reconnects at once. Every
// reconnection fetches the list again, and so does a user's new sign-in
// (AuthNotifier::sessionRenewed). A failed opening has the session check
// its service token (the server may have restarted and forgotten it).
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>

#include "core/api_service.h"
#include "core/app_context.h"
#include "core/async_state.h"
#include "core/websocket_service.h"
#include "features/notifications/notification_models.h"

namespace korvane::app::notifications {

struct NotificationSettings {
  WebSocketService::Settings socket{3, std::chrono::milliseconds(2000)};
  // Back-off of this holder's own restarts after the client gave up.
  std::chrono::milliseconds resumeFirstDelay{5000};
  std::chrono::milliseconds resumeMaxDelay{60000};
  // Live messages kept while no list is held (oldest dropped first).
  int maxPendingLive = 500;
};

struct NotificationDeps {
  HttpClient& http;
  Preferences& preferences;
  QUrl webSocketBase = ApiConfig::webSocketBaseUrl();
  Scheduler& scheduler = QtScheduler::instance();
  Clock& clock = SystemClock::instance();
  AuthNotifier* auth = nullptr;  // a new service token reconnects the socket
};

class NotificationNotifier : public AsyncState<NotificationResponse> {
  Q_OBJECT
 public:
  using FetchDone = std::function<void(Result<NotificationResponse>)>;
  using ActionDone = std::function<void(Result<app::Done>)>;

  // The application's instance: connects and loads at once.
  explicit NotificationNotifier(AppContext& ctx);
  // Does not connect or load; call build().
  explicit NotificationNotifier(NotificationDeps deps, NotificationSettings settings = {}, QObject* parent = nullptr);
  ~NotificationNotifier() override;

  // Opens the live socket and runs the first fetch (with the retry).
  void build();

  // GET /api/notifications?unread_only=…; publishes loading, then data or
  // error; `done` gets the answer or the failure (also when a newer fetch
  // made the answer obsolete).
  void fetchNotifications(bool unreadOnly = false, QObject* context = nullptr, FetchDone done = {});
  void refresh(QObject* context = nullptr, FetchDone done = {}) { fetchNotifications(false, context, std::move(done)); }

  void markAsRead(const QString& id, QObject* context = nullptr, ActionDone done = {});
  void markAllAsRead(QObject* context = nullptr, ActionDone done = {});
  void clearAll(QObject* context = nullptr, ActionDone done = {});

  // The data state's count, else 0 (the bell and the filters read this).
  qint64 unreadCount() const;

  // One live message ({"type", "data"}), as the socket delivers it.
  void _onLiveMessage(const QJsonObject& message);
  // Applies one live "notification" payload.
  void _ingestWsNotification(const QJsonObject& data);

  // Probes for tests and diagnostics.
  WebSocketService& socket() { return *socket_; }
  int liveConnections() const { return connections_; }
  bool resumePending() const { return resume_ && resume_->pending(); }
  int pendingLiveCount() const { return static_cast<int>(pendingLive_.size()); }

  // Pure steps on a response (exposed for tests).
  // Applies one live message; true when it changed `response`.
  static bool applyLive(NotificationResponse& response, const QJsonObject& message, const Clock& clock);

 signals:
  // A live socket opened (the first one and every reconnection).
  void liveConnected();

 private:
  void fetch(bool unreadOnly, bool firstBuild, QObject* context, FetchDone done);
  void mutate(const QByteArray& method, const QString& path, const QJsonValue& body,
              std::function<void(NotificationResponse&)> patch, bool replaceAll, QObject* context, ActionDone done);
  void connectLive();
  void scheduleResume();
  void onSocketState(WebSocketConnectionState state);
  void onSocketFailure(const ErrorPtr& failure);
  void onAuthChanged();
  void keepLive(const QJsonObject& message);

  NotificationDeps deps_;
  NotificationSettings settings_;
  ApiService api_;
  WebSocketService* socket_;
  QString tokenInUse_;
  bool everConnected_ = false;
  int connections_ = 0;
  int resumeAttempts_ = 0;
  TaskHandle resume_;
  bool lastUnreadOnly_ = false;
  std::deque<QJsonObject> pendingLive_;
};

NotificationNotifier& notificationProvider(AppContext& ctx);

}  // namespace korvane::app::notifications
