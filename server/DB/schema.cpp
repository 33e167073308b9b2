/*
 * Creates the database layout and brings older files up to it, in a form that can be run again on
 * a file that is already current. init_db works through the statement arrays in a fixed order:
 * tables, indexes, added columns, the index that needs an added column, default rows, and last the
 * plate search with its triggers. Later steps rely on the names and columns made by earlier ones,
 * so the order matters. The full-text index holds no plate text of its own, and is filled from
 * plate_logs once, when it is first created.
 */
#include "DB/database.h"

namespace korvane {
namespace {

// IF NOT EXISTS leaves an existing table exactly as it is, so a column added here reaches older
// files only through a matching entry in kUpgrades. The same holds for the CHECK lists: a new
// status, level or mode word is still refused by files created with the old list, and SQLite
// cannot alter a CHECK in place.
const char* const kTables[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
        user_id INTEGER PRIMARY KEY AUTOINCREMENT,
        username TEXT UNIQUE NOT NULL COLLATE NOCASE,
        password_hash TEXT NOT NULL,
        email TEXT,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        last_login TIMESTAMP,
        totp_secret TEXT,
        totp_enabled INTEGER DEFAULT 0,
        totp_last_step INTEGER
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

// These run before kUpgrades and outside its error handling, so an index on a column that an older
// file may lack must be created after the upgrades instead. The (camera_id, timestamp DESC) index
// serves one camera's rows newest first without a sort, and the one on plate_number lets a plate
// scan stay within the index.
const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_cameras_user ON cameras(user_id, status)",
    "CREATE INDEX IF NOT EXISTS idx_logs_camera_time ON plate_logs(camera_id, timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_logs_plate ON plate_logs(plate_number)",
    "CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON plate_logs(timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_users_username ON users(username)",
    "CREATE INDEX IF NOT EXISTS idx_notifications_read ON notifications(read, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_watchlist_plate ON watchlist(plate_number)",
};

// Run each time. In a new file the tables already have these columns, so each statement fails as a
// duplicate and is skipped. SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null
// default, which the existing rows then take.
const char* const kUpgrades[] = {
    "ALTER TABLE users ADD COLUMN totp_secret TEXT",
    "ALTER TABLE users ADD COLUMN totp_enabled INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE notifications ADD COLUMN event_type TEXT NOT NULL DEFAULT ''",
    // The last TOTP time step accepted for the account: a code counts once.
    "ALTER TABLE users ADD COLUMN totp_last_step INTEGER",
};

// Plate substring search: a trigram index over plate_logs.plate_number that
// reads the plates from plate_logs itself (external content) and is kept in
// step by triggers. Rows are never updated, but an update would be followed.
const char* const kPlateSearch[] = {
    "CREATE VIRTUAL TABLE IF NOT EXISTS plate_logs_fts USING fts5("
    "plate_number, content='plate_logs', content_rowid='rowid', tokenize='trigram')",
    "CREATE TRIGGER IF NOT EXISTS plate_logs_fts_insert AFTER INSERT ON plate_logs BEGIN "
    "INSERT INTO plate_logs_fts (rowid, plate_number) VALUES (new.rowid, new.plate_number); END",
    "CREATE TRIGGER IF NOT EXISTS plate_logs_fts_delete AFTER DELETE ON plate_logs BEGIN "
    "INSERT INTO plate_logs_fts (plate_logs_fts, rowid, plate_number) VALUES ('delete', old.rowid, old.plate_number); "
    "END",
    "CREATE TRIGGER IF NOT EXISTS plate_logs_fts_update AFTER UPDATE ON plate_logs BEGIN "
    "INSERT INTO plate_logs_fts (plate_logs_fts, rowid, plate_number) VALUES ('delete', old.rowid, old.plate_number); "
    "INSERT INTO plate_logs_fts (rowid, plate_number) VALUES (new.rowid, new.plate_number); END",
};

}  // namespace

// The FTS5 'rebuild' command discards the index and reads all plates again from plate_logs. Index
// entries are tied to rows by rowid, and plate_logs has a text primary key, so its rowids are
// implicit ones that VACUUM may renumber; the index must be rebuilt after such a change.
void ALPRDatabase::_rebuild_plate_search(sqlite::Connection& conn) {
  conn.execute("INSERT INTO plate_logs_fts (plate_logs_fts) VALUES ('rebuild')");
}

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
        // Errors of other kinds still stop the initialisation.
        if (!e.is_operational()) throw;
      }
    }
    // Kept out of kIndexes because event_type may have been added only just now by kUpgrades;
    // earlier, this would fail on an older file.
    conn.exec("CREATE INDEX IF NOT EXISTS idx_notifications_event ON notifications(event_type, created_at DESC)");
    // The table's CHECK allows no id but 1, so this is its single row. OR IGNORE keeps the mode
    // and active flag already stored.
    conn.execute("INSERT OR IGNORE INTO watchlist_config (id, mode, active) VALUES (1, 'blacklist', 1)");
    // Sets 30 only when the key is absent; a value saved before stays.
    conn.execute("INSERT OR IGNORE INTO settings (key, value) VALUES ('retention_days', '30')");
    // A file from before the index gets it filled from the rows it holds.
    const bool indexed =
        conn.query_value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'plate_logs_fts'").get<int64_t>() > 0;
    // The check above has to come first, since after this loop the table exists in any case.
    // Creating it does not index the rows already in plate_logs, and the triggers see only later
    // changes, hence the rebuild.
    for (const char* sql : kPlateSearch) conn.exec(sql);
    if (!indexed) _rebuild_plate_search(conn);
  });
}

}  // namespace korvane
