#include "DB/database.h"

namespace korvane {
namespace {

const char* const kTables[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
        user_id INTEGER PRIMARY KEY AUTOINCREMENT,
        username TEXT UNIQUE NOT NULL COLLATE NOCASE,
        password_hash TEXT NOT NULL,
        email TEXT,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        last_login TIMESTAMP,
        totp_secret TEXT,
        totp_enabled INTEGER DEFAULT 0
    ))",
    R"(CREATE TABLE IF NOT EXISTS cameras (
        camera_id INTEGER PRIMARY KEY AUTOINCREMENT,
        user_id INTEGER NOT NULL,
        name TEXT NOT NULL,
        location TEXT,
        rtsp_url TEXT UNIQUE,
        status TEXT DEFAULT 'inactive' CHECK(status IN ('active', 'inactive', 'error')),
        state TEXT,
        monitoring_line TEXT,
        entrance_direction TEXT,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        FOREIGN KEY (user_id) REFERENCES users(user_id) ON DELETE CASCADE,
        UNIQUE(user_id, name)
    ))",
    R"(CREATE TABLE IF NOT EXISTS plate_logs (
        log_id TEXT PRIMARY KEY,
        camera_id INTEGER NOT NULL,
        plate_number TEXT NOT NULL,
        confidence REAL,
        direction TEXT,
        image_paths TEXT,
        plate_image_path TEXT,
        timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        FOREIGN KEY (camera_id) REFERENCES cameras(camera_id) ON DELETE CASCADE
    ))",
    R"(CREATE TABLE IF NOT EXISTS settings (
        key TEXT PRIMARY KEY,
        value TEXT,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    ))",
    R"(CREATE TABLE IF NOT EXISTS notifications (
        id TEXT PRIMARY KEY,
        event_type TEXT NOT NULL,
        level TEXT NOT NULL CHECK(level IN ('info', 'warning', 'critical')),
        category TEXT NOT NULL CHECK(category IN ('hardware', 'engine', 'system')),
        title TEXT NOT NULL,
        message TEXT NOT NULL,
        read INTEGER NOT NULL DEFAULT 0,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    ))",
    R"(CREATE TABLE IF NOT EXISTS watchlist (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        plate_number TEXT NOT NULL COLLATE NOCASE,
        label TEXT,
        notes TEXT,
        added_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        UNIQUE(plate_number)
    ))",
    R"(CREATE TABLE IF NOT EXISTS watchlist_config (
        id INTEGER PRIMARY KEY CHECK(id = 1),
        mode TEXT NOT NULL DEFAULT 'blacklist' CHECK(mode IN ('blacklist', 'whitelist')),
        active INTEGER NOT NULL DEFAULT 1
    ))",
};

const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_cameras_user ON cameras(user_id, status)",
    "CREATE INDEX IF NOT EXISTS idx_logs_camera_time ON plate_logs(camera_id, timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_logs_plate ON plate_logs(plate_number)",
    "CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON plate_logs(timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_users_username ON users(username)",
    "CREATE INDEX IF NOT EXISTS idx_notifications_read ON notifications(read, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_watchlist_plate ON watchlist(plate_number)",
};

const char* const kUpgrades[] = {
    "ALTER TABLE users ADD COLUMN totp_secret TEXT",
    "ALTER TABLE users ADD COLUMN totp_enabled INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE notifications ADD COLUMN event_type TEXT NOT NULL DEFAULT ''",
};

}  // namespace

void ALPRDatabase::init_db() const {
  _run([](sqlite::Connection& conn) {
    for (const char* sql : kTables) conn.exec(sql);
    for (const char* sql : kIndexes) conn.exec(sql);
    // Older files lack these columns. A duplicate column (or any other
    // operational failure) is ignored; the next run tries again.
    for (const char* sql : kUpgrades) {
      try {
        conn.exec(sql);
      } catch (const SqliteError& e) {
        if (!e.is_operational()) throw;
      }
    }
    conn.exec("CREATE INDEX IF NOT EXISTS idx_notifications_event ON notifications(event_type, created_at DESC)");
    conn.execute("INSERT OR IGNORE INTO watchlist_config (id, mode, active) VALUES (1, 'blacklist', 1)");
    conn.execute("INSERT OR IGNORE INTO settings (key, value) VALUES ('retention_days', '30')");
    conn.commit();
  });
}

}  // namespace korvane
