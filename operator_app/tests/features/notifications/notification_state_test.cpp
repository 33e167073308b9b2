// Notification records, the time text, and the notification holder against
// a loopback HTTP stub and an in-test WebSocket server: fetch generations,
// mutations, live merging, bad frames, drops, give-up and resume with the
// current token (short intervals injected).
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include "core/http_client.h"
#include "core/preferences.h"
#include "features/notifications/notification_state.h"
#include "support/stub_http_server.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::notifications;
using namespace korvane::app::testing;
using std::chrono::milliseconds;

namespace {

// Time stands still at 14:07 on 5 March 2024, so a creation time taken from the clock can be
// compared exactly. The steady clock is fixed at its zero point.
class FixedClock final : public Clock {
 public:
  QDateTime at = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 0));
  QDateTime now() const override { return at; }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
};

// Builds a record as the server sends it: the read flag is the number 0 or 1, and the creation
// time has no zone. Tests spoil or replace single fields of it.
QJsonObject note(const QString& id, bool read = false, const QString& eventType = "camera_offline_1") {
  return QJsonObject{{"id", id},          {"event_type", eventType}, {"level", "warning"},
                     {"category", "engine"}, {"title", "T " + id},  {"message", "M " + id},
                     {"read", read ? 1 : 0}, {"created_at", "2024-03-05 14:00:00"}};
}

// The unread count is passed apart from the items, so a test can answer with a count larger than
// the list, such as 150 for three records.
QByteArray listBody(const QList<QJsonObject>& items, int unread) {
  QJsonArray a;
  for (const auto& i : items) a.append(i);
  return QJsonDocument(QJsonObject{{"success", true},
                                   {"content", QJsonObject{{"notifications", a}, {"unread_count", unread}}},
                                   {"error_msg", QJsonValue()}})
      .toJson(QJsonDocument::Compact);
}

QByteArray okBody(const QString& message) {
  return QJsonDocument(QJsonObject{{"success", true}, {"content", QJsonObject{{"message", message}}}})
      .toJson(QJsonDocument::Compact);
}

QJsonObject live(const QJsonObject& data) { return QJsonObject{{"type", "notification"}, {"data", data}}; }

// Keeps the list order, so comparing the result checks the position of each item as well as its
// presence.
QStringList ids(const NotificationResponse& r) {
  QStringList out;
  for (const auto& n : r.notifications) out << n.id;
  return out;
}

// A WebSocket server on loopback that records the tokens it was asked with.
class WsServer : public QObject {
 public:
  QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
  QList<QWebSocket*> clients;
  QStringList tokens;
  // Zero lets the system pick a free port on the first listen(). The number is then kept, so a
  // listen() after stop() returns to the address the client already has.
  quint16 port = 0;

  // Declared last, destroyed first: no handler runs on a half-destroyed server.
  QObject context;

  bool listen() {
    if (!server.listen(QHostAddress::LocalHost, port)) return false;
    port = server.serverPort();
    QObject::connect(&server, &QWebSocketServer::newConnection, &context, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied each time.
      while (QWebSocket* s = server.nextPendingConnection()) {
        tokens << QUrlQuery(s->requestUrl()).queryItemValue("token");
        clients << s;
        QObject::connect(s, &QWebSocket::disconnected, &context, [this, s] {
          // The socket leaves the list before it is queued for deletion, so a later send() does
          // not reach a destroyed object.
          clients.removeAll(s);
          s->deleteLater();
        });
      }
    });
    return true;
  }
  // Closing the server only ends listening; sockets already accepted stay open and have to be
  // closed as well.
  void stop() {
    server.close();
    dropClients();
  }
  void dropClients() {
    for (QWebSocket* s : clients) s->close();
  }
  void send(const QString& text) {
    for (QWebSocket* s : clients) s->sendTextMessage(text);
  }
  QUrl base() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)); }
};

}  // namespace

// Each slot runs between init() and cleanup(), so the stub, the client, the stores and the holders
// are new every time. Only the clock object is shared, and no slot changes it.
class NotificationStateTest : public QObject {
  Q_OBJECT

  StubHttpServer* stub = nullptr;
  HttpClient* http = nullptr;
  MemoryTokenStore* tokens = nullptr;
  MemoryTokenStore* plain = nullptr;
  Preferences* prefs = nullptr;
  FixedClock clock;

  // The default socket address is a loopback port on which these tests open no server, so tests
  // that use the default work over HTTP alone. The holder becomes a child of the test object,
  // which is how cleanup() finds it. The scheduler is the real Qt one, so delays pass in real
  // time.
  NotificationNotifier* holder(const QUrl& wsBase = QUrl("ws://127.0.0.1:9"), NotificationSettings settings = {}) {
    auto* h = new NotificationNotifier(NotificationDeps{*http, *prefs, wsBase, QtScheduler::instance(), clock, nullptr},
                                       settings, this);
    return h;
  }

 private slots:
  void init() {
    stub = new StubHttpServer(this);
    http = new HttpClient(this);
    http->initialize({.baseUrl = stub->baseUrl()});
    tokens = new MemoryTokenStore;
    plain = new MemoryTokenStore;
    // Preferences is built on the two stores, so they are created before it and deleted after it.
    prefs = new Preferences(*tokens, *plain);
    http->setPreferences(prefs);
  }
  void cleanup() {
    // The holders go first because they were given the HTTP client and the preferences. The client
    // in turn goes before the preferences it was set up with.
    qDeleteAll(findChildren<NotificationNotifier*>(Qt::FindDirectChildrenOnly));
    delete http;
    delete stub;
    delete prefs;
    delete tokens;
    delete plain;
  }

  // The rows fix which values count as read: true, whole numbers other than 0, and the texts "1"
  // and "true" in any letter case. The text "yes", null and 0 count as unread.
  void readConverter_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("1") << QJsonValue(1) << true;
    QTest::newRow("2") << QJsonValue(2) << true;
    QTest::newRow("-1") << QJsonValue(-1) << true;
    QTest::newRow("0") << QJsonValue(0) << false;
    QTest::newRow("TRUE text") << QJsonValue("TRUE") << true;
    QTest::newRow("1 text") << QJsonValue("1") << true;
    QTest::newRow("yes") << QJsonValue("yes") << false;
    QTest::newRow("null") << QJsonValue() << false;
    // Not zero, yet false: a number with a fraction is not taken as a flag.
    QTest::newRow("fraction") << QJsonValue(0.5) << false;
  }
  void readConverter() {
    QFETCH(QJsonValue, value);
    QFETCH(bool, expected);
    QCOMPARE(IntToBoolConverter::fromJson(value), expected);
  }

  void readsRecords() {
    auto n = AppNotification::fromJson(note("a"), clock);
    QVERIFY(n.ok());
    QCOMPARE(n.value().level, NotificationLevel::warning);
    QCOMPARE(n.value().category, NotificationCategory::engine);
    QCOMPARE(n.value().createdAt, QDateTime(QDate(2024, 3, 5), QTime(14, 0), Qt::UTC));  // the stored digits
    QCOMPARE(n.value().createdAt.timeSpec(), Qt::UTC);
    QCOMPARE(displayText(NotificationLevel::critical), QString("NotificationLevel.critical"));
    QCOMPARE(displayText(NotificationCategory::hardware), QString("NotificationCategory.hardware"));
    QVERIFY(n.value().toString().startsWith("AppNotification(id: a, level: NotificationLevel.warning, "));
    // Writing a record out and reading it back must give an equal record, so toJson() has to use a
    // form that fromJson() accepts.
    QCOMPARE(AppNotification::fromJson(n.value().toJson(), clock).value(), n.value());

    QJsonObject utc = note("u");
    utc.insert("created_at", "2024-03-05T14:00:00Z");
    QCOMPARE(AppNotification::fromJson(utc, clock).value().createdAt.timeSpec(), Qt::UTC);
    // A missing creation time is not an error: the record takes the clock's current time.
    QJsonObject missing = note("m");
    missing.remove("created_at");
    QCOMPARE(AppNotification::fromJson(missing, clock).value().createdAt, clock.at);

    // Each pair replaces one field of an otherwise good record: an id that is a number, a null
    // title, and a level and a category with unknown names. Any one of them must make the whole
    // record fail.
    const QList<QPair<QString, QJsonValue>> bad = {
        {"id", QJsonValue(3)}, {"title", QJsonValue()}, {"level", "severe"}, {"category", "network"}};
    for (const auto& [key, v] : bad) {
      QJsonObject o = note("x");
      o.insert(key, v);
      QVERIFY2(!AppNotification::fromJson(o, clock).ok(), qPrintable(key));
    }
    // One bad element fails the whole answer.
    QJsonObject badCat = note("y");
    badCat.insert("category", "network");
    QVERIFY(!NotificationResponse::fromJson(
                 QJsonObject{{"notifications", QJsonArray{note("x"), badCat}}, {"unread_count", 1}}, clock)
                 .ok());
    // A count with a fraction is cut, not rounded: 7.9 becomes 7.
    auto r = NotificationResponse::fromJson(QJsonObject{{"notifications", QJsonArray{note("x")}}, {"unread_count", 7.9}},
                                            clock);
    QCOMPARE(r.value().unreadCount, 7);
  }

  // Ages are cut down to whole units, so 23 h 59 min is still "23h ago" and 6 days 23 hours still
  // "6d ago". From 7 days on the date itself is shown.
  void timeText_data() {
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("59 s") << 59ll << "Just now";
    // A stamp one hour ahead of now, as when two clocks differ, gives no negative age.
    QTest::newRow("future") << -3600ll << "Just now";
    QTest::newRow("61 s") << 61ll << "1m ago";
    QTest::newRow("59 min") << 59 * 60ll << "59m ago";
    QTest::newRow("60 min") << 3600ll << "1h ago";
    QTest::newRow("23h59") << 23 * 3600 + 59 * 60ll << "23h ago";
    QTest::newRow("24 h") << 86400ll << "1d ago";
    QTest::newRow("6d23h") << 6 * 86400 + 23 * 3600ll << "6d ago";
    // 5 March less 7 days is 27 February, since 2024 has a 29 February. Day and month are written
    // without leading zeros.
    QTest::newRow("7 days") << 7 * 86400ll << "27/2/2024";
  }
  void timeText() {
    QFETCH(qint64, ageSeconds);
    QFETCH(QString, expected);
    // A server stamp: UTC digits read without a zone.
    const QDateTime now(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);
    const QDateTime at = now.addSecs(-ageSeconds);
    // Rebuilding the stamp from its bare date and time drops the UTC mark. formatDate() has to
    // take the digits as UTC again; read as local time, the ages would be off by the machine's
    // zone offset.
    QCOMPARE(formatDate(QDateTime(at.date(), at.time()), now), expected);
  }

  // applyLive() works on a response passed in, so its rules are tested without a socket or a
  // fetch. It returns true when it changed the response and false when it skipped the message.
  void liveRules() {
    NotificationResponse r;
    r.notifications = {AppNotification::fromJson(note("a"), clock).value()};
    // The count starts at 5 with one item held, so the steps below show that the count is adjusted
    // and not worked out again from the list.
    r.unreadCount = 5;
    // Held id: nothing changes, even with another count.
    QJsonObject dup = note("a");
    dup.insert("unread_count", 42);
    QVERIFY(!NotificationNotifier::applyLive(r, live(dup), clock));
    QCOMPARE(r.unreadCount, 5);
    // Without a count: one more; created now and unread whatever was sent.
    QJsonObject b = note("b", true);
    b.insert("created_at", "2020-01-01 00:00:00");
    // The count goes from 5 to 6. The item was sent as read and dated 2020, but a live item is
    // stored as unread and stamped with the clock's time, and it goes to the front.
    QVERIFY(NotificationNotifier::applyLive(r, live(b), clock));
    QCOMPARE(ids(r), (QStringList{"b", "a"}));
    QCOMPARE(r.unreadCount, 6);
    QVERIFY(!r.notifications[0].read);
    QCOMPARE(r.notifications[0].createdAt, clock.at);
    // A count of 0 sets 0.
    QJsonObject c = note("c");
    // Zero is a count that was sent, unlike a missing one, so it replaces 6 instead of adding one.
    c.insert("unread_count", 0);
    QVERIFY(NotificationNotifier::applyLive(r, live(c), clock));
    QCOMPARE(r.unreadCount, 0);
    // Unreadable payloads are skipped.
    QJsonObject badCount = note("d");
    badCount.insert("unread_count", "many");
    QJsonObject noTitle = note("e");
    noTitle.remove("title");
    // In turn: a count that is text, a record without a title, data that is not an object, and an
    // unknown message type. The list must still hold its three items afterwards.
    for (const auto& m : {live(badCount), live(noTitle), QJsonObject{{"type", "notification"}, {"data", 3}},
                          QJsonObject{{"type", "other"}, {"data", note("f")}}})
      QVERIFY(!NotificationNotifier::applyLive(r, m, clock));
    QCOMPARE(r.notifications.size(), 3);
    // Resolution removes the items of its event type, unread ones off the count.
    r.unreadCount = 4;
    // This item has another event type, so it has to survive the resolution that follows.
    QJsonObject other = note("g", false, "capacity");
    NotificationNotifier::applyLive(r, live(other), clock);  // count 5
    // The items a, b and c share the resolved event type and are all unread, b because live items
    // are stored so. The count therefore falls from 5 by 3 to 2, and g stays.
    QVERIFY(NotificationNotifier::applyLive(
        r, QJsonObject{{"type", "notification_resolved"}, {"data", QJsonObject{{"event_type", "camera_offline_1"}}}},
        clock));
    QCOMPARE(ids(r), QStringList{"g"});
    QCOMPARE(r.unreadCount, 2);
  }

  void mutationsKeepTheServersCount() {
    // The server counts 150 unread but sends three items, one of them already read. A count made
    // from the held list would be 2, which sets it clearly apart from the server's.
    stub->answer("GET", "/api/notifications", {200, listBody({note("a"), note("b", true), note("c")}, 150)});
    auto* h = holder();
    h->build();
    QVERIFY(waitFor([&] { return h->status() == StateHolderBase::Status::Data; }));
    QCOMPARE(h->unreadCount(), 150);
    QCOMPARE(stub->requests().last().target, QByteArray("/api/notifications?unread_only=false"));

    stub->answer("POST", "/api/notifications/read", {200, okBody("Marked as read")});
    std::optional<Result<korvane::app::Done>> done;
    h->markAsRead("a", this, [&](auto r) { done = r; });
    QVERIFY(waitFor([&] { return done.has_value(); }));
    QVERIFY(done->ok());
    QCOMPARE(h->unreadCount(), 149);  // one less, not a recount of the 3 held
    QVERIFY(h->value()->notifications[0].read);
    QCOMPARE(QJsonDocument::fromJson(stub->requests().last().body).object().value("notification_id").toString(),
             QString("a"));
    // Marking a read one again changes no count.
    done.reset();
    // Item b came from the server as read, so the request succeeds but there is nothing to take
    // off the count.
    h->markAsRead("b", this, [&](auto r) { done = r; });
    QVERIFY(waitFor([&] { return done.has_value(); }));
    QCOMPARE(h->unreadCount(), 149);

    // A refused mark: the failure goes to the caller, the list stays.
    const QByteArray notFound = R"({"success":false,"content":null,"error_msg":"Notification not found"})";
    // The HTTP status is still 200 and the refusal stands only in the body. The result must come
    // from the success field, with the error_msg text as its message.
    stub->answer("POST", "/api/notifications/read", {200, notFound});
    done.reset();
    h->markAsRead("zzz", this, [&](auto r) { done = r; });
    QVERIFY(waitFor([&] { return done.has_value(); }));
    QVERIFY(!done->ok());
    QCOMPARE(done->error()->displayText(), QString("Notification not found"));
    QCOMPARE(h->status(), StateHolderBase::Status::Data);
    QCOMPARE(ids(*h->value()), (QStringList{"a", "b", "c"}));

    stub->answer("POST", "/api/notifications/read-all", {200, okBody("All notifications marked as read")});
    done.reset();
    // Of the 149 still counted, only c is held here as unread. The count must go to 0, not down by
    // one to 148.
    h->markAllAsRead(this, [&](auto r) { done = r; });
    QVERIFY(waitFor([&] { return done.has_value(); }));
    QCOMPARE(h->unreadCount(), 0);
    for (const auto& n : h->value()->notifications) QVERIFY(n.read);

    stub->answer("DELETE", "/api/notifications", {200, okBody("Notifications cleared")});
    done.reset();
    h->clearAll(this, [&](auto r) { done = r; });
    QVERIFY(waitFor([&] { return done.has_value(); }));
    QVERIFY(h->value()->notifications.isEmpty());
  }

  // Two cases are covered: a fetch overtaken by a newer fetch, and a fetch overtaken by a change.
  // In both, the late answer describes an older state and would undo what the user already sees.
  void staleFetchAnswersAreDropped() {
    stub->answer("GET", "/api/notifications", {200, listBody({note("a")}, 1)});
    auto* h = holder();
    h->build();
    QVERIFY(waitFor([&] { return h->status() == StateHolderBase::Status::Data; }));

    // A slow fetch, then a newer fast one: the newer answer stays.
    const QList<QPair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
    // The last value holds the answer back for 500 ms, long enough for the second fetch to finish
    // first.
    stub->answer("GET", "/api/notifications", {200, listBody({note("old")}, 9), json, 500});
    h->fetchNotifications(true);
    // The slow request must have reached the stub before the answer is replaced, or it would be
    // served the new one. It is the second request, after the one from build().
    QVERIFY(waitFor([&] { return stub->requests().size() == 2; }));
    stub->answer("GET", "/api/notifications", {200, listBody({note("new")}, 1)});
    h->fetchNotifications(false);
    QVERIFY(waitFor([&] { return h->status() == StateHolderBase::Status::Data; }));
    // Waiting 700 ms outlasts the 500 ms delay, so the old answer has had time to arrive and be
    // ignored before the list is checked.
    spin(700);
    QCOMPARE(ids(*h->value()), QStringList{"new"});

    // A slow fetch overtaken by a mark that succeeds: dropped, fetched again.
    stub->answer("GET", "/api/notifications", {200, listBody({note("new")}, 1), json, 500});
    h->refresh();
    QVERIFY(h->isLoading());
    stub->answer("POST", "/api/notifications/read", {200, okBody("Marked as read")});
    bool marked = false;
    // The mark completes while the fetch is still waiting. That fetch's answer still has the item
    // as unread with a count of 1, so accepting it would reverse the mark.
    h->markAsRead("new", this, [&](auto) { marked = true; });
    QVERIFY(waitFor([&] { return marked; }));
    // What the repeated fetch should bring: the item read and a count of 0.
    stub->answer("GET", "/api/notifications", {200, listBody({note("new", true)}, 0)});
    QVERIFY(waitFor([&] { return h->status() == StateHolderBase::Status::Data; }));
    spin(700);
    QCOMPARE(h->unreadCount(), 0);
    QVERIFY(h->value()->notifications[0].read);
  }

  // Live items are handed straight to the holder through _ingestWsNotification(), so no socket is
  // needed and their timing within the fetch is certain.
  void liveItemsDuringAFetchAreMerged() {
    const QList<QPair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
    // The answer is held back for 300 ms, so both live items arrive while the holder is still
    // loading.
    stub->answer("GET", "/api/notifications", {200, listBody({note("a"), note("b")}, 2), json, 300});
    auto* h = holder();
    h->build();
    QVERIFY(h->isLoading());
    h->_ingestWsNotification(note("b"));  // also in the answer: merged by id
    h->_ingestWsNotification(note("z"));  // newer than the answer
    // Both items are set aside during the fetch, even b, because the answer that will contain it
    // is not known yet.
    QCOMPARE(h->pendingLiveCount(), 2);
    QVERIFY(waitFor([&] { return h->status() == StateHolderBase::Status::Data; }));
    QCOMPARE(ids(*h->value()), (QStringList{"z", "a", "b"}));
    // The answer counts 2 and already contains b, so only z adds one: 3. The new item stands
    // before the fetched ones.
    QCOMPARE(h->unreadCount(), 3);

    // After a failed fetch, live items wait for the next answer.
    stub->answer("GET", "/api/notifications", {500, "{\"detail\":\"boom\"}"});
    h->refresh();
    QVERIFY(waitFor([&] { return h->hasError(); }));
    // With an error in place of a list, the unread count reads 0.
    QCOMPARE(h->unreadCount(), 0);
    h->_ingestWsNotification(note("late"));
    stub->answer("GET", "/api/notifications", {200, listBody({note("a")}, 1)});
    h->refresh();
    QVERIFY(waitFor([&] { return h->status() == StateHolderBase::Status::Data; }));
    // The item that came in during the error is kept and put in front of the next good answer, not
    // lost with the failed fetch.
    QCOMPARE(ids(*h->value()), (QStringList{"late", "a"}));
  }

  // The error has to be visible while a retry is still pending. The test then only changes the
  // stub's answer and calls nothing itself, so the data that follows comes from the holder's own
  // retry.
  void firstBuildRetriesAndKeepsTheError() {
    stub->answer("GET", "/api/notifications", {503, "{\"detail\":\"busy\"}"});
    auto* h = holder();
    h->build();
    QVERIFY(waitFor([&] { return h->hasError() && h->retryPolicy().retryPending(); }));
    stub->answer("GET", "/api/notifications", {200, listBody({note("a")}, 1)});
    QVERIFY(waitFor([&] { return h->status() == StateHolderBase::Status::Data; }, 3000));
    QCOMPARE(h->unreadCount(), 1);
  }

  void socketSkipsBadFramesAndRefetchesAfterADrop() {
    WsServer ws;
    QVERIFY(ws.listen());
    // The token is stored before build(), because it travels in the address the socket connects
    // to.
    tokens->write(pref_keys::kLicenseToken, "tok1");
    stub->answer("GET", "/api/notifications", {200, listBody({note("a")}, 1)});
    NotificationSettings fast;
    fast.socket = {3, milliseconds(50)};
    fast.resumeFirstDelay = milliseconds(100);
    fast.resumeMaxDelay = milliseconds(200);
    auto* h = holder(ws.base(), fast);
    h->build();
    // liveConnections() counts the connections made so far, not those open now: it is 1 here and
    // becomes 2 after the drop, though the first socket is gone by then.
    QVERIFY(waitFor([&] { return h->liveConnections() == 1 && h->status() == StateHolderBase::Status::Data; }));
    QCOMPARE(ws.tokens, QStringList{"tok1"});

    // Bad frames are skipped; the next good one is applied on the same socket.
    ws.send("not json");
    ws.send("[1,2]");
    ws.send(R"({"type":"notification"})");
    ws.send(R"({"type":"notification","data":{"id":"q","level":"loud","category":"engine","title":"t","message":"m"}})");
    // Frames arrive in the order sent, so once this one shows up the four before it have been
    // received too. The connection count of 1 below shows that none of them caused a reconnect.
    ws.send(QString::fromUtf8(QJsonDocument(live(note("b"))).toJson(QJsonDocument::Compact)));
    QVERIFY(waitFor([&] { return h->value()->notifications.size() == 2; }));
    QCOMPARE(ids(*h->value()), (QStringList{"b", "a"}));
    QCOMPARE(h->liveConnections(), 1);

    // The server drops the socket: reconnect, then the list is fetched again.
    const auto fetchesBefore = stub->requests().size();
    // Item c is never sent over the socket, so a list of three can only come from a new fetch. The
    // answer is set before the drop so that this fetch finds it.
    stub->answer("GET", "/api/notifications", {200, listBody({note("c"), note("b"), note("a")}, 3)});
    ws.dropClients();
    QVERIFY(waitFor([&] { return h->liveConnections() == 2; }));
    QVERIFY(waitFor([&] { return h->value() && h->value()->notifications.size() == 3; }));
    QVERIFY(stub->requests().size() > fetchesBefore);
  }

  // Two stages are separate here: the client's own quick reconnections, and the slower resume that
  // follows once they are used up. The second has to read the token again.
  void socketResumesAfterGivingUpWithTheCurrentToken() {
    WsServer ws;
    QVERIFY(ws.listen());
    tokens->write(pref_keys::kLicenseToken, "tok1");
    stub->answer("GET", "/api/notifications", {200, listBody({}, 0)});
    NotificationSettings fast;
    fast.socket = {3, milliseconds(30)};
    // The first resume waits 300 ms, which leaves time to store the new token and reopen the
    // server between resumePending() turning true and the attempt itself.
    fast.resumeFirstDelay = milliseconds(300);
    fast.resumeMaxDelay = milliseconds(600);
    auto* h = holder(ws.base(), fast);
    h->build();
    QVERIFY(waitFor([&] { return h->liveConnections() == 1; }));

    // The server goes away for longer than the client's own reconnections.
    ws.stop();
    QVERIFY(waitFor([&] { return h->resumePending(); }, 5000));
    tokens->write(pref_keys::kLicenseToken, "tok2");  // signed in again meanwhile
    // The server listens on the same port as before, so the holder's unchanged address works
    // again.
    QVERIFY(ws.listen());
    QVERIFY(waitFor([&] { return h->liveConnections() == 2; }, 10000));
    // A holder that kept the token from its first connection would send "tok1" here.
    QCOMPARE(ws.tokens.last(), QString("tok2"));
  }
};

// No windows are needed, but the sockets, HTTP requests and timers need an event loop, which a
// core application provides.
QTEST_GUILESS_MAIN(NotificationStateTest)
#include "notification_state_test.moc"
