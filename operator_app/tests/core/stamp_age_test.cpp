// Ages of server stamps in every time zone. The server stamps UTC digits
// without a zone; the screens show those digits as they are, but an age
// ("5m ago", "Today") must compare the stamp read as UTC with the current
// UTC time. Each case runs with the machine at UTC, east of it and west of
// it (TZ set in the process), through the real readers of each record.
#include <QJsonObject>
#include <QTest>

#include "features/analytics/log_models.h"
#include "features/analytics/log_table.h"
#include "features/cameras/camera_format.h"
#include "features/cameras/camera_models.h"
#include "features/notifications/notification_models.h"
#include "features/notifications/notification_state.h"
#include "features/analytics/fixed_clock.h"
#include "support/time_zone.h"

using namespace korvane::app;
using namespace korvane::app::notifications;
using korvane::app::testing::FixedClock;
using korvane::app::testing::ZoneGuard;

namespace {

// POSIX zone texts: the sign is inverted, "EAST-2" is two hours east of UTC.
const QList<QByteArray> kZones = {"UTC0", "EAST-2", "WEST+7", "FAR-13"};

// What the system clock answers at this UTC instant: local time.
QDateTime localNow(const QDateTime& utc) { return utc.toLocalTime(); }

QString notificationText(const QString& stamp, const QDateTime& now) {
  FixedClock clock(now);
  const QJsonObject json{{"id", "n1"},       {"level", "info"},  {"category", "system"}, {"title", "T"},
                         {"message", "M"},   {"read", 0},        {"created_at", stamp}};
  auto n = AppNotification::fromJson(json, clock);
  if (!n.ok()) return QStringLiteral("unreadable");
  return formatDate(n.value().createdAt, now);
}

QString dayLine(const QString& stamp, const QDateTime& now) {
  LogEntry e;
  e.timestamp = stamp;
  return dayText(e.timestampDateTime(now), now);
}

QString cameraCreated(const QString& stamp, const QDateTime& now) {
  const auto created = parseCameraTimestamp(stamp);
  return created ? formatRelative(*created, now) : QStringLiteral("unreadable");
}

}  // namespace

class StampAgeTest : public QObject {
  Q_OBJECT

 private slots:
  void agesOfServerStamps_data() {
    QTest::addColumn<QString>("stamp");    // as the server stores it (UTC digits)
    QTest::addColumn<QDateTime>("nowUtc");
    QTest::addColumn<QString>("notification");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("camera");
    const QDateTime evening(QDate(2026, 3, 15), QTime(21, 30), Qt::UTC);
    QTest::newRow("30 s") << "2026-03-15 21:29:30" << evening << "Just now" << "Today" << "Just now";
    QTest::newRow("5 min") << "2026-03-15 21:25:00" << evening << "5m ago" << "Today" << "5 minutes ago";
    QTest::newRow("2 h") << "2026-03-15 19:30:00" << evening << "2h ago" << "Today" << "2 hours ago";
    // Whole 24-hour periods, not calendar dates.
    QTest::newRow("23 h over midnight") << "2026-03-14 22:30:00" << evening << "23h ago" << "Today" << "23 hours ago";
    QTest::newRow("25 h") << "2026-03-14 20:30:00" << evening << "1d ago" << "Yesterday" << "1 day ago";
    QTest::newRow("49 h") << "2026-03-13 20:30:00" << evening << "2d ago" << "2026-03-13" << "2 days ago";
    // Dates are the stamp's own digits.
    QTest::newRow("8 days") << "2026-03-07 23:59:00" << evening << "7/3/2026" << "2026-03-07" << "7 days ago";
    // Just past midnight UTC: a fresh row is today's, never tomorrow's or yesterday's.
    const QDateTime small(QDate(2026, 3, 16), QTime(0, 10), Qt::UTC);
    QTest::newRow("fresh after midnight") << "2026-03-16 00:05:00" << small << "5m ago" << "Today" << "5 minutes ago";
    QTest::newRow("fresh before midnight") << "2026-03-15 23:55:00" << small << "15m ago" << "Today"
                                           << "15 minutes ago";
    QTest::newRow("ahead of the clock") << "2026-03-16 01:00:00" << small << "Just now" << "Today" << "Just now";
  }

  void agesOfServerStamps() {
    QFETCH(QString, stamp);
    QFETCH(QDateTime, nowUtc);
    QFETCH(QString, notification);
    QFETCH(QString, day);
    QFETCH(QString, camera);
    ZoneGuard zone;
    for (const QByteArray& z : kZones) {
      zone.use(z);
      const QDateTime now = localNow(nowUtc);
      QVERIFY2(z == "UTC0" || now.offsetFromUtc() != 0, z.constData());  // the zone took effect
      const QByteArray where = "in " + z;
      QVERIFY2(notificationText(stamp, now) == notification,
               qPrintable(where + ": " + notificationText(stamp, now).toUtf8()));
      QVERIFY2(dayLine(stamp, now) == day, qPrintable(where + ": " + dayLine(stamp, now).toUtf8()));
      QVERIFY2(cameraCreated(stamp, now) == camera, qPrintable(where + ": " + cameraCreated(stamp, now).toUtf8()));
    }
  }

  void liveNotificationAgesFromItsArrival() {
    ZoneGuard zone;
    for (const QByteArray& z : kZones) {
      zone.use(z);
      const QDateTime arrival = localNow(QDateTime(QDate(2026, 3, 15), QTime(21, 30), Qt::UTC));
      FixedClock clock(arrival);
      NotificationResponse held;
      const QJsonObject data{{"id", "n9"}, {"level", "warning"}, {"category", "engine"}, {"title", "T"},
                             {"message", "M"}, {"created_at", "2020-01-01 00:00:00"}};
      QVERIFY(NotificationNotifier::applyLive(held, QJsonObject{{"type", "notification"}, {"data", data}}, clock));
      const QDateTime createdAt = held.notifications.first().createdAt;
      QCOMPARE(createdAt, arrival);  // the moment of arrival
      QVERIFY2(formatDate(createdAt, arrival) == "Just now", z.constData());
      QVERIFY2(formatDate(createdAt, arrival.addSecs(5 * 60)) == "5m ago", z.constData());
      // A missing stamp reads as now, wherever the machine is.
      QVERIFY2(notificationText(QString(), arrival) == "Just now", z.constData());
    }
  }
};

QTEST_GUILESS_MAIN(StampAgeTest)
#include "stamp_age_test.moc"
