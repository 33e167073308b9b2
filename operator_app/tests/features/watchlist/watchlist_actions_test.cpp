// The app-bar actions against a loopback stub: the bulk dialog's count and
// button follow the text, the import sends one map per plate and toasts the
// counts; the add dialog refuses an empty plate, sends the cleaned plate,
// and keeps itself open with an error toast on a refusal.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "features/watchlist/watchlist_actions.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "support/api_answers.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Operates the bulk-import and add dialogs against a stub server that gives prepared answers and
// keeps the requests it received. Each test, and each data row, builds its own Rig, whose dialog
// opener records the dialogs so that the test can take the newest from the opened list. A test
// sets the stub's answer first, then submits, waits for a toast or for the dialog to close, and
// compares the texts and the body that was sent. The Rig's destructor removes what would reach
// into the next test.
struct Rig {
  StubHttpServer stub;
  ManualScheduler sched;
  std::unique_ptr<TestApp> app;
  // Members are destroyed in reverse order: the window goes first and takes its child, the
  // actions, with it, then the app, and the stub last.
  QWidget window;
  WatchlistActions* actions;
  // Dialogs may be deleted before the Rig is; a QPointer then reads as null and the destructor
  // passes over it.
  QList<QPointer<QDialog>> opened;
  Rig() {
    // Set before the app exists, so that its first request for the list already finds an answer.
    stub.answer("GET", "/api/alerts/watchlist", {200, envelope(R"({"entries":[],"total":0})")});
    app = std::make_unique<TestApp>(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"}, sched);
    window.resize(1280, 800);
    actions = new WatchlistActions(app->ctx(), &window);
    window.show();
    setDialogOpener([this](QDialog* d, std::function<void(int)> done) {
      opened.append(d);
      showDialogInWindow(d, std::move(done));
    });
  }
  ~Rig() {
    for (auto& d : opened)
      if (d) d->close();
    // The opener captures this Rig, so it must not outlive it.
    setDialogOpener({});
    // Tests wait for the first toast by asking whether there is one; a toast left from an earlier
    // test would end that wait at once.
    for (auto* t : AppNotification::desktopToasts()) delete t;
  }
  // Searches from the newest request back and returns an empty object when none matches. The index
  // is signed, so an empty list starts at -1 and skips the loop. Only the path is compared, not
  // the method: a later GET on the same path would be found before an earlier POST.
  QJsonObject lastBody(const QByteArray& path) const {
    for (qsizetype i = stub.requests().size() - 1; i >= 0; --i)
      if (stub.requests()[i].target == path) return QJsonDocument::fromJson(stub.requests()[i].body).object();
    return {};
  }
};

}  // namespace

class WatchlistActionsTest : public QObject {
  Q_OBJECT

 private slots:
  void bulkDialogFollowsTheText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("button");
    // The three spellings become the same plate in capitals, so one is counted. The count line has
    // a singular form, the button does not.
    QTest::newRow("one plate three spellings") << "abc1, ABC1;Abc1" << "1 plate ready to import" << "Import 1 Plates";
    QTest::newRow("separators only") << ",;\n\r\n;;" << "" << "Import 0 Plates";
    // Each CRLF and the blank line between them leave empty pieces, which are dropped: AA1, BB2
    // and CC3 remain.
    QTest::newRow("pasted CRLF") << "AA1\r\nBB2\r\n\r\nCC3\r\n" << "3 plates ready to import" << "Import 3 Plates";
    // A blank does not separate plates. Both lines read AB 12 in capitals and count once.
    QTest::newRow("blank inside a plate") << "AB 12\nab 12" << "1 plate ready to import" << "Import 1 Plates";
  }
  void bulkDialogFollowsTheText() {
    QFETCH(QString, text);
    Rig rig;
    QTest::mouseClick(rig.actions->bulkImportButton(), Qt::LeftButton);
    // last() needs a non-empty list, so the click has to reach the opener before it returns.
    auto* d = qobject_cast<BulkImportDialog*>(rig.opened.last().data());
    QVERIFY(d);
    QCOMPARE(d->primaryButton()->text(), QStringLiteral("Import 0 Plates"));
    QVERIFY(!d->primaryButton()->isEnabled());
    d->textArea()->setPlainText(text);
    QTEST(d->countLine()->text(), "count");
    QTEST(d->primaryButton()->text(), "button");
    QCOMPARE(d->primaryButton()->isEnabled(), !d->parsed().isEmpty());
  }

  void bulkImportSendsPlatesAndToastsCounts() {
    Rig rig;
    QTest::mouseClick(rig.actions->bulkImportButton(), Qt::LeftButton);
    auto* d = qobject_cast<BulkImportDialog*>(rig.opened.last().data());

    // A refusal: error toast, the dialog keeps its text.
    rig.stub.answer("POST", "/api/alerts/watchlist/bulk", {500, R"({"detail":"disk full"})"});
    // Newline, comma and semicolon all separate, so this text gives the five plates A1 to E5.
    d->textArea()->setPlainText("a1\nb2, c3;d4\ne5");
    d->submit();
    // No event loop has run since submit(), so the answer cannot have arrived and the busy state
    // can be checked directly.
    QVERIFY(d->isBusy());
    QCOMPARE(d->primaryButton()->text(), QStringLiteral("Importing…"));
    QVERIFY(!d->cancelButton()->isEnabled());
    QVERIFY(waitFor([&] { return !toastTexts().isEmpty(); }));
    QVERIFY2(toastTexts().last().startsWith("Import failed: "), qPrintable(toastTexts().last()));
    QVERIFY(d->isVisible() && !d->isBusy());
    QCOMPARE(d->primaryButton()->text(), QStringLiteral("Import 5 Plates"));

    // Replaces the refusal for the same path. The text is still in the dialog, so a second
    // submit() is enough.
    rig.stub.answer("POST", "/api/alerts/watchlist/bulk",
                    {201, envelope(R"({"added":["A1","B2","C3"],"skipped_duplicates":["D4","E5"],"added_count":3})")});
    d->submit();
    QVERIFY(waitFor([&] { return !d->isVisible(); }));
    QJsonArray expected;
    // The plates go out in capitals and in the order of the text. All five are sent; the server's
    // answer sorts them into three added and two skipped.
    for (const char* p : {"A1", "B2", "C3", "D4", "E5"}) expected.append(QJsonObject{{"plate_number", p}});
    QCOMPARE(rig.lastBody("/api/alerts/watchlist/bulk"), (QJsonObject{{"plates", expected}}));
    QCOMPARE(toastTexts().last(), QStringLiteral("Added 3 plates · 2 skipped"));
    QCOMPARE(AppNotification::desktopToasts().last()->type(), NotificationType::success);

    // Only listed plates: still a success toast.
    QTest::mouseClick(rig.actions->bulkImportButton(), Qt::LeftButton);
    d = qobject_cast<BulkImportDialog*>(rig.opened.last().data());
    QCOMPARE(d->textArea()->toPlainText(), QString());  // built afresh
    rig.stub.answer("POST", "/api/alerts/watchlist/bulk",
                    {201, envelope(R"({"added":[],"skipped_duplicates":["A1"],"added_count":0})")});
    d->textArea()->setPlainText("A1");
    d->submit();
    QVERIFY(waitFor([&] { return !d->isVisible(); }));
    QCOMPARE(toastTexts().last(), QStringLiteral("No new plates added (all duplicates)"));
  }

  void addDialogValidatesCleansAndReportsRefusals() {
    Rig rig;
    QTest::mouseClick(rig.actions->addPlateButton(), Qt::LeftButton);
    auto* d = qobject_cast<AddPlateDialog*>(rig.opened.last().data());
    QVERIFY(d);
    QCOMPARE(d->title(), QStringLiteral("Add Plate to Watchlist"));
    QVERIFY(d->plateError()->isHidden());
    // Blanks alone are trimmed to nothing and count as an empty plate.
    d->plateField()->setText("   ");
    d->submit();
    QVERIFY(!d->plateError()->isHidden());
    QCOMPARE(d->plateError()->text(), QStringLiteral("Required"));
    // Gives a request sent by mistake time to reach the stub before the list is examined. Loading
    // the watchlist sends GETs of its own, so the method is checked, not the number of requests.
    spin(50);
    for (const auto& r : rig.stub.requests()) QCOMPARE(r.method, QByteArray("GET"));  // nothing sent

    rig.stub.answer("POST", "/api/alerts/watchlist",
                    {409, R"({"detail":"Plate 'AB 1' already in watchlist"})"});
    // The outer blanks go, the inner one stays and the letters become capitals: "  ab 1 " is sent
    // as "AB 1". The label is only trimmed and keeps its case.
    d->plateField()->setText("  ab 1 ");
    d->labelField()->setText(" Stolen ");
    d->submit();
    QVERIFY(d->isBusy());
    QCOMPARE(d->primaryButton()->text(), QStringLiteral("Adding…"));
    QVERIFY(waitFor([&] { return !toastTexts().isEmpty(); }));
    QVERIFY2(toastTexts().last().startsWith("Failed: ") && toastTexts().last().contains("Plate 'AB 1' already in watchlist"),
             qPrintable(toastTexts().last()));
    QVERIFY(d->isVisible() && !d->isBusy());
    // Cleaning applies to the value that is sent; the field keeps what was typed.
    QCOMPARE(d->plateField()->text(), QStringLiteral("  ab 1 "));
    QCOMPARE(d->primaryButton()->text(), QStringLiteral("Add Plate"));
    // Checked before the successful submit, because a reload of the list afterwards would put a
    // newer request on this same path.
    QCOMPARE(rig.lastBody("/api/alerts/watchlist"), (QJsonObject{{"plate_number", "AB 1"}, {"label", "Stolen"}}));

    rig.stub.answer("POST", "/api/alerts/watchlist", {201, envelope(R"({"message":"added","id":1})")});
    d->submit();
    QVERIFY(waitFor([&] { return !d->isVisible(); }));
    QCOMPARE(toastTexts().last(), QStringLiteral("Plate \"AB 1\" added to watchlist."));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The theme is set before a test builds its first widget.
  AppTheme::apply(app);
  WatchlistActionsTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "watchlist_actions_test.moc"
