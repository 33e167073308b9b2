// The operation's transaction and the connection pool: rolled back unless
// committed, committed once, reads that cannot write, one snapshot per
// operation under concurrent writers, broken connections never reused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DB/db_test_fixture.h"
#include "support/database_probe.h"

namespace korvane::testing {
namespace {

using sqlite::Connection;
using sqlite::ConnectionPool;
using sqlite::Transaction;

class TransactionTest : public DbTest {
 protected:
  int64_t settings_rows() { return sql_value("SELECT COUNT(*) FROM settings").get<int64_t>(); }
};

TEST_F(TransactionTest, RolledBackUnlessCommittedAndCommittedOnce) {
  auto c = DatabaseProbe(db).connection();
  {
    Transaction tx(c, Transaction::Mode::write);
    c.execute("INSERT INTO settings (key, value) VALUES ('a', '1')");
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(settings_rows(), 1);  // only the seed row

  Transaction tx(c, Transaction::Mode::write);
  c.execute("INSERT INTO settings (key, value) VALUES ('b', '2')");
  // The body cannot end the operation's transaction behind the scope's back.
  EXPECT_THROW(c.commit(), std::logic_error);
  EXPECT_THROW(c.begin(), std::logic_error);
  EXPECT_THROW(Transaction(c, Transaction::Mode::read), std::logic_error);
  tx.commit();
  EXPECT_THROW(tx.commit(), std::logic_error);
  EXPECT_EQ(settings_rows(), 2);
}

TEST_F(TransactionTest, ReadOperationsRefuseChanges) {
  EXPECT_THROW(
      DatabaseProbe(db).read([](Connection& c) { c.execute("INSERT INTO settings (key, value) VALUES ('x', '1')"); }),
      std::logic_error);
  EXPECT_THROW(DatabaseProbe(db).read([](Connection& c) { c.exec("DELETE FROM settings"); }), std::logic_error);
  EXPECT_EQ(settings_rows(), 1);
  // The same statements go through a changing operation.
  DatabaseProbe(db).run([](Connection& c) { c.execute("INSERT INTO settings (key, value) VALUES ('x', '1')"); });
  EXPECT_EQ(settings_rows(), 2);
}

TEST_F(TransactionTest, PooledConnectionsCarryEverySetting) {
  for (int round = 0; round < 2; ++round) {  // a new connection, then a reused one
    auto settings = DatabaseProbe(db).run([](Connection& c) {
      return std::vector<sqlite::Value>{
          c.query_value("PRAGMA busy_timeout"), c.query_value("PRAGMA foreign_keys"),
          c.query_value("PRAGMA journal_mode"), c.query_value("PRAGMA synchronous"),
          c.query_value("PRAGMA cache_size"),   c.query_value("PRAGMA temp_store")};
    });
    EXPECT_EQ(nlohmann::ordered_json(settings).dump(), R"([10000,1,"wal",1,-64000,2])") << "round " << round;
  }
  EXPECT_EQ(DatabaseProbe(db).pool_stats().opened, 1u);
}

TEST_F(TransactionTest, ConnectionThatFailedIsClosedNotReused) {
  db.get_unread_notification_count();
  const auto before = DatabaseProbe(db).pool_stats();
  // A refusal for the user is no fault of the connection: it stays pooled.
  db.create_user("ann", "pw-1");
  EXPECT_THROW(db.create_user("ann", "pw-2"), DatabaseError);
  EXPECT_EQ(DatabaseProbe(db).pool_stats().closed, before.closed);
  // A SQLite error closes the connection; the next operation gets another.
  EXPECT_THROW(DatabaseProbe(db).read([](Connection& c) { return c.query("SELECT * FROM no_such_table"); }),
               SqliteError);
  const auto after = DatabaseProbe(db).pool_stats();
  EXPECT_EQ(after.closed, before.closed + 1);
  EXPECT_EQ(db.get_unread_notification_count(), 0);
  EXPECT_EQ(DatabaseProbe(db).pool_stats().opened, after.opened + (after.idle == 0 ? 1 : 0));
}

// Statements are kept prepared on their connection between operations: each
// use starts from fresh bindings, follows schema changes, never blocks them,
// and a kept statement that writes is still refused inside a read.
TEST_F(TransactionTest, KeptStatementsActAsFreshOnes) {
  auto c = DatabaseProbe(db).connection();
  for (int64_t v : {1, 2, 3}) EXPECT_EQ(c.query_value("SELECT ? * 10", {v}).get<int64_t>(), v * 10);
  // A failed run leaves nothing behind for the next one.
  c.execute("CREATE TABLE kept (a INTEGER PRIMARY KEY, b TEXT)");
  const std::string insert = "INSERT INTO kept (a, b) VALUES (?, ?)";
  c.execute(insert, {1, "x"});
  EXPECT_THROW(c.execute(insert, {1, "y"}), SqliteError);
  c.execute(insert, {2, nullptr});
  EXPECT_EQ(nlohmann::ordered_json(c.query("SELECT * FROM kept ORDER BY a")).dump(),
            R"([{"a":1,"b":"x"},{"a":2,"b":null}])");
  c.execute("ALTER TABLE kept ADD COLUMN z INTEGER DEFAULT 7");
  EXPECT_EQ(c.query_one("SELECT * FROM kept ORDER BY a")->dump(), R"({"a":1,"b":"x","z":7})");
  c.execute("DROP TABLE kept");
  EXPECT_THROW(c.query("SELECT * FROM kept ORDER BY a"), SqliteError);
  // More texts than are kept: the answers stay right.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(c.query_value("SELECT ? + " + std::to_string(i), {1}).get<int64_t>(), i + 1);
  EXPECT_EQ(c.query_value("SELECT ? * 10", {4}).get<int64_t>(), 40);

  DatabaseProbe(db).run([](Connection& w) { w.execute("INSERT INTO settings (key, value) VALUES ('k', '1')"); });
  EXPECT_THROW(
      DatabaseProbe(db).read([](Connection& r) { r.execute("INSERT INTO settings (key, value) VALUES ('k', '1')"); }),
      std::logic_error);
  EXPECT_EQ(settings_rows(), 2);
}

TEST(ConnectionPool, ReusesBoundsAndDropsConnections) {
  TempDir dir;
  const std::string path = (dir / "pool.db").string();
  ConnectionPool pool([&] { return Connection(path); }, 2);
  sqlite3* first = nullptr;
  {
    auto a = pool.acquire();
    first = a->handle();
  }
  {
    auto again = pool.acquire();
    EXPECT_EQ(again->handle(), first);  // reused, not opened again
    again.discard();
  }
  EXPECT_EQ(pool.stats().closed, 1u);
  {
    auto open_tx = pool.acquire();
    open_tx->begin();  // given back inside a transaction: not fit for reuse
  }
  EXPECT_EQ(pool.stats().closed, 2u);
  EXPECT_EQ(pool.stats().idle, 0u);
  {
    auto a = pool.acquire();
    auto b = pool.acquire();
    auto c = pool.acquire();  // nobody waits: a third one is opened
  }
  const auto s = pool.stats();
  EXPECT_EQ(s.idle, 2u);  // at most two kept
  EXPECT_EQ(s.opened, 5u);
  EXPECT_EQ(s.closed, 3u);
}

TEST(ConnectionPool, FailedOpenLeavesNothingBehind) {
  TempDir dir;
  ConnectionPool pool([&] { return Connection((dir.path() / "missing" / "x.db").string()); }, 2);
  EXPECT_THROW(pool.acquire(), SqliteError);
  EXPECT_EQ(pool.stats().opened, 0u);
  EXPECT_EQ(pool.stats().idle, 0u);
}

// Each reading operation sees one snapshot even while a writer adds rows
// between its statements: the page holds exactly the rows its total counts,
// and the counters of the statistics agree with each other.
TEST_F(TransactionTest, ReadsSeeOneSnapshotUnderConcurrentWrites) {
  const int64_t owner = add_user("owner");
  const int64_t cam = db.add_camera(owner, "Gate");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0};
  std::thread writer([&] {
    while (!stop) {
      const int64_t n = written;
      // Every row has a plate of its own.
      db.add_log({.camera_id = cam,
                  .plate_number = "P" + std::to_string(n),
                  .confidence = 0.9,
                  .direction = "in",
                  .log_id = "w" + std::to_string(n)});
      ++written;
    }
  });
  while (written < 5) std::this_thread::yield();
  int64_t first_seen = written;
  int page_mismatch = 0, stats_mismatch = 0, owner_mismatch = 0;
  // Reads go on until the writer has added rows meanwhile, however fast
  // either side runs on a busy machine.
  for (int i = 0; i < 150 || (written - first_seen <= 20 && i < 100000); ++i) {
    LogPage page = db.get_log_page({}, 0, 0);
    if (static_cast<int64_t>(page.logs.size()) != page.total) ++page_mismatch;
    Record all = db.get_stats();
    if (all["total_logs"] != all["unique_plates"]) ++stats_mismatch;
    Record mine = db.get_stats(owner);
    if (mine["total_logs"] != mine["unique_plates"]) ++owner_mismatch;
  }
  stop = true;
  writer.join();
  EXPECT_GT(written - first_seen, 20) << "the writer must have written while the reads ran";
  EXPECT_EQ(page_mismatch, 0);
  EXPECT_EQ(stats_mismatch, 0);
  EXPECT_EQ(owner_mismatch, 0);
}

}  // namespace
}  // namespace korvane::testing
