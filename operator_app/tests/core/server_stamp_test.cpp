// Server stamps whose digits are no valid or no single local time: the
// spring-forward gap and the repeated autumn hour of a zone with daylight
// saving. Every record that reads a stamp must still read it, show its
// stored digits and age it from the UTC clock, with the machine in that zone.
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "features/analytics/fixed_clock.h"
#include "features/analytics/log_models.h"
#include "features/analytics/log_table.h"
#include "features/cameras/camera_format.h"
#include "features/cameras/camera_models.h"
#include "features/dwell/dwell_models.h"
#include "features/dwell/dwell_widgets.h"
#include "features/notifications/notification_models.h"
#include "features/watchlist/watchlist_logic.h"
#include "support/time_zone.h"

using namespace korvane::app;
using namespace korvane::app::notifications;
using korvane::app::testing::FixedClock;
using korvane::app::testing::ZoneGuard;

namespace {

QJsonObject cameraJson(const QString& created) {
  return QJsonObject{{"camera_id", 3},        {"name", "Gate"},        {"location", "North"},
                     {"rtsp_url", "rtsp://10.0.0.1/a"}, {"status", "active"}, {"is_live", true},
                     {"monitoring_line", QJsonArray{}}, {"created_at", created}};
}

QJsonObject notificationJson(const QString& created) {
  return QJsonObject{{"id", "n1"},     {"level", "info"}, {"category", "system"}, {"title", "T"},
                     {"message", "M"}, {"read", 0},       {"created_at", created}};
}

// What each record makes of `stamp` at `now`, one text per line.
QStringList readings(const QString& stamp, const QDateTime& now) {
  QStringList out;
  LogEntry log;
  log.timestamp = stamp;
  const QDateTime logAt = log.timestampDateTime(now.addYears(-5));  // a fallback would show
  out << QStringLiteral("log: %1 valid=%2 %3")
             .arg(logAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), logAt.isValid() ? "yes" : "no",
                  dayText(logAt, now));

  const DwellVisit visit =
      DwellVisit::fromJson(QJsonObject{{"plate_number", "AB1"}, {"entry_time", stamp}, {"exit_time", stamp}});
  out << QStringLiteral("dwell: %1 / %2").arg(dwell_ui::tableTime(visit.entryTime), dwell_ui::tableTime(visit.exitTime));

  FixedClock clock(now.addYears(-5));  // a fallback would show
  const auto note = AppNotification::fromJson(notificationJson(stamp), clock);
  out << QStringLiteral("notification: %1").arg(note.ok() ? formatDate(note.value().createdAt, now) : "unreadable");

  const auto camera = Camera::fromJson(cameraJson(stamp));
  out << QStringLiteral("camera: %1")
             .arg(!camera.ok()               ? QStringLiteral("unreadable")
                  : camera.value().createdAt ? formatRelative(*camera.value().createdAt, now)
                                             : QStringLiteral("no date"));

  out << QStringLiteral("watchlist: %1").arg(watchlist::formatAddedDate(stamp));
  return out;
}

}  // namespace

class ServerStampTest : public QObject {
  Q_OBJECT

 private slots:
  void stampsWithoutASingleLocalTime_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("stamp");  // as the server stores it: UTC digits
    QTest::addColumn<QDateTime>("nowUtc");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("tenDaysLater");

    // New York springs from 02:00 to 03:00 on 8 March 2026: 02:30 is no local time.
    QTest::newRow("New York spring gap")
        << QByteArray("America/New_York") << "2026-03-08 02:30:00"
        << QDateTime(QDate(2026, 3, 8), QTime(2, 35), Qt::UTC)
        << QStringList{"log: 2026-03-08 02:30:00 valid=yes Today", "dwell: Mar 8, 02:30 / Mar 8, 02:30",
                       "notification: 5m ago", "camera: 5 minutes ago", "watchlist: 2026-03-08"}
        << QStringList{"log: 2026-03-08 02:30:00 valid=yes 2026-03-08", "dwell: Mar 8, 02:30 / Mar 8, 02:30",
                       "notification: 8/3/2026", "camera: 10 days ago", "watchlist: 2026-03-08"};
    // ... and falls back on 1 November 2026: 01:30 happens twice.
    QTest::newRow("New York autumn repeat")
        << QByteArray("America/New_York") << "2026-11-01T01:30:00"
        << QDateTime(QDate(2026, 11, 1), QTime(3, 30), Qt::UTC)
        << QStringList{"log: 2026-11-01 01:30:00 valid=yes Today", "dwell: Nov 1, 01:30 / Nov 1, 01:30",
                       "notification: 2h ago", "camera: 2 hours ago", "watchlist: 2026-11-01"}
        << QStringList{"log: 2026-11-01 01:30:00 valid=yes 2026-11-01", "dwell: Nov 1, 01:30 / Nov 1, 01:30",
                       "notification: 1/11/2026", "camera: 10 days ago", "watchlist: 2026-11-01"};
    // East of UTC, on the southern calendar: the gap on 27 September, the
    // repeated hour on 5 April 2026.
    QTest::newRow("Auckland spring gap")
        << QByteArray("Pacific/Auckland") << "2026-09-27 02:15:00"
        << QDateTime(QDate(2026, 9, 27), QTime(2, 16), Qt::UTC)
        << QStringList{"log: 2026-09-27 02:15:00 valid=yes Today", "dwell: Sep 27, 02:15 / Sep 27, 02:15",
                       "notification: 1m ago", "camera: 1 minute ago", "watchlist: 2026-09-27"}
        << QStringList{"log: 2026-09-27 02:15:00 valid=yes 2026-09-27", "dwell: Sep 27, 02:15 / Sep 27, 02:15",
                       "notification: 27/9/2026", "camera: 10 days ago", "watchlist: 2026-09-27"};
    QTest::newRow("Auckland autumn repeat")
        << QByteArray("Pacific/Auckland") << "2026-04-05 02:45:00"
        << QDateTime(QDate(2026, 4, 6), QTime(1, 45), Qt::UTC)
        << QStringList{"log: 2026-04-05 02:45:00 valid=yes Today", "dwell: Apr 5, 02:45 / Apr 5, 02:45",
                       "notification: 23h ago", "camera: 23 hours ago", "watchlist: 2026-04-05"}
        << QStringList{"log: 2026-04-05 02:45:00 valid=yes 2026-04-05", "dwell: Apr 5, 02:45 / Apr 5, 02:45",
                       "notification: 5/4/2026", "camera: 10 days ago", "watchlist: 2026-04-05"};
  }

  void stampsWithoutASingleLocalTime() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, stamp);
    QFETCH(QDateTime, nowUtc);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, tenDaysLater);
    ZoneGuard guard;
    guard.use(zone);
    QVERIFY(nowUtc.toLocalTime().offsetFromUtc() != 0);  // the zone took effect

    // The fixture: the stamp's digits lie where the zone's offset changes.
    const QDate day = QDate::fromString(stamp.left(10), Qt::ISODate);
    const QTime time = QTime::fromString(stamp.mid(11), Qt::ISODate);
    const QDateTime hourBefore(day, time.addSecs(-3600));
    const QDateTime hourAfter(day, time.addSecs(3600));
    QVERIFY(hourBefore.offsetFromUtc() != hourAfter.offsetFromUtc());

    const QDateTime later = nowUtc.addDays(10);
    // The stamps' clock, given as UTC and as the local reading the system clock answers.
    for (const QDateTime& now : {nowUtc, nowUtc.toLocalTime()}) {
      QCOMPARE(readings(stamp, now), expected);
    }
    for (const QDateTime& now : {later, later.toLocalTime()}) {
      QCOMPARE(readings(stamp, now), tenDaysLater);
    }
  }
};

QTEST_GUILESS_MAIN(ServerStampTest)
#include "server_stamp_test.moc"
