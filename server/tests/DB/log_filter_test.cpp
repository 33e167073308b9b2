/*
 * Checks how a LogFilter turns into a time window and into SQL for the passage log. The window
 * tests work on plain values, comparing date bounds and stored texts without a database. The plan
 * tests ask SQLite how it would run the page and count queries, so a change to the SQL or the
 * indexes that brings back a full sort fails here. The rest covers the choice between walking the
 * log by time and going through the plate index, which may alter speed but not results, and paging
 * values at the ends of the 64-bit range.
 */
#include "DB/log_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "DB/db_test_fixture.h"
#include "support/database_probe.h"

namespace korvane::testing {
namespace {

// The text must parse, since the optional is dereferenced without a check.
DateTime at(const std::string& text) { return *DateTime::parse(text); }

TEST(TimeWindow, CalendarUnitsBecomeHalfOpenDateRanges) {
  // name, filter, the stored-time window it selects
  auto check = [](const char* name, const LogFilter& filter, std::optional<std::string> from,
                  std::optional<std::string> to) {
    auto w = time_window(filter);
    // The ASSERT leaves only this lambda, so the remaining cases still run.
    ASSERT_TRUE(w) << name;
    EXPECT_FALSE(w->empty) << name;
    EXPECT_EQ(w->from, from) << name;
    EXPECT_EQ(w->to, to) << name;
  };
  // The time of day is dropped and the upper bound is the next date, exclusive: 2024 is a leap
  // year, so the 28th ends at the 29th.
  check("day", {.day = at("2024-02-28T23:00:00")}, "2024-02-28", "2024-02-29");
  check("leap day", {.day = at("2024-02-29")}, "2024-02-29", "2024-03-01");
  check("December", {.month = 12, .year = 2023}, "2023-12-01", "2024-01-01");
  check("year", {.year = 2024}, "2024-01-01", "2025-01-01");
  // Bounds are compared as text, and "10000-01-01" would sort before "9999-01-01", so the last
  // year and the last day stay open at the top.
  check("last year has no upper bound", {.year = 9999}, "9999-01-01", std::nullopt);
  check("last day has no upper bound", {.day = at("9999-12-31")}, "9999-12-31", std::nullopt);
  check("start only", {.start_date = at("2024-01-05T12:00:00")}, "2024-01-05", std::nullopt);
  check("end only", {.end_date = at("2024-12-31T00:00:00")}, std::nullopt, "2025-01-01");

  // No window means that time is not filtered at all. That differs from the windows further down,
  // which exist but are marked empty and select nothing.
  EXPECT_FALSE(time_window({}));
  EXPECT_FALSE(time_window({.month = 3})) << "a month alone is no time filter";
  EXPECT_FALSE(time_window({.month = 0, .year = 0}));
  // A month of 13 or -1 with a year, or a year outside the calendar, was given and cannot match,
  // so it must not fall back to showing every row.
  for (LogFilter f : {LogFilter{.month = 13, .year = 2024}, LogFilter{.month = -1, .year = 2024}, LogFilter{.year = -5},
                      LogFilter{.year = 10000}})
    EXPECT_TRUE(time_window(f)->empty);
}

TEST(TimeWindow, ContainsComparesTheStoredText) {
  // The window runs from "2024-01-05" to "2024-01-07", exclusive. "2024-01-05 00:00:00" is longer
  // than the lower bound and sorts after it, while "2024-01-07 00:00:00" sorts after the upper one
  // and is out.
  auto w = *time_window({.start_date = at("2024-01-05T10:00:00"), .end_date = at("2024-01-06T00:00:00")});
  EXPECT_FALSE(w.contains("2024-01-04 23:59:59"));
  EXPECT_TRUE(w.contains("2024-01-05 00:00:00"));
  EXPECT_TRUE(w.contains("2024-01-06 23:59:59"));
  EXPECT_FALSE(w.contains("2024-01-07 00:00:00"));
}

// A text that carries a zone offset falls on the UTC date SQLite's date()
// gives it, like the stored texts, which are UTC already.
TEST(TimeWindow, ContainsTakesTheUtcDateOfATextWithAnOffset) {
  const auto day = *time_window({.day = at("2024-01-05")});
  struct Case {
    const char* text;
    bool inside;
  };
  // The offset is subtracted before the date is taken: 22:00-03:00 on the 4th is 01:00 UTC on the
  // 5th and inside, 00:30+01:00 on the 5th is 23:30 UTC on the 4th and outside.
  const Case cases[] = {
      {"2024-01-05 23:30:00", true},         {"2024-01-06 01:30:00+02:00", true},  // 23:30 UTC on the 5th
      {"2024-01-05 23:30:00-02:00", false},  // 01:30 UTC on the 6th
      {"2024-01-04T22:00:00-03:00", true},   {"2024-01-05T00:30:00.250+01:00", false},
      {"2024-01-05T12:00:00Z", true},        {"2024-01-05 12:00:00+00:00", true},
      {"2024-01-06 00:00:00+0000", false},   {"2024-01-05 10:00", true},
  };
  for (const auto& c : cases) EXPECT_EQ(day.contains(c.text), c.inside) << c.text;

  // Month and year windows across the turn of a year.
  const auto december = *time_window({.month = 12, .year = 2023});
  // These texts change year in UTC: 00:30+01:00 on 1 January is 23:30 on 31 December, and
  // 23:30-01:00 on 31 December is 00:30 on 1 January.
  EXPECT_TRUE(december.contains("2024-01-01 00:30:00+01:00"));
  EXPECT_FALSE(december.contains("2023-12-31 23:30:00-01:00"));
  EXPECT_TRUE(time_window({.year = 2024})->contains("2023-12-31T23:00:00-05:00"));
}

// The page and count queries must be served by the indexes of plate_logs:
// an index search or scan, and no sort of the whole log for the order.
class LogQueryPlanTest : public DbTest {
 protected:
  // EXPLAIN QUERY PLAN describes the steps without running the query; the detail column names the
  // index and any sort. The details are joined one per line for substring checks.
  std::string plan(const SqlQuery& q) {
    auto c = DatabaseProbe(db).connection();
    std::string out;
    for (const auto& row : c.query("EXPLAIN QUERY PLAN " + q.sql, q.params))
      out += row["detail"].get<std::string>() + "\n";
    return out;
  }
};

TEST_F(LogQueryPlanTest, FilterQueriesUseTheIndexes) {
  using ::testing::HasSubstr;
  using ::testing::Not;
  // name, filter, index of the page query, index of the count query (nullptr:
  // any), whether the page may sort its rows (merged or collected ones), access
  auto check = [&](const char* name, const LogFilter& filter, const char* page_index, const char* count_index,
                   bool sorts = false, PlateAccess access = PlateAccess::by_time) {
    std::string page = plan(log_page_query(filter, 100, 0, access));
    EXPECT_THAT(page, HasSubstr(page_index)) << name << "\n" << page;
    if (!sorts) {
      // "TEMP B-TREE" is how SQLite reports a separate sorting step. Without one, rows come off
      // the index already in order and a page can stop early.
      EXPECT_THAT(page, Not(HasSubstr("TEMP B-TREE"))) << name << "\n" << page;
    }
    std::string count = plan(log_count_query(filter));
    if (count_index) {
      EXPECT_THAT(count, HasSubstr(count_index)) << name << "\n" << count;
    }
    EXPECT_THAT(count, Not(HasSubstr("TEMP B-TREE"))) << name << "\n" << count;
  };
  check("no filter", {}, "idx_logs_timestamp", nullptr);
  check("camera", {.camera_id = 3}, "idx_logs_camera_time", "idx_logs_camera_time");
  check("day", {.day = at("2024-01-05")}, "idx_logs_timestamp", "idx_logs_timestamp");
  check("range", {.start_date = at("2024-01-01"), .end_date = at("2024-01-31")}, "idx_logs_timestamp",
        "idx_logs_timestamp");
  check("month", {.month = 3, .year = 2024}, "idx_logs_timestamp", "idx_logs_timestamp");
  check("camera and day", {.camera_id = 3, .day = at("2024-01-05")}, "idx_logs_camera_time", "idx_logs_camera_time");
  check("plate", {.plate_number = "AB"}, "idx_logs_timestamp", nullptr);
  // An owner's rows may come from several cameras, each in time order by itself, so the page is
  // allowed to sort the merged result.
  check("owner", {.user_id = 1}, "idx_logs_camera_time", "idx_logs_camera_time", true);
  // The count query takes no access argument, so the index named here also holds for the count of
  // the "plate" case above.
  check("plate through its index", {.plate_number = "AB"}, "idx_logs_plate", "idx_logs_plate", true,
        PlateAccess::by_plate_index);
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(PlateAccess, FollowsHowManyRowsMatch) {
  struct Case {
    int64_t matches, total, limit, offset;
    PlateAccess expected;
  };
  // The expected values fit a comparison of rows read. With 20000 matches in 1000000, one row in
  // 50 matches, so 100 results need about 5000 rows by time, fewer than 20000 through the plate
  // index. With offset 10000 the walk grows to about 505000 rows and the index wins. Limit 0 asks
  // for everything, so the walk covers the whole log.
  const Case cases[] = {
      {0, 1000000, 100, 0, PlateAccess::by_plate_index},         {12, 1000000, 100, 0, PlateAccess::by_plate_index},
      {5000, 1000000, 100, 0, PlateAccess::by_plate_index},      {20000, 1000000, 100, 0, PlateAccess::by_time},
      {20000, 1000000, 100, 10000, PlateAccess::by_plate_index}, {500000, 1000000, 100, 0, PlateAccess::by_time},
      {20000, 1000000, 0, 0, PlateAccess::by_plate_index},       {1000000, 1000000, 0, 0, PlateAccess::by_time},
      // Paging values straight from a request, at the ends of their range.
      {5, 1000, kMax, kMax, PlateAccess::by_plate_index},        {5, 1000, 100, kMax, PlateAccess::by_plate_index},
      {5, 1000, kMax, 0, PlateAccess::by_plate_index},           {5, 1000, 100, kMin, PlateAccess::by_plate_index},
      {5, 1000, kMin, kMin, PlateAccess::by_plate_index},        {900, 1000, kMax, kMax, PlateAccess::by_plate_index},
      {900, 1000, 1, kMin, PlateAccess::by_time},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_plate_access(c.matches, c.total, c.limit, c.offset), c.expected)
        << c.matches << " of " << c.total << ", limit " << c.limit << ", offset " << c.offset;
}

TEST_F(LogQueryPlanTest, BothPlateAccessesGiveTheSamePage) {
  sql_exec("INSERT INTO users (username, password_hash) VALUES ('owner', 'x')");
  int64_t cam = db.add_camera(1, "Gate");
  for (int i = 0; i < 40; ++i) {
    char ts[32];
    // No two rows share a timestamp: days repeat only 28 rows apart, and the hour then differs.
    // With ties, the two accesses could order rows differently and still both be right.
    std::snprintf(ts, sizeof ts, "2024-03-%02d 1%d:00:00", i % 28 + 1, i % 10);
    add_row("r" + std::to_string(i), cam, i % 3 == 0 ? "AB12CD" : "XY99", "in", ts);
  }
  auto run = [&](const SqlQuery& q) {
    auto c = DatabaseProbe(db).connection();
    std::vector<std::string> ids;
    for (const auto& row : c.query(q.sql, q.params)) ids.push_back(row["log_id"].get<std::string>());
    return ids;
  };
  for (auto [limit, offset] : {std::pair<int64_t, int64_t>{5, 0}, {5, 5}, {0, 0}, {100, 0}}) {
    LogFilter f{.plate_number = "b1"};
    auto by_time = run(log_page_query(f, limit, offset, PlateAccess::by_time));
    auto by_index = run(log_page_query(f, limit, offset, PlateAccess::by_plate_index));
    EXPECT_EQ(by_time, by_index) << "limit " << limit << ", offset " << offset;
    // Two empty lists would also be equal, so the page must hold something.
    EXPECT_FALSE(by_time.empty());
  }
}

// The plate search pages with whatever limit and offset the request gave.
TEST_F(LogQueryPlanTest, ExtremePagingValuesGiveEmptyOrWholePages) {
  sql_exec("INSERT INTO users (username, password_hash) VALUES ('owner', 'x')");
  int64_t cam = db.add_camera(1, "Gate");
  for (int i = 0; i < 6; ++i)
    add_row("r" + std::to_string(i), cam, i % 2 ? "AB12CD" : "XY99", "in", "2024-03-01 10:00:0" + std::to_string(i));
  struct Case {
    int64_t limit, offset;
    std::size_t plate_rows, all_rows;
  };
  // A limit below 1 gives every row; a negative offset counts as none.
  const Case cases[] = {{kMax, kMax, 0, 0}, {1, kMax, 0, 0},    {kMax, 0, 3, 6},    {kMax, 1, 2, 5},
                        {kMin, kMax, 3, 6}, {kMax, kMin, 3, 6}, {kMin, kMin, 3, 6}, {2, kMin, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", offset " + std::to_string(c.offset));
    EXPECT_EQ(db.get_logs({.plate_number = "AB"}, c.limit, c.offset).size(), c.plate_rows);
    EXPECT_EQ(db.get_logs({}, c.limit, c.offset).size(), c.all_rows);
  }
}

}  // namespace
}  // namespace korvane::testing
