// The dashboard shell, the notification views and the sign-in form rules
// against a loopback HTTP stub (offscreen): bell and camera badge states,
// side panel and section changes, card times from an injected clock, the
// views' states, filters and toasts.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include "core/app_context.h"
#include "features/cameras/camera_list_state.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/notifications/notification_state.h"
#include "features/notifications/notifications_screen.h"
#include "support/stub_http_server.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;
namespace nt = korvane::app::notifications;

namespace {

class FixedClock final : public Clock {
 public:
  QDateTime at = QDateTime(QDate(2024, 3, 7), QTime(12, 0, 0));
  QDateTime now() const override { return at; }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
};

QByteArray envelope(const QJsonObject& content) {
  return QJsonDocument(QJsonObject{{"success", true}, {"content", content}, {"error_msg", QJsonValue()}})
      .toJson(QJsonDocument::Compact);
}

QByteArray failure(const QString& text) {
  return QJsonDocument(QJsonObject{{"success", false}, {"content", QJsonValue()}, {"error_msg", text}})
      .toJson(QJsonDocument::Compact);
}

QJsonObject note(const QString& id, const QString& createdAt, bool read = false, const QString& level = "warning") {
  return QJsonObject{{"id", id},         {"event_type", "ev_" + id}, {"level", level},
                     {"category", "engine"}, {"title", "Title " + id}, {"message", "Message " + id},
                     {"read", read ? 1 : 0}, {"created_at", createdAt}};
}

QByteArray notes(const QList<QJsonObject>& items, int unread) {
  QJsonArray a;
  for (const auto& i : items) a.append(i);
  return envelope(QJsonObject{{"notifications", a}, {"unread_count", unread}});
}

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

QStringList toastTexts() {
  QStringList out;
  for (auto* t : AppNotification::desktopToasts()) out << t->message();
  return out;
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

  StubHttpServer* stub = nullptr;
  HttpClient* http = nullptr;
  MemoryTokenStore* tokens = nullptr;
  MemoryTokenStore* plain = nullptr;
  AppContext* ctx = nullptr;
  FixedClock clock;

 private slots:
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
    for (auto* t : AppNotification::desktopToasts()) delete t;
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
    stub->answer("GET", "/api/notifications", {200, notes({}, 12)});
    stub->answer("GET", "/api/cameras", {200, cameras(0)});
    DashboardLayout page(*ctx);
    auto* bar = page.contentArea()->appBar();
    QVERIFY(bar);
    auto* badge = qobject_cast<CameraCountBadge*>(bar->titleTrailing());
    QVERIFY(badge);
    QVERIFY(waitFor([&] { return bar->bell()->unread() == 12; }));
    QCOMPARE(bar->bell()->toolTip(), QStringLiteral("12 unread notifications"));
    QVERIFY(waitFor([&] { return !badge->isHidden(); }));
    QCOMPARE(badge->text(), QStringLiteral("0"));

    // A reload under way and a failed one: no badge; the bell as for 0.
    stub->answer("GET", "/api/cameras", {200, cameras(3), {{"Content-Type", "application/json"}}, 300});
    cameraListProvider(*ctx).refresh();
    QVERIFY(badge->isHidden());
    QVERIFY(waitFor([&] { return !badge->isHidden(); }));
    QCOMPARE(badge->text(), QStringLiteral("3"));
    stub->answer("GET", "/api/notifications", {500, R"({"detail":"boom"})"});
    nt::notificationProvider(*ctx).refresh();
    QCOMPARE(bar->bell()->unread(), 0);
    QVERIFY(waitFor([&] { return nt::notificationProvider(*ctx).hasError() || nt::notificationProvider(*ctx).isLoading(); }));
    QCOMPARE(bar->bell()->unread(), 0);
    QCOMPARE(bar->bell()->toolTip(), QStringLiteral("Notifications"));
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
    QCOMPARE(panel->item(DashboardSection::watchlist)->toolTip(), QStringLiteral("Watchlist"));
    QCOMPARE(panel->toggle()->toolTip(), QStringLiteral("Expand sidebar"));
    QVERIFY(!panel->productName()->isVisible());
    QVERIFY(panel->item(DashboardSection::cameras)->selected());

    QTest::mouseClick(panel->toggle(), Qt::LeftButton);
    QVERIFY(panel->expanded());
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
    QPointer<QWidget> dwell = page.contentArea()->analyticsStack()->widget(1);
    QPointer<QWidget> log = page.contentArea()->analyticsStack()->widget(0);
    QVERIFY(log && dwell);  // both stay built

    QTest::mouseClick(panel->item(DashboardSection::cameras), Qt::LeftButton);
    QCOMPARE(page.contentArea()->appBar()->title(), QStringLiteral("Cameras"));
    QVERIFY(!page.contentArea()->appBar()->segmentedControl());
    QVERIFY(!page.contentArea()->analyticsStack());
    QTest::mouseClick(panel->item(DashboardSection::analytics), Qt::LeftButton);
    QVERIFY(dwell.isNull() && log.isNull());
    control = qobject_cast<AnalyticsSegmentedControl*>(page.contentArea()->appBar()->segmentedControl());
    QCOMPARE(control->index(), 1);
    QCOMPARE(page.contentArea()->analyticsStack()->currentIndex(), 1);

    const QList<std::tuple<DashboardSection, QString, QString>> rows = {
        {DashboardSection::watchlist, "Watchlist", "Manage alert plates and monitoring mode"},
        {DashboardSection::settings, "Settings", "Manage your profile and account settings"},
        {DashboardSection::cameras, "Cameras", "Manage and monitor RTSP camera feeds"}};
    for (const auto& [section, title, subtitle] : rows) {
      QTest::mouseClick(panel->item(section), Qt::LeftButton);
      QCOMPARE(page.contentArea()->appBar()->title(), title);
      QCOMPARE(page.contentArea()->appBar()->subtitle(), subtitle);
      QVERIFY(panel->item(section)->selected());
      QCOMPARE(page.contentArea()->appBar()->titleTrailing() != nullptr, section == DashboardSection::cameras);
    }
    // Choosing the chosen section keeps its screen.
    QPointer<QWidget> screen = page.contentArea()->screen();
    QTest::mouseClick(panel->item(DashboardSection::cameras), Qt::LeftButton);
    QCOMPARE(page.contentArea()->screen(), screen.data());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  ShellTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "shell_test.moc"
