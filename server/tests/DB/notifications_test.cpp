/*
 * Exercises adding, listing, marking, deleting and pruning notifications on a temporary database.
 * Rows get in by two routes: through the public call, where only the content matters, or by direct
 * SQL, where the test must control the timestamps that order and pruning depend on. Results come
 * back through the public listing and are mostly reduced to titles. In the directly written sets
 * the title is also the age rank, 0 being the oldest, so one number tells which rows survived and
 * in what order.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/database_probe.h"
#include "tests/DB/temp_database.h"

namespace korvane {
namespace {

class NotificationsTest : public testing::TempDatabaseTest {
 protected:
  // Level and category are fixed to values the schema accepts, so a test varies only what it looks
  // at. The returned id is what the mark and delete calls take.
  std::string add(const std::string& event_type, const std::string& title = "t") {
    return db.add_notification(event_type, "warning", "engine", title, "message");
  }
  // Adds n notices titled "0".."n-1", stamped one second apart in that
  // order, in one transaction (a connection per notice would be slow).
  void add_stamped(int n) {
    auto c = DatabaseProbe(db).connection();
    for (int i = 0; i < n; ++i) {
      // Row 8, for example, gets id "id-8", event type "e1" (8 % 7), title "8" and the time
      // 00:00:08. The ids start again at "id-0" on each call, so a test that calls this repeatedly
      // has to clear the table in between.
      c.execute(
          "INSERT INTO notifications (id, event_type, level, category, title, message, created_at) "
          "VALUES (?, ?, 'info', 'system', ?, 'm', datetime('2024-01-01 00:00:00', ?))",
          {"id-" + std::to_string(i), "e" + std::to_string(i % 7), std::to_string(i),
           "+" + std::to_string(i) + " seconds"});
    }
    c.commit();
  }
  std::vector<std::string> titles(const std::vector<Record>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.at("title").get<std::string>());
    return out;
  }
};

TEST_F(NotificationsTest, NewNoticeReadsBackUnreadWithARandomUuid) {
  const std::string id = db.add_notification("engine_down_3", "critical", "engine", "Camera down", "Gate stopped");
  EXPECT_TRUE(testing::has_shape(id, "hhhhhhhh-hhhh-4hhh-hhhh-hhhhhhhhhhhh")) << id;
  // Index 19 is the first digit of the fourth group: 8 + 4 + 4 digits and three dashes come before
  // it.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // the RFC 4122 variant
  auto rows = db.get_notifications();
  ASSERT_EQ(rows.size(), 1u);
  const Record& r = rows[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Comparing vectors checks the order of the columns as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "event_type", "level", "category", "title", "message", "read",
                                            "created_at"}));
  EXPECT_EQ(r.at("id"), id);
  EXPECT_EQ(r.at("event_type"), "engine_down_3");
  EXPECT_EQ(r.at("read"), 0);
  EXPECT_TRUE(testing::has_shape(r.at("created_at").get<std::string>(), testing::kStampShape));

  std::set<std::string> ids{id};
  for (int i = 0; i < 50; ++i) ids.insert(add("e"));
  EXPECT_EQ(ids.size(), 51u);
}

TEST_F(NotificationsTest, ValuesOutsideTheSchemaChecksFailAndStoreNothing) {
  // Each call has just one bad value, the level here and the category below, so each check is
  // proven on its own.
  EXPECT_THROW(db.add_notification("e", "debug", "engine", "t", "m"), SqliteError);
  EXPECT_THROW(db.add_notification("e", "info", "camera", "t", "m"), SqliteError);
  EXPECT_EQ(db.get_unread_notification_count(), 0);
}

TEST_F(NotificationsTest, ListingIsNewestFirstFilteredAndLimited) {
  add_stamped(120);
  // Reading the newest row makes the unread filter visible in the results: the first title drops
  // from 119 to 118.
  ASSERT_TRUE(db.mark_notification_read(sql_value("SELECT id FROM notifications WHERE title = '119'").get<std::string>()));
  struct Case {
    bool unread_only;
    int64_t limit;
    size_t count;
    std::string newest;
  };
  // The filter applies before the limit: 119 unread rows cut to 100 still start at 118. A limit of
  // -1 means no limit, and 0 gives an empty list.
  const Case cases[] = {
      {false, 100, 100, "119"}, {true, 100, 100, "118"}, {false, 5, 5, "119"},
      {false, -1, 120, "119"},  {true, -1, 119, "118"},  {false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unread_only) + " " + std::to_string(c.limit));
    auto t = titles(db.get_notifications(c.unread_only, c.limit));
    ASSERT_EQ(t.size(), c.count);
    if (!t.empty()) {
      EXPECT_EQ(t.front(), c.newest);
      // Titles are compared as numbers, because as text "99" would rank above "119".
      EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](auto& a, auto& b) { return std::stoi(a) > std::stoi(b); }));
    }
  }
  EXPECT_EQ(db.get_notifications().size(), 100u);
}

TEST_F(NotificationsTest, MarkingAndDeletingOne) {
  const std::string id = add("e");
  EXPECT_TRUE(db.mark_notification_read(id));
  EXPECT_TRUE(db.mark_notification_read(id));  // already read still matches
  // A well-formed id that no row has gives false, not an exception.
  EXPECT_FALSE(db.mark_notification_read("00000000-0000-4000-8000-000000000000"));
  EXPECT_FALSE(db.delete_notification("00000000-0000-4000-8000-000000000000"));
  EXPECT_TRUE(db.delete_notification(id));
  EXPECT_FALSE(db.delete_notification(id));
  EXPECT_TRUE(db.get_notifications().empty());
}

TEST_F(NotificationsTest, MarkAllReadEmptiesTheUnreadView) {
  add("a");
  add("b");
  add("b");
  EXPECT_EQ(db.get_unread_notification_count(), 3);
  db.mark_all_notifications_read();
  EXPECT_EQ(db.get_unread_notification_count(), 0);
  EXPECT_TRUE(db.get_notifications(true).empty());
  // Marking changes only the flag, so the three rows are still listed until they are cleared.
  EXPECT_EQ(db.get_notifications().size(), 3u);
  db.clear_notifications();
  EXPECT_TRUE(db.get_notifications().empty());
}

TEST_F(NotificationsTest, EventTypeIsActiveWhileUnread) {
  EXPECT_FALSE(db.has_active_notification("engine_down_1"));
  EXPECT_EQ(db.delete_notifications_by_event_type("engine_down_1"), 0);
  const std::string first = add("engine_down_1");
  add("engine_down_2");
  EXPECT_TRUE(db.has_active_notification("engine_down_1"));
  // The read row stays in the table but no longer makes its type active; the next notice of that
  // type does so again.
  db.mark_notification_read(first);
  EXPECT_FALSE(db.has_active_notification("engine_down_1"));
  add("engine_down_1");
  EXPECT_TRUE(db.has_active_notification("engine_down_1"));
  EXPECT_EQ(db.delete_notifications_by_event_type("engine_down_1"), 2);  // read and unread
  EXPECT_FALSE(db.has_active_notification("engine_down_1"));
  // The notice left is engine_down_2, so the delete matched the whole event type and not a shared
  // prefix.
  EXPECT_EQ(db.get_unread_notification_count(), 1);
}

TEST_F(NotificationsTest, PruningKeepsTheNewest) {
  struct Case {
    int rows;
    int64_t keep;
    int64_t deleted;
  };
  // Keeping 0 empties the table, while -1 deletes nothing. Keeping exactly as many rows as there
  // are also deletes nothing.
  const Case cases[] = {{250, 200, 50}, {150, 200, 0}, {10, 0, 10}, {10, -1, 0}, {10, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " keep " + std::to_string(c.keep));
    db.clear_notifications();
    add_stamped(c.rows);
    // Read and unread rows are pruned alike.
    sql_exec("UPDATE notifications SET read = 1 WHERE CAST(title AS INTEGER) % 3 = 0");
    EXPECT_EQ(db.prune_old_notifications(c.keep), c.deleted);
    auto left = titles(db.get_notifications(false, -1));
    ASSERT_EQ(left.size(), static_cast<size_t>(c.rows - c.deleted));
    if (!left.empty()) {
      // With 250 rows and 200 kept, titles 249 down to 50 remain. The last title equals the number
      // deleted because titles count up from 0 at the oldest.
      EXPECT_EQ(left.front(), std::to_string(c.rows - 1));
      EXPECT_EQ(left.back(), std::to_string(c.deleted));  // the oldest went
    }
  }
}

}  // namespace
}  // namespace korvane
