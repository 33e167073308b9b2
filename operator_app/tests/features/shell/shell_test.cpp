// The dashboard shell, the notification views and the sign-in form rules
// against a loopback HTTP stub (offscreen): bell and camera badge states,
// side panel and section changes, card times from an injected clock, the
// views' states, filters and toasts.
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "core/app_context.h"
#include "features/auth/auth_form_rules.h"
#include "features/auth/register_login_screen.h"
#include "features/cameras/camera_list_state.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/notifications/notification_state.h"
#include "features/notifications/notifications_screen.h"
#include "support/api_answers.h"
#include "support/stub_http_server.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;
namespace nt = korvane::app::notifications;

namespace {

// A clock that stands still: now() returns the same instant until a test changes it, and
// steadyNow() stays at its epoch, so no time seems to pass between two readings.
class FixedClock final : public Clock {
 public:
  QDateTime at = QDateTime(QDate(2024, 3, 7), QTime(12, 0, 0), Qt::UTC);  // the stamps' clock
  QDateTime now() const override { return at; }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
};

// Builds one notification as the server's JSON has it: the read flag travels as 0 or 1, not as a
// JSON boolean, and createdAt is text such as "2024-03-07 11:00:00".
QJsonObject note(const QString& id, const QString& createdAt, bool read = false, const QString& level = "warning") {
  return QJsonObject{{"id", id},         {"event_type", "ev_" + id}, {"level", level},
                     {"category", "engine"}, {"title", "Title " + id}, {"message", "Message " + id},
                     {"read", read ? 1 : 0}, {"created_at", createdAt}};
}

// The unread count is given apart from the items and not checked against them, so a test can send
// 12 unread with an empty list and see which of the two a widget reads.
QByteArray notes(const QList<QJsonObject>& items, int unread) {
  QJsonArray a;
  for (const auto& i : items) a.append(i);
  return envelope(QJsonObject{{"notifications", a}, {"unread_count", unread}});
}

// Builds a list of n cameras numbered from 1: n = 3 gives ids 1 to 3 named "Gate 1" to "Gate 3",
// and n = 0 gives a valid answer with an empty list.
QByteArray cameras(int n) {
  QJsonArray a;
  for (int i = 0; i < n; ++i)
    a.append(QJsonObject{{"camera_id", i + 1},
                         {"name", QString("Gate %1").arg(i + 1)},
                         {"location", "North"},
                         {"rtsp_url", QString("rtsp://10.0.0.%1/s").arg(i + 1)},
                         {"status", "inactive"},
                         {"monitoring_line", QJsonArray{QJsonObject{{"x", 0.1}, {"y", 0.5}}, QJsonObject{{"x", 0.9}, {"y", 0.5}}}},
                         {"created_at", "2024-03-01 10:00:00"}});
  return envelope(QJsonObject{{"cameras", a}});
}

}  // namespace

// Each test sets the stub's answers before the action that requests them; a later answer for the
// same method and path takes the place of the earlier one. Replies arrive through the event loop,
// so results are awaited with waitFor, while a check placed right after a call demands that the
// change has already happened.
class ShellTest : public QObject {
  Q_OBJECT

  StubHttpServer* stub = nullptr;
  // Raw pointers, because the whole set is built anew and deleted around each test; cleanup() sets
  // the order of deletion.
  HttpClient* http = nullptr;
  MemoryTokenStore* tokens = nullptr;
  MemoryTokenStore* plain = nullptr;
  AppContext* ctx = nullptr;
  FixedClock clock;

 private slots:
  // Qt Test calls this before each test function and again before each data row, so no stored
  // name, token or stub answer carries over from one to the next.
  void init() {
    stub = new StubHttpServer(this);
    http = new HttpClient(this);
    http->initialize({.baseUrl = stub->baseUrl()});
    tokens = new MemoryTokenStore;
    plain = new MemoryTokenStore;
    // No service token stored: the notification holder opens no socket.
    ctx = new AppContext(AppServices{.http = *http,
                                     .tokens = *tokens,
                                     .plain = *plain,
                                     .credentials = {},
                                     .webSocketBase = QUrl("ws://127.0.0.1:9"),
                                     .clock = clock});
  }
  void cleanup() {
    // The toast list is static and outlives the context, so a toast left here would be found by
    // the next test that looks for its text.
    for (auto* t : AppNotification::desktopToasts()) delete t;
    // The context goes first because it was built on the HTTP client and the token stores, which
    // must still exist while it shuts down.
    delete ctx;
    delete http;
    delete stub;
    delete tokens;
    delete plain;
  }

  void bellTexts_data() {
    QTest::addColumn<int>("unread");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("tooltip");
    // An empty badge text stands for no badge. The rows sit on both sides of the limit: 9 is still
    // written out, 10 becomes "9+", and the tooltip keeps the full number throughout.
    QTest::newRow("0") << 0 << "" << "Notifications";
    QTest::newRow("1") << 1 << "1" << "1 unread notifications";
    QTest::newRow("9") << 9 << "9" << "9 unread notifications";
    QTest::newRow("10") << 10 << "9+" << "10 unread notifications";
    QTest::newRow("123") << 123 << "9+" << "123 unread notifications";
  }
  void bellTexts() {
    QFETCH(int, unread);
    QFETCH(QString, badge);
    QFETCH(QString, tooltip);
    QCOMPARE(NotificationBell::badgeText(unread), badge);
    QCOMPARE(NotificationBell::tooltipText(unread), tooltip);
  }

  // The bell reads the held count only while the state holds data; the
  // camera badge shows the list's size only while that list is data.
  void badgesFollowTheirHolders() {
    // Set before the page is built, because its holders load without being asked. Twelve unread
    // beside an empty list shows that the bell takes the server's count and does not count items.
    stub->answer("GET", "/api/notifications", {200, notes({}, 12)});
    stub->answer("GET", "/api/cameras", {200, cameras(0)});
    DashboardLayout page(*ctx);
    auto* bar = page.contentArea()->appBar();
    QVERIFY(bar);
    auto* badge = qobject_cast<CameraCountBadge*>(bar->titleTrailing());
    QVERIFY(badge);
    QVERIFY(waitFor([&] { return bar->bell()->unread() == 12; }));
    QCOMPARE(bar->bell()->toolTip(), QStringLiteral("12 unread notifications"));
    // A screen reader hears the control, then the whole count the badge cuts to "9+".
    QCOMPARE(QAccessible::queryAccessibleInterface(bar->bell())->text(QAccessible::Name),
             QStringLiteral("Notifications, 12 unread"));
    // Zero cameras is still data, so the badge appears and reads "0"; hidden means that no list is
    // held.
    QVERIFY(waitFor([&] { return !badge->isHidden(); }));
    QCOMPARE(badge->text(), QStringLiteral("0"));

    // A reload under way and a failed one: no badge; the bell as for 0.
    stub->answer("GET", "/api/cameras", {200, cameras(3), {{"Content-Type", "application/json"}}, 300});
    // The next check runs before any reply can be handled, so refresh() itself has to take the
    // holder out of its data state and the badge has to follow in the same call.
    cameraListProvider(*ctx).refresh();
    QVERIFY(badge->isHidden());
    QVERIFY(waitFor([&] { return !badge->isHidden(); }));
    QCOMPARE(badge->text(), QStringLiteral("3"));
    stub->answer("GET", "/api/notifications", {500, R"({"detail":"boom"})"});
    nt::notificationProvider(*ctx).refresh();
    // Again without a wait: the 12 shown so far must be gone as soon as the reload starts, not
    // when it fails.
    QCOMPARE(bar->bell()->unread(), 0);
    QVERIFY(waitFor([&] { return nt::notificationProvider(*ctx).hasError() || nt::notificationProvider(*ctx).isLoading(); }));
    QCOMPARE(bar->bell()->unread(), 0);
    QCOMPARE(bar->bell()->toolTip(), QStringLiteral("Notifications"));
    QCOMPARE(QAccessible::queryAccessibleInterface(bar->bell())->text(QAccessible::Name), QStringLiteral("Notifications"));
  }


  void fieldRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    // An empty message means that the rule accepts the input.
    QTest::newRow("code ok") << "code" << "123456" << "";
    // Eight characters with the blanks, six after trimming; the leading zero counts as a digit
    // like the others.
    QTest::newRow("code trimmed") << "code" << " 012345 " << "";
    QTest::newRow("code empty") << "code" << "   " << "Code is required";
    QTest::newRow("code short") << "code" << "12345" << "Must be exactly 6 digits";
    // Six characters long, so a length check alone would let it pass; the sign has to be rejected
    // as a non-digit. The minus and the inner blank below test the same thing.
    QTest::newRow("code plus") << "code" << "+12345" << "Digits only";
    QTest::newRow("code minus") << "code" << "-12345" << "Digits only";
    QTest::newRow("code inner blank") << "code" << "12 456" << "Digits only";
    // QChar::isDigit is true for these characters and for the Arabic-Indic ones below, so the rule
    // has to accept 0 to 9 alone.
    QTest::newRow("code full-width digits") << "code" << QString::fromUtf8("１２３４５６") << "Digits only";
    QTest::newRow("code arabic-indic digits") << "code" << QString::fromUtf8("١٢٣٤٥٦") << "Digits only";
    QTest::newRow("email any at sign") << "email" << "@" << "";
    QTest::newRow("email without at") << "email" << "walker.example.org" << "Enter a valid email";
    QTest::newRow("email blank") << "email" << "  " << "Email is required";
    QTest::newRow("password 6") << "password" << "abcdef" << "";
    QTest::newRow("password 5") << "password" << "abcde" << "At least 6 characters required";
    // The emoji is one character but two UTF-16 units, so QString::size() gives 6 where the rule
    // must count 5.
    QTest::newRow("password 5 characters, 6 UTF-16 units") << "password" << QString::fromUtf8("abcd😀")
                                                           << "At least 6 characters required";
    QTest::newRow("password empty") << "password" << "" << "Password is required";
    QTest::newRow("username blank") << "username" << " \t" << "Username is required";
  }
  void fieldRules() {
    QFETCH(QString, rule);
    QFETCH(QString, input);
    QFETCH(QString, message);
    // A rule name that matches none of the four leaves this empty, so a misspelled name would pass
    // unnoticed in a row that expects no message.
    QString got;
    if (rule == "code") got = auth_rules::code(input);
    if (rule == "email") got = auth_rules::email(input);
    if (rule == "password") got = auth_rules::newPassword(input);
    if (rule == "username") got = auth_rules::username(input);
    QCOMPARE(got, message);
    // These two do not depend on the row. The first argument is the repeated password: when empty
    // it gets its own message instead of being reported as a mismatch.
    QCOMPARE(auth_rules::confirmation("abcdef", "abcdeg"), QStringLiteral("Passwords do not match"));
    QCOMPARE(auth_rules::confirmation("", "abcdeg"), QStringLiteral("Please confirm your password"));
  }

  // Progress only until the service session is confirmed; a remembered
  // user opens on sign-in; an undecodable QR code gives the placeholder.
  void signInPageStates() {
    {
      // Built before any service sign-in, so there is no confirmed session yet; the block destroys
      // this page before the next one is made.
      RegisterLoginScreen page(*ctx);
      QVERIFY(page.showsProgressOnly());
    }
    // Has to be stored before the page below is built, since the remembered name is what makes it
    // open on sign-in instead of registration.
    plain->write(pref_keys::kUsername, "walker");
    stub->answer("POST", "/api/auth/login", {200, R"({"token":"t0"})"});
    ctx->auth().performAdminLogin();
    // The page is created after the session is confirmed, so its first state is already the form.
    QVERIFY(waitFor([&] { return ctx->auth().value() && ctx->auth().value()->serviceTokenConfirmed; }));
    RegisterLoginScreen page(*ctx);
    QVERIFY(!page.showsProgressOnly());
    QCOMPARE(page.view(), AuthView::login);
    QCOMPARE(page.subtitle(), QStringLiteral("Sign in to your account to continue"));
    QVERIFY(page.modeToggleShown());

    // The percent signs lie outside the base64 alphabet, so no image can come of this text, while
    // the key beside it must still be shown.
    stub->answer("POST", "/api/auth/register", {201, R"({"qr_code":"%%not base64%%","totp_secret":"NKEB2FCUICHAAFAAXUZO6KOJ4W4DQD2W"})"});
    page.setView(AuthView::register_);
    page.regUser()->edit()->setText("walker2");
    // The inputs just have to pass the form rules, or no request would be sent: the email needs an
    // at sign, and "secret1" has 7 characters where 6 are required.
    page.regEmail()->edit()->setText("w@x");
    page.regPassword()->edit()->setText("secret1");
    page.regConfirm()->edit()->setText("secret1");
    QTest::mouseClick(page.submitButton(AuthView::register_), Qt::LeftButton);
    QVERIFY(waitFor([&] { return page.view() == AuthView::totpSetup; }));
    QVERIFY(page.qrImage()->property("placeholder").toBool());
    auto* chip = qobject_cast<QPushButton*>(page.secretChip());
    QCOMPARE(chip->text(), QStringLiteral("NKEB2FCUICHAAFAAXUZO6KOJ4W4DQD2W"));
    // As drawn, the copy symbol keeps clear of the key's last character.
    chip->resize(chip->sizeHint());
    // The gap is measured on the rendered picture. The background colour is taken 4 pixels from
    // the left at mid-height, which relies on that spot being padding; the last check, left >= 8,
    // confirms it.
    const QImage img = chip->grab().toImage();
    const QColor bg = img.pixelColor(4, img.height() / 2);
    // Tells whether column x holds anything drawn: one pixel whose red, green and blue differ from
    // the background by more than 90 in total is enough. On white, a grey of 220 differs by 105
    // and counts, a grey of 230 by 75 and does not. The top and bottom 8 rows are skipped so that
    // the frame is not taken for ink.
    auto ink = [&](int x) {
      for (int y = 8; y < img.height() - 8; ++y) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue()) > 90)
          return true;
      }
      return false;
    };
    // Starts just inside the right edge to miss the frame, then walks left over three runs:
    // padding, symbol, gap. The second run ends at the first blank column, so a symbol with a
    // blank column inside it would spoil the measurement.
    int x = img.width() - 3;
    while (x > 0 && !ink(x)) --x;  // right padding
    while (x > 0 && ink(x)) --x;   // the copy symbol
    // Counts the blank columns between the symbol and the key's last character.
    int gap = 0;
    while (x > 0 && !ink(x)) --x, ++gap;
    // The walk must also stop in the right half: if it found no text it would run on to the left
    // edge and report a large gap that means nothing. A failure prints the measured gap.
    QVERIFY2(gap >= 4 && x > img.width() / 2, qPrintable(QString::number(gap)));
    int left = 2;
    while (left < img.width() && !ink(left)) ++left;
    QVERIFY2(left >= 8, qPrintable(QString::number(left)));  // the key's first character inside the padding
    QCOMPARE(page.title(), QStringLiteral("Set Up Authenticator"));
    QVERIFY(!page.modeToggleShown());
    QVERIFY(page.backLink(AuthView::totpSetup));

    // The new-password view has a way back too; it forgets the token.
    stub->answer("POST", "/api/auth/forgot-password/verify-totp",
                 {200, R"({"success":true,"content":{"reset_token":"tok-1"},"error_msg":null})"});
    // Goes straight to the view without the links that lead there. The stub accepts whatever code
    // it gets, so "123456" merely has to satisfy the form rule.
    page.setView(AuthView::forgotPasswordTotp);
    page.forgotUser()->edit()->setText("walker");
    page.forgotCode()->edit()->setText("123456");
    QTest::keyClick(page.forgotCode()->edit(), Qt::Key_Return);
    QVERIFY(waitFor([&] { return page.view() == AuthView::forgotPasswordReset; }));
    // The token comes out of the answer's content object and is held by the page until the reset
    // is finished or left.
    QCOMPARE(page.resetToken(), std::optional<QString>("tok-1"));
    page.backLink(AuthView::forgotPasswordReset)->click();
    // The way back leads to sign-in, not to the identity check that came before.
    QCOMPARE(page.view(), AuthView::login);
    QVERIFY(!page.resetToken());
    QVERIFY(page.verifiedBanner()->isHidden());
  }

  // Card times come from the application's clock, whole units toward zero.
  void cardTimesFromTheClock() {
    // The stamps are computed from the same fixed instant the cards read, so an age of 59 s cannot
    // turn into 60 s while the test runs.
    const QDateTime now = clock.at;
    // Pairs of age in seconds and expected text, mostly at the edges of a unit. A stamp one hour
    // ahead counts as "Just now"; 23 * 3600 + 3540 is 23 h 59 min and stays "23h ago". From seven
    // days on the date is shown: 7 March 2024 less seven days is the leap day, written day first
    // and without leading zeros.
    const QList<QPair<qint64, QString>> ages = {
        {-3600, "Just now"}, {59, "Just now"},          {61, "1m ago"},         {59 * 60, "59m ago"},
        {3600, "1h ago"},    {23 * 3600 + 3540, "23h ago"}, {86400, "1d ago"},  {6 * 86400 + 23 * 3600, "6d ago"},
        {7 * 86400, "29/2/2024"}};
    QList<QJsonObject> items;
    // The position in the list becomes the notification's id, which is how a card is matched to
    // its expected text afterwards.
    for (int i = 0; i < ages.size(); ++i)
      items << note(QString::number(i), now.addSecs(-ages[i].first).toString("yyyy-MM-dd HH:mm:ss"));
    stub->answer("GET", "/api/notifications", {200, notes(items, int(items.size()))});
    nt::NotificationsView view(*ctx, nt::NotificationsView::Form::page);
    QVERIFY(waitFor([&] { return view.shownState() == "list"; }));
    const auto cards = view.cards();
    QCOMPARE(cards.size(), ages.size());
    // Looked up by id, so the check holds in whatever order the view arranges its cards.
    for (auto* c : cards) QCOMPARE(c->timeText(), ages[c->notification().id.toInt()].second);
  }

  // The panel: loading, its error view without the failure's text, the
  // empty texts per filter, and a failed mark that keeps the list and says so.
  void panelStatesAndAFailedMark() {
    QWidget window;
    window.resize(1200, 800);
    window.show();
    // Set before the panel opens, because opening it starts the load.
    stub->answer("GET", "/api/notifications", {500, R"({"detail":"storage failed"})"});
    auto* panel = nt::showNotificationsPanel(&window, *ctx);
    QVERIFY(panel);
    nt::NotificationsView* view = panel->view();
    // Checked before the event loop has run, so the reply cannot have been handled yet.
    QCOMPARE(view->shownState(), QStringLiteral("loading"));
    QVERIFY(waitFor([&] { return view->shownState() == "error"; }));
    // The caption would be the place for a detail; hidden, it keeps the server's "storage failed"
    // off the screen.
    QVERIFY(view->findChild<QWidget*>("errorView")->findChild<QLabel*>("stateCaption")->isHidden());
    QVERIFY(view->findChild<QPushButton*>("retryButton"));

    stub->answer("GET", "/api/notifications", {200, notes({}, 0)});
    QTest::mouseClick(view->findChild<QPushButton*>("retryButton"), Qt::LeftButton);
    QVERIFY(waitFor([&] { return view->shownState() == "empty"; }));
    QCOMPARE(view->findChild<QWidget*>("emptyView")->findChild<QLabel*>("stateCaption")->text(),
             QStringLiteral("Nothing here yet."));
    QTest::mouseClick(view->unreadFilter(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return view->shownState() == "empty"; }));
    // The filter is part of the request, so the server does the selecting and the view asks again
    // when the filter changes.
    QVERIFY(stub->requests().last().target.contains("unread_only=true"));
    QCOMPARE(view->findChild<QWidget*>("emptyView")->findChild<QLabel*>("stateHeading")->text(),
             QStringLiteral("No unread notifications"));
    QCOMPARE(view->findChild<QWidget*>("emptyView")->findChild<QLabel*>("stateCaption")->text(),
             QStringLiteral("All caught up!"));

    stub->answer("GET", "/api/notifications", {200, notes({note("a", "2024-03-07 11:00:00")}, 1)});
    view->refreshList();
    QVERIFY(waitFor([&] { return view->shownState() == "list"; }));
    QCOMPARE(panel->unreadPill()->text(), QStringLiteral("1"));
    // The HTTP status is 200 and the failure stands in the body, so the view has to read the
    // envelope to notice it.
    stub->answer("POST", "/api/notifications/read", {200, failure("Notification not found")});
    // The click lands on the card itself, not on its button: that alone marks the notification as
    // read.
    QTest::mouseClick(view->cards().value(0), Qt::LeftButton);
    QVERIFY(waitFor([&] { return toastTexts().contains("Failed to mark notification as read"); }));
    QCOMPARE(view->shownState(), QStringLiteral("list"));
    QCOMPARE(view->cards().size(), 1);

    // Closing and opening again: "All" and a fresh load.
    QPointer<nt::NotificationsPanel> gone(panel);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return gone.isNull(); }));
    // Taken before the panel opens again, so that requests from the first panel cannot satisfy the
    // wait.
    const int before = int(stub->requests().size());
    panel = nt::showNotificationsPanel(&window, *ctx);
    // The first panel was left on the unread filter, so this shows that the choice is not carried
    // over to a new one.
    QVERIFY(!panel->view()->showUnreadOnly());
    QVERIFY(waitFor([&] { return stub->requests().size() > before; }));
    QVERIFY(stub->requests().last().target.contains("unread_only=false"));
  }

  void panelAndSections() {
    stub->answer("GET", "/api/cameras", {200, cameras(1)});
    DashboardLayout page(*ctx);
    page.resize(1200, 800);
    page.show();
    SidePanel* panel = page.sidePanel();
    QCOMPARE(page.section(), DashboardSection::cameras);
    QVERIFY(!panel->expanded());
    QCOMPARE(panel->width(), SidePanel::kCollapsedWidth);
    // Collapsed, the panel shows no labels, so the tooltip names the section; once expanded the
    // tooltip is empty.
    QCOMPARE(panel->item(DashboardSection::watchlist)->toolTip(), QStringLiteral("Watchlist"));
    QCOMPARE(panel->toggle()->toolTip(), QStringLiteral("Expand sidebar"));
    QVERIFY(!panel->productName()->isVisible());
    QVERIFY(panel->item(DashboardSection::cameras)->selected());

    QTest::mouseClick(panel->toggle(), Qt::LeftButton);
    QVERIFY(panel->expanded());
    // expanded() changes with the click, but the width may take time to get there and is therefore
    // awaited.
    QVERIFY(waitFor([&] { return panel->width() == SidePanel::kExpandedWidth; }));
    QVERIFY(panel->productName()->isVisible());
    QCOMPARE(panel->item(DashboardSection::watchlist)->toolTip(), QString());
    QCOMPARE(panel->toggle()->toolTip(), QStringLiteral("Collapse sidebar"));

    // Titles per section; the Analytics segment survives a visit elsewhere
    // while its screens are built afresh.
    QTest::mouseClick(panel->item(DashboardSection::analytics), Qt::LeftButton);
    QCOMPARE(page.section(), DashboardSection::analytics);
    QCOMPARE(page.contentArea()->appBar()->title(), QStringLiteral("Analytics"));
    QCOMPARE(page.contentArea()->appBar()->subtitle(), QStringLiteral("Detection logs and dwell time"));
    auto* control = qobject_cast<AnalyticsSegmentedControl*>(page.contentArea()->appBar()->segmentedControl());
    QVERIFY(control);
    QCOMPARE(control->index(), 0);
    QTest::mouseClick(control->segment(1), Qt::LeftButton);
    QCOMPARE(page.contentArea()->analyticsStack()->currentIndex(), 1);
    // These watch the two Analytics screens without owning them: first that switching segments
    // keeps both, later that leaving the section destroys both.
    QPointer<QWidget> dwell = page.contentArea()->analyticsStack()->widget(1);
    QPointer<QWidget> log = page.contentArea()->analyticsStack()->widget(0);
    QVERIFY(log && dwell);  // both stay built

    QTest::mouseClick(panel->item(DashboardSection::cameras), Qt::LeftButton);
    QCOMPARE(page.contentArea()->appBar()->title(), QStringLiteral("Cameras"));
    QVERIFY(!page.contentArea()->appBar()->segmentedControl());
    QVERIFY(!page.contentArea()->analyticsStack());
    QTest::mouseClick(panel->item(DashboardSection::analytics), Qt::LeftButton);
    // Checked without a wait, so the old screens must be gone by the time the section is opened
    // again.
    QVERIFY(dwell.isNull() && log.isNull());
    // Fetched again because the earlier control went away with its section; the old pointer must
    // not be used here.
    control = qobject_cast<AnalyticsSegmentedControl*>(page.contentArea()->appBar()->segmentedControl());
    // The chosen segment is remembered outside the screens, so the new control and the new stack
    // both begin at 1, not at the default 0.
    QCOMPARE(control->index(), 1);
    QCOMPARE(page.contentArea()->analyticsStack()->currentIndex(), 1);

    // Cameras comes last on purpose: the check after the loop needs it to be the current section.
    const QList<std::tuple<DashboardSection, QString, QString>> rows = {
        {DashboardSection::watchlist, "Watchlist", "Manage alert plates and monitoring mode"},
        {DashboardSection::settings, "Settings", "Manage your profile and account settings"},
        {DashboardSection::cameras, "Cameras", "Manage and monitor RTSP camera feeds"}};
    for (const auto& [section, title, subtitle] : rows) {
      QTest::mouseClick(panel->item(section), Qt::LeftButton);
      QCOMPARE(page.contentArea()->appBar()->title(), title);
      QCOMPARE(page.contentArea()->appBar()->subtitle(), subtitle);
      QVERIFY(panel->item(section)->selected());
      // The camera count beside the title belongs to the Cameras section; the others must have
      // nothing there.
      QCOMPARE(page.contentArea()->appBar()->titleTrailing() != nullptr, section == DashboardSection::cameras);
    }
    // Choosing the chosen section keeps its screen.
    QPointer<QWidget> screen = page.contentArea()->screen();
    QTest::mouseClick(panel->item(DashboardSection::cameras), Qt::LeftButton);
    // If the screen had been rebuilt, the watched pointer would be null and differ from the new
    // screen, even one placed at the same address.
    QCOMPARE(page.contentArea()->screen(), screen.data());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Applied before the tests create any widget, so that sizes and colours, which the pixel check
  // depends on, come from the application's own theme.
  AppTheme::apply(app);
  ShellTest t;
  // Returns the number of failed tests, so the exit code is zero when all pass.
  return QTest::qExec(&t, argc, argv);
}
#include "shell_test.moc"
