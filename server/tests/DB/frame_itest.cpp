// Storage frame: construction, connections, transactions, the plate rule.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DB/database.h"
#include "support/database_probe.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utils/logging.h"

namespace fs = std::filesystem;
using namespace korvane;
using korvane::testing::LogCapture;
using korvane::testing::ScopedEnv;
using korvane::testing::TempDirTest;

namespace {

// A path that stat cannot read leaves the struct zeroed, so the result is 0 and fails every
// comparison here with a real mode. The mask keeps the nine permission bits and drops the file
// type.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A missing text and an empty one are separate inputs, hence the optional.
struct CleanCase {
  std::optional<std::string> in;
  std::string out;
};
// GoogleTest picks this up by its name and argument types to print a failing parameter. Null
// prints without quotes, so it cannot be confused with an empty text.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << (c.in ? "\"" + *c.in + "\"" : "null"); }

class CleanPlate : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPlate, TrimsAndUpperCases) { EXPECT_EQ(_clean_plate(GetParam().in), GetParam().out); }

// Only the ends are trimmed: the blank inside "  ab 12cd " stays. Upper-casing may lengthen the
// text, as one ß becomes two letters, so it cannot be done byte by byte in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPlate,
    ::testing::Values(CleanCase{std::nullopt, "UNREADABLE"}, CleanCase{"", "UNREADABLE"},
                      CleanCase{"   ", "UNREADABLE"}, CleanCase{"\t\n\r ", "UNREADABLE"},
                      CleanCase{"  ab 12cd ", "AB 12CD"},
                      // Unicode: full case mapping and Unicode blanks at the ends.
                      CleanCase{"straße", "STRASSE"}, CleanCase{"\u3000\u00a0ä1b\u2003", "Ä1B"},
                      CleanCase{"\xce\xb1\xce\xb2\xce\xb3", "\xce\x91\xce\x92\xce\x93"},
                      CleanCase{"UNREADABLE", "UNREADABLE"}));

class StorageFrame : public TempDirTest {};

TEST_F(StorageFrame, DefaultPathUnderAppdataWithPrivateFolders) {
  ALPRDatabase db;
  fs::path expected = tmp / "appdata" / "Korvane" / "korvane.db";
  EXPECT_EQ(db.db_path, expected.string());
  EXPECT_TRUE(fs::exists(expected));
  EXPECT_EQ(mode_of(expected.parent_path()), 0700u);
  EXPECT_EQ(mode_of(expected), 0600u);
}

TEST_F(StorageFrame, MissingFoldersOfAnExplicitPathAreCreated) {
  fs::path path = tmp / "a" / "b" / "c" / "x.db";
  ALPRDatabase db(path.string());
  EXPECT_TRUE(fs::is_regular_file(path));
  // This is the topmost of three new folders; narrowing only the direct parent of the file would
  // fail here.
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
}

// The journal files hold what the database holds: owner-only from their
// first byte, whatever the umask.
TEST_F(StorageFrame, JournalFilesAreOwnerOnlyFromTheStart) {
  // Under this umask a file created the usual way ends up as 0644, so a mode of 0600 must come
  // from the database code itself.
  korvane::testing::ScopedUmask open_umask(022);
  ALPRDatabase db;
  // The user is written while db stays alive, because the -wal and -shm files are looked up next
  // and SQLite normally removes them when the last connection closes.
  db.create_user("ann", "pw");
  const std::string file = db.db_path;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_TRUE(fs::exists(file + suffix)) << suffix;
    EXPECT_EQ(mode_of(file + suffix), 0600u) << suffix;
  }
  EXPECT_EQ(mode_of(fs::path(file).parent_path()), 0700u);
}

// An older run left the folder and its files open to every user.
TEST_F(StorageFrame, AnOpenDataFolderAndItsFilesAreNarrowed) {
  korvane::testing::ScopedUmask open_umask(022);
  const fs::path folder = tmp / "appdata" / "Korvane";
  // With umask 022 the new folders get 0777 less 022, which is 0755; the check on the parent
  // folder at the end relies on that.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  const std::string file = (folder / "korvane.db").string();
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // Without this option the last close would checkpoint and delete the -wal file, and there
    // would be no open journal left to narrow.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(raw, "PRAGMA journal_mode = WAL; CREATE TABLE kept (x); INSERT INTO kept VALUES (1);", nullptr,
                 nullptr, nullptr);
    sqlite3_close(raw);
  }
  // Confirms the starting state; if the journal were missing or already private, the checks below
  // would prove nothing.
  ASSERT_EQ(mode_of(file + "-wal"), 0644u);

  ALPRDatabase db;
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(file + suffix), 0600u) << suffix;
  EXPECT_EQ(mode_of(tmp / "appdata"), 0755u) << "the folder above the server's own is left alone";
}

TEST_F(StorageFrame, WithoutAppdataOrPathNothingIsCreated) {
  ScopedEnv no_appdata("APPDATA", std::nullopt);
  EXPECT_THROW(ALPRDatabase db, std::exception);
  // Throwing is not enough: a folder created before the failure would be found here.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(StorageFrame, SecondConstructionChangesNothingAndReportsReadyAgain) {
  LogCapture log("DB.database");

  fs::path path = tmp / "db.sqlite";
  ALPRDatabase first(path.string());
  // Moves a setting to a value of its own, so a second construction that wrote its defaults again
  // would be noticed.
  DatabaseProbe(first).run(
      [](sqlite::Connection& c) { c.execute("UPDATE settings SET value = '9' WHERE key = 'retention_days'"); });
  auto schema = [&] {
    return DatabaseProbe(first).run(
        [](sqlite::Connection& c) { return c.query("SELECT type, name, sql FROM sqlite_master ORDER BY name"); });
  };
  auto before = schema();
  ALPRDatabase second(path.string());
  EXPECT_EQ(schema(), before);
  EXPECT_EQ(DatabaseProbe(second).run([](sqlite::Connection& c) {
    return c.query_value("SELECT value FROM settings WHERE key = 'retention_days'");
  }),
            "9");
  const std::string text = log.text();
  // The same line is expected twice, so the second search starts one character after the first
  // hit.
  size_t first_at = text.find("Database ready: " + path.string());
  ASSERT_NE(first_at, std::string::npos);
  EXPECT_NE(text.find("Database ready: " + path.string(), first_at + 1), std::string::npos);
}

TEST_F(StorageFrame, ConnectionsCarryTheSettings) {
  ALPRDatabase db((tmp / "db.sqlite").string());
  // Apart from journal_mode, which SQLite keeps in the database file, these settings belong to a
  // connection and have to be applied to each new one.
  auto conn = DatabaseProbe(db).connection();
  EXPECT_EQ(conn.query_value("PRAGMA busy_timeout"), 10000);
  EXPECT_EQ(conn.query_value("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(conn.query_value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(conn.query_value("PRAGMA synchronous"), 1);
  EXPECT_EQ(conn.query_value("PRAGMA cache_size"), -64000);
  EXPECT_EQ(conn.query_value("PRAGMA temp_store"), 2);
}

TEST_F(StorageFrame, RecordsKeepStorageClassesAndColumnNames) {
  ALPRDatabase db((tmp / "db.sqlite").string());
  auto rec = DatabaseProbe(db).run([](sqlite::Connection& c) {
    return *c.query_one("SELECT 1 AS i, 2.5 AS r, 'x' AS t, NULL AS n, ? AS bound", {"v"});
  });
  // Comparing the dumped text also fixes the column order and keeps 1 an integer and 2.5 a real.
  EXPECT_EQ(rec.dump(), R"({"i":1,"r":2.5,"t":"x","n":null,"bound":"v"})");
}

TEST_F(StorageFrame, FailingOperationLeavesNothingOfItsChange) {
  ALPRDatabase db((tmp / "db.sqlite").string());
  EXPECT_THROW(DatabaseProbe(db).run([](sqlite::Connection& c) {
    c.execute("INSERT INTO settings (key, value) VALUES ('k', 'v')");
    EXPECT_TRUE(c.in_transaction());
    // An exception that has nothing to do with SQLite must undo the insert as well.
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(
      DatabaseProbe(db)
          .run([](sqlite::Connection& c) { return c.query_value("SELECT value FROM settings WHERE key = 'k'"); })
          .is_null());
  // A failing statement rolls back the earlier statements of the same call.
  EXPECT_THROW(DatabaseProbe(db).run([](sqlite::Connection& c) {
    c.execute("INSERT INTO settings (key, value) VALUES ('k2', 'v')");
    // The test counts on the table refusing this row after the insert before it has succeeded.
    c.execute("INSERT INTO watchlist_config (id, mode, active) VALUES (2, 'blacklist', 1)");
  }),
               SqliteError);
  EXPECT_EQ(DatabaseProbe(db).run(
                [](sqlite::Connection& c) { return c.query_value("SELECT COUNT(*) FROM settings WHERE key = 'k2'"); }),
            0);
}

TEST_F(StorageFrame, SqliteFailuresStayApartFromRefusals) {
  fs::path path = tmp / "junk.db";
  // The temporary stream closes at the end of this statement, so all 4096 bytes are on disk before
  // the database opens the file.
  std::ofstream(path) << std::string(4096, 'x');
  try {
    ALPRDatabase db(path.string());
    FAIL() << "a file that is not a database was accepted";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.primary_code(), 26);  // SQLITE_NOTADB
  }
}

TEST_F(StorageFrame, TwoThreadsWritingAtOnceBothSucceed) {
  ALPRDatabase db((tmp / "db.sqlite").string());
  std::atomic<int> failures{0};
  auto writer = [&](int id) {
    for (int i = 0; i < 50; ++i) {
      // An exception leaving a thread function would end the whole process, so failures are
      // counted and checked after the joins.
      try {
        DatabaseProbe(db).run([&](sqlite::Connection& c) {
          // Thread id and counter make the keys differ, t1_0 to t2_49, so a failure can only come
          // from the two writers meeting, not from a duplicate key.
          c.execute("INSERT INTO settings (key, value) VALUES (?, ?)", {"t" + std::to_string(id) + "_" + std::to_string(i), i});
        });
      } catch (...) {
        ++failures;
      }
    }
  };
  std::thread a(writer, 1), b(writer, 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(DatabaseProbe(db).run([](sqlite::Connection& c) {
    // Two writers with 50 rows each give 100. A default setting whose key starts with t would
    // upset this count.
    return c.query_value("SELECT COUNT(*) FROM settings WHERE key LIKE 't%'");
  }),
            100);
}

}  // namespace
