// The watchlist screens and the settings page against the real server,
// driven through their controls: add (201) and a duplicate (409 text in the
// error toast), a bulk import with duplicates, an edit that clears a label,
// removing plates that need encoding in the path (blank, "/", "%", "?",
// "#", "ß") next to the plates a raw path would hit, the alert switch and
// mode read back, the profile of the signed-in user, and after a server
// restart the refused session shown at once.
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "features/settings/setting_screen.h"
#include "features/watchlist/watchlist_actions.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_screen.h"
#include "support/manual_scheduler.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// The cases run against one server process, one signed-in app and one window, all set up in
// initTestCase, and they depend on their order. The first needs an empty watchlist and leaves
// three plates behind, the second counts those three among the survivors, and the last restarts
// the server, which ends the session for good. Changes go in through dialogs and screens, and the
// result is then read back from the server by a fresh state holder, so that a screen's own copy
// cannot hide a change that was not stored.
QString lastToast() {
  const auto toasts = AppNotification::desktopToasts();
  return toasts.isEmpty() ? QString() : toasts.last()->message();
}

// What the server holds now, read by a holder of its own.
WatchlistState serverList(AppContext& ctx) {
  WatchlistNotifier fresh(ctx.api());
  // The wait's result is dropped and a failed load has no value, so a failure looks like an empty
  // list to the caller.
  waitFor([&] { return fresh.status() != StateHolderBase::Status::Loading; });
  return fresh.value().value_or(WatchlistState{});
}

// The comparison is exact and case-sensitive, so pass the plate in the upper-case spelling the
// server stores.
std::optional<WatchlistEntry> entryOf(const WatchlistState& s, const QString& plate) {
  for (const auto& e : s.entries)
    if (e.plateNumber == plate) return e;
  return std::nullopt;
}

}  // namespace

class WatchlistScreensITest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  ManualScheduler sched_;
  // Created in initTestCase because it needs the running server. It is declared after the server
  // and the scheduler so that it is destroyed before them.
  std::unique_ptr<TestApp> app_;
  QWidget window_;
  // The list grows across all cases and is not emptied, so lastDialog() means the newest dialog of
  // the whole run.
  QList<QPointer<QDialog>> opened_;

  template <class T>
  T* lastDialog() {
    return opened_.isEmpty() ? nullptr : qobject_cast<T*>(opened_.last().data());
  }

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<TestApp>(server_, sched_);
    app_->ctx().start();
    QVERIFY(waitFor([&] { return !app_->ctx().auth().isLoading(); }));
    app_->ctx().auth().performAdminLogin();
    QVERIFY(waitFor([&] { return app_->ctx().router().location() == "/auth"; }, 15000));
    // The user is registered by a direct request, after the service login. The settings case
    // relies on this data: the null email must stay hidden, and "bob_" must give the initials BO.
    auto reg = await<HttpResponse>([&](auto done) {
      app_->http().post("/api/auth/register",
                        QJsonObject{{"username", "bob_"}, {"password", "secret-pass-1"}, {"email", QJsonValue()}},
                        nullptr, done);
    });
    QVERIFY(reg.ok());
    bool done = false;
    app_->ctx().auth().userLogin("bob_", "secret-pass-1", {}, [&] { done = true; });
    QVERIFY(waitFor([&] { return done && app_->ctx().auth().value()->userSignedIn(); }));
    window_.resize(1280, 800);
    window_.show();
    // This opener serves every case and captures the test object, so cleanupTestCase has to take
    // it back.
    setDialogOpener([this](QDialog* d, std::function<void(int)> finished) {
      opened_.append(d);
      showDialogInWindow(d, std::move(finished));
    });
  }
  void cleanupTestCase() { setDialogOpener({}); }

  void addDuplicateBulkAndEdit() {
    WatchlistActions actions(app_->ctx(), &window_);
    WatchlistScreen screen(app_->ctx(), &window_);
    // An empty view is the precondition of this case, so nothing may add plates before it.
    QVERIFY(waitFor([&] { return screen.body() == WatchlistScreen::Body::empty; }));

    actions.showAddDialog();
    auto* add = lastDialog<AddPlateDialog>();
    add->plateField()->setText(" abc123 ");
    add->labelField()->setText("Stolen");
    add->submit();
    QVERIFY(waitFor([&] { return !add->isVisible(); }));
    QCOMPARE(lastToast(), QStringLiteral("Plate \"ABC123\" added to watchlist."));
    QVERIFY(waitFor([&] { return screen.body() == WatchlistScreen::Body::table; }));
    QCOMPARE(screen.rows().at(0)->labelText(), QStringLiteral("Stolen"));

    // The same plate in another spelling: the server's 409 text in the toast.
    actions.showAddDialog();
    add = lastDialog<AddPlateDialog>();
    add->plateField()->setText("Abc123");
    add->submit();
    QVERIFY(waitFor([&] { return lastToast().startsWith("Failed: "); }));
    QVERIFY2(lastToast().contains("Plate 'ABC123' already in watchlist"), qPrintable(lastToast()));
    QVERIFY(add->isVisible() && !add->isBusy());
    // The refused dialog stays open, so it is dismissed by hand before the next one is opened.
    add->reject();

    actions.showBulkImportDialog();
    auto* bulk = lastDialog<BulkImportDialog>();
    bulk->textArea()->setPlainText("ABC123, new1\nNEW2;new1");
    // Comma, line break and semicolon all separate plates. The four pieces hold new1 twice, so
    // three are offered for import. ABC123 is already stored, which makes two added and one
    // skipped; the repeated new1 is not counted as skipped.
    QCOMPARE(bulk->primaryButton()->text(), QStringLiteral("Import 3 Plates"));
    bulk->submit();
    QVERIFY(waitFor([&] { return !bulk->isVisible(); }));
    QCOMPARE(lastToast(), QStringLiteral("Added 2 plates · 1 skipped"));
    QVERIFY(waitFor([&] { return screen.body() == WatchlistScreen::Body::table && screen.rows().size() == 3; }));

    // Edit: the label emptied in the dialog is cleared on the server.
    screen.setSearch("abc");
    QCOMPARE(screen.rows().size(), 1);
    QTest::mouseClick(screen.rows().at(0)->editButton(), Qt::LeftButton);
    auto* edit = lastDialog<PlateDialog>();
    QCOMPARE(edit->labelField()->text(), QStringLiteral("Stolen"));
    edit->labelField()->clear();
    edit->notesField()->setPlainText("blue hatchback");
    edit->submit();
    QVERIFY(waitFor([&] { return !edit->isVisible(); }));
    QCOMPARE(lastToast(), QStringLiteral("Entry updated."));
    const auto stored = entryOf(serverList(app_->ctx()), "ABC123");
    QVERIFY(stored);
    // A cleared label may be read back as null or as an empty text; both count as cleared.
    QVERIFY(!stored->label || stored->label->isEmpty());
    QCOMPARE(stored->notes, std::optional<QString>("blue hatchback"));
  }

  void platesThatNeedEncodingAreRemovedFromTheScreen() {
    WatchlistActions actions(app_->ctx(), &window_);
    WatchlistScreen screen(app_->ctx(), &window_);
    const QStringList tricky = {"ab 12", "a/b", "x%20y", "who?", "no#1", QString::fromUtf8("straße")};
    // These are the plates that would be hit if the path were not encoded: "A/B" cut at the slash,
    // "X%20Y" decoded to "X Y", "WHO?" cut at the query and "NO#1" at the fragment.
    const QStringList decoys = {"A", "X Y", "WHO", "NO"};
    for (const QString& p : tricky + decoys) {
      actions.showAddDialog();
      auto* add = lastDialog<AddPlateDialog>();
      add->plateField()->setText(p);
      add->submit();
      QVERIFY2(waitFor([&] { return !add->isVisible(); }), qPrintable(p));
    }
    QVERIFY(entryOf(serverList(app_->ctx()), QString::fromUtf8("STRASSE")));

    for (const QString& typed : tricky) {
      // Qt's toUpper turns "ß" into "SS", so "straße" is looked up as "STRASSE", the spelling
      // checked on the server above.
      const QString plate = typed.toUpper();
      screen.setSearch(plate);
      QVERIFY(waitFor([&] { return screen.body() == WatchlistScreen::Body::table; }));
      QCOMPARE(screen.rows().size(), 1);
      QCOMPARE(screen.rows().at(0)->entry().plateNumber, plate);
      QTest::mouseClick(screen.rows().at(0)->removeButton(), Qt::LeftButton);
      lastDialog<BaseDialog>()->accept();
      // Toasts of earlier removals are still listed, so the wait is for the text that names this
      // plate.
      QVERIFY2(waitFor([&] { return lastToast() == QStringLiteral("\"%1\" removed.").arg(plate); }),
               qPrintable(lastToast()));
    }
    QStringList left;
    for (const auto& e : serverList(app_->ctx()).entries) left << e.plateNumber;
    left.sort();
    // Four decoys and the three plates left by the case before make seven. Both lists are sorted
    // because the server's order does not matter here.
    QStringList expected = decoys + QStringList{"ABC123", "NEW1", "NEW2"};
    expected.sort();
    QCOMPARE(left, expected);  // only the tricky plates went
    screen.clearSearch();
    QCOMPARE(screen.kpi(0)->value(), QString::number(expected.size()));
  }

  void settingsProfileAlertsAndRestart() {
    {
      // The block ends the life of this page and of the fresh holder before the server is
      // restarted.
      SettingScreen page(app_->ctx(), &window_);
      QVERIFY(waitFor([&] { return page.profileView() == SettingScreen::ProfileView::card; }));
      QCOMPARE(page.profileName(), QStringLiteral("bob_"));
      QCOMPARE(page.initialsText(), QStringLiteral("BO"));
      QVERIFY(!page.emailShown());
      QVERIFY(waitFor([&] { return page.configView() == SettingScreen::ConfigView::card; }));
      QVERIFY(page.alertSwitch()->isOn());

      QTest::mouseClick(page.alertSwitch(), Qt::LeftButton);
      QTest::mouseClick(page.whitelistOption(), Qt::LeftButton);
      auto& config = app_->ctx().shared<AlertConfigNotifier>();
      // The two clicks follow each other without a wait, so both changes have to be finished
      // before the server is asked for the result.
      QVERIFY(waitFor([&] { return config.changesInFlight() == 0; }));
      AlertConfigNotifier fresh(app_->ctx().api());
      QVERIFY(waitFor([&] { return fresh.status() == StateHolderBase::Status::Data; }));
      QCOMPARE(*fresh.value(), (AlertConfig{"whitelist", false}));
    }

    // A restart forgets every session: the page shows the refusal at once.
    QVERIFY(server_.restart());
    SettingScreen page(app_->ctx(), &window_);
    // Nothing in these cases runs the scheduler by hand, so a refusal that was queued for a retry
    // would stay on the skeleton until this wait gives up.
    QVERIFY(waitFor([&] { return page.profileView() != SettingScreen::ProfileView::skeleton; }));
    QCOMPARE(page.profileView(), SettingScreen::ProfileView::error);
    QVERIFY2(page.errorCardText().contains("Invalid or expired user session token"), qPrintable(page.errorCardText()));
    QVERIFY(!page.detailsShown());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  WatchlistScreensITest t;
  return QTest::qExec(&t, argc, argv);
}
#include "watchlist_screens_itest.moc"
