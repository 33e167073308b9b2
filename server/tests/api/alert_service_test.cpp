// The watchlist rule on real storage, before the event loop is known (saves
// happen at once in the calling thread): which passages raise which notice,
// the exact texts, and the log lines.
#include "api/alert_service.h"

#include <gtest/gtest.h>

#include "api/notices_fixture.h"
#include "support/database_probe.h"

namespace korvane {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::local_time;
using korvane::testing::NoticesTest;

// Feeds plate passages to the alert rule and checks the notices it stores and the lines it logs.
// The main test is a table: a case sets up the configuration and the watchlist, sends one passage,
// and compares the result with the exact texts. The other tests cover what one table row cannot
// show, namely repeated passages, a notice service without storage, and a storage error in the
// middle of the rule.
struct Entry {
  std::string plate;
  std::optional<std::string> label;
  std::optional<std::string> notes;
};

// A missing plate stands for an unread one, which raises nothing in either mode. Confidence is a
// fraction that the texts show as a whole percentage.
struct Passage {
  std::optional<std::string> plate;
  std::optional<double> confidence;
  std::optional<std::string> direction;
};

struct RuleCase {
  std::string name;
  std::optional<std::string> mode;  // nullopt: the configuration row is missing
  // Has no effect when mode is missing, since no configuration row is written then.
  int64_t active;
  std::vector<Entry> watchlist;
  Passage passage;
  std::string notice;    // "event_type|level|category|title|message|0", empty for none
  std::string log_line;  // on "korvane.alerts", empty for none
};

class AlertRuleTest : public NoticesTest {};

TEST_F(AlertRuleTest, RuleTable) {
  // Both texts must match the camera and local time passed to on_detection below. The blacklist
  // message continues a sentence with the first, while the whitelist message starts a new one with
  // the second.
  const std::string at = " detected on camera 'Gate West' at 2025-03-01 08:15:02.";
  const std::string seen = "Detected on camera 'Gate West' at 2025-03-01 08:15:02.";
  // Confidence is rounded half to even: 0.875 is 87.5 and gives 88%, while 0.125 is 12.5 and gives
  // 12%. An empty label reads like a missing one, as "Blacklisted vehicle", blank notes drop the
  // Note part, and an empty or null direction becomes "unknown". The look-up uses the cleaned
  // plate, but the texts and the event type keep the blanks and case of the passage.
  const std::vector<RuleCase> cases = {
      {"blacklist hit, label missing, notes present", "blacklist", 1, {{"AB12CDE", std::nullopt, "gate 3 only"}},
       {"AB12CDE", 0.914, "in"},
       "alert_blacklist_AB12CDE|critical|system|\u26A0 Blacklisted Plate Detected: AB12CDE|Plate AB12CDE "
       "(Blacklisted vehicle)" + at + " Direction: in. Confidence: 91%. Note: gate 3 only|0",
       "warning [BLACKLIST HIT] AB12CDE on camera 'Gate West'"},
      {"blacklist hit, label present, notes blank", "blacklist", 1, {{"AB12CDE", "Stolen van", ""}},
       {"AB12CDE", 0.875, "out"},
       "alert_blacklist_AB12CDE|critical|system|\u26A0 Blacklisted Plate Detected: AB12CDE|Plate AB12CDE "
       "(Stolen van)" + at + " Direction: out. Confidence: 88%.|0",
       "warning [BLACKLIST HIT] AB12CDE on camera 'Gate West'"},
      {"blacklist hit, empty label, null direction, full confidence", "blacklist", 1, {{"AB12CDE", "", std::nullopt}},
       {"AB12CDE", 1.0, std::nullopt},
       "alert_blacklist_AB12CDE|critical|system|\u26A0 Blacklisted Plate Detected: AB12CDE|Plate AB12CDE "
       "(Blacklisted vehicle)" + at + " Direction: unknown. Confidence: 100%.|0",
       "warning [BLACKLIST HIT] AB12CDE on camera 'Gate West'"},
      {"look-up cleans the plate, texts keep it as passed", "blacklist", 1, {{"AB12CDE", "L", std::nullopt}},
       {" ab12cde ", 0.5, ""},
       "alert_blacklist_ ab12cde |critical|system|\u26A0 Blacklisted Plate Detected:  ab12cde |Plate  ab12cde  (L)" +
           at + " Direction: unknown. Confidence: 50%.|0",
       "warning [BLACKLIST HIT]  ab12cde  on camera 'Gate West'"},
      {"blacklist miss", "blacklist", 1, {{"ZZ99ZZZ", std::nullopt, std::nullopt}}, {"AB12CDE", 0.9, "in"}, "", ""},
      {"whitelist miss", "whitelist", 1, {{"ZZ99ZZZ", std::nullopt, std::nullopt}}, {"AB12CDE", 0.914, "in"},
       "alert_whitelist_AB12CDE|warning|system|Unknown Plate Detected: AB12CDE|Plate AB12CDE is NOT on the "
       "whitelist. " + seen + " Direction: in. Confidence: 91%.|0",
       "warning [WHITELIST MISS] AB12CDE on camera 'Gate West'"},
      {"whitelist hit", "whitelist", 1, {{"AB12CDE", std::nullopt, std::nullopt}}, {"ab12cde", 0.9, "in"}, "", ""},
      {"alerts off, blacklist", "blacklist", 0, {{"AB12CDE", std::nullopt, std::nullopt}}, {"AB12CDE", 0.9, "in"},
       "", ""},
      {"alerts off, whitelist", "whitelist", 0, {}, {"AB12CDE", 0.9, "in"}, "", ""},
      {"unread plate, blacklist", "blacklist", 1, {{"UNREADABLE", std::nullopt, std::nullopt}},
       {std::nullopt, std::nullopt, "in"}, "", ""},
      {"unread plate, whitelist", "whitelist", 1, {}, {std::nullopt, std::nullopt, "in"}, "", ""},
      {"missing configuration row is blacklist and on", std::nullopt, 1, {{"AB12CDE", "Known", std::nullopt}},
       {"AB12CDE", 0.125, "in"},
       "alert_blacklist_AB12CDE|critical|system|\u26A0 Blacklisted Plate Detected: AB12CDE|Plate AB12CDE (Known)" +
           at + " Direction: in. Confidence: 12%.|0",
       "warning [BLACKLIST HIT] AB12CDE on camera 'Gate West'"},
      {"read plate without confidence", "whitelist", 1, {}, {"AB12CDE", std::nullopt, "in"},
       "alert_whitelist_AB12CDE|warning|system|Unknown Plate Detected: AB12CDE|Plate AB12CDE is NOT on the "
       "whitelist. " + seen + " Direction: in. Confidence: unknown.|0",
       "warning [WHITELIST MISS] AB12CDE on camera 'Gate West'"},
  };

  // One rule object serves all the cases, so it has to pick up the configuration and watchlist as
  // they change between passages.
  AlertService rule(*notices);
  // Writes through a separate connection and commits, so that the rule's own reads see the change.
  auto conn_exec = [&](const std::string& sql) {
    auto c = DatabaseProbe(*db).connection();
    c.execute(sql);
    c.commit();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed because many cases raise the same event type for AB12CDE, and an unread notice left
    // from one case would keep the next from being stored.
    notices->clear();
    conn_exec("DELETE FROM watchlist");
    conn_exec("DELETE FROM watchlist_config");
    if (c.mode) {
      // The row was deleted above, so one is put back before the mode and active value of the case
      // are set. A case without a mode skips both and runs with no row.
      conn_exec("INSERT INTO watchlist_config (id, mode, active) VALUES (1, 'blacklist', 1)");
      db->set_watchlist_config(*c.mode, c.active);
    }
    for (const auto& e : c.watchlist) db->add_to_watchlist(e.plate, e.label, e.notes);

    // Created anew for each case, so its lines belong to this passage alone. The pattern puts the
    // level before the text, which is why the expected lines start with "warning".
    LogCapture alerts("korvane.alerts", "%l %v");
    rule.on_detection("Gate West", 4, c.passage.plate, c.passage.confidence, c.passage.direction, "1740816902000_7",
                      local_time(2025, 3, 1, 8, 15, 2));

    const auto notices_now = stored();
    // A silent case must leave neither a notice nor a log line.
    if (c.notice.empty()) {
      EXPECT_TRUE(notices_now.empty());
      EXPECT_TRUE(alerts.lines().empty());
    } else {
      EXPECT_EQ(notices_now, std::vector<std::string>{c.notice});
      EXPECT_EQ(alerts.lines(), std::vector<std::string>{c.log_line});
    }
  }
}

TEST_F(AlertRuleTest, RepeatedPassagesLogEachTimeButStoreOnceWhileUnread) {
  db->add_to_watchlist("AB12CDE");
  db->add_to_watchlist("XY34ZZZ");
  AlertService rule(*notices);
  LogCapture alerts("korvane.alerts", "%l %v");
  const auto when = local_time(2025, 3, 1, 8, 15, 2);

  rule.on_detection("Gate", 1, "AB12CDE", 0.9, "in", "", when);
  // Confidence and direction differ from the first passage, yet this is no new notice: it is the
  // same plate and the first notice is still unread.
  rule.on_detection("Gate", 1, "AB12CDE", 0.8, "out", "", when);
  rule.on_detection("Gate", 1, "XY34ZZZ", 0.9, "in", "", when);
  EXPECT_EQ(alerts.count("warning [BLACKLIST HIT] AB12CDE on camera 'Gate'"), 2);
  auto rows = notices->get_all();
  // Three passages give two rows, one for each plate, although AB12CDE was logged twice.
  ASSERT_EQ(rows.size(), 2u);

  // Once read, the next passage raises a new alert; turning alerts off and
  // switching modes leaves the stored ones alone.
  for (const auto& r : rows) notices->mark_read(r["id"].get<std::string>());
  rule.on_detection("Gate", 1, "AB12CDE", 0.9, "in", "", when);
  // The two older rows are read by now, so the single unread one comes from the latest passage.
  EXPECT_EQ(notices->unread_count(), 1);
  db->set_watchlist_config("whitelist", 0);
  // NEW1 is not listed and would be a whitelist miss if alerts were on, so the count staying at 3
  // shows that active 0 wins over the mode.
  rule.on_detection("Gate", 1, "NEW1", 0.9, "in", "", when);
  EXPECT_EQ(notices->get_all().size(), 3u);
}

TEST_F(AlertRuleTest, WithoutStorageTheRuleFailsLoudly) {
  db->add_to_watchlist("AB12CDE");
  // Rather than dropping the passage.
  NotificationService unattached;
  AlertService rule(unattached);
  EXPECT_THROW(rule.on_detection("Gate", 1, "AB12CDE", 0.9, "in", "", {}), std::logic_error);
}

TEST_F(AlertRuleTest, StorageErrorsReachTheCaller) {
  db->add_to_watchlist("AB12CDE");
  auto c = DatabaseProbe(*db).connection();
  // Only the table for notices goes; the watchlist stays readable, so the rule finds its hit and
  // fails when it comes to store it.
  c.execute("DROP TABLE notifications");
  c.commit();
  LogCapture alerts("korvane.alerts", "%l %v");
  AlertService rule(*notices);
  EXPECT_ANY_THROW(rule.on_detection("Gate", 1, "AB12CDE", 0.9, "in", "", {}));
  // The hit is not logged when its notice could not be stored, so the log does not report an alert
  // that storage lacks.
  EXPECT_TRUE(alerts.lines().empty());
}

}  // namespace
}  // namespace korvane
