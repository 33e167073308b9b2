// Schema creation and upgrade on real database files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "DB/database.h"
#include "support/database_probe.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace korvane;
using korvane::testing::TempDirTest;

namespace {

// Gives each test a path in a temporary directory and helpers that read the schema back as sets or
// JSON. Constructing ALPRDatabase on the path creates or upgrades the file, so a test that needs
// an older file has to write it first.
class Schema : public TempDirTest {
 protected:
  // The base class is constructed before this member, so tmp already exists when the path is
  // built. Nothing is created at the path here.
  std::string path = (tmp / "db.sqlite").string();

  std::set<std::string> names(const ALPRDatabase& db, const std::string& type) {
    // The name filter drops SQLite's own objects, such as sqlite_sequence for AUTOINCREMENT and
    // the automatic indexes behind UNIQUE. The underscore in LIKE stands for any one character, so
    // a table called "sqlitex" would be dropped too.
    auto rows = DatabaseProbe(db).run([&](sqlite::Connection& c) {
      return c.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type});
    });
    std::set<std::string> out;
    for (auto& r : rows) out.insert(r["name"].get<std::string>());
    return out;
  }

  // Ordered JSON keeps the columns in query order, so a test can compare dump() with a fixed
  // string. A query returning several rows needs its own ORDER BY for that to be reliable.
  nlohmann::ordered_json all(const ALPRDatabase& db, const std::string& sql) {
    auto rows = DatabaseProbe(db).run([&](sqlite::Connection& c) { return c.query(sql); });
    return nlohmann::ordered_json(rows);
  }

  std::set<std::string> columns(const ALPRDatabase& db, const std::string& table) {
    std::set<std::string> out;
    for (auto& r : all(db, "PRAGMA table_info(" + table + ")")) out.insert(r["name"].get<std::string>());
    return out;
  }
};

TEST_F(Schema, NewFileGetsExactlyTheTablesIndexesAndSeeds) {
  ALPRDatabase db(path);
  // The seven tables, and the plate search index with the tables SQLite
  // keeps it in.
  EXPECT_EQ(names(db, "table"),
            (std::set<std::string>{"users", "cameras", "plate_logs", "settings", "notifications", "watchlist",
                                   "watchlist_config", "plate_logs_fts", "plate_logs_fts_data", "plate_logs_fts_idx",
                                   "plate_logs_fts_docsize", "plate_logs_fts_config"}));
  EXPECT_EQ(names(db, "trigger"),
            (std::set<std::string>{"plate_logs_fts_insert", "plate_logs_fts_delete", "plate_logs_fts_update"}));
  EXPECT_EQ(names(db, "index"),
            (std::set<std::string>{"idx_cameras_user", "idx_logs_camera_time", "idx_logs_plate", "idx_logs_timestamp",
                                   "idx_users_username", "idx_notifications_read", "idx_watchlist_plate",
                                   "idx_notifications_event"}));
  // Reading every column also pins their order, so a column added to watchlist_config changes this
  // string.
  EXPECT_EQ(all(db, "SELECT * FROM watchlist_config").dump(), R"([{"id":1,"mode":"blacklist","active":1}])");
  EXPECT_EQ(all(db, "SELECT key, value FROM settings").dump(), R"([{"key":"retention_days","value":"30"}])");
}

TEST_F(Schema, RerunKeepsChangedSeedValues) {
  ALPRDatabase db(path);
  DatabaseProbe(db).run([](sqlite::Connection& c) {
    // Each value is moved away from its seed (blacklist, 1 and 30), so a rerun that wrote the
    // seeds again would show up below.
    c.execute("UPDATE watchlist_config SET mode = 'whitelist', active = 0 WHERE id = 1");
    c.execute("UPDATE settings SET value = '7' WHERE key = 'retention_days'");
  });
  db.init_db();
  db.init_db();
  EXPECT_EQ(all(db, "SELECT * FROM watchlist_config").dump(), R"([{"id":1,"mode":"whitelist","active":0}])");
  EXPECT_EQ(all(db, "SELECT value FROM settings").dump(), R"([{"value":"7"}])");
}

TEST_F(Schema, OlderFileIsUpgradedAndKeepsItsRows) {
  {
    // The block closes this plain connection before ALPRDatabase opens the same file. The users
    // table lacks the totp columns and notifications lacks event_type. The other tables are
    // absent, so the same upgrade has to create them as well as alter these two.
    sqlite::Connection c(path);
    c.exec(R"(CREATE TABLE users (user_id INTEGER PRIMARY KEY AUTOINCREMENT,
                username TEXT UNIQUE NOT NULL COLLATE NOCASE, password_hash TEXT NOT NULL,
                email TEXT, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, last_login TIMESTAMP);
              INSERT INTO users (username, password_hash) VALUES ('old', 'h');
              CREATE TABLE notifications (id TEXT PRIMARY KEY,
                level TEXT NOT NULL CHECK(level IN ('info','warning','critical')),
                category TEXT NOT NULL CHECK(category IN ('hardware','engine','system')),
                title TEXT NOT NULL, message TEXT NOT NULL, read INTEGER NOT NULL DEFAULT 0,
                created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
              INSERT INTO notifications (id, level, category, title, message) VALUES ('n1', 'info', 'system', 't', 'm');)");
  }
  ALPRDatabase db(path);
  EXPECT_TRUE(columns(db, "users").count("totp_secret"));
  EXPECT_TRUE(columns(db, "users").count("totp_enabled"));
  EXPECT_TRUE(columns(db, "users").count("totp_last_step"));
  // The existing row takes the defaults of the added columns: no secret, and two-factor login off.
  EXPECT_EQ(all(db, "SELECT username, totp_secret, totp_enabled FROM users").dump(),
            R"([{"username":"old","totp_secret":null,"totp_enabled":0}])");
  // A notice stored before the column existed reads back with an empty event type, not null.
  EXPECT_EQ(all(db, "SELECT id, event_type FROM notifications").dump(), R"([{"id":"n1","event_type":""}])");
  EXPECT_TRUE(names(db, "index").count("idx_notifications_event"));
  // One row shows that a table created during an upgrade is seeded just as in a new file.
  EXPECT_EQ(all(db, "SELECT COUNT(*) AS n FROM watchlist_config").dump(), R"([{"n":1}])");
}

// One SQL statement and whether the schema should take it. The name also becomes the suffix of the
// generated test name, so it must be unique and hold only letters, digits and underscores.
struct StatementCase {
  const char* name;
  const char* sql;
  bool accepted;
};
// GoogleTest finds this overload by argument lookup and prints the case name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds a new fixture for each case, so every statement meets a fresh file and no case
// sees rows of another.
class SchemaRules : public Schema, public ::testing::WithParamInterface<StatementCase> {};

// Each case runs after a user 'alice' (id 1), her camera 'Gate' (id 1) and
// the plate ABC on the watchlist exist.
TEST_P(SchemaRules, TableConstraints) {
  ALPRDatabase db(path);
  DatabaseProbe(db).run([](sqlite::Connection& c) {
    c.execute("INSERT INTO users (username, password_hash) VALUES ('alice', 'h')");
    c.execute("INSERT INTO cameras (user_id, name, rtsp_url) VALUES (1, 'Gate', 'rtsp://a')");
    c.execute("INSERT INTO watchlist (plate_number) VALUES ('ABC')");
  });
  // Only the statement under test runs inside this lambda. An error in the setup above therefore
  // fails the test and cannot pass for the expected rejection.
  auto run = [&] { DatabaseProbe(db).run([&](sqlite::Connection& c) { c.execute(GetParam().sql); }); };
  if (GetParam().accepted)
    EXPECT_NO_THROW(run()) << GetParam().name;
  else
    EXPECT_THROW(run(), SqliteError) << GetParam().name;
}

// The pairs show where letter case counts: 'ALICE' collides with 'alice' and 'abc' with 'ABC', but
// a camera 'GATE' may stand beside 'Gate'. The bad_mode update relies on the seeded row, since a
// CHECK is not evaluated when an UPDATE touches no row. The camera for user 9 is refused only if
// foreign keys are switched on for the connection, which SQLite does per connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaRules,
    ::testing::Values(
        StatementCase{"second_config_row", "INSERT INTO watchlist_config (id, mode, active) VALUES (2, 'blacklist', 1)", false},
        StatementCase{"bad_mode", "UPDATE watchlist_config SET mode = 'greylist'", false},
        StatementCase{"bad_category", "INSERT INTO notifications (id, event_type, level, category, title, message) VALUES ('x','e','info','other','t','m')", false},
        StatementCase{"bad_level", "INSERT INTO notifications (id, event_type, level, category, title, message) VALUES ('x','e','debug','system','t','m')", false},
        StatementCase{"bad_status", "INSERT INTO cameras (user_id, name, status) VALUES (1, 'Yard', 'broken')", false},
        StatementCase{"username_ascii_case", "INSERT INTO users (username, password_hash) VALUES ('ALICE', 'h')", false},
        StatementCase{"camera_name_other_case", "INSERT INTO cameras (user_id, name) VALUES (1, 'GATE')", true},
        StatementCase{"camera_name_same", "INSERT INTO cameras (user_id, name) VALUES (1, 'Gate')", false},
        StatementCase{"rtsp_taken", "INSERT INTO cameras (user_id, name, rtsp_url) VALUES (1, 'Yard', 'rtsp://a')", false},
        StatementCase{"null_rtsp_twice", "INSERT INTO cameras (user_id, name) VALUES (1, 'Yard')", true},
        StatementCase{"camera_without_owner", "INSERT INTO cameras (user_id, name) VALUES (9, 'Yard')", false},
        StatementCase{"watchlist_ascii_case", "INSERT INTO watchlist (plate_number) VALUES ('abc')", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Schema, NewCameraReadsInactiveAndDeletesCascade) {
  ALPRDatabase db(path);
  DatabaseProbe(db).run([](sqlite::Connection& c) {
    c.execute("INSERT INTO users (username, password_hash) VALUES ('alice', 'h')");
    // Status is left out so that the column default decides it.
    c.execute("INSERT INTO cameras (user_id, name) VALUES (1, 'Gate')");
    c.execute("INSERT INTO plate_logs (log_id, camera_id, plate_number) VALUES ('1_1', 1, 'ABC')");
  });
  EXPECT_EQ(all(db, "SELECT status FROM cameras").dump(), R"([{"status":"inactive"}])");
  // One delete has to travel two levels, from the user to the camera and from there to its log
  // row. SQLite ignores the cascade on a connection where foreign keys are off.
  DatabaseProbe(db).run([](sqlite::Connection& c) { c.execute("DELETE FROM users WHERE user_id = 1"); });
  EXPECT_EQ(all(db, "SELECT (SELECT COUNT(*) FROM cameras) AS c, (SELECT COUNT(*) FROM plate_logs) AS l").dump(),
            R"([{"c":0,"l":0}])");
}

TEST_F(Schema, AutoincrementKeysAreNeverReused) {
  ALPRDatabase db(path);
  auto id = DatabaseProbe(db).run([](sqlite::Connection& c) {
    c.execute("INSERT INTO watchlist (plate_number) VALUES ('A1')");
    c.execute("INSERT INTO watchlist (plate_number) VALUES ('A2')");
    // Deleting the row with the highest id is what makes the difference. A plain INTEGER PRIMARY
    // KEY would take the largest remaining id plus one and give A3 the 2 again; AUTOINCREMENT
    // remembers 2 and gives 3.
    c.execute("DELETE FROM watchlist WHERE plate_number = 'A2'");
    c.execute("INSERT INTO watchlist (plate_number) VALUES ('A3')");
    return c.query_value("SELECT id FROM watchlist WHERE plate_number = 'A3'");
  });
  EXPECT_EQ(id, 3);
}

}  // namespace
