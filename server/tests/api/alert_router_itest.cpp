// Alert configuration and watchlist routes on a loopback server over real
// storage: token guard, the mode check that stores nothing, the stored form
// of plates in every answer, duplicates single and in bulk, not-found answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "api/alert_router.h"
#include "api/routes_fixture.h"
#include "support/database_probe.h"
#include "support/server_probe.h"

namespace korvane {
namespace {

using korvane::testing::RoutesTest;
using web::Json;

// Sends HTTP requests to the alert routes and compares the answers with the watchlist rows and
// configuration behind them. The fixture's helpers read that state straight from the database, so
// a test can tell a wrong answer from a wrong write. Several tests walk a table of steps over one
// database, where a step starts from what the earlier ones left, so the order of the rows matters.
// The derived fixture further down restarts the server with a single long-work thread, which lets
// its tests observe how bulk imports queue, stop midway and make room for the next one.
class AlertRoutesTest : public RoutesTest {
 protected:
  Json config_now() { return Json(db->get_watchlist_config()); }
  // Stored entry of a plate in its stored form, or null.
  Json entry(const std::string& plate) {
    auto row = db->is_on_watchlist(plate);
    return row ? Json(*row) : Json();
  }
  // Sorted here, so expected lists must be written in sorted order and say nothing about the order
  // in which the storage returns rows.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& row : db->get_watchlist()) out.push_back(row["plate_number"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Strings = std::vector<std::string>;

// Sends 8 routes with 3 bad authorizations, 24 requests in all, then checks that none of them left
// a trace in storage.
TEST_F(AlertRoutesTest, EveryRouteWantsTheServiceToken) {
  db->add_to_watchlist("ABC");
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/alerts/config"},           {"PUT", "/api/alerts/config"},
      {"GET", "/api/alerts/watchlist"},        {"POST", "/api/alerts/watchlist"},
      {"POST", "/api/alerts/watchlist/bulk"},  {"GET", "/api/alerts/watchlist/abc"},
      {"PUT", "/api/alerts/watchlist/abc"},    {"DELETE", "/api/alerts/watchlist/abc"},
  };
  // The second refusal carries the real token under the wrong scheme, so it is the scheme that
  // gets refused and not the token.
  const std::pair<std::string, std::string> refusals[] = {
      {"", "Not authenticated"},
      {"Basic " + token, "Not authenticated"},
      {"Bearer not-a-token", "Invalid token"},
  };
  // One body holds the fields of all the writing routes. A request that slipped past the guard
  // would therefore have valid input and would change something the checks after the loop can see.
  const std::string body = R"({"mode":"whitelist","active":0,"plate_number":"new","plates":[{"plate_number":"n2"}],
                               "label":"changed"})";
  for (const auto& [method, target] : routes)
    for (const auto& [authorization, detail] : refusals) {
      SCOPED_TRACE(std::string(method) + " " + target + " / " + authorization);
      auto r = call_as(authorization, method, target, body);
      EXPECT_EQ(r.status, 401u);
      EXPECT_EQ(r.json(), Json({{"detail", detail}}));
    }
  // These three checks cover the different writes: the configuration for its PUT, the list for
  // adds and the DELETE of ABC, and the label for the PUT on the entry.
  EXPECT_EQ(config_now(), Json::parse(R"({"mode":"blacklist","active":1})"));
  EXPECT_EQ(listed(), Strings{"ABC"});
  EXPECT_TRUE(entry("ABC")["label"].is_null());
}

// The steps build on each other: config_after is the state left by the whole sequence so far, not
// by the one body.
TEST_F(AlertRoutesTest, ConfigChangesOnlyWhatTheBodyGivesAndABadModeStoresNothing) {
  struct Step {
    std::string body;
    unsigned status;
    std::string config_after;  // as stored after the step
  };
  const std::string mode_refused = R"({"detail":"mode must be 'blacklist' or 'whitelist'"})";
  // A null field counts as absent, and active is kept as the number sent, so 5 and -2 come back
  // unchanged. The refused greylist step also sends active 0, yet the stored 5 stays, which shows
  // that the mode is checked before either field is written. Mode names are case-sensitive.
  const Step steps[] = {
      {"{}", 200, R"({"mode":"blacklist","active":1})"},
      {R"({"mode":"whitelist"})", 200, R"({"mode":"whitelist","active":1})"},
      {R"({"active":0})", 200, R"({"mode":"whitelist","active":0})"},
      {R"({"active":5,"unknown":"ignored"})", 200, R"({"mode":"whitelist","active":5})"},
      {R"({"mode":null,"active":null})", 200, R"({"mode":"whitelist","active":5})"},
      {R"({"mode":"greylist","active":0})", 422, R"({"mode":"whitelist","active":5})"},
      {R"({"mode":"","active":0})", 422, R"({"mode":"whitelist","active":5})"},
      {R"({"mode":"Blacklist"})", 422, R"({"mode":"whitelist","active":5})"},
      {R"({"mode":"blacklist","active":-2})", 200, R"({"mode":"blacklist","active":-2})"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.body);
    auto r = call("PUT", "/api/alerts/config", s.body);
    ASSERT_EQ(r.status, s.status) << r.body;
    const Json stored = Json::parse(s.config_after);
    if (s.status == 200)
      EXPECT_EQ(r.json(), Json({{"success", true},
                                {"content", {{"message", "Config updated"}, {"config", stored}}},
                                {"error_msg", nullptr}}));
    else
      EXPECT_EQ(r.json(), Json::parse(mode_refused));
    EXPECT_EQ(config_now(), stored);
    // Reads the configuration back over HTTP as well, so the GET route must agree with storage
    // after refused steps too.
    EXPECT_EQ(call("GET", "/api/alerts/config").json()["content"], stored);
  }
}

TEST_F(AlertRoutesTest, ConfigWithoutItsRowReadsAsBlacklistOn) {
  // Removes the row behind the server's back, so the answer has to come from the fallback values
  // and not from a stored default.
  DatabaseProbe(*db).write("DELETE FROM watchlist_config");
  auto r = call("GET", "/api/alerts/config");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.json(), Json::parse(R"({"success":true,"content":{"mode":"blacklist","active":1},"error_msg":null})"));
}

// Here detail is an array, unlike the plain string given for an unknown mode, so the two kinds of
// 422 can be told apart.
TEST_F(AlertRoutesTest, BodiesThatDoNotFitTheirModelAre422AndStoreNothing) {
  db->add_to_watchlist("ABC", std::string("kept"));
  // The bulk case with one good and one plateless entry is refused as a whole: NEW must not be
  // stored. An entry that fits the model but is too long is handled differently, entry by entry,
  // as BulkAddRefusesAnEntryOverABoundAndAddsTheRest shows.
  const std::pair<const char*, std::string> cases[] = {
      {"PUT /api/alerts/config", R"({"active":"often"})"},
      {"PUT /api/alerts/config", R"({"mode":3})"},
      {"PUT /api/alerts/config", R"([1])"},
      {"POST /api/alerts/watchlist", "{}"},
      {"POST /api/alerts/watchlist", R"({"plate_number":null})"},
      {"POST /api/alerts/watchlist", R"({"plate_number":12})"},
      {"POST /api/alerts/watchlist", R"({"plate_number":"NEW","label":5})"},
      {"POST /api/alerts/watchlist", "not json"},
      {"POST /api/alerts/watchlist/bulk", "{}"},
      {"POST /api/alerts/watchlist/bulk", R"({"plates":"NEW"})"},
      {"POST /api/alerts/watchlist/bulk", R"({"plates":[{"plate_number":"NEW"},{"label":"no plate"}]})"},
      {"PUT /api/alerts/watchlist/abc", R"({"label":["x"]})"},
  };
  for (const auto& [route, body] : cases) {
    SCOPED_TRACE(std::string(route) + " " + body);
    const std::string text(route);
    // Splits the route text at its first blank, so "PUT /api/alerts/config" gives the method PUT
    // and the rest as the path.
    const auto space = text.find(' ');
    auto r = call(text.substr(0, space), text.substr(space + 1), body);
    EXPECT_EQ(r.status, 422u);
    EXPECT_TRUE(r.json()["detail"].is_array()) << r.body;
  }
  EXPECT_EQ(config_now(), Json::parse(R"({"mode":"blacklist","active":1})"));
  EXPECT_EQ(listed(), Strings{"ABC"});
  EXPECT_EQ(entry("ABC")["label"], "kept");
}

TEST_F(AlertRoutesTest, SingleAddStoresTheCleanedPlateAndRefusesItsDuplicates) {
  struct Case {
    std::string body;
    unsigned status;
    std::string answer;  // message on 201, detail on 409
  };
  // A 201 message names the plate in its stored form, while a 409 detail repeats it exactly as
  // sent, blanks included. A blank plate is stored as UNREADABLE, so after the empty one is added,
  // both the three blanks and the word "unreadable" count as duplicates of it.
  const Case cases[] = {
      {R"({"plate_number":"  ab 12c\t"})", 201, "Plate 'AB 12C' added to watchlist"},
      {R"({"plate_number":"ab 12c"})", 409, "Plate 'ab 12c' already in watchlist"},
      {R"({"plate_number":" AB 12C "})", 409, "Plate ' AB 12C ' already in watchlist"},
      {R"({"plate_number":"","label":"","notes":null})", 201, "Plate 'UNREADABLE' added to watchlist"},
      {R"({"plate_number":"   "})", 409, "Plate '   ' already in watchlist"},
      {R"({"plate_number":"unreadable"})", 409, "Plate 'unreadable' already in watchlist"},
      {R"({"plate_number":"xy9","label":"van","notes":"night shift","other":1})", 201,
       "Plate 'XY9' added to watchlist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = call("POST", "/api/alerts/watchlist", c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 409) {
      EXPECT_EQ(r.json(), Json({{"detail", c.answer}}));
      continue;
    }
    const Json content = r.json()["content"];
    EXPECT_EQ(content["message"], c.answer);
    // Cuts the stored form out of the message. The text before the plate, "Plate '", is 7
    // characters long; for AB 12C the closing part is found at 13, and 13 - 7 leaves the 6
    // characters of the plate.
    const auto plate = c.answer.substr(7, c.answer.find("' added") - 7);
    // The id in the answer must belong to the row just stored, which is looked up by its cleaned
    // plate.
    EXPECT_EQ(content["id"], entry(plate)["id"]);
  }
  EXPECT_EQ(listed(), (Strings{"AB 12C", "UNREADABLE", "XY9"}));
  // Absent stays null, the empty text stays empty.
  const Json unreadable = entry("UNREADABLE");
  // The single add keeps an empty label apart from an absent one, so a change that turns empty
  // text into null fails here.
  EXPECT_EQ(unreadable["label"], "");
  EXPECT_TRUE(unreadable["notes"].is_null());
  EXPECT_EQ(entry("XY9")["notes"], "night shift");
}

TEST_F(AlertRoutesTest, ListAnswersEveryEntryNewestFirst) {
  auto empty = call("GET", "/api/alerts/watchlist");
  EXPECT_EQ(empty.json(), Json::parse(R"({"success":true,"content":{"entries":[],"total":0},"error_msg":null})"));

  db->add_to_watchlist("OLD", std::string("first"));
  db->add_to_watchlist("NEW", std::nullopt, std::string("n"));
  db->add_to_watchlist("MID");
  // Fixed times replace those set on insert. The rows went in as OLD, NEW, MID, but the dates ask
  // for NEW, MID, OLD, which is neither the insertion order nor its reverse, so sorting by id
  // cannot pass.
  DatabaseProbe(*db).write("UPDATE watchlist SET added_at = '2025-01-01 10:00:00' WHERE plate_number = 'OLD'");
  DatabaseProbe(*db).write("UPDATE watchlist SET added_at = '2025-01-03 10:00:00' WHERE plate_number = 'NEW'");
  DatabaseProbe(*db).write("UPDATE watchlist SET added_at = '2025-01-02 10:00:00' WHERE plate_number = 'MID'");

  const Json content = call("GET", "/api/alerts/watchlist").json()["content"];
  EXPECT_EQ(content["total"], 3);
  Json expected = Json::array();
  for (const char* plate : {"NEW", "MID", "OLD"}) expected.push_back(entry(plate));
  EXPECT_EQ(content["entries"], expected);
  // Compares the serialised text of the first entry, which pins the field names, the null label
  // and the time format. The id is 2 because NEW was the second insert.
  EXPECT_EQ(content["entries"][0].dump(),
            Json::parse(R"({"id":2,"plate_number":"NEW","label":null,"notes":"n","added_at":"2025-01-03 10:00:00"})")
                .dump());
}

// Batches run one after another on the same list, so a plate added by one batch is a duplicate in
// the next.
TEST_F(AlertRoutesTest, BulkAddSkipsPlatesListedBeforeAndRepeatedInTheBatch) {
  db->add_to_watchlist("XYZ", std::string("listed label"));
  struct Case {
    std::string plates;
    std::string content;
  };
  // In the last batch the single blank becomes UNREADABLE and is added, then the empty plate
  // repeats it and is skipped. "Q 1" repeats "q 1" in the same way, and "abc" is skipped because
  // the batch before added it. An empty batch is still answered with 201.
  const Case cases[] = {
      {R"([])", R"({"added":[],"skipped_duplicates":[],"added_count":0})"},
      {R"([{"plate_number":"abc","label":"first"},{"plate_number":"  ABC  ","label":"second"},
           {"plate_number":"xyz","notes":"dropped"}])",
       R"({"added":["ABC"],"skipped_duplicates":["ABC","XYZ"],"added_count":1})"},
      {R"([{"plate_number":" "},{"plate_number":"q 1"},{"plate_number":""},{"plate_number":"Q 1"},{"plate_number":"abc"}])",
       R"({"added":["UNREADABLE","Q 1"],"skipped_duplicates":["UNREADABLE","Q 1","ABC"],"added_count":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plates);
    auto r = call("POST", "/api/alerts/watchlist/bulk", R"({"plates":)" + c.plates + "}");
    ASSERT_EQ(r.status, 201u) << r.body;
    // The whole content is compared, so an answer without refused entries must not carry a refused
    // field either.
    EXPECT_EQ(r.json(), Json({{"success", true}, {"content", Json::parse(c.content)}, {"error_msg", nullptr}}));
  }
  EXPECT_EQ(listed(), (Strings{"ABC", "Q 1", "UNREADABLE", "XYZ"}));
  // Skipped entries leave the listed one as it was.
  EXPECT_EQ(entry("ABC")["label"], "first");
  // The bulk entry for xyz brought notes, but a duplicate is skipped and not merged, so the listed
  // label stays and the notes stay null.
  EXPECT_EQ(entry("XYZ")["label"], "listed label");
  EXPECT_TRUE(entry("XYZ")["notes"].is_null());
}

TEST_F(AlertRoutesTest, CheckFindsTheListedPlateWhateverItsCaseAndBlanks) {
  db->add_to_watchlist("AB 12", std::string("van"), std::string("n"));
  const Json listed_entry = entry("AB 12");
  struct Case {
    std::string path;
    std::string plate;
    bool on;
  };
  // Paths are percent-decoded before the plate is cleaned: %20 is a blank and %09 a tab. Blanks at
  // the ends are dropped but inner ones count, so ab12 does not find AB 12. A path of just one
  // blank is looked up as UNREADABLE, which is not listed here.
  const Case cases[] = {
      {"ab%2012", "AB 12", true},
      {"%20%20aB%2012%09", "AB 12", true},
      {"ab12", "AB12", false},
      {"%20", "UNREADABLE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = call("GET", "/api/alerts/watchlist/" + c.path);
    ASSERT_EQ(r.status, 200u) << r.body;
    // A plate that is not listed is a normal 200 answer with a null entry, not an error.
    EXPECT_EQ(r.json()["content"], Json({{"plate_number", c.plate},
                                         {"on_watchlist", c.on},
                                         {"entry", c.on ? listed_entry : Json()}}));
  }
}

TEST_F(AlertRoutesTest, UpdateChangesOnlyTheGivenFieldsOfAListedPlate) {
  db->add_to_watchlist("AB 12", std::string("van"), std::string("night"));
  struct Case {
    std::string path, body;
    std::optional<std::string> error;  // none: "Entry updated"
    std::string label, notes;          // stored afterwards
  };
  // Null leaves a field alone, while an empty text overwrites it. Label and notes go from
  // van/night to empty/night, empty/day and truck/empty, and the remaining rows must leave them
  // there.
  const Case cases[] = {
      {"ab%2012", R"({"label":""})", std::nullopt, "", "night"},
      {"%20AB%2012%20", R"({"notes":"day","label":null})", std::nullopt, "", "day"},
      {"Ab%2012", R"({"label":"truck","notes":""})", std::nullopt, "truck", ""},
      // Nothing to change on a listed plate is no error.
      {"ab%2012", "{}", std::nullopt, "truck", ""},
      {"ab%2012", R"({"label":null,"notes":null})", std::nullopt, "truck", ""},
      {"zz%209", R"({"label":"x"})", "Plate 'ZZ 9' not found in watchlist", "truck", ""},
      {"zz%209", "{}", "Plate 'ZZ 9' not found in watchlist", "truck", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = call("PUT", "/api/alerts/watchlist/" + c.path, c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    // An unknown plate is reported inside a 200 answer through success and error_msg, so the
    // status alone does not tell the two outcomes apart.
    if (c.error)
      EXPECT_EQ(r.json(), Json({{"success", false}, {"content", nullptr}, {"error_msg", *c.error}}));
    else
      EXPECT_EQ(r.json(), Json::parse(R"({"success":true,"content":{"message":"Entry updated"},"error_msg":null})"));
    // Reads AB 12 even after the steps aimed at ZZ 9, which must not touch it.
    const Json stored = entry("AB 12");
    EXPECT_EQ(stored["label"], c.label);
    EXPECT_EQ(stored["notes"], c.notes);
  }
  // An update of an unlisted plate must not create it.
  EXPECT_EQ(listed(), Strings{"AB 12"});
}

TEST_F(AlertRoutesTest, DeleteRemovesTheListedPlateOnceThenAnswersNotFound) {
  db->add_to_watchlist("AB 12");
  db->add_to_watchlist("KEEP");
  // The last step repeats the delete before it in another spelling of the same plate; the first
  // success has to turn into not found.
  const std::pair<std::string, Json> steps[] = {
      {"zz", Json({{"success", false}, {"content", nullptr}, {"error_msg", "Plate 'ZZ' not found in watchlist"}})},
      {"%20ab%2012",
       Json({{"success", true}, {"content", {{"message", "Plate 'AB 12' removed from watchlist"}}}, {"error_msg", nullptr}})},
      {"AB%2012",
       Json({{"success", false}, {"content", nullptr}, {"error_msg", "Plate 'AB 12' not found in watchlist"}})},
  };
  for (const auto& [path, answer] : steps) {
    SCOPED_TRACE(path);
    auto r = call("DELETE", "/api/alerts/watchlist/" + path);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json(), answer);
  }
  EXPECT_EQ(listed(), Strings{"KEEP"});
}

// Contrast with a missing plate_number, which refuses the whole body: an overlong value costs only
// its own entry.
TEST_F(AlertRoutesTest, BulkAddRefusesAnEntryOverABoundAndAddsTheRest) {
  db->add_to_watchlist("OK1");
  const std::string huge_plate(1000000, 'q');
  // The request positions matter below: 1 breaks the plate bound, 2 the label bound and 3 the
  // notes bound. Entry 4 is an ordinary duplicate, and entry 5 has a label of exactly the allowed
  // length, which must still be accepted.
  Json plates = Json::array({
      {{"plate_number", "new1"}},
      {{"plate_number", huge_plate}},
      {{"plate_number", "new2"}, {"label", std::string(kMaxWatchlistLabelLength + 1, 'l')}},
      {{"plate_number", "new3"}, {"notes", std::string(kMaxWatchlistNotesLength + 1, 'n')}},
      {{"plate_number", "ok1"}},
      {{"plate_number", "new4"}, {"label", std::string(kMaxWatchlistLabelLength, 'l')}},
  });
  auto r = call("POST", "/api/alerts/watchlist/bulk", Json{{"plates", plates}}.dump());
  ASSERT_EQ(r.status, 201u) << r.body.substr(0, 300);
  EXPECT_LT(r.body.size(), 16384u);  // the refused plate is not echoed whole
  const Json content = r.json()["content"];
  EXPECT_EQ(content["added"], Json::array({"NEW1", "NEW4"}));
  // Refused entries are listed here along with real duplicates, in request order. The huge plate
  // appears upper-cased and cut to the plate bound, which keeps the answer small.
  EXPECT_EQ(content["skipped_duplicates"],
            Json::array({std::string(kMaxWatchlistPlateLength, 'Q'), "NEW2", "NEW3", "OK1"}));
  EXPECT_EQ(content["added_count"], 2);
  const Json refused = content["refused"];
  ASSERT_EQ(refused.size(), 3u) << refused.dump().substr(0, 300);
  // The number in loc is the index in the request, not in the refused list, so a client can find
  // the entry it sent.
  const std::pair<int, const char*> where[] = {{1, "plate_number"}, {2, "label"}, {3, "notes"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(refused[i]["loc"], Json::array({"body", "plates", where[i].first, where[i].second}));
    EXPECT_EQ(refused[i]["type"], "string_too_long");
  }
  EXPECT_EQ(listed(), (Strings{"NEW1", "NEW4", "OK1"}));
}

TEST_F(AlertRoutesTest, BulkAddAnswersInRequestOrderAcrossItsTransactions) {
  db->add_to_watchlist("XYZ");
  // Repeats of earlier entries and a listed plate, also on both sides of
  // the border between two transactions.
  Json plates = Json::array();
  Json added = Json::array(), skipped = Json::array();
  // Models the server's duplicate rule. It starts with the plate already listed, so "xyz" lands in
  // skipped from its first use.
  std::set<std::string> seen = {"XYZ"};
  for (int i = 0; i < 2500; ++i) {
    // Positions 999 and 1000 would have held p999 and p1000, so those two are first seen at 2099
    // and 2100. That still gives 1100 added plates, 1098 early and 2 late, and 1400 skipped ones.
    const bool listed_plate = i == 999 || i == 1000 || i == 2001;
    const std::string plate = listed_plate ? "xyz" : "p" + std::to_string(i % 1100);
    plates.push_back({{"plate_number", plate}});
    std::string stored_form = plate;
    // The expected answer uses the stored form, so the plate is upper-cased before it is looked up
    // and recorded.
    std::transform(stored_form.begin(), stored_form.end(), stored_form.begin(), ::toupper);
    (seen.insert(stored_form).second ? added : skipped).push_back(stored_form);
  }
  auto r = call("POST", "/api/alerts/watchlist/bulk", Json{{"plates", plates}}.dump());
  ASSERT_EQ(r.status, 201u) << r.body.substr(0, 300);
  EXPECT_EQ(r.json()["content"],
            Json({{"added", added}, {"skipped_duplicates", skipped}, {"added_count", added.size()}}));
  EXPECT_EQ(added.size(), 1100u);
  // The 1100 added plates and XYZ.
  EXPECT_EQ(db->get_watchlist().size(), 1101u);
}

// Imports on a server whose long-work executor has one thread.
class BulkImportTest : public AlertRoutesTest {
 protected:
  void SetUp() override {
    AlertRoutesTest::SetUp();
    restart_with_one_report_thread();
  }
  static std::string import_body(int entries) {
    Json plates = Json::array();
    for (int i = 0; i < entries; ++i) plates.push_back({{"plate_number", "IMP" + std::to_string(i)}});
    return Json{{"plates", plates}}.dump();
  }
  // Counts in SQL instead of fetching the rows, as this is polled while large imports run.
  int64_t count() const {
    return DatabaseProbe(*db).read([](sqlite::Connection& c) {
      return c.query_value("SELECT COUNT(*) FROM watchlist").get<int64_t>();
    });
  }
};

TEST_F(BulkImportTest, AnImportWaitsForTheLongWorkExecutorWhileOtherRoutesAnswer) {
  web::ReportExecutorBlock busy(server->server(), 1);
  // The one thread must be held before the import is sent, or the import could run at once.
  ASSERT_TRUE(busy.wait_until_held());
  // Runs in its own thread with its own client, since the request stays unanswered until the
  // executor is free and the calls below must go on meanwhile.
  auto import = std::async(std::launch::async, [&] {
    testing::HttpClient own(server->port());
    return own.post("/api/alerts/watchlist/bulk", import_body(10), {{"Authorization", "Bearer " + token}});
  });
  for (const char* target : {"/api/cameras", "/api/alerts/watchlist", "/api/alerts/config"}) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, 200u) << target;
  }
  // Non-fatal checks fit here: an early return would destroy the future, which waits for its
  // thread, while the executor is still held.
  EXPECT_EQ(import.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);  // still queued
  EXPECT_EQ(count(), 0);

  // Must come before get(), which waits for the import's answer.
  busy.release();
  auto r = import.get();
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(r.json()["content"]["added_count"], 10);
}

TEST_F(BulkImportTest, ASignedInImportOfTheMostEntriesWithLabelsIsTakenWhole) {
  // Every entry at the bound with a long label: a body of about 26 MB,
  // which the route's own limit takes.
  const std::string label(200, 'l');
  Json plates = Json::array();
  for (std::size_t i = 0; i < kMaxBulkWatchlistEntries; ++i)
    plates.push_back({{"plate_number", "IMP" + std::to_string(i)}, {"label", label}});
  const std::string body = Json{{"plates", plates}}.dump();
  // Guards the test itself: with a smaller entry bound or a shorter label the body would no longer
  // be large enough to exercise the limit.
  ASSERT_GT(body.size(), 16u * 1024 * 1024);
  auto r = call("POST", "/api/alerts/watchlist/bulk", body);
  ASSERT_EQ(r.status, 201u) << r.body.substr(0, 200);
  EXPECT_EQ(r.json()["content"]["added_count"], static_cast<int64_t>(kMaxBulkWatchlistEntries));
  EXPECT_EQ(count(), static_cast<int64_t>(kMaxBulkWatchlistEntries));
}

// Uses a raw socket, because the client has to send a complete request and then leave without
// reading the answer.
TEST_F(BulkImportTest, AnImportWhoseClientLeavesStopsAtItsNextTransactionAndKeepsWhatItCommitted) {
  // Large enough that the import should still be running when the socket closes after the first
  // commit.
  const int entries = 100000;
  const std::string body = import_body(entries);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
  const std::string head = "POST /api/alerts/watchlist/bulk HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(head + body));
  // Gone once the first transaction is in.
  ASSERT_TRUE(testing::eventually([&] { return count() > 0; }, std::chrono::seconds(30)));
  socket.close();

  web::Server& web_server = server->server();
  // The count is taken only once the server has recorded the import as abandoned, so that kept is
  // a final number.
  ASSERT_TRUE(testing::eventually([&] { return web_server.counts().reports_abandoned == 1; }));
  const int64_t kept = count();
  EXPECT_LT(kept, entries);
  EXPECT_EQ(kept % static_cast<int64_t>(ALPRDatabase::kWatchlistBatch), 0);  // whole transactions
  // Stopped for good, and the executor serves the next import.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count(), kept);
  // IMP0 was in the first committed transaction, so it is now a duplicate. With one executor
  // thread, an answer here also shows that the abandoned import has given the thread back.
  auto r = call("POST", "/api/alerts/watchlist/bulk",
                R"({"plates":[{"plate_number":"imp0"},{"plate_number":"after"}]})");
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(r.json()["content"], Json::parse(R"({"added":["AFTER"],"skipped_duplicates":["IMP0"],"added_count":1})"));
}

}  // namespace
}  // namespace korvane
