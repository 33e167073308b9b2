/*
 * Keeps one notification list in step with the server from three sources: fetches, mutations and
 * live socket messages. Fetches and successful mutations draw on one generation counter, so a late
 * answer cannot overwrite newer state. Live messages go straight into the held data, or wait in
 * pendingLive_ until a fetch succeeds and merges them. Socket and session signals decide when the
 * channel is opened again, and a reopened channel leads to a new fetch.
 */
#include "features/notifications/notification_state.h"

#include <QDebug>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace korvane::app::notifications {
namespace {

const QString kNotification = QStringLiteral("notification");
const QString kResolved = QStringLiteral("notification_resolved");

// An empty QPointer can mean that no context was given or that the context is gone. The separate
// flag tells them apart: without a context `done` runs, with a destroyed one it is skipped.
template <class T>
void callGuarded(const QPointer<QObject>& guard, bool guarded, const std::function<void(T)>& done, T value) {
  if (done && (!guarded || guard)) done(std::move(value));
}

}  // namespace

NotificationNotifier::NotificationNotifier(AppContext& ctx)
    : NotificationNotifier(NotificationDeps{ctx.http(), ctx.preferences(), ctx.webSocketBase(), ctx.scheduler(),
                                            ctx.clock(), &ctx.auth()}) {
  build();
}

// The dependencies are held by reference, so the HTTP client, preferences, scheduler and clock
// must outlive this object. The signals are wired here, before build() opens the socket, so that
// its first state change is seen.
NotificationNotifier::NotificationNotifier(NotificationDeps deps, NotificationSettings settings, QObject* parent)
    : AsyncState<NotificationResponse>(parent, deps.scheduler),
      deps_(deps),
      settings_(settings),
      api_(deps.http),
      socket_(new WebSocketService(deps.webSocketBase, deps.scheduler, this, settings.socket)) {
  QObject::connect(socket_, &WebSocketService::stateChanged, this, &NotificationNotifier::onSocketState);
  // Without a session holder the token is still read from the preferences on connecting, but a new
  // sign-in does not reopen the channel.
  if (deps_.auth) {
    QObject::connect(deps_.auth, &StateHolderBase::changed, this, &NotificationNotifier::onAuthChanged);
    QObject::connect(socket_, &WebSocketService::openFailed, deps_.auth, &AuthNotifier::checkServiceToken);
    QObject::connect(deps_.auth, &AuthNotifier::sessionRenewed, this, [this] { refresh(); });
  }
}

// The socket is a child and is deleted later, by the QObject base. Closing it here happens while
// this object's own members still exist.
NotificationNotifier::~NotificationNotifier() {
  if (resume_) resume_->cancel();
  socket_->disconnect();
}

// The socket is opened before the fetch, so a message that arrives while the list loads is queued
// and not lost between the two.
void NotificationNotifier::build() {
  connectLive();
  retry_.reset();
  fetch(false, true, nullptr, {});
}

// An error state may still hold the last value, yet it counts as 0 here.
qint64 NotificationNotifier::unreadCount() const {
  return status() == Status::Data && value() ? value()->unreadCount : 0;
}

void NotificationNotifier::fetchNotifications(bool unreadOnly, QObject* context, FetchDone done) {
  retry_.reset();  // a fetch asked for replaces a pending automatic retry
  // With firstBuild false, a failure of this fetch is published but not retried automatically.
  fetch(unreadOnly, false, context, std::move(done));
}

void NotificationNotifier::fetch(bool unreadOnly, bool firstBuild, QObject* context, FetchDone done) {
  // Starting a new generation makes the answer of an earlier fetch obsolete.
  const quint64 gen = beginOperation();
  // Remembered so that fetches started here, after a reconnection or a mutation, keep the same
  // filter.
  lastUnreadOnly_ = unreadOnly;
  publishLoading();
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("unread_only"), unreadOnly ? QStringLiteral("true") : QStringLiteral("false"));
  QPointer<QObject> guard(context);
  const bool guarded = context != nullptr;
  api_.get(QStringLiteral("/api/notifications"), query, this,
           [this, gen, unreadOnly, firstBuild, guard, guarded, done = std::move(done)](Result<QJsonObject> r) {
             // Parsed before the generation check because `done` receives the result even when it
             // is obsolete.
             Result<NotificationResponse> parsed =
                 r.ok() ? NotificationResponse::fromJson(r.value(), deps_.clock) : Result<NotificationResponse>(r.error());
             if (isCurrent(gen)) {
               if (parsed.ok()) {
                 NotificationResponse merged = parsed.value();
                 // Replayed oldest first, so the newest ends on top. If the answer holds "a" with
                 // a count of 3, a queued "a" is skipped, and a queued "b" without its own count
                 // makes it 4. The merge works on a copy: `done` gets the answer without these
                 // additions.
                 for (const QJsonObject& m : pendingLive_) applyLive(merged, m, deps_.clock);
                 pendingLive_.clear();
                 retry_.reset();
                 publishData(std::move(merged));
               } else {
                 // The queue is left alone on failure, so its messages go into the next answer
                 // that succeeds.
                 publishError(parsed.error());
                 if (firstBuild)
                   retry_.scheduleRetry(parsed.error(), this, [this, unreadOnly] {
                     // Another fetch may have changed the state while the retry waited, so it runs
                     // only if the error still stands. Passing firstBuild as true lets a further
                     // failure schedule again.
                     if (status() == Status::Error) fetch(unreadOnly, true, nullptr, {});
                   });
               }
             }
             callGuarded<Result<NotificationResponse>>(guard, guarded, done, std::move(parsed));
           });
}

// Shared path of the mutations. Once the server has agreed, replaceAll empties the list; otherwise
// `patch` edits a copy of the held data. In the error state a patch is not applied and the next
// fetch brings the change.
void NotificationNotifier::mutate(const QByteArray& method, const QString& path, const QJsonValue& body,
                                  std::function<void(NotificationResponse&)> patch, bool replaceAll,
                                  QObject* context, ActionDone done) {
  QPointer<QObject> guard(context);
  const bool guarded = context != nullptr;
  auto answered = [this, patch = std::move(patch), replaceAll, guard, guarded,
                   done = std::move(done)](Result<QJsonObject> r) {
    if (!r.ok()) {
      // The list stays as it was; the caller reports the failure.
      callGuarded<Result<app::Done>>(guard, guarded, done, r.error());
      return;
    }
    if (replaceAll) {
      beginOperation();  // a fetch under way would bring the cleared items back
      retry_.reset();
      // Queued messages belong to what was cleared; kept, they would be merged into the next
      // answer.
      pendingLive_.clear();
      publishData(NotificationResponse{});
    } else if (status() == Status::Loading) {
      // The answer under way may predate this change: ask again.
      fetch(lastUnreadOnly_, false, nullptr, {});
    } else if (status() == Status::Data && value()) {
      // Ends the current generation, so an answer requested before this change cannot undo it.
      beginOperation();
      NotificationResponse next = *value();
      patch(next);
      publishData(std::move(next));
    }
    // Runs after the state was published, so the caller already sees the change or the loading
    // that follows it.
    callGuarded<Result<app::Done>>(guard, guarded, done, app::Done{});
  };
  if (method == "DELETE")
    api_.del(path, this, std::move(answered));
  else
    api_.post(path, body, this, std::move(answered));
}

// With a count of 5, marking an unread item gives 4, while an item already read or not held leaves
// 5. The flag is gathered over the whole list, so an id held twice still lowers the count once.
void NotificationNotifier::markAsRead(const QString& id, QObject* context, ActionDone done) {
  mutate("POST", QStringLiteral("/api/notifications/read"), QJsonObject{{"notification_id", id}},
         [id](NotificationResponse& r) {
           bool wasUnread = false;
           for (auto& n : r.notifications) {
             if (n.id != id) continue;
             wasUnread = wasUnread || !n.read;
             n.read = true;
           }
           if (wasUnread) r.unreadCount = std::max<qint64>(0, r.unreadCount - 1);
         },
         false, context, std::move(done));
}

void NotificationNotifier::markAllAsRead(QObject* context, ActionDone done) {
  mutate("POST", QStringLiteral("/api/notifications/read-all"), QJsonValue(QJsonValue::Undefined),
         [](NotificationResponse& r) {
           for (auto& n : r.notifications) n.read = true;
           // Zero also covers unread notifications that the server counts but this list does not
           // hold.
           r.unreadCount = 0;
         },
         false, context, std::move(done));
}

void NotificationNotifier::clearAll(QObject* context, ActionDone done) {
  // The empty patch is never called, because replaceAll takes its own branch.
  mutate("DELETE", QStringLiteral("/api/notifications"), QJsonValue(QJsonValue::Undefined), {}, true, context,
         std::move(done));
}

// Edits `response` in place and reports whether the list changed, so callers can skip publishing.
// For a "notification", the checks come before the insertion: a rejected message leaves both list
// and count untouched.
bool NotificationNotifier::applyLive(NotificationResponse& response, const QJsonObject& message, const Clock& clock) {
  const QString type = message.value(QLatin1String("type")).toString();
  const QJsonValue dataValue = message.value(QLatin1String("data"));
  if (!dataValue.isObject()) return false;
  const QJsonObject data = dataValue.toObject();
  if (type == kNotification) {
    QJsonObject copy = data;
    // Stamped in UTC: its age is then right beside the server's UTC stamps.
    const QDateTime now = clock.now().toUTC();
    // Overwrites whatever the payload says for these two fields, so a live item starts unread and
    // dated by this machine's clock.
    copy.insert(QStringLiteral("read"), 0);
    copy.insert(QStringLiteral("created_at"), FlexibleDateTimeConverter::toJson(now));
    auto n = AppNotification::fromJson(copy, clock);
    if (!n.ok()) return false;
    n.value().createdAt = now;
    std::optional<qint64> count;
    const QJsonValue c = data.value(QLatin1String("unread_count"));
    // A whole number such as 4 is taken as the new count. A missing or null count adds one to the
    // held count, and anything else, such as 4.5 or "4", rejects the message.
    if (c.isDouble() && std::floor(c.toDouble()) == c.toDouble())
      count = static_cast<qint64>(c.toDouble());
    else if (!c.isNull() && !c.isUndefined())
      return false;
    // A repeated id is dropped together with the count it carries.
    if (response.contains(n.value().id)) return false;
    response.notifications.prepend(std::move(n.value()));
    response.unreadCount = count ? *count : response.unreadCount + 1;
    return true;
  }
  if (type == kResolved) {
    const QJsonValue eventType = data.value(QLatin1String("event_type"));
    if (!eventType.isString()) return false;
    qint64 unreadRemoved = 0;
    const auto before = response.notifications.size();
    // Counts the unread items while removing them: with a count of 5 and three matches, two of
    // them unread, the count becomes 3. Items without an event type stay.
    response.notifications.removeIf([&](const AppNotification& n) {
      const bool hit = n.eventType && *n.eventType == eventType.toString();
      if (hit && !n.read) ++unreadRemoved;
      return hit;
    });
    response.unreadCount = std::max<qint64>(0, response.unreadCount - unreadRemoved);
    return response.notifications.size() != before;
  }
  return false;
}

// Edits a copy and publishes it only if something changed, so a duplicate causes no update.
// Outside the data state the message is queued, because the next answer would replace the list
// anyway.
void NotificationNotifier::_onLiveMessage(const QJsonObject& message) {
  const QString type = message.value(QLatin1String("type")).toString();
  if (type != kNotification && type != kResolved) return;
  if (!message.value(QLatin1String("data")).isObject()) {
    qInfo().noquote() << QStringLiteral("⚠️ [Notifications] Skipped a live message without data");
    return;
  }
  if (status() == Status::Data && value()) {
    NotificationResponse next = *value();
    if (applyLive(next, message, deps_.clock)) publishData(std::move(next));
    return;
  }
  keepLive(message);
}

void NotificationNotifier::_ingestWsNotification(const QJsonObject& data) {
  // Wrapped as a full message so that it takes the same path, including the queue while a list
  // loads.
  _onLiveMessage(QJsonObject{{"type", kNotification}, {"data", data}});
}

void NotificationNotifier::keepLive(const QJsonObject& message) {
  pendingLive_.push_back(message);
  while (static_cast<int>(pendingLive_.size()) > settings_.maxPendingLive) pendingLive_.pop_front();
}

void NotificationNotifier::connectLive() {
  // This call replaces a waiting restart; left in place, it would connect a second time.
  if (resume_) resume_->cancel();
  const auto token = deps_.preferences.licenseToken();
  if (!token || token->isEmpty()) {
    // No service session yet: a sign-in (onAuthChanged) connects.
    tokenInUse_.clear();
    return;
  }
  // Kept so that onAuthChanged can tell a new token from a session change that leaves it the same.
  tokenInUse_ = *token;
  WebSocketStream* stream = socket_->connect(QStringLiteral("/ws/notifications"), *token);
  QObject::connect(stream, &WebSocketStream::message, this, &NotificationNotifier::_onLiveMessage);
  QObject::connect(stream, &WebSocketStream::failure, this, &NotificationNotifier::onSocketFailure);
}

// Doubles the wait at each attempt up to the maximum: with the default settings 5, 10, 20 and 40
// s, then 60 s. Capping the exponent at 16 keeps the product in range however often it fails,
// since 5000 ms times 65536 still fits easily.
void NotificationNotifier::scheduleResume() {
  const int n = std::min(resumeAttempts_, 16);
  const std::chrono::milliseconds delay =
      std::min<std::chrono::milliseconds>(settings_.resumeFirstDelay * (qint64(1) << n), settings_.resumeMaxDelay);
  ++resumeAttempts_;
  if (resume_) resume_->cancel();
  qInfo().noquote() << QStringLiteral("🔄 [Notifications] Live channel restarts in %1 ms").arg(delay.count());
  resume_ = deps_.scheduler.schedule(delay, this, [this] { connectLive(); });
}

void NotificationNotifier::onSocketState(WebSocketConnectionState state) {
  // Only an opened connection matters here; lost ones are handled through onSocketFailure.
  if (state != WebSocketConnectionState::connected) return;
  ++connections_;
  // The next outage starts again from the shortest wait.
  resumeAttempts_ = 0;
  // What arrived while the socket was down is only in the server's list.
  if (everConnected_) fetch(lastUnreadOnly_, false, nullptr, {});
  // Set after the test above, so the first connection does not repeat the fetch that build()
  // starts.
  everConnected_ = true;
  emit liveConnected();
}

void NotificationNotifier::onSocketFailure(const ErrorPtr& failure) {
  if (failure_cast<WebSocketMessageException>(failure)) return;  // one bad frame; the socket stays
  // Look once the client has finished its own handling of this failure:
  // restart only when it is neither connected nor about to try again.
  deps_.scheduler.schedule(std::chrono::milliseconds(0), this, [this] {
    const auto state = socket_->state();
    if (state == WebSocketConnectionState::connected || state == WebSocketConnectionState::connecting) return;
    // Several failures in a row each queue such a look. The first one schedules the restart and
    // the others find it pending, so the back-off grows by one step only.
    if (socket_->reconnectPending() || resumePending()) return;
    scheduleResume();
  });
}

void NotificationNotifier::onAuthChanged() {
  const auto& v = deps_.auth->value();
  // Waits for a token the session has confirmed; loading, error and signed-out states pass without
  // effect.
  if (deps_.auth->status() != Status::Data || !v || !v->serviceTokenConfirmed || !v->serviceToken) return;
  // The session also signals changes unrelated to the token, and these must not drop a working
  // socket. After a start without a token the stored text is empty, so the first confirmed token
  // differs and connects.
  if (*v->serviceToken == tokenInUse_) return;
  resumeAttempts_ = 0;
  // connectLive takes the token from the preferences and not from this value, so the session must
  // have stored it before announcing it.
  connectLive();
}

NotificationNotifier& notificationProvider(AppContext& ctx) { return ctx.shared<NotificationNotifier>(); }

}  // namespace korvane::app::notifications
