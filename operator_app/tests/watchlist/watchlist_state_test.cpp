// The alert-configuration and watchlist holders against a loopback stub:
// what they send, what they publish and in which order, and how they settle
// failures (overlapping alert changes, a failed reload after a bulk add).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "core/api_exceptions.h"
#include "features/watchlist/alert_config_state.h"
#include "features/watchlist/watchlist_state.h"
#include "support/api_answers.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

QJsonObject bodyOf(const StubRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

// A stub, a client on it and the holders' scheduler.
struct Rig {
  // The members are destroyed in reverse order, so the client goes before the stub it talks to.
  // The tests declare their holders after the rig, which ends the holders before the scheduler
  // they were given.
  StubHttpServer stub;
  HttpClient client;
  ManualScheduler sched;
  Rig() { client.initialize({.baseUrl = stub.baseUrl()}); }
  // Built on the rig's one client, so whatever a holder sends ends up in this stub's request list.
  ApiService api() { return ApiService(client); }
  // Matches by prefix, so "/api/alerts/watchlist" also finds requests to its "/bulk" path, and "/"
  // finds all requests with that method. Targets are compared as received, percent escapes
  // included.
  QList<StubRequest> requestsTo(const QByteArray& method, const QByteArray& prefix) const {
    QList<StubRequest> out;
    for (const auto& r : stub.requests())
      if (r.method == method && r.target.startsWith(prefix)) out << r;
    return out;
  }
};

// Every publication of an alert-configuration holder.
struct ConfigLog {
  QStringList steps;
  // Records from the moment it is built. Tests that create it after the first load therefore see
  // just the steps of their own changes.
  explicit ConfigLog(AlertConfigNotifier& n) {
    QObject::connect(&n, &StateHolderBase::changed, [this, &n] {
      switch (n.status()) {
        case StateHolderBase::Status::Loading: steps << "loading"; break;
        case StateHolderBase::Status::Error: steps << "error"; break;
        case StateHolderBase::Status::Data:
          // Reads the value at the moment of the signal, so short-lived states are caught too.
          // Blacklist mode with alerts off is logged as "blacklist/off".
          steps << QStringLiteral("%1/%2").arg(n.value()->mode).arg(n.value()->active ? "on" : "off");
          break;
      }
    });
  }
};

// "B 2" contains a blank on purpose: paths made from it must be escaped. Its label and notes are
// filled so that the update test can tell kept from cleared.
const QByteArray kTwoEntries =
    R"({"entries":[{"id":2,"plate_number":"B 2","label":"old","notes":"keep","added_at":"2026-03-02 08:00:00"},
                   {"id":1,"plate_number":"A1","label":null,"notes":null,"added_at":"2026-03-01 08:00:00"}],"total":2})";

}  // namespace

class WatchlistStateTest : public QObject {
  Q_OBJECT

 private slots:
  void alertChangeIsOptimisticAndRollsBack() {
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"blacklist","active":1})"));
    AlertConfigNotifier config(rig.api(), nullptr, rig.sched);
    // The first load must be finished before a change, because a holder without data has nothing
    // to show optimistically (see changeWhileNothingHeld).
    QVERIFY(waitFor([&] { return config.status() == StateHolderBase::Status::Data; }));
    ConfigLog log(config);

    // Success: the new mode at once, nothing more.
    rig.stub.answer("PUT", "/api/alerts/config", ok(R"({"message":"Config updated"})"));
    // Starts as a non-null error so that the wait below can end only when the callback has run and
    // passed null.
    ErrorPtr failure = std::make_shared<PlainException>("not called");
    config.setMode("whitelist", [&](ErrorPtr e) { failure = e; });
    // Checked before waiting for anything, which proves that the new mode is published inside
    // setMode() and not after the server's answer.
    QCOMPARE(log.steps, QStringList{"whitelist/on"});
    QVERIFY(waitFor([&] { return !failure; }));
    QCOMPARE(bodyOf(rig.requestsTo("PUT", "/api/alerts/config").last()), (QJsonObject{{"mode", "whitelist"}}));

    // Refused: data (optimistic), data (old), error, data (old), and the
    // failure reaches the caller instead of vanishing.
    log.steps.clear();
    rig.stub.answer("PUT", "/api/alerts/config",
                    {422, R"({"detail":"mode must be 'blacklist' or 'whitelist'"})"});
    rig.stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"whitelist","active":1})"));
    // Cleared so that the wait for a non-null failure cannot be met by a leftover from the first
    // change.
    failure.reset();
    config.setActive(false, [&](ErrorPtr e) { failure = e; });
    QVERIFY(waitFor([&] { return failure != nullptr; }));
    QCOMPARE(log.steps, (QStringList{"whitelist/off", "whitelist/on", "error", "whitelist/on"}));
    QCOMPARE(apiErrorMessage(failure), QStringLiteral("mode must be 'blacklist' or 'whitelist'"));
    QCOMPARE(bodyOf(rig.requestsTo("PUT", "/api/alerts/config").last()), (QJsonObject{{"active", 0}}));
    // Compares the raw bytes: the switch travels as the number 0, not as false, and the untouched
    // mode is not sent along.
    QCOMPARE(rig.requestsTo("PUT", "/api/alerts/config").last().body, QByteArray(R"({"active":0})"));
  }

  void overlappingChangesSettleOnTheServersValue() {
    // The mode change fails late, after a switch change made meanwhile
    // succeeded: restoring the mode call's "previous" alone would switch
    // alerts back on on screen while the server has them off.
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"blacklist","active":1})"));
    AlertConfigNotifier config(rig.api(), nullptr, rig.sched);
    QVERIFY(waitFor([&] { return config.status() == StateHolderBase::Status::Data; }));

    // This answer is held back, so the mode change is still open when the switch change is made
    // and answered.
    rig.stub.answer("PUT", "/api/alerts/config", {500, R"({"detail":"boom"})", {}, 300});
    int settled = 0;
    config.setMode("whitelist", [&](ErrorPtr) { ++settled; });
    // The first PUT must have reached the stub before its answer is replaced below. Otherwise it
    // could be met by the success meant for the second one.
    QVERIFY(waitFor([&] { return rig.requestsTo("PUT", "/api/alerts/config").size() == 1; }));
    rig.stub.answer("PUT", "/api/alerts/config", ok(R"({"message":"Config updated"})"));
    config.setActive(false, [&](ErrorPtr) { ++settled; });
    // Both optimistic changes are on screen together: whitelist from the first call, off from the
    // second.
    QCOMPARE(*config.value(), (AlertConfig{"whitelist", false}));
    // What the server holds now: the switch off, the mode unchanged.
    rig.stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"blacklist","active":0})"));
    QVERIFY(waitFor([&] { return settled == 2; }));
    // The first GET was the initial load. The second is the reload that settles the two
    // overlapping changes.
    QVERIFY(waitFor([&] { return rig.requestsTo("GET", "/api/alerts/config").size() == 2; }));
    // The screen goes from blacklist/on to whitelist/off and ends at blacklist/off. Neither
    // rollback value nor optimistic value is the final word; the reload is.
    QVERIFY(waitFor([&] { return *config.value() == AlertConfig{"blacklist", false}; }));
    QCOMPARE(config.status(), StateHolderBase::Status::Data);
  }

  void changeWhileNothingHeld() {
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/config", {500, R"({"detail":"down"})"});
    AlertConfigNotifier config(rig.api(), nullptr, rig.sched);
    QVERIFY(waitFor([&] { return rig.sched.pendingCount() == 1; }));  // first load failed, retry pending
    // While a retry is pending the holder stays in loading and does not show the error. The
    // scheduler is run by hand, so that retry does not fire during this test.
    QVERIFY(config.isLoading());
    ConfigLog log(config);
    rig.stub.answer("PUT", "/api/alerts/config", ok(R"({"message":"Config updated"})"));
    bool done = false;
    // done turns true on a null error alone, so a failed change would let the wait below run out.
    config.setActive(false, [&](ErrorPtr e) { done = !e; });
    QVERIFY(waitFor([&] { return done; }));
    QCOMPARE(bodyOf(rig.requestsTo("PUT", "/api/alerts/config").last()), (QJsonObject{{"active", 0}}));
    QCOMPARE(log.steps, QStringList());  // nothing held, nothing published
  }

  void platesTravelPercentEncoded() {
    QCOMPARE(WatchlistNotifier::entryPath("ABC-123"), QStringLiteral("/api/alerts/watchlist/ABC-123"));
    // Each of these characters would otherwise change the meaning of the URL: "/" splits the path,
    // "?" starts the query, "#" starts the fragment and "%" starts an escape.
    QCOMPARE(WatchlistNotifier::entryPath("A B/C?D#E%F"),
             QStringLiteral("/api/alerts/watchlist/A%20B%2FC%3FD%23E%25F"));
    // Characters outside ASCII are escaped as their UTF-8 bytes: the capital sharp s, U+1E9E,
    // becomes E1 BA 9E.
    QCOMPARE(WatchlistNotifier::entryPath(QStringLiteral("STRAẞE")),
             QStringLiteral("/api/alerts/watchlist/STRA%E1%BA%9EE"));

    // And reach the wire that way.
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/watchlist", ok(kTwoEntries));
    WatchlistNotifier list(rig.api(), nullptr, rig.sched);
    rig.stub.answer("DELETE", "/api/alerts/watchlist/A%20B%2FC%3FD%23E%25F", ok(R"({"message":"removed"})"));
    bool done = false;
    list.deletePlate("A B/C?D#E%F", [&](ErrorPtr e) { done = !e; });
    QVERIFY(waitFor([&] { return done; }));
    // Checks the target as it was received. A second round of escaping on the way would show up
    // here as "%2520" in place of "%20".
    QCOMPARE(rig.requestsTo("DELETE", "/").last().target, QByteArray("/api/alerts/watchlist/A%20B%2FC%3FD%23E%25F"));
  }

  void patchesAfterUpdateAndDelete() {
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/watchlist", ok(kTwoEntries));
    WatchlistNotifier list(rig.api(), nullptr, rig.sched);
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));

    // A null label keeps the held one, an empty text clears it.
    rig.stub.answer("PUT", "/api/alerts/watchlist/B%202", ok(R"({"message":"Entry updated"})"));
    bool done = false;
    list.updateEntry("B 2", std::nullopt, QString(""), [&](ErrorPtr e) { done = !e; });
    QVERIFY(waitFor([&] { return done; }));
    // The label is sent as an explicit null, not left out, and the empty notes text is sent as
    // such.
    QCOMPARE(rig.requestsTo("PUT", "/").last().body, QByteArray(R"({"label":null,"notes":""})"));
    QCOMPARE(list.value()->entries[0].label, std::optional<QString>("old"));
    // The stub's GET answer still says "keep", so the empty notes show that the held list was
    // patched in place and not loaded again.
    QCOMPARE(list.value()->entries[0].notes, std::optional<QString>(""));

    // Deleting a plate the held list does not have leaves the total alone;
    // deleting a held one lowers it by one.
    rig.stub.answer("DELETE", "/api/alerts/watchlist/ZZZ", ok(R"({"message":"removed"})"));
    // Reset before each further call; a value left over from the last one would end the wait at
    // once.
    done = false;
    list.deletePlate("ZZZ", [&](ErrorPtr e) { done = !e; });
    QVERIFY(waitFor([&] { return done; }));
    QCOMPARE(list.value()->total, 2);
    QCOMPARE(list.value()->entries.size(), 2);
    rig.stub.answer("DELETE", "/api/alerts/watchlist/A1", ok(R"({"message":"removed"})"));
    done = false;
    list.deletePlate("A1", [&](ErrorPtr e) { done = !e; });
    QVERIFY(waitFor([&] { return done; }));
    // The GET answer still lists two entries, so a total of 1 comes from the local patch.
    QCOMPARE(list.value()->total, 1);
    QCOMPARE(list.value()->entries.size(), 1);

    // A refusal reaches the caller and publishes nothing.
    rig.stub.answer("DELETE", "/api/alerts/watchlist/B%202",
                    {200, R"({"success":false,"content":null,"error_msg":"Plate 'B 2' not found in watchlist"})"});
    // Connected after the successful changes above, so it counts publications caused by the
    // refused delete alone.
    int published = 0;
    connect(&list, &StateHolderBase::changed, [&] { ++published; });
    ErrorPtr failure;
    list.deletePlate("B 2", [&](ErrorPtr e) { failure = e; });
    QVERIFY(waitFor([&] { return failure != nullptr; }));
    // The HTTP status is 200. The refusal lies in "success": false, which becomes a
    // ServerException that shows error_msg as its text.
    QVERIFY(failure_cast<ServerException>(failure));
    QCOMPARE(failure->displayText(), QStringLiteral("Plate 'B 2' not found in watchlist"));
    QCOMPARE(published, 0);
  }

  void addSendsUpperCaseAndReloads() {
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/watchlist", ok(R"({"entries":[]})"));
    WatchlistNotifier list(rig.api(), nullptr, rig.sched);
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    rig.stub.answer("POST", "/api/alerts/watchlist", {201, envelope(R"({"message":"added","id":1})")});
    // Replaces the answer of the first load and is delayed, which leaves time to observe the
    // loading state before the new entry arrives.
    rig.stub.answer("GET", "/api/alerts/watchlist", ok(R"({"entries":[{"id":1,"plate_number":"AB 1"}]})", 100));
    bool done = false;
    list.addPlate("  ab 1 ", QString(""), std::nullopt, [&](ErrorPtr e) { done = !e; });
    QVERIFY(waitFor([&] { return list.isLoading(); }));  // the reload shows as loading
    QVERIFY(!done);                                      // and the add waits for it
    QVERIFY(waitFor([&] { return done; }));
    // The plate is upper-cased but not trimmed, so the blanks around it are sent. The empty label
    // and the absent notes both leave their keys out of the body.
    QCOMPARE(bodyOf(rig.requestsTo("POST", "/api/alerts/watchlist").last()),
             (QJsonObject{{"plate_number", "  AB 1 "}}));
    QCOMPARE(list.value()->entries.size(), 1);
  }

  void bulkAddReturnsCountsEvenWhenTheReloadFails() {
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/watchlist", ok(R"({"entries":[]})"));
    WatchlistNotifier list(rig.api(), nullptr, rig.sched);
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    rig.stub.answer("POST", "/api/alerts/watchlist/bulk",
                    {201, envelope(R"({"added":["A","B","C"],"skipped_duplicates":["D","E"],"added_count":3})")});
    // From here on the list request fails, while the bulk request itself succeeds.
    rig.stub.answer("GET", "/api/alerts/watchlist", {500, R"({"detail":"down"})"});
    std::optional<Result<BulkAddResult>> result;
    list.bulkAdd(QJsonArray{QJsonObject{{"plate_number", "A"}}}, [&](Result<BulkAddResult> r) { result = r; });
    // The caller gets the server's counts although the reload fails: the plates were added, and
    // the two outcomes are reported separately.
    QVERIFY(waitFor([&] { return result.has_value(); }));
    QVERIFY(result->ok());
    QCOMPARE(result->value().addedCount, 3);
    QCOMPARE(result->value().skippedDuplicates.size(), 2);
    QVERIFY(list.hasError());                // the reload's failure is the list's error
    QCOMPARE(rig.sched.pendingCount(), 0);   // and a refresh is not retried
    // The given array is sent unchanged under the key "plates".
    QCOMPARE(bodyOf(rig.requestsTo("POST", "/api/alerts/watchlist/bulk").last()),
             (QJsonObject{{"plates", QJsonArray{QJsonObject{{"plate_number", "A"}}}}}));
  }

  void tryAgainKeepsTheErrorUntilItsResult() {
    Rig rig;
    rig.stub.answer("GET", "/api/alerts/watchlist", {401, R"({"detail":"Invalid token"})"});
    WatchlistNotifier list(rig.api(), nullptr, rig.sched);
    // A 401 is retried like any failure: run the ten retries by hand.
    for (int i = 0; i < 10; ++i) {
      // Waits until the failed load has queued its retry, since there is nothing to run before
      // that. The first load and ten retries make eleven failures, after which the error is
      // published.
      QVERIFY(waitFor([&] { return rig.sched.pendingCount() == 1; }));
      rig.sched.runNext();
    }
    QVERIFY(waitFor([&] { return list.hasError(); }));
    // Delayed so that the state between build() and its result can be checked.
    rig.stub.answer("GET", "/api/alerts/watchlist", ok(kTwoEntries, 200));
    list.build();
    QVERIFY(list.isLoading());
    // During the rerun the holder counts as loading but still offers the old error, so a screen
    // can keep showing it until the new result replaces it.
    QVERIFY(list.rerunError());
    QCOMPARE(apiErrorMessage(list.rerunError()), QStringLiteral("Invalid token"));
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    QVERIFY(!list.rerunError());
    // A refresh from data is an ordinary loading state.
    list.refresh();
    QVERIFY(list.isLoading() && !list.rerunError());
  }
};

// A core application is enough here, as the holders and the loopback stub use no widgets.
QTEST_GUILESS_MAIN(WatchlistStateTest)
#include "watchlist_state_test.moc"
