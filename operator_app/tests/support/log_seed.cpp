/*
 * Writes rows to the server's SQLite file through a connection of its own, opened and closed
 * within one call. The rows go through a single prepared statement inside one transaction, so
 * either all of them are stored or none. The overload taking a server only works out the path.
 */
#include "support/log_seed.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include "support/server_process.h"

namespace korvane::app::testing {

QString serverDatabasePath(const ServerProcess& server) {
  return server.dataDir() + QStringLiteral("/appdata/Korvane/korvane.db");
}

QString storedTimeFromNow(qint64 seconds) {
  // Fixed-width UTC text sorts in time order. At 10:00:00 UTC, -3600 gives 09:00:00 of the same
  // day.
  return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool seedDetectionLog(const QString& databasePath, const QList<SeedRow>& rows, QString* error) {
  sqlite3* db = nullptr;
  // The message is read before the close, as it belongs to the connection. SQLite can hand out a
  // connection even when opening fails, so that case is closed here too, and closing rolls back an
  // open transaction.
  auto failed = [&](const char* what) {
    if (error) *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_close(db);
    return false;
  };
  // Without the create flag a missing file is an error and no empty database appears.
  if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return failed("open");
  // Another connection may hold the lock, so SQLite retries for up to 10 seconds before giving up.
  sqlite3_busy_timeout(db, 10000);
  // IMMEDIATE takes the write lock now, so any wait happens here and not at the first insert.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failed("begin");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp, "
                         "image_paths, plate_image_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &stmt, nullptr) != SQLITE_OK)
    return failed("prepare");
  for (const SeedRow& r : rows) {
    const QByteArray id = r.logId.toUtf8(), plate = r.plateNumber.toUtf8(), dir = r.direction.toUtf8(),
                     ts = r.storedTime.toUtf8();
    sqlite3_bind_text(stmt, 1, id.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, r.cameraId);
    sqlite3_bind_text(stmt, 3, plate.constData(), -1, SQLITE_TRANSIENT);
    if (r.confidence)
      sqlite3_bind_double(stmt, 4, *r.confidence);
    else
      sqlite3_bind_null(stmt, 4);
    sqlite3_bind_text(stmt, 5, dir.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, ts.constData(), -1, SQLITE_TRANSIENT);
    const QByteArray paths = QJsonDocument(QJsonArray::fromStringList(r.imagePaths)).toJson(QJsonDocument::Compact);
    const QByteArray plateImage = r.plateImagePath.toUtf8();
    if (r.imagePaths.isEmpty())
      sqlite3_bind_null(stmt, 7);
    else
      sqlite3_bind_text(stmt, 7, paths.constData(), -1, SQLITE_TRANSIENT);
    if (r.plateImagePath.isEmpty())
      sqlite3_bind_null(stmt, 8);
    else
      sqlite3_bind_text(stmt, 8, plateImage.constData(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      // The statement must be finalized first, or sqlite3_close() would refuse to close the
      // connection.
      sqlite3_finalize(stmt);
      return failed("insert");
    }
    // A reset keeps the old bindings; this is harmless because each pass binds all eight
    // parameters, with NULL where a value is absent.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failed("commit");
  sqlite3_close(db);
  return true;
}

bool seedDetectionLog(const ServerProcess& server, const QList<SeedRow>& rows, QString* error) {
  return seedDetectionLog(serverDatabasePath(server), rows, error);
}

}  // namespace korvane::app::testing
