// The watchlist screen against a loopback stub: pages of 15 and the search,
// the edit dialog (an emptied field clears the stored text; nothing sent,
// no toast), removing with its confirmation, failures shown as error
// toasts, the loading, error and empty views, and the standalone page's
// header and back control.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_screen.h"
#include "support/api_answers.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Cases put canned HTTP answers into a loopback server, build the watchlist screen against it,
// work its controls and then compare rows, badges, toasts and the requests the server recorded.
// Rig holds the server, the hand-driven scheduler, the app context and the parent window, and
// Dialogs swaps the global dialog opener for one that remembers what was opened. An answer has to
// be installed before the step that triggers its request. Views that depend on an answer are
// reached with waitFor, while changes made from the loaded list are checked straight after the
// click.
StubAnswer refused(const QByteArray& message) {
  // A refusal travels with HTTP status 200, so the client has to read the success flag to notice
  // it. The message is pasted into the JSON text unescaped: single quotes are fine, but a double
  // quote or backslash would break the body.
  return {200, R"({"success":false,"content":null,"error_msg":")" + message + R"("})"};
}

// Ids count down, so with n = 16 the first page holds P16 to P02 and the second only P01. Id 3 is
// the one entry with a label. Numbers are padded to two digits, which the search counts below rely
// on.
QByteArray entries(int n) {
  QJsonArray list;
  for (int i = n; i >= 1; --i)
    list.append(QJsonObject{{"id", i},
                            {"plate_number", QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'))},
                            {"label", i == 3 ? QJsonValue("Gate crasher") : QJsonValue()},
                            {"notes", QJsonValue()},
                            {"added_at", "2026-03-01 08:00:00"}});
  return QJsonDocument(QJsonObject{{"entries", list}, {"total", n}}).toJson(QJsonDocument::Compact);
}

// One entry has a label, notes and a date, the other has null for all three, so a single list
// covers both the filled and the dash display.
const QByteArray kTwoEntries =
    R"({"entries":[{"id":2,"plate_number":"B 2","label":"old","notes":"keep","added_at":"2026-03-02 08:00:00"},
                   {"id":1,"plate_number":"A1","label":null,"notes":null,"added_at":null}],"total":2})";

// Dialogs open without a nested loop; the test finds and drives them.
struct Dialogs {
  // QPointer turns null when a dialog is deleted, so the list can outlive the dialogs it names.
  QList<QPointer<QDialog>> opened;
  Dialogs() {
    // The opener captures this object, so it must be taken back before the object dies; the
    // destructor does that. Declare Dialogs after Rig, so that it is destroyed while the window
    // still exists.
    setDialogOpener([this](QDialog* d, std::function<void(int)> done) {
      opened.append(d);
      showDialogInWindow(d, std::move(done));
    });
  }
  ~Dialogs() {
    // A failing QVERIFY returns from the case early and can leave a dialog open; it is closed
    // here.
    for (auto& d : opened)
      if (d) d->close();
    setDialogOpener({});
  }
  template <class T>
  T* last() const {
    // Null comes back when nothing was opened, when the newest dialog is already deleted, or when
    // it is not a T.
    return opened.isEmpty() ? nullptr : qobject_cast<T*>(opened.last().data());
  }
};

// Members are destroyed in reverse order: first the window the screen was given, then the app, and
// the scheduler and server last. Keep that order when adding members, since the app is built on
// the server's address and the scheduler.
struct Rig {
  StubHttpServer stub;
  ManualScheduler sched;
  std::unique_ptr<TestApp> app;
  QWidget window;
  Rig(const QByteArray& list = kTwoEntries, const QByteArray& config = R"({"mode":"blacklist","active":1})") {
    // Both answers are in place before the app exists, so no early request can miss them. A case
    // may replace them later by calling answer again for the same method and path.
    stub.answer("GET", "/api/alerts/watchlist", ok(list));
    stub.answer("GET", "/api/alerts/config", ok(config));
    app = std::make_unique<TestApp>(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"}, sched);
    window.resize(1280, 800);
  }
  WatchlistScreen* show(bool standalone = false) {
    auto* s = new WatchlistScreen(app->ctx(), &window, standalone);
    // No layout manages the screen, so its size is set by hand. It is created before the window is
    // shown, because Qt does not show children that are added to a visible parent.
    s->resize(window.size());
    window.show();
    return s;
  }
  QList<StubRequest> requestsTo(const QByteArray& method, const QByteArray& prefix) const {
    QList<StubRequest> out;
    // The target is matched by prefix, so "/" selects every request of that method, and last() on
    // the result is the newest one.
    for (const auto& r : stub.requests())
      if (r.method == method && r.target.startsWith(prefix)) out << r;
    return out;
  }
};

// Searches the rows drawn now, not the whole list: an entry on another page or filtered out by the
// search gives null. Look rows up again after each change instead of keeping the pointer.
WatchlistRow* rowOf(WatchlistScreen* s, const QString& plate) {
  for (auto* r : s->rows())
    if (r->entry().plateNumber == plate) return r;
  return nullptr;
}

}  // namespace

class WatchlistScreenTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this after every test function. Toasts are held in a static list that outlives
  // the screen, and the cases compare exact toast counts, so leftovers would spoil the next case.
  void cleanup() {
    for (auto* t : AppNotification::desktopToasts()) delete t;
  }

  void pagesAndSearch() {
    // 16 is one more than a page holds, the smallest list that needs a second page.
    Rig rig(entries(16));
    auto* s = rig.show();
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::table; }));
    QCOMPARE(s->rows().size(), 15);
    QCOMPARE(s->footerText(), QStringLiteral("Showing 1–15 of 16"));
    QVERIFY(!s->pager()->isHidden());
    QVERIFY(!s->previousButton()->isEnabled());
    QVERIFY(s->nextButton()->isEnabled());
    // This figure counts the whole list, 16, and not the 15 rows drawn.
    QCOMPARE(s->kpi(0)->value(), QStringLiteral("16"));

    QTest::mouseClick(s->nextButton(), Qt::LeftButton);
    // There is no wait after the click: paging works on the list already loaded and redraws at
    // once.
    QCOMPARE(s->rows().size(), 1);
    QCOMPARE(s->rows().at(0)->entry().plateNumber, QStringLiteral("P01"));
    QCOMPARE(s->footerText(), QStringLiteral("Showing 16–16 of 16"));
    QCOMPARE(s->pageBadgeText(), QStringLiteral("2 / 2"));
    QVERIFY(!s->nextButton()->isEnabled());
    // The enabled state flips at once, but the opacity is waited for until it settles at 0.35.
    QVERIFY(waitFor([&] { return qFuzzyCompare(s->nextButton()->opacity(), 0.35); }));

    // Typing a search on page 2 returns to page 1; lower case finds labels.
    QTest::keyClicks(s->searchField(), "crash");
    QCOMPARE(s->requestedPage(), 1);
    QCOMPARE(s->rows().size(), 1);
    QCOMPARE(s->rows().at(0)->labelText(), QStringLiteral("Gate crasher"));
    QVERIFY(s->pager()->isHidden());
    QCOMPARE(s->footerText(), QStringLiteral("Showing 1–1 of 1"));
    // Lower-case text is upper-cased: "p1" finds P10..P16, not nothing.
    s->setSearch("p1");
    // The seven are P10 to P16. P01 does not match because of its padding; as plain "P1" it would
    // make eight.
    QCOMPARE(s->rows().size(), 7);

    s->setSearch("zz");
    QCOMPARE(s->body(), WatchlistScreen::Body::empty);
    QCOMPARE(s->emptyTitle()->text(), QStringLiteral("No results found"));
    QCOMPARE(s->emptyButton()->text(), QStringLiteral("Clear Search"));
    QTest::mouseClick(s->emptyButton(), Qt::LeftButton);
    QCOMPARE(s->searchField()->text(), QString());
    QCOMPARE(s->rows().size(), 15);

    // Removing the only row of the last page draws the page before it,
    // while the requested page keeps its number.
    s->nextPage();
    rig.stub.answer("DELETE", "/api/alerts/watchlist/P01", ok(R"({"message":"removed"})"));
    Dialogs dialogs;
    QTest::mouseClick(s->rows().at(0)->removeButton(), Qt::LeftButton);
    // accept() answers yes to the confirmation without going through its button.
    dialogs.last<BaseDialog>()->accept();
    // The stub would still list 16 entries if asked again, so a count of 15 shows that the entry
    // was taken out of the loaded list.
    QVERIFY(waitFor([&] { return s->kpi(0)->value() == "15"; }));
    QCOMPARE(s->requestedPage(), 2);
    // 15 entries fill exactly one page, so the requested page 2 is limited to page 1 when drawing.
    QCOMPARE(s->shownPage(), 1);
    QCOMPARE(s->footerText(), QStringLiteral("Showing 1–15 of 15"));
    QVERIFY(s->pager()->isHidden());
  }

  void editSendsClearedFieldsAndToastsOnlyWhenSent() {
    Rig rig;
    Dialogs dialogs;
    auto* s = rig.show();
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::table; }));

    // Clearing the label of "B 2" sends an empty text, which clears it.
    rig.stub.answer("PUT", "/api/alerts/watchlist/B%202", ok(R"({"message":"Entry updated"})"));
    QTest::mouseClick(rowOf(s, "B 2")->editButton(), Qt::LeftButton);
    auto* d = dialogs.last<PlateDialog>();
    QVERIFY(d && d->editing());
    QCOMPARE(d->title(), QStringLiteral("Edit Entry"));
    // The plate identifies the entry in the request path, so an edit may change the label and
    // notes but not the plate.
    QVERIFY(d->plateField()->isReadOnly());
    QCOMPARE(d->labelField()->text(), QStringLiteral("old"));
    QCOMPARE(d->notesField()->toPlainText(), QStringLiteral("keep"));
    d->labelField()->clear();
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    // The answer cannot arrive before the event loop runs again, so the busy state can be checked
    // without a race.
    QVERIFY(d->isBusy());
    QVERIFY(waitFor([&] { return !d->isVisible(); }));
    // Both fields are sent, the untouched notes with their stored text. The emptied label goes as
    // "" because it had a text before. The bytes can be compared because QJsonObject writes its
    // keys in sorted order.
    QCOMPARE(rig.requestsTo("PUT", "/").last().body, QByteArray(R"({"label":"","notes":"keep"})"));
    QCOMPARE(rowOf(s, "B 2")->labelText(), QStringLiteral("—"));
    QCOMPARE(toastTexts(), QStringList{"Entry updated."});

    // An entry without label and notes, saved empty: nothing to send, no
    // toast (the server would refuse two nulls as "not found").
    const int before = rig.stub.requests().size();
    QTest::mouseClick(rowOf(s, "A1")->editButton(), Qt::LeftButton);
    d = dialogs.last<PlateDialog>();
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return !d->isVisible(); }));
    // The absence of a request cannot be waited for, so the event loop runs for a moment to let a
    // wrongly sent one arrive before the count is compared.
    spin(100);
    QCOMPARE(rig.stub.requests().size(), before);
    QCOMPARE(toastTexts(), QStringList{"Entry updated."});

    // A refusal: an error toast, the dialog stays open and usable.
    rig.stub.answer("PUT", "/api/alerts/watchlist/A1", refused("Plate 'A1' not found in watchlist"));
    QTest::mouseClick(rowOf(s, "A1")->editButton(), Qt::LeftButton);
    d = dialogs.last<PlateDialog>();
    d->labelField()->setText("  tagged ");
    d->submit();
    QVERIFY(waitFor([&] { return toastTexts().size() == 2; }));
    QCOMPARE(toastTexts().last(), QStringLiteral("Failed: Plate 'A1' not found in watchlist"));
    // Blanks around the label are trimmed, "  tagged " to "tagged". The notes were null and stayed
    // empty, so they go as null and not as "".
    QCOMPARE(rig.requestsTo("PUT", "/").last().body, QByteArray(R"({"label":"tagged","notes":null})"));
    QVERIFY(d->isVisible());
    QVERIFY(!d->isBusy() && d->primaryButton()->isEnabled());
    // The refused text must not show up in the row, which keeps its dash.
    QCOMPARE(rowOf(s, "A1")->labelText(), QStringLiteral("—"));
  }

  void removeConfirmsAndReportsFailure() {
    Rig rig;
    Dialogs dialogs;
    auto* s = rig.show();
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::table; }));

    QTest::mouseClick(rowOf(s, "B 2")->removeButton(), Qt::LeftButton);
    auto* confirm = dialogs.last<BaseDialog>();
    QCOMPARE(confirm->title(), QStringLiteral("Remove from Watchlist"));
    // The text and the button are found by object name, so renaming "confirmText" or
    // "confirmButton" in the dialog breaks these lookups.
    QCOMPARE(confirm->findChild<QLabel*>("confirmText")->text(), QStringLiteral("Remove \"B 2\" from the watchlist?"));
    confirm->closeBox()->click();  // closing is a no
    spin(100);
    QCOMPARE(rig.requestsTo("DELETE", "/").size(), 0);

    rig.stub.answer("DELETE", "/api/alerts/watchlist/B%202", refused("Plate 'B 2' not found in watchlist"));
    QTest::mouseClick(rowOf(s, "B 2")->removeButton(), Qt::LeftButton);
    dialogs.last<BaseDialog>()->findChild<QPushButton*>("confirmButton")->click();
    QVERIFY(waitFor([&] { return !toastTexts().isEmpty(); }));
    QCOMPARE(toastTexts(), QStringList{"Failed to remove: Plate 'B 2' not found in watchlist"});
    QCOMPARE(AppNotification::desktopToasts().last()->type(), NotificationType::error);
    // The plate is still on the server after the refusal, so its row must still be there.
    QVERIFY(rowOf(s, "B 2"));

    rig.stub.answer("DELETE", "/api/alerts/watchlist/B%202", ok(R"({"message":"removed"})"));
    QTest::mouseClick(rowOf(s, "B 2")->removeButton(), Qt::LeftButton);
    dialogs.last<BaseDialog>()->findChild<QPushButton*>("confirmButton")->click();
    // The earlier error toast is still listed, so success is recognised by the second toast.
    QVERIFY(waitFor([&] { return toastTexts().size() == 2; }));
    QCOMPARE(toastTexts().last(), QStringLiteral("\"B 2\" removed."));
    QVERIFY(!rowOf(s, "B 2"));
    QCOMPARE(s->kpi(0)->value(), QStringLiteral("1"));
  }

  void loadingErrorAndTryAgain() {
    Rig rig;
    // These replace Rig's answers before show() builds the screen, so its first list request
    // already meets the failure.
    rig.stub.answer("GET", "/api/alerts/watchlist", {500, R"({"detail":"down"})"});
    rig.stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"whitelist","active":1})", 400));
    auto* s = rig.show();
    // Configuration still loading: blacklist colours, inactive.
    QCOMPARE(s->kpi(1)->value(), QStringLiteral("Blacklist"));
    QCOMPARE(s->kpi(2)->value(), QStringLiteral("Inactive"));
    QCOMPARE(s->kpi(0)->value(), QStringLiteral("—"));
    QCOMPARE(s->body(), WatchlistScreen::Body::skeleton);
    for (int i = 0; i < 10; ++i) {  // the automatic retries, by hand
      // A failed attempt leaves one retry in the scheduler and runNext() sends it. With the first
      // request that makes eleven attempts, the skeleton staying up between them; after the last
      // one nothing is scheduled and the error view appears.
      QVERIFY(waitFor([&] { return rig.sched.pendingCount() == 1; }));
      QCOMPARE(s->body(), WatchlistScreen::Body::skeleton);
      rig.sched.runNext();
    }
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::error; }));
    QVERIFY(s->errorText()->text().contains("down"));
    // The dash meant that the count was not known yet; once loading has failed the figure reads 0.
    QCOMPARE(s->kpi(0)->value(), QStringLiteral("0"));
    // The configuration loads on its own, so the failed list does not keep its mode and state from
    // showing.
    QVERIFY(waitFor([&] { return s->kpi(1)->value() == "Whitelist"; }));
    QCOMPARE(s->kpi(2)->value(), QStringLiteral("Active"));

    rig.stub.answer("GET", "/api/alerts/watchlist", ok(kTwoEntries, 300));
    QTest::mouseClick(s->tryAgainButton(), Qt::LeftButton);
    QCOMPARE(s->body(), WatchlistScreen::Body::error);  // until the result
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::table; }));
    // The plate's colour follows the configured mode, which is whitelist here.
    QCOMPARE(rowOf(s, "B 2")->plateChip()->styleSheet().contains(AppTheme::css(kWhitelistPlate)), true);
    QCOMPARE(rowOf(s, "A1")->dateText(), QStringLiteral("—"));
    QCOMPARE(rowOf(s, "B 2")->dateText(), QStringLiteral("2026-03-02"));
  }

  void emptyViewAddsFirstPlate() {
    Rig rig(R"({"entries":[],"total":0})");
    Dialogs dialogs;
    auto* s = rig.show();
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::empty; }));
    QCOMPARE(s->emptyTitle()->text(), QStringLiteral("Watchlist is empty"));
    QCOMPARE(s->emptyButton()->text(), QStringLiteral("Add First Plate"));
    QTest::mouseClick(s->emptyButton(), Qt::LeftButton);
    auto* d = dialogs.last<PlateDialog>();
    // The same dialog class serves adding and editing; editing() tells the two apart.
    QVERIFY(d && !d->editing());
    QCOMPARE(d->title(), QStringLiteral("Add to Watchlist"));
    QCOMPARE(d->primaryButton()->text(), QStringLiteral("Add Plate"));
    d->plateField()->setText("   ");
    d->submit();
    QVERIFY(!d->isBusy());  // blanks only: nothing happens

    rig.stub.answer("POST", "/api/alerts/watchlist", {409, R"({"detail":"Plate 'AB 1' already in watchlist"})"});
    // Trimmed and upper-cased this becomes "AB 1"; the blank inside belongs to the plate and
    // stays.
    d->plateField()->setText("  ab 1 ");
    d->submit();
    QVERIFY(waitFor([&] { return !toastTexts().isEmpty(); }));
    QVERIFY2(toastTexts().last().startsWith("Failed: ") && toastTexts().last().contains("Plate 'AB 1' already in watchlist"),
             qPrintable(toastTexts().last()));
    // The dialog keeps its input after the conflict, which lets the second submit below send the
    // same plate again.
    QVERIFY(d->isVisible() && !d->isBusy());

    rig.stub.answer("POST", "/api/alerts/watchlist", {201, envelope(R"({"message":"added","id":1})")});
    // The list answer changes before the submit, since a reload after the add would otherwise
    // still read the empty list.
    rig.stub.answer("GET", "/api/alerts/watchlist", ok(R"({"entries":[{"id":1,"plate_number":"AB 1"}],"total":1})"));
    d->submit();
    QVERIFY(waitFor([&] { return !d->isVisible(); }));
    // Empty label and notes are left out when adding, whereas an edit sends them as null.
    QCOMPARE(QJsonDocument::fromJson(rig.requestsTo("POST", "/api/alerts/watchlist").last().body).object(),
             (QJsonObject{{"plate_number", "AB 1"}}));
    QCOMPARE(toastTexts().last(), QStringLiteral("Plate \"AB 1\" added to watchlist."));
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::table; }));
  }

  void standaloneHeaderAndBackToDashboard() {
    StubHttpServer stub;
    stub.answer("POST", "/api/auth/login", {200, R"({"token":"t0k3n"})"});
    stub.answer("POST", "/api/auth/user_login",
                {200, R"({"status":"success","user_token":"u1","user":{"username":"ann","email":null}})"});
    stub.answer("GET", "/api/alerts/watchlist", ok(kTwoEntries));
    stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"blacklist","active":0})"));
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"});
    // The real main window with its router is needed here, so this case signs in step by step
    // instead of using Rig: the service login leads to /auth, the user login to /dashboard.
    MainWindow window(app.ctx());
    app.ctx().start();
    window.show();
    QVERIFY(waitFor([&] { return window.shownLocation() == "/auth"; }));
    bool done = false;
    app.ctx().auth().userLogin("ann", "pw", {}, [&] { done = true; });
    QVERIFY(waitFor([&] { return done && window.shownLocation() == "/dashboard"; }));

    app.ctx().router().go("/watchlist");
    // The router swaps the page within go(), so the new page can be fetched without waiting.
    auto* s = qobject_cast<WatchlistScreen*>(window.currentPage());
    QVERIFY(s && s->standalone());
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::table; }));
    // The list and the configuration come from separate requests, so a filled table does not mean
    // that the status badge is shown yet.
    QVERIFY(waitFor([&] { return !s->statusBadge()->parentWidget()->isHidden(); }));
    QCOMPARE(s->countBadge()->text(), QStringLiteral("2 entries"));
    QCOMPARE(s->statusBadge()->text(), QStringLiteral("INACTIVE"));
    QTest::mouseClick(s->backButton(), Qt::LeftButton);
    QCOMPARE(window.shownLocation(), QStringLiteral("/dashboard"));

    // The embedded form has no header of its own.
    WatchlistScreen embedded(app.ctx());
    QVERIFY(!embedded.backButton());
    QVERIFY(!embedded.countBadge());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // A main of its own, in place of QTEST_MAIN, gives the place to apply the theme before a screen
  // is built.
  AppTheme::apply(app);
  WatchlistScreenTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "watchlist_screen_test.moc"
