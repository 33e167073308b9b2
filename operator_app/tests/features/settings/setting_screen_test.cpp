// The settings page against a loopback stub: the profile card and account
// details, a refused session shown at once, the alert switch and mode (sent
// also when already selected or while alerts are off), a refused change
// shown as an error toast with the server's value back, and logout.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "features/settings/setting_screen.h"
#include "support/api_answers.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Everything one test needs, with the stub's answers in place before any screen asks. Members are
// destroyed in reverse order: the window goes first with the screens it owns, then the app whose
// context they use, then the scheduler and the stub.
struct Rig {
  StubHttpServer stub;
  ManualScheduler sched;
  std::unique_ptr<TestApp> app;
  QWidget window;
  Rig(const StubAnswer& me, const QByteArray& config = R"({"mode":"blacklist","active":1})") {
    stub.answer("GET", "/api/auth/me", me);
    stub.answer("GET", "/api/alerts/config", ok(config));
    stub.answer("PUT", "/api/alerts/config", ok(R"({"message":"Config updated"})"));
    // The socket address is a loopback port where this test runs no server. The manual scheduler
    // takes the place of real timers, which lets a test ask whether anything was scheduled.
    app = std::make_unique<TestApp>(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"}, sched);
    window.resize(1280, 900);
  }
  // Toasts are listed for the whole program and not per window, so any left over would appear in
  // the next test's toastTexts().
  ~Rig() {
    for (auto* t : AppNotification::desktopToasts()) delete t;
  }
  // The window owns the screen, so a test deletes it only when it wants a second one.
  SettingScreen* show() {
    auto* s = new SettingScreen(app->ctx(), &window);
    s->resize(window.size());
    window.show();
    return s;
  }
  // The target is compared whole, so a request with a query string would not match a bare path.
  QList<StubRequest> requestsTo(const QByteArray& method, const QByteArray& path) const {
    QList<StubRequest> out;
    for (const auto& r : stub.requests())
      if (r.method == method && r.target == path) out << r;
    return out;
  }
};

}  // namespace

class SettingScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void profileCardAndDetails() {
    Rig rig(ok(R"({"user_id":7,"username":"ana maria_lopez","email":null,"created_at":"x"})", 200));
    auto* s = rig.show();
    QCOMPARE(s->profileView(), SettingScreen::ProfileView::skeleton);
    QVERIFY(s->detailsSkeletonShown());
    QVERIFY(waitFor([&] { return s->profileView() == SettingScreen::ProfileView::card; }));
    // The initials come from the first two words, "ana" and "maria"; the underscore later in the
    // name does not supply the second letter.
    QCOMPARE(s->initialsText(), QStringLiteral("AM"));
    QCOMPARE(s->profileName(), QStringLiteral("ana maria_lopez"));
    // The code is "USR-00" followed by the id, not a number padded to a fixed width: 7 gives
    // USR-007, while 42 below gives USR-0042.
    QCOMPARE(s->userCodeChip(), QStringLiteral("USR-007"));
    QVERIFY(!s->emailShown());
    QVERIFY(s->detailsShown());
    QCOMPARE(s->detailRows(), (QStringList{"User ID: USR-007", "Username: ana maria_lopez"}));

    // Each new screen asks again; with an e-mail the row is there.
    rig.stub.answer("GET", "/api/auth/me", ok(R"({"user_id":42,"username":"_admin","email":"a@b.org"})"));
    delete s;
    s = rig.show();
    QVERIFY(waitFor([&] { return s->profileView() == SettingScreen::ProfileView::card; }));
    // Two requests for two screens: the second did not reuse the profile loaded for the first.
    QCOMPARE(rig.requestsTo("GET", "/api/auth/me").size(), 2);
    // The leading underscore is skipped, and a single word gives its first two letters.
    QCOMPARE(s->initialsText(), QStringLiteral("AD"));
    QVERIFY(s->emailShown());
    QCOMPARE(s->detailRows(), (QStringList{"User ID: USR-0042", "Username: _admin", "Email: a@b.org"}));
  }

  void refusedSessionShowsAtOnce() {
    Rig rig({401, R"({"detail":"Invalid or expired user session token"})"});
    auto* s = rig.show();
    QVERIFY(waitFor([&] { return s->profileView() != SettingScreen::ProfileView::skeleton; }));
    // An empty scheduler means that no retry is waiting. A refused session would be refused again,
    // so the error is shown without delay.
    QCOMPARE(rig.sched.pendingCount(), 0);
    QCOMPARE(s->profileView(), SettingScreen::ProfileView::error);
    QVERIFY2(s->errorCardText().startsWith("Failed to load profile: ") &&
                 s->errorCardText().contains("Invalid or expired user session token"),
             qPrintable(s->errorCardText()));
    QVERIFY(!s->detailsShown() && !s->detailsSkeletonShown());
    // The alert card stays usable.
    QVERIFY(waitFor([&] { return s->configView() == SettingScreen::ConfigView::card; }));
  }

  void alertSwitchAndMode() {
    Rig rig(ok(R"({"user_id":1,"username":"bob"})"));
    auto* s = rig.show();
    QVERIFY(waitFor([&] { return s->configView() == SettingScreen::ConfigView::card; }));
    QVERIFY(s->alertSwitch()->isOn());
    QCOMPARE(s->alertSubtitle(), QStringLiteral("Firing alerts on plate matches"));
    QVERIFY(s->blacklistOption()->isSelected() && !s->whitelistOption()->isSelected());

    // Tapping the selected option still sends it.
    QTest::mouseClick(s->blacklistOption(), Qt::LeftButton);
    // Each request is awaited before the next click, so the count and the last body below belong
    // to the click just made.
    QVERIFY(waitFor([&] { return rig.requestsTo("PUT", "/api/alerts/config").size() == 1; }));
    // Only the field that changed is sent, the mode here and the active flag further down, so one
    // change does not overwrite the other setting.
    QCOMPARE(rig.requestsTo("PUT", "/api/alerts/config").last().body, QByteArray(R"({"mode":"blacklist"})"));

    QTest::mouseClick(s->alertSwitch(), Qt::LeftButton);
    // Checked without waiting: the switch and its subtitle change on the click, before the server
    // has answered.
    QVERIFY(!s->alertSwitch()->isOn());
    QCOMPARE(s->alertSubtitle(), QStringLiteral("Alerts are disabled"));
    QVERIFY(waitFor([&] { return rig.requestsTo("PUT", "/api/alerts/config").size() == 2; }));
    QCOMPARE(rig.requestsTo("PUT", "/api/alerts/config").last().body, QByteArray(R"({"active":0})"));

    // With alerts off a mode is still sent; the option shows it at once.
    QTest::mouseClick(s->whitelistOption(), Qt::LeftButton);
    QVERIFY(s->whitelistOption()->isSelected() && !s->blacklistOption()->isSelected());
    QVERIFY(waitFor([&] { return rig.requestsTo("PUT", "/api/alerts/config").size() == 3; }));
    QCOMPARE(rig.requestsTo("PUT", "/api/alerts/config").last().body, QByteArray(R"({"mode":"whitelist"})"));
    spin(100);
    QVERIFY(toastTexts().isEmpty());

    // Refused: an error toast, and the server's own value comes back.
    rig.stub.answer("PUT", "/api/alerts/config", {500, R"({"detail":"storage failed"})"});
    // After a refused change the configuration is read again, so this answer must be in place
    // before the click. It matches what the server had last accepted: whitelist, alerts off.
    rig.stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"whitelist","active":0})"));
    QTest::mouseClick(s->alertSwitch(), Qt::LeftButton);
    // The switch first shows the wanted state, and goes back only once the refusal and the new
    // read are through.
    QVERIFY(s->alertSwitch()->isOn());
    QVERIFY(waitFor([&] { return !toastTexts().isEmpty(); }));
    QVERIFY2(toastTexts().last().startsWith("Failed to update alerts: ") && toastTexts().last().contains("storage failed"),
             qPrintable(toastTexts().last()));
    QCOMPARE(AppNotification::desktopToasts().last()->type(), NotificationType::error);
    // The toast can appear before the configuration has been read again, so the switch is checked
    // only when no change is in flight.
    QVERIFY(waitFor([&] { return rig.app->ctx().shared<AlertConfigNotifier>().changesInFlight() == 0; }));
    QVERIFY(!s->alertSwitch()->isOn());
    QVERIFY(s->whitelistOption()->isSelected());
    QCOMPARE(s->configView(), SettingScreen::ConfigView::card);
  }

  void configFailureShowsInline() {
    Rig rig(ok(R"({"user_id":1,"username":"bob"})"));
    // Here "active" is a JSON true where the other answers have the number 1. The reader does not
    // accept it, and the error text has to name the field.
    rig.stub.answer("GET", "/api/alerts/config", ok(R"({"mode":"blacklist","active":true})"));
    auto* s = rig.show();
    QVERIFY(waitFor([&] { return s->configView() == SettingScreen::ConfigView::error; }));
    QVERIFY(s->configErrorText().contains("active"));
  }

  void logoutAsksFirst() {
    Rig rig(ok(R"({"user_id":1,"username":"bob"})"));
    // Guarded pointers turn null if a dialog is deleted after closing, so the list does not keep
    // dangling addresses.
    QList<QPointer<QDialog>> opened;
    // Records each dialog and then shows it in the usual way, so the test can press the real
    // buttons.
    setDialogOpener([&](QDialog* d, std::function<void(int)> done) {
      opened.append(d);
      showDialogInWindow(d, std::move(done));
    });
    bool signedOut = false;
    connect(&rig.app->ctx().auth(), &StateHolderBase::changed, [&] {
      // Signed out means that the auth state has a value but no service token. A state still
      // without a value does not count.
      signedOut = rig.app->ctx().auth().value() && !rig.app->ctx().auth().value()->serviceToken;
    });
    auto* s = rig.show();
    s->confirmLogout();
    auto* d = qobject_cast<BaseDialog*>(opened.last().data());
    QCOMPARE(d->title(), QStringLiteral("Confirm Logout"));
    QCOMPARE(d->findChild<QLabel*>("confirmText")->text(),
             QStringLiteral("Are you sure you want to logout? You will need to login again."));
    d->reject();
    QVERIFY(!signedOut);
    s->confirmLogout();
    qobject_cast<BaseDialog*>(opened.last().data())->findChild<QPushButton*>("confirmButton")->click();
    // Checked straight after the click, so confirming must clear the token within the click
    // itself.
    QVERIFY(signedOut);
    // The opener refers to the local list, so it must not stay installed once this slot has
    // returned.
    setDialogOpener({});
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The theme is in place before any test builds a screen.
  AppTheme::apply(app);
  SettingScreenTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "setting_screen_test.moc"
