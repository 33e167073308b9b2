// Plate substring search through the trigram index gives exactly the rows
// and totals of the plain LIKE scan, and the index follows the log through
// inserts, cascades, pruning, VACUUM and the upgrade of an older file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DB/db_test_fixture.h"
#include "DB/log_filter.h"
#include "support/database_probe.h"

namespace korvane::testing {
namespace {

DateTime at(const std::string& text) { return *DateTime::parse(text); }

struct Answer {
  std::vector<std::string> ids;
  int64_t total = 0;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << "total " << a.total << " [";
  for (const auto& id : a.ids) os << id << " ";
  return os << "]";
}

class PlateSearchTest : public DbTest {
 protected:
  int64_t owner = add_user("owner");
  int64_t gate = db.add_camera(owner, "Gate");
  int64_t dock = db.add_camera(owner, "Dock");

  // Stored plates as they may stand in a file: cleaned ones, and older rows
  // in lower case or with wildcard characters, quotes and other alphabets.
  void add_plates() {
    const char* plates[] = {"AB12CD", "ab12cd",   "AB 12 CD", "XAB12CDX", "UNREADABLE", "unreadable",
                            "A%B12",  "A_B12",    "AXB12",    "ÄÖÜ123",   "äöü123",     "ÄöÜ123",
                            "ΣΑΒ123", "σαβ123",   "KV\"Q1",   "GE504XK",  "XGE50",      "GE5",
                            "12-AB-34", "ß1234", "SS1234",   "AB12CD"};
    int n = 0;
    for (const char* plate : plates) {
      ++n;
      char ts[32];
      // One second apart: the newest-first order is then the same for any plan.
      std::snprintf(ts, sizeof ts, "2024-03-%02d 10:00:%02d", n % 2 + 1, n);
      add_row("r" + std::to_string(n), n % 3 == 0 ? dock : gate, plate, "in", ts);
    }
  }

  Answer indexed(const LogFilter& f, int64_t limit, int64_t offset) {
    LogPage page = db.get_log_page(f, limit, offset);
    Answer a{{}, page.total};
    for (const auto& r : page.logs) a.ids.push_back(r.at("log_id").get<std::string>());
    // The two single calls agree with the combined one.
    std::vector<std::string> single;
    for (const auto& r : db.get_logs(f, limit, offset)) single.push_back(r.at("log_id").get<std::string>());
    EXPECT_EQ(single, a.ids);
    EXPECT_EQ(db.get_log_count(f), a.total);
    return a;
  }

  // The plain scan: LIKE on every row of the selection, no index for the plate.
  Answer scanned(const LogFilter& f, int64_t limit, int64_t offset) {
    auto c = DatabaseProbe(db).connection();
    Answer a;
    SqlQuery page = log_page_query(f, limit, offset, PlateAccess::by_time);
    for (const auto& r : c.query(page.sql, page.params)) a.ids.push_back(r.at("log_id").get<std::string>());
    SqlConditions cond = log_conditions(f, PlateAccess::by_time);
    a.total = c.query_value("SELECT COUNT(*) FROM plate_logs p JOIN cameras c ON c.camera_id = p.camera_id" +
                                cond.where(),
                            cond.params)
                  .get<int64_t>();
    return a;
  }

  std::string count_plan(const LogFilter& f) {
    SqlQuery q = log_count_query(f, PlateAccess::by_plate_index);
    std::string out;
    for (const auto& row : DatabaseProbe(db).connection().query("EXPLAIN QUERY PLAN " + q.sql, q.params))
      out += row["detail"].get<std::string>() + "\n";
    return out;
  }

  void integrity_check() {
    EXPECT_NO_THROW(sql_exec("INSERT INTO plate_logs_fts (plate_logs_fts, rank) VALUES ('integrity-check', 1)"));
  }

  void expect_same_answers(const char* text) {
    for (LogFilter f : {LogFilter{.plate_number = text}, LogFilter{.camera_id = gate, .plate_number = text},
                        LogFilter{.camera_id = gate, .plate_number = text, .day = at("2024-03-01T08:00:00")}}) {
      for (auto [limit, offset] : {std::pair<int64_t, int64_t>{0, 0}, {2, 1}, {100, 0}})
        EXPECT_EQ(indexed(f, limit, offset), scanned(f, limit, offset))
            << "'" << text << "' camera " << f.camera_id.value_or(0) << " day " << f.day.has_value() << " limit "
            << limit << " offset " << offset;
    }
  }
};

TEST_F(PlateSearchTest, IndexedAndUnindexedAnswersAreIdentical) {
  add_plates();
  struct Case {
    const char* text;
    bool through_index;  // the count goes through the trigram index
    int64_t matches;     // rows of either camera, as a check on the table itself
  };
  const Case cases[] = {
      {"ab1", true, 4},         // ASCII case ignored, as LIKE does
      {"B12", true, 7},         // also A%B12, A_B12 and AXB12
      {" 12 c", true, 1},       // inner blanks kept (outer ones trimmed)
      {"b 12", true, 1},
      {"UNREADABLE", true, 2},  // the text itself, and the lower-case row
      {"   ", true, 2},         // blanks only: cleaned to UNREADABLE
      {"A%B", false, 11},       // wildcards keep the plain scan
      {"A_B", false, 3},
      {"%", false, 22},
      {"_", false, 22},
      {"äöü1", true, 1},        // cleaned to ÄÖÜ1: other letters than A-Z keep their case
      {"öü1", true, 1},
      {"ÖÜ1", true, 1},
      {"σαβ", true, 1},
      {"KV\"Q", true, 1},       // a quote inside the text
      {"\"Q1", true, 1},
      {"GE50", true, 2},
      {"GE5", true, 3},
      {"E5", false, 3},         // two characters: plain scan
      {"ß12", true, 1},         // cleaned to SS12
      {"-AB-", true, 1},
      {"ZZZ", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LogFilter f{.plate_number = c.text};
    EXPECT_EQ(uses_trigram_index(f), c.through_index);
    if (c.through_index) {
      EXPECT_THAT(count_plan(f), ::testing::HasSubstr("plate_logs_fts"));
    }
    EXPECT_EQ(scanned(f, 0, 0).total, c.matches);
    expect_same_answers(c.text);
  }
}

TEST_F(PlateSearchTest, OverLongTextsTakeThePlainScanWithItsAnswers) {
  add_plates();
  // Stored plates as long as the texts that look for them.
  const std::string k64(kMaxTrigramSearchLength, 'K');
  int n = 0;
  for (const std::string& plate : {k64, k64 + "K", "X" + k64 + "KK", k64 + "KK1", std::string(200, 'S')}) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2024-03-01 11:00:%02d", ++n);
    add_row("long" + std::to_string(n), gate, plate, "out", ts);
  }
  struct Case {
    std::string text;
    bool through_index;
    int64_t matches;
  };
  const Case cases[] = {
      {k64, true, 4},                          // at the bound: still the index
      {k64 + "K", false, 3},                   // one past it
      {"k" + k64 + "k", false, 2},             // letter case ignored on the plain scan too
      {k64 + "KK1", false, 1},
      {std::string(33, 'S'), true, 1},
      {std::string(65, 'S'), false, 1},
      {[] {
         std::string text;  // 33 characters, cleaned to 65: ß becomes SS
         for (int i = 0; i < 32; ++i) text += "\xC3\x9F";
         return text + "s";
       }(),
       false, 1},
      {std::string(10000, 'K'), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80) + "… (" + std::to_string(c.text.size()) + " bytes)");
    const LogFilter f{.plate_number = c.text};
    EXPECT_EQ(uses_trigram_index(f), c.through_index);
    EXPECT_EQ(count_plan(f).find("plate_logs_fts") != std::string::npos, c.through_index) << count_plan(f);
    EXPECT_EQ(scanned(f, 0, 0).total, c.matches);
    expect_same_answers(c.text.c_str());
  }
}

TEST_F(PlateSearchTest, IndexFollowsInsertsCascadesPruningAndVacuum) {
  add_plates();
  for (int i = 0; i < 30; ++i)
    db.add_log({.camera_id = dock,
                .plate_number = "kv" + std::to_string(100 + i),
                .confidence = 0.8,
                .direction = "out",
                .log_id = "n" + std::to_string(i)});
  integrity_check();
  expect_same_answers("KV1");
  EXPECT_EQ(db.get_log_count({.plate_number = "KV1"}), 30);

  EXPECT_TRUE(db.delete_camera(dock));  // its rows go by the cascade
  integrity_check();
  EXPECT_EQ(db.get_log_count({.plate_number = "KV1"}), 0);
  expect_same_answers("B12");

  EXPECT_GT(db.prune_old_logs(1), 0);  // every stored row is from 2024
  integrity_check();
  EXPECT_EQ(db.get_log_count({.plate_number = "AB1"}), 0);

  dock = db.add_camera(owner, "Dock 2");
  add_plates();
  sql_exec("DELETE FROM plate_logs WHERE rowid % 2 = 0");
  db.vacuum();
  integrity_check();
  expect_same_answers("AB1");
}

TEST_F(PlateSearchTest, OlderFileGetsTheIndexFilledOnUpgrade) {
  add_plates();
  // A file from before the index: no table, no triggers, rows in place.
  sql_exec("DROP TABLE plate_logs_fts");
  for (const char* t : {"plate_logs_fts_insert", "plate_logs_fts_delete", "plate_logs_fts_update"})
    sql_exec(std::string("DROP TRIGGER ") + t);
  ALPRDatabase upgraded(db.db_path);
  integrity_check();
  expect_same_answers("AB1");
  EXPECT_EQ(upgraded.get_log_count({.plate_number = "AB1"}), 4);
  upgraded.init_db();  // a second run leaves the filled index alone
  integrity_check();
}

}  // namespace
}  // namespace korvane::testing
