/*
 * Drives the watchlist calls of the database class against a temporary database: a single config
 * row, and entries keyed by the cleaned form of a plate. Changes go in through the public calls,
 * and results come back through other public calls or, where the stored state itself matters,
 * through DatabaseProbe and plain SQL. The case tables inside a test run on one database, so a row
 * there depends on what earlier rows left behind. The batch tests at the end compare the returned
 * flags with the plates stored, and break off a run midway to see which entries were kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/database_probe.h"
#include "tests/DB/temp_database.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using Text = std::optional<std::string>;

class WatchlistTest : public testing::TempDatabaseTest {
 protected:
  // Reads the table itself, because get_watchlist_config() answers with a default when the row is
  // missing and could hide its loss. The result is dereferenced unchecked, so row 1 must exist.
  Record config_row() const {
    return *DatabaseProbe(db).connection().query_one("SELECT mode, active FROM watchlist_config WHERE id = 1");
  }
};

Record config(const std::string& mode, int64_t active) { return Record{{"mode", mode}, {"active", active}}; }

TEST_F(WatchlistTest, NewDatabaseHasTheDefaultConfigAndAnEmptyList) {
  EXPECT_EQ(db.get_watchlist_config(), config("blacklist", 1));
  EXPECT_TRUE(db.get_watchlist().empty());
}

TEST_F(WatchlistTest, ConfigUpdatesOnlyTheGivenFields) {
  struct Case {
    Text mode;
    std::optional<int64_t> active;
    Record expected;
  };
  // The rows build on each other and their order matters: the first sets active to 0, so the
  // second, which gives only a mode, must still find 0 there.
  const Case cases[] = {
      {std::nullopt, 0, config("blacklist", 0)},
      {"whitelist", std::nullopt, config("whitelist", 0)},
      {std::nullopt, std::nullopt, config("whitelist", 0)},
      {"blacklist", 1, config("blacklist", 1)},
      {std::nullopt, 7, config("blacklist", 7)},  // the range is the caller's business
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    db.set_watchlist_config(c.mode, c.active);
    EXPECT_EQ(db.get_watchlist_config(), c.expected);
  }
}

TEST_F(WatchlistTest, RefusedModeStoresNeitherField) {
  // The mode is compared with regard to case, so "Blacklist" is refused like an unknown word. The
  // 0 passed along differs from the stored 1, so a write of active alone would show in
  // config_row().
  for (const char* mode : {"greylist", "", "Blacklist"}) {
    SCOPED_TRACE(mode);
    try {
      db.set_watchlist_config(std::string(mode), 0);
      ADD_FAILURE() << "mode accepted";
    } catch (const DatabaseError&) {
      ADD_FAILURE() << "the engine's error must pass through unchanged";
    } catch (const SqliteError& e) {
      EXPECT_TRUE(e.is_constraint());
    }
    EXPECT_EQ(config_row(), config("blacklist", 1));
  }
}

TEST_F(WatchlistTest, MissingConfigRowGivesTheDefaultAndIgnoresChanges) {
  sql_exec("DELETE FROM watchlist_config");
  // The update matches no row and inserts none, yet reports no error; the count of 0 below shows
  // that the default comes from the getter and not from a new row.
  EXPECT_NO_THROW(db.set_watchlist_config("whitelist", 0));
  EXPECT_EQ(db.get_watchlist_config(), config("blacklist", 1));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM watchlist_config"), 0);
}

TEST_F(WatchlistTest, NothingToChangeOpensNoConnection) {
  db.add_to_watchlist("ABC123", "l");
  // Without the file, any connection would create a new empty one.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.db_path + suffix);
  db.set_watchlist_config(std::nullopt, std::nullopt);
  // False although ABC123 was listed: with neither label nor notes given, the answer comes without
  // looking for the plate.
  EXPECT_FALSE(db.update_watchlist_entry("ABC123", std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(db.db_path));
}

TEST_F(WatchlistTest, PlatesAreCleanedAndDuplicatesRefusedWithTheTextAsPassed) {
  // Outer blanks go, letters become upper case and the inner blank stays, so "  ab 123 " is stored
  // as "AB 123".
  int64_t id = db.add_to_watchlist("  ab 123 ", "Stolen", std::nullopt);
  auto entry = db.is_on_watchlist("AB 123");
  ASSERT_TRUE(entry);
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "plate_number", "label", "notes", "added_at"}));
  EXPECT_EQ(entry->at("id"), id);
  EXPECT_EQ(entry->at("plate_number"), "AB 123");
  EXPECT_EQ(entry->at("label"), "Stolen");
  EXPECT_TRUE(entry->at("notes").is_null());

  // An empty plate is stored as "UNREADABLE", and a lookup with no plate at all finds that same
  // entry.
  int64_t blank = db.add_to_watchlist("");
  EXPECT_EQ(db.is_on_watchlist(std::nullopt)->at("id"), blank);
  EXPECT_EQ(db.is_on_watchlist("unreadable ")->at("plate_number"), "UNREADABLE");

  // The first three reduce to "AB 123" and the last two to "UNREADABLE", both listed by now. The
  // message must quote the text before cleaning, tab and blanks included.
  for (const std::string dup : {"Ab 123", "AB 123", "\tab 123", "   ", "Unreadable"}) {
    SCOPED_TRACE(dup);
    try {
      db.add_to_watchlist(dup, "other");
      ADD_FAILURE() << "duplicate accepted";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "Plate '" + dup + "' already in watchlist");
    }
  }
  EXPECT_EQ(db.get_watchlist().size(), 2u);
  EXPECT_EQ(db.is_on_watchlist("ab 123")->at("label"), "Stolen");
}

TEST_F(WatchlistTest, LookupsIgnoreCaseAndBlanks) {
  db.add_to_watchlist("XYZ9");
  EXPECT_TRUE(db.is_on_watchlist("xyz9 "));
  EXPECT_FALSE(db.is_on_watchlist("XYZ"));  // no prefix matching
  // Only outer blanks are dropped, so a blank inside makes a different plate.
  EXPECT_FALSE(db.is_on_watchlist("XY Z9"));
  EXPECT_TRUE(db.remove_from_watchlist(" xYz9"));
  EXPECT_FALSE(db.remove_from_watchlist("XYZ9"));
  EXPECT_FALSE(db.is_on_watchlist("XYZ9"));
}

TEST_F(WatchlistTest, EntryUpdateChangesOnlyTheGivenFields) {
  db.add_to_watchlist("P1", "label", "notes");
  struct Case {
    Text plate, label, notes;
    bool changed;
    Text stored_label, stored_notes;
  };
  // These rows also run in order on one entry. An empty label is a value and overwrites, while an
  // absent one leaves the column alone; the last row names an unlisted plate, so P1 must keep "x"
  // and "y".
  const Case cases[] = {
      {"p1", std::nullopt, std::nullopt, false, "label", "notes"},
      {"p1 ", "", std::nullopt, true, "", "notes"},
      {"P1", std::nullopt, "new notes", true, "", "new notes"},
      {"P1", "x", "y", true, "x", "y"},
      {"P1", "x", "y", true, "x", "y"},  // same values still touch the row
      {"P2", "x", "y", false, "x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.plate + " " + c.label.value_or("<null>") + " " + c.notes.value_or("<null>"));
    EXPECT_EQ(db.update_watchlist_entry(*c.plate, c.label, c.notes), c.changed);
    auto e = db.is_on_watchlist("P1");
    EXPECT_EQ(e->at("label"), *c.stored_label);
    EXPECT_EQ(e->at("notes"), *c.stored_notes);
  }
  EXPECT_EQ(db.get_watchlist().size(), 1u);
}

TEST_F(WatchlistTest, IdsAreNeverReusedAndTheListIsNewestFirst) {
  int64_t a = db.add_to_watchlist("A");
  int64_t b = db.add_to_watchlist("B");
  // B holds the highest id when it is removed. SQLite would by default give that id to the next
  // row, so C getting a larger one shows that ids are not taken again.
  ASSERT_TRUE(db.remove_from_watchlist("B"));
  int64_t c = db.add_to_watchlist("C");
  EXPECT_GT(c, b);
  int64_t d = db.add_to_watchlist("D");
  // The times are set by hand because additions made in quick succession can share a second. A and
  // C tie on purpose; their order is left open, so they are compared as a set below.
  sql_exec("UPDATE watchlist SET added_at = '2024-01-01 00:00:00' WHERE id IN (?, ?)", {a, c});
  sql_exec("UPDATE watchlist SET added_at = '2024-02-01 00:00:00' WHERE id = ?", {d});
  auto list = db.get_watchlist();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].at("id"), d);
  std::set<int64_t> same_second{list[1].at("id").get<int64_t>(), list[2].at("id").get<int64_t>()};
  EXPECT_EQ(same_second, (std::set<int64_t>{a, c}));
}

// Plates listed now, in id order.
std::vector<std::string> plates_in_order(const ALPRDatabase& db) {
  std::vector<std::string> out;
  for (const auto& row : DatabaseProbe(db).read([](sqlite::Connection& c) {
         return c.query("SELECT plate_number FROM watchlist ORDER BY id");
       }))
    out.push_back(row.at("plate_number").get<std::string>());
  return out;
}

std::vector<ALPRDatabase::WatchlistAddition> additions_of(std::initializer_list<const char*> plates) {
  std::vector<ALPRDatabase::WatchlistAddition> out;
  for (const char* p : plates) out.push_back({p});
  return out;
}

using Strings = std::vector<std::string>;

TEST_F(WatchlistTest, ManyAdditionsInBatchesGiveWhatOneByOneWould) {
  db.add_to_watchlist("LISTED", Text("kept"));
  // Batches of two: repeats inside a batch, across batches and of a listed plate.
  std::vector<ALPRDatabase::WatchlistAddition> entries = {
      {" ab ", "first", "n1"}, {"AB"}, {"listed", "dropped"}, {"cd"}, {"Cd "}, {""}, {"  "}, {"ef", std::nullopt, ""},
  };
  // The batches are (ab, AB), (listed, cd), (Cd, empty) and (blanks, ef). "Cd " repeats a plate of
  // the batch before it, and the blanks repeat the empty plate, as both become "UNREADABLE". The
  // flags follow the input order.
  const std::vector<bool> added = db.add_many_to_watchlist(entries, {}, 2);
  EXPECT_EQ(added, (std::vector<bool>{true, false, false, true, false, true, false, true}));
  EXPECT_EQ(plates_in_order(db), (Strings{"LISTED", "AB", "CD", "UNREADABLE", "EF"}));
  EXPECT_EQ(db.is_on_watchlist("ab")->at("label"), "first");
  EXPECT_EQ(db.is_on_watchlist("ab")->at("notes"), "n1");
  EXPECT_EQ(db.is_on_watchlist("listed")->at("label"), "kept");
  EXPECT_TRUE(db.is_on_watchlist("ef")->at("label").is_null());
  EXPECT_EQ(db.is_on_watchlist("ef")->at("notes"), "");
  EXPECT_TRUE(db.add_many_to_watchlist({}).empty());
}

TEST_F(WatchlistTest, StoppedOrFailedAdditionsKeepWhatWasCommittedBefore) {
  // Stopped before the third transaction: two whole batches stay.
  int transactions = 0;
  // The callback runs before each transaction, so with batches of two the third call comes after
  // A1 to A4 are committed and before A5 is tried.
  const auto stop_at_third = [&] {
    if (++transactions == 3) throw std::runtime_error("stopped");
  };
  EXPECT_THROW(db.add_many_to_watchlist(additions_of({"A1", "A2", "A3", "A4", "A5", "A6"}), stop_at_third, 2),
               std::runtime_error);
  EXPECT_EQ(plates_in_order(db), (Strings{"A1", "A2", "A3", "A4"}));

  // A failure of SQLite's own inside a transaction keeps the entries of
  // that transaction before it; nothing after it is tried.
  sql_exec("CREATE TRIGGER fail_on_boom BEFORE INSERT ON watchlist WHEN NEW.plate_number = 'BOOM' "
           "BEGIN SELECT json('{'); END");
  // With batches of four, B1, A1, B2 and BOOM share a transaction. A1 is merely a duplicate and is
  // skipped; BOOM sets off the trigger, whose malformed JSON raises an error, so B1 and B2 stay
  // while B3 and B4 are not reached.
  EXPECT_THROW(db.add_many_to_watchlist(additions_of({"B1", "A1", "B2", "BOOM", "B3", "B4"}), {}, 4), SqliteError);
  EXPECT_EQ(plates_in_order(db), (Strings{"A1", "A2", "A3", "A4", "B1", "B2"}));
  // The connection serves the next call.
  EXPECT_EQ(db.add_many_to_watchlist(additions_of({"B3"})), std::vector<bool>{true});
}

}  // namespace
}  // namespace korvane
