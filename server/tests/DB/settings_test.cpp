/*
 * Checks stored settings, the pruning of old plate logs, and the size and vacuum calls, using raw
 * SQL to arrange rows and read columns directly. The seeded retention_days of 30 links the first
 * two: pruning without an argument takes its cut-off from that setting. Size is read from the main
 * file alone, so the vacuum test checkpoints the write-ahead log around its measurements.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DB/db_test_fixture.h"
#include "support/database_probe.h"

namespace korvane::testing {
namespace {

class SettingsTest : public DbTest {};

TEST_F(SettingsTest, ReadsStoredValueOrDefault) {
  EXPECT_EQ(db.get_setting("retention_days"), "30");
  EXPECT_EQ(db.get_setting("retention_days", "7"), "30");
  EXPECT_EQ(db.get_setting("Retention_days", "7"), "7") << "keys compare exactly";
  EXPECT_EQ(db.get_setting("missing"), std::nullopt);

  db.set_setting("theme", "dark");
  EXPECT_EQ(db.get_setting("theme"), "dark");
  // Back-date the stamp: stamps hold whole seconds, so two quick writes could leave equal texts.
  sql_exec("UPDATE settings SET updated_at = '2020-01-01 00:00:00' WHERE key = 'theme'");
  db.set_setting("theme", "light");
  EXPECT_EQ(db.get_setting("theme"), "light");
  EXPECT_NE(sql_value("SELECT updated_at FROM settings WHERE key = 'theme'"), "2020-01-01 00:00:00");

  db.set_setting("theme", std::nullopt);
  EXPECT_EQ(db.get_setting("theme", "fallback"), std::nullopt) << "a stored null is not the default";
}

class PruneTest : public DbTest {
 protected:
  void SetUp() override {
    int64_t cam = db.add_camera(add_user("owner"), "Gate");
    add_aged("d40", cam, 40);
    add_aged("d31", cam, 31);
    add_aged("d10", cam, 10);
    add_aged("d1", cam, 1);
  }
  // Builds a SQLite date modifier: days = 40 gives "-40 days", applied to the current time.
  void add_aged(const std::string& id, int64_t cam, int days) {
    sql_exec(
        "INSERT INTO plate_logs (log_id, camera_id, plate_number, timestamp) "
        "VALUES (?, ?, 'AB12', datetime('now', ?))",
        {id, cam, "-" + std::to_string(days) + " days"});
  }
  // Oldest first. With no rows group_concat yields null instead of a text, so use this only while
  // a row remains.
  std::string remaining() {
    return sql_value("SELECT group_concat(log_id, ',') FROM (SELECT log_id FROM plate_logs ORDER BY timestamp)")
        .get<std::string>();
  }
};

TEST_F(PruneTest, RetentionSettingDecidesByDefault) {
  LogCapture log("DB.database");
  EXPECT_EQ(db.prune_old_logs(), 2);
  EXPECT_EQ(remaining(), "d10,d1");
  EXPECT_TRUE(log.has("Pruned 2 logs older than 30 days"));
  EXPECT_EQ(db.prune_old_logs(), 0);
  EXPECT_TRUE(log.has("Pruned 0 logs older than 30 days"));
}

TEST_F(PruneTest, DaysArgumentOverridesTheSetting) {
  // Zero and negative days delete nothing; they do not mean "everything older than now".
  EXPECT_EQ(db.prune_old_logs(0), 0);
  EXPECT_EQ(db.prune_old_logs(-5), 0);
  EXPECT_EQ(remaining(), "d40,d31,d10,d1");
  EXPECT_EQ(db.prune_old_logs(7), 3);
  EXPECT_EQ(remaining(), "d1");
}

TEST_F(PruneTest, RetentionTextIsParsed) {
  db.set_setting("retention_days", " 5 ");
  EXPECT_EQ(db.prune_old_logs(), 3);
  for (std::optional<std::string> bad :
       {std::optional<std::string>("thirty"), std::optional<std::string>("3.5"), std::optional<std::string>()}) {
    // An unusable setting throws; it does not fall back to a default period.
    db.set_setting("retention_days", bad);
    EXPECT_THROW(db.prune_old_logs(), std::invalid_argument);
  }
  EXPECT_EQ(remaining(), "d1");
  db.set_setting("retention_days", "0");
  EXPECT_EQ(db.prune_old_logs(), 0);
}

TEST_F(SettingsTest, VacuumShrinksTheFile) {
  int64_t cam = db.add_camera(add_user("owner"), "Gate");
  {
    auto c = DatabaseProbe(db).connection();
    for (int i = 0; i < 3000; ++i)
      c.execute("INSERT INTO plate_logs (log_id, camera_id, plate_number, plate_image_path) VALUES (?, ?, 'AB', ?)",
                {std::to_string(i), cam, std::string(300, 'x')});
    c.commit();
    // Moves the rows into the main file, so that get_db_size counts them.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  sql_exec("DELETE FROM plate_logs");
  // DELETE frees pages inside the file without shrinking it, so this is still the full size.
  double before = db.get_db_size();
  LogCapture log("DB.database");
  db.vacuum();
  {
    auto c = DatabaseProbe(db).connection();
    // In WAL mode the main file shrinks only when the vacuumed pages are checkpointed.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  EXPECT_LT(db.get_db_size(), before);
  EXPECT_TRUE(log.has("Database optimized"));
  EXPECT_EQ(db.get_setting("retention_days"), "30");
}

TEST_F(SettingsTest, SizeIsTheMainFileInMebibytes) {
  // 2097152 is 2 * 1048576 bytes, hence exactly 2.0; a missing file counts as 0.0.
  std::filesystem::resize_file(db.db_path, 2097152);
  EXPECT_DOUBLE_EQ(db.get_db_size(), 2.0);
  std::filesystem::remove(db.db_path);
  EXPECT_DOUBLE_EQ(db.get_db_size(), 0.0);
}

}  // namespace
}  // namespace korvane::testing
