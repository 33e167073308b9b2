/*
 * Runs passages through a real database: they are stored with add_log or placed at fixed times
 * with add_row, then read back with get_logs, get_log_count and the two statistics calls. LogsTest
 * supplies two users with one camera each, and LogFilterTest adds rows placed right at the date
 * bounds its cases use. The tests cover what is cleaned and encoded on the way in and decoded on
 * the way out, which writes are refused, how filters combine, and how paging and averages treat
 * empty or missing values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "DB/db_test_fixture.h"

namespace korvane::testing {
namespace {

using J = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Only for literals known to parse, as the optional is dereferenced directly.
DateTime at(const std::string& text) { return *DateTime::parse(text); }

// Keeps the order of the rows, so callers can check the sorting too.
std::vector<std::string> ids(const std::vector<Record>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at("log_id").get<std::string>());
  return out;
}

// The members are initialised in this order once the base class has set up db, and each camera
// needs the id of its user, so the users must stay first. With one camera per user, an owner
// filter and a camera filter select the same rows here.
class LogsTest : public DbTest {
 protected:
  int64_t owner = add_user("owner");
  int64_t other = add_user("other");
  int64_t gate = db.add_camera(owner, "Gate", "North");
  int64_t dock = db.add_camera(other, "Dock");
};

TEST_F(LogsTest, AddLogStoresTheCleanedPassage) {
  struct Case {
    std::optional<std::string> plate;
    const char* stored;
  };
  const Case cases[] = {
      {std::nullopt, "UNREADABLE"}, {"", "UNREADABLE"}, {"   ", "UNREADABLE"}, {" ab12cd ", "AB12CD"}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own id, because a log_id can be stored only once.
    std::string id = "1700000000000_" + std::to_string(++n);
    EXPECT_EQ(
        db.add_log({.camera_id = gate, .plate_number = c.plate, .confidence = 0.5, .direction = "in", .log_id = id}),
        id);
    EXPECT_EQ(sql_value("SELECT plate_number FROM plate_logs WHERE log_id = ?", {id}), c.stored);
  }
}

TEST_F(LogsTest, LogRowCarriesItsCameraAndDecodedImagePaths) {
  db.add_log({.camera_id = gate,
              .plate_number = "AB12",
              .confidence = 0.75,
              .image_paths = std::vector<std::string>{"/data/a.jpg", "/data/\xc3\xa9.jpg"},
              .plate_img_path = "/data/p.jpg",
              .direction = "in",
              .log_id = "1_1"});
  db.add_log({.camera_id = gate,
              .plate_number = "AB12",
              .confidence = 0.75,
              .image_paths = std::vector<std::string>{},
              .direction = "out",
              .log_id = "1_2"});
  db.add_log({.camera_id = gate, .plate_number = "AB12", .log_id = "1_3"});
  // add_log is given no time, so three quick calls could share one second and leave their order
  // open. The digit after "1_" becomes the day: "1_1" moves to 2024-01-01, "1_3" to 2024-01-03.
  sql_exec("UPDATE plate_logs SET timestamp = '2024-01-0' || substr(log_id, 3) || ' 10:00:00'");

  // The column holds the escaped ASCII form, while get_logs below returns the UTF-8 bytes again.
  EXPECT_EQ(sql_value("SELECT image_paths FROM plate_logs WHERE log_id = '1_1'"), R"(["/data/a.jpg", "/data/\u00e9.jpg"])");
  // An empty list is stored as NULL, and both it and a list that was never given read back as an
  // empty array, so callers never have to handle null paths.
  EXPECT_TRUE(sql_value("SELECT image_paths FROM plate_logs WHERE log_id = '1_2'").is_null());

  auto rows = db.get_logs();
  ASSERT_THAT(ids(rows), ElementsAre("1_3", "1_2", "1_1"));
  J expected = {{"log_id", "1_1"},
                {"camera_id", gate},
                {"plate_number", "AB12"},
                {"confidence", 0.75},
                {"direction", "in"},
                {"image_paths", {"/data/a.jpg", "/data/\xc3\xa9.jpg"}},
                {"plate_image_path", "/data/p.jpg"},
                {"timestamp", "2024-01-01 10:00:00"},
                {"camera_name", "Gate"},
                {"camera_location", "North"},
                {"user_id", owner}};
  EXPECT_EQ(rows[2].dump(), expected.dump()) << "keys in order, storage classes kept";
  EXPECT_EQ(rows[1]["image_paths"], J::array());
  EXPECT_EQ(rows[0]["image_paths"], J::array());
  // Values that were not given stay null instead of becoming 0 or an empty text.
  EXPECT_TRUE(rows[0]["confidence"].is_null());
  EXPECT_TRUE(rows[0]["direction"].is_null());
}

TEST_F(LogsTest, RefusedRowsLeaveTheLogAsItWas) {
  // The later calls use other plates and another camera, so a write that replaced this row instead
  // of failing would show in the final checks.
  db.add_log({.camera_id = gate, .plate_number = "FIRST", .confidence = 0.9, .direction = "in", .log_id = "dup"});
  try {
    db.add_log({.camera_id = dock, .plate_number = "SECOND", .confidence = 0.1, .direction = "out", .log_id = "dup"});
    ADD_FAILURE() << "second row with the same id stored";
  } catch (const SqliteError& e) {
    EXPECT_TRUE(e.is_constraint());
  }
  try {
    // Camera 999 does not exist. SQLite refuses the row only on a connection that has foreign keys
    // switched on.
    db.add_log({.camera_id = 999, .plate_number = "NOCAM", .confidence = 0.1, .direction = "out", .log_id = "nocam"});
    ADD_FAILURE() << "row without a camera stored";
  } catch (const SqliteError& e) {
    EXPECT_TRUE(e.is_constraint());
  }
  // The path is not UTF-8, so it cannot be written as JSON text. This surfaces as
  // invalid_argument, not as a database error, and no row remains.
  EXPECT_THROW(db.add_log({.camera_id = gate,
                           .plate_number = "BADPATH",
                           .confidence = 0.1,
                           .image_paths = std::vector<std::string>{"\xff"},
                           .direction = "in",
                           .log_id = "bad"}),
               std::invalid_argument);

  auto rows = db.get_logs();
  ASSERT_THAT(ids(rows), ElementsAre("dup"));
  EXPECT_EQ(rows[0]["plate_number"], "FIRST");
  EXPECT_EQ(rows[0]["camera_id"], gate);
}

TEST_F(LogsTest, DamagedImagePathsFailTheWholeQuery) {
  add_row("a", gate, "AB12", "in", "2024-01-01 10:00:00");
  add_row("b", gate, "AB12", "in", "2024-01-02 10:00:00");
  // The array is cut off inside its first string. Row b is still sound, but the call throws
  // instead of skipping row a or returning it without paths.
  sql_exec("UPDATE plate_logs SET image_paths = '[\"/x' WHERE log_id = 'a'");
  EXPECT_THROW(db.get_logs(), nlohmann::json::parse_error);
}

TEST_F(LogsTest, StoredImagePathsReadAsTheJsonParserReadsThem) {
  add_row("a", gate, "AB12", "in", "2024-01-01 10:00:00");
  // Plain lists take a shorter road than the parser: both must agree.
  const char* texts[] = {
      "[]", "[ ]", R"(["/a.jpg"])", R"(["/a.jpg", "/b.jpg"])", R"(["/a.jpg","/b.jpg"])", R"(  [ "/a.jpg" , "" ]  )",
      R"(["/data/\u00e9.jpg"])", "[\"/data/\xc3\xa9.jpg\"]", R"(["a\"b", "c\\d", "e\/f"])", "[\n\"/a.jpg\"\n]\n",
      "[\"/a\tb.jpg\"]" /* a raw tab: refused by the parser too */, R"([1, "/a.jpg", null])", R"({"a": "/b.jpg"})",
      R"("/a.jpg")", R"(["/x")", R"(["/x"]])", R"(["/x",])", R"(["/x"] x)", "[\"/x\xff\"]"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Binding the text as a parameter brings quotes, tabs and raw bytes into the column unchanged.
    sql_exec("UPDATE plate_logs SET image_paths = ? WHERE log_id = 'a'", {text});
    std::optional<J> expected;
    // The parser itself supplies the expected result, and an empty optional means it refuses the
    // text. get_logs must then throw as well, so a shortcut for simple lists may be neither
    // stricter nor more lenient.
    try {
      expected = J::parse(text);
    } catch (const nlohmann::json::parse_error&) {
    }
    if (expected) {
      // Valid JSON that is not a list of strings, such as the object or the mixed array, comes
      // back as it is stored.
      EXPECT_EQ(db.get_logs().at(0)["image_paths"].dump(), expected->dump());
    } else {
      EXPECT_THROW(db.get_logs(), nlohmann::json::parse_error);
    }
  }
}

// Rows around the bounds that the filter cases use.
class LogFilterTest : public LogsTest {
 protected:
  // 5 January has a row in its first and its last second, with neighbours one second outside, so a
  // bound that is off by one shows. ABC and AXC differ only in the letter that a wildcard has to
  // cover.
  void SetUp() override {
    add_row("jan04-late", gate, "AB12CD", "in", "2024-01-04 23:59:59");
    add_row("jan05-first", gate, "ABC", "in", "2024-01-05 00:00:00");
    add_row("jan05-last", gate, "AXC", "out", "2024-01-05 23:59:59");
    add_row("jan06-first", dock, "UNREADABLE", "in", "2024-01-06 00:00:00", 0.0);
    add_row("mar-2024", dock, "XY99", "in", "2024-03-15 12:00:00");
    add_row("dec-2023", gate, "AB12CD", "out", "2023-12-31 23:59:59");
    add_row("feb-2025", dock, "Z_9", "in", "2025-02-01 00:00:00");
  }
};

TEST_F(LogFilterTest, FiltersSelectTheExpectedRows) {
  const std::set<std::string> all = {"jan04-late", "jan05-first", "jan05-last", "jan06-first",
                                     "mar-2024",   "dec-2023",    "feb-2025"};
  // name, filter, the rows it selects
  auto check = [&](const char* name, const LogFilter& filter, const std::set<std::string>& expected) {
    // Limit 0 fetches every match, so the number of rows can be compared with get_log_count, which
    // builds its own query from the same filter.
    auto rows = db.get_logs(filter, 0);
    auto got = ids(rows);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected) << name;
    EXPECT_EQ(db.get_log_count(filter), static_cast<int64_t>(rows.size())) << name;
    // Equal timestamps are accepted. Stored times have a fixed width, so comparing them as text
    // gives their order in time. Results with fewer than two rows skip the loop.
    for (size_t i = 1; i < rows.size(); ++i)
      EXPECT_GE(rows[i - 1]["timestamp"].get<std::string>(), rows[i]["timestamp"].get<std::string>()) << name;
  };
  check("no filter", {}, all);
  check("owner", {.user_id = owner}, {"jan04-late", "jan05-first", "jan05-last", "dec-2023"});
  // An id of 0 is a real filter here, unlike in get_stats, where user 0 means that no user was
  // given.
  check("owner 0 is given and matches nothing", {.user_id = 0}, {});
  check("camera", {.camera_id = dock}, {"jan06-first", "mar-2024", "feb-2025"});
  check("camera 0 is given and matches nothing", {.camera_id = 0}, {});
  check("plate substring, any ASCII case", {.plate_number = "b12"}, {"jan04-late", "dec-2023"});
  check("underscore is a wildcard", {.plate_number = "a_c"}, {"jan05-first", "jan05-last"});
  // The search text is cleaned like a stored plate, so a blank becomes UNREADABLE. An empty text
  // is dropped before that and filters nothing.
  check("blank plate means UNREADABLE", {.plate_number = " "}, {"jan06-first"});
  check("empty plate is not given", {.plate_number = ""}, all);
  check("day", {.day = at("2024-01-05T18:30:00")}, {"jan05-first", "jan05-last"});
  // The day, 6 January, lies outside month 3, so a combination of the two would select nothing;
  // only the day may count.
  check(
      "day wins over range, month and year",
      {.start_date = at("2024-01-01"), .end_date = at("2024-12-31"), .day = at("2024-01-06"), .month = 3, .year = 2024},
      {"jan06-first"});
  check("month with year", {.month = 3, .year = 2024}, {"mar-2024"});
  check("month with year wins over range",
        {.start_date = at("2024-01-05"), .end_date = at("2024-01-05"), .month = 12, .year = 2023}, {"dec-2023"});
  check("year", {.year = 2024}, {"jan04-late", "jan05-first", "jan05-last", "jan06-first", "mar-2024"});
  check("year with month 0", {.month = 0, .year = 2023}, {"dec-2023"});
  check("month without year leaves the range", {.start_date = at("2024-01-06"), .month = 3},
        {"jan06-first", "mar-2024", "feb-2025"});
  check("month 13", {.month = 13, .year = 2024}, {});
  check("start includes its whole date", {.start_date = at("2024-01-05T12:00:00")},
        {"jan05-first", "jan05-last", "jan06-first", "mar-2024", "feb-2025"});
  check("end includes its whole date", {.end_date = at("2024-01-05T00:00:00")},
        {"jan04-late", "jan05-first", "jan05-last", "dec-2023"});
  check("one-day range", {.start_date = at("2024-01-05T00:00:00"), .end_date = at("2024-01-05T00:00:00")},
        {"jan05-first", "jan05-last"});
  // In UTC the start would fall on 6 January and the end on 4 January, giving an empty range. The
  // written date is taken as it stands, so both bounds mean the 5th.
  check("bound's zone is not converted",
        {.start_date = at("2024-01-05T23:00:00-05:00"), .end_date = at("2024-01-05T01:00:00+09:00")},
        {"jan05-first", "jan05-last"});
  check("range across the year", {.start_date = at("2023-12-31"), .end_date = at("2024-01-04")},
        {"dec-2023", "jan04-late"});
  // AXC fails on the plate and dec-2023 on the year although both are from this camera, so every
  // condition has to hold at once.
  check("filters combine", {.camera_id = gate, .plate_number = "ab", .year = 2024}, {"jan04-late", "jan05-first"});
}

TEST_F(LogsTest, PagesComeNewestFirst) {
  for (int i = 0; i < 25; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2024-02-%02d 10:00:00", i + 1);
    add_row("r" + std::to_string(i + 1), gate, "AB12", "in", ts);
  }
  // Offset 10 skips r25 to r16, so the page starts at r15; the next page has only five rows left.
  auto page = ids(db.get_logs({}, 10, 10));
  EXPECT_THAT(page, ElementsAre("r15", "r14", "r13", "r12", "r11", "r10", "r9", "r8", "r7", "r6"));
  EXPECT_THAT(ids(db.get_logs({}, 10, 20)), ElementsAre("r5", "r4", "r3", "r2", "r1"));
  EXPECT_EQ(db.get_logs({}, 0, 5).size(), 25u) << "limit 0 returns all and ignores the offset";
  EXPECT_EQ(db.get_logs({}, -1, 5).size(), 25u);
  EXPECT_EQ(db.get_logs().size(), 25u);
  EXPECT_EQ(db.get_log_count(), 25);
}

TEST_F(LogsTest, StatisticsWithoutRows) {
  J expected = {{"total_users", 2}, {"total_cameras", 2}, {"active_cameras", 0},
                {"total_logs", 0},  {"unique_plates", 0}, {"logs_today", 0}};
  EXPECT_EQ(db.get_stats().dump(), expected.dump());
  EXPECT_EQ(db.get_stats(0).dump(), expected.dump()) << "user 0 is not given";
  // Without rows the dates are null, but the average is a real 0.0. An unknown camera gives the
  // same answer as one without passages, not an error.
  J camera = {{"total_detections", 0},
              {"unique_plates", 0},
              {"first_detection", nullptr},
              {"last_detection", nullptr},
              {"avg_confidence", 0.0}};
  EXPECT_EQ(db.get_camera_stats(gate).dump(), camera.dump());
  EXPECT_EQ(db.get_camera_stats(999).dump(), camera.dump());
}

TEST_F(LogsTest, StatisticsCountRows) {
  db.update_camera(gate, {.status = "active"});
  // add_log stamps the current time, so these three rows count as today's, while the add_row calls
  // below place theirs in 2020.
  db.add_log({.camera_id = gate, .plate_number = "AB12", .confidence = 0.9, .direction = "in", .log_id = "today-1"});
  db.add_log({.camera_id = gate, .confidence = 0.0, .direction = "in", .log_id = "today-2"});
  db.add_log({.camera_id = dock, .plate_number = "XY99", .confidence = 0.5, .direction = "in", .log_id = "today-3"});
  add_row("old-1", gate, "AB12", "out", "2020-05-01 10:00:00", 0.9);
  add_row("old-2", dock, "AB12", "out", "2020-05-02 10:00:00", std::nullopt);

  // The three plates are AB12, XY99 and UNREADABLE: a passage without a readable plate counts as
  // one more distinct value.
  J system = {{"total_users", 2}, {"total_cameras", 2}, {"active_cameras", 1},
              {"total_logs", 5},  {"unique_plates", 3}, {"logs_today", 3}};
  EXPECT_EQ(db.get_stats().dump(), system.dump());
  // An owner's figures leave out total_users. Only two of today's passages are from the owner's
  // camera; the third in logs_today is from the dock.
  J mine = {{"total_cameras", 1}, {"active_cameras", 1}, {"total_logs", 3}, {"unique_plates", 2}, {"logs_today", 3}};
  EXPECT_EQ(db.get_stats(owner).dump(), mine.dump()) << "logs_today stays system-wide";

  auto gate_stats = db.get_camera_stats(gate);
  EXPECT_EQ(gate_stats["total_detections"], 3);
  EXPECT_EQ(gate_stats["unique_plates"], 2);
  EXPECT_EQ(gate_stats["first_detection"], "2020-05-01 10:00:00");
  // (0.9 + 0.0 + 0.9) / 3 is 0.6; the tolerance allows for rounding in the sum.
  EXPECT_NEAR(gate_stats["avg_confidence"].get<double>(), 0.6, 1e-12) << "the 0.0 of an unread plate counts";

  auto dock_stats = db.get_camera_stats(dock);
  // The dock has 0.5 and a null: counting the null as zero would give 0.25.
  EXPECT_DOUBLE_EQ(dock_stats["avg_confidence"].get<double>(), 0.5) << "null confidences are left out";
  sql_exec("UPDATE plate_logs SET confidence = NULL WHERE camera_id = ?", {dock});
  auto none = db.get_camera_stats(dock)["avg_confidence"];
  // With every confidence null there is nothing to average. An integer 0 would compare equal to
  // 0.0, so the number type is checked separately.
  EXPECT_TRUE(none.is_number_float());
  EXPECT_EQ(none.get<double>(), 0.0);
}

TEST_F(LogsTest, TwoPassagesAverageToTheirMean) {
  db.add_log({.camera_id = gate, .plate_number = "AB12", .confidence = 0.9, .direction = "in", .log_id = "a"});
  db.add_log({.camera_id = gate, .confidence = 0.0, .direction = "in", .log_id = "b"});
  // The unread passage is part of the mean: (0.9 + 0.0) / 2 is 0.45, not 0.9.
  EXPECT_DOUBLE_EQ(db.get_camera_stats(gate)["avg_confidence"].get<double>(), 0.45);
}

}  // namespace
}  // namespace korvane::testing
