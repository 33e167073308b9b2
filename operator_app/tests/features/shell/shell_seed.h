/*
 * Opens the test server's SQLite database directly and inserts one row per note into its
 * notifications table, making the ids and timestamps on the way. The database file has to exist
 * before seeding, because the open mode does not create one. Ages become UTC timestamps at
 * insertion, so the notes keep their described age whenever the test runs. No transaction spans
 * the loop, so rows inserted before a failure stay in the table.
 */
#pragma once
// Notifications written straight into a test server's database (the server
// itself saves them only from camera and engine events).
#include <sqlite3.h>

#include <QDateTime>
#include <QString>
#include <QUuid>

#include "support/log_seed.h"
#include "support/server_process.h"

namespace korvane::app::testing {

struct SeedNote {
  QString level;     // info, warning, critical
  QString category;  // hardware, engine, system
  QString title;
  QString message;
  // Counted back from the moment of insertion; a larger value gives an older row.
  qint64 ageSeconds;
  bool read = false;
};

inline bool seedNotifications(const ServerProcess& server, const QList<SeedNote>& notes) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(serverDatabasePath(server).toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return false;
  // The running server may hold the write lock; SQLite then retries for up to 10 s instead of
  // failing at once.
  sqlite3_busy_timeout(db, 10000);
  bool ok = true;
  int n = 0;
  for (const SeedNote& s : notes) {
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO notifications (id, event_type, level, category, title, message, read,"
                                  " created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                  -1, &stmt, nullptr) == SQLITE_OK;
    if (!ok) break;
    const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
    const QByteArray ev = QStringLiteral("seed_%1").arg(n++).toUtf8();
    const QByteArray level = s.level.toUtf8(), cat = s.category.toUtf8(), title = s.title.toUtf8(),
                     msg = s.message.toUtf8();
    // An age of 300 inserted at 12:00:00 UTC is stored as 11:55:00.
    const QByteArray at =
        QDateTime::currentDateTimeUtc().addSecs(-s.ageSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    sqlite3_bind_text(stmt, 1, id.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, ev.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, level.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, cat.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, title.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, msg.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 7, s.read ? 1 : 0);
    sqlite3_bind_text(stmt, 8, at.constData(), -1, SQLITE_TRANSIENT);
    // An INSERT yields no rows, so success is SQLITE_DONE, not SQLITE_OK. The statement is
    // finalized before the result is checked, so a failed one is released too.
    ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    if (!ok) break;
  }
  sqlite3_close(db);
  return ok;
}

// Six notes aged from 40 seconds to 12 days, five unread; changing the list changes the card and
// unread counts that tests expect.
inline QList<SeedNote> sampleNotes() {
  return {
      {"critical", "hardware", "Camera \"Gate 1\" offline",
       "No frames from rtsp://10.0.0.11/stream for 60 s; the engine keeps trying to reconnect.", 40},
      {"warning", "engine", "Recognition running slow", "Frames are queued for 4.2 s on average over the last minute.",
       5 * 60},
      {"info", "system", "Storage cleaned", "Snapshots older than 30 days were removed (1.2 GB freed).", 3 * 3600},
      {"warning", "hardware", "Disk almost full", "The storage volume has 6 % free space left.", 2 * 86400},
      {"info", "engine", "Watchlist plate seen: AB12CDE", "Plate AB12CDE passed camera \"Gate 2\" heading in.",
       10 * 86400},
      {"info", "system", "Server started", "The recognition server started with 2 cameras.", 12 * 86400, true},
  };
}

}  // namespace korvane::app::testing
