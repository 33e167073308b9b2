/*
 * Exercises storing, reading, changing, listing and deleting camera rows. Outcomes are read back
 * through the database methods or by direct SQL, and SQL also plants what the methods would not
 * write themselves, such as old times and broken JSON. Two accounts exist before a test body
 * starts, so clashes can be tried within one user and across users. Refusals are matched on their
 * exact message, which makes the wording part of the tested behaviour.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "DB/db_test_fixture.h"

namespace korvane::testing {
namespace {

using J = nlohmann::ordered_json;

class CamerasTest : public DbTest {
 protected:
  // Member initialisers run after the base class is built but before SetUp, so db must be ready
  // for use by the end of the base constructor.
  int64_t owner = add_user("owner");
  int64_t other = add_user("other");

  // Pushes a stored time into the past so a later write can be seen.
  void age(int64_t camera_id) {
    // A row added and changed within the same second could show the same time twice; a fixed old
    // value makes the later write visible whatever the clock says.
    sql_exec(
        "UPDATE cameras SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00' "
        "WHERE camera_id = ?",
        {camera_id});
  }
  // The id must belong to a stored camera, since the optional is dereferenced unchecked.
  std::string updated_at(int64_t camera_id) { return db.get_camera(camera_id)->at("updated_at").get<std::string>(); }
  int64_t camera_count() { return sql_value("SELECT COUNT(*) FROM cameras").get<int64_t>(); }
};

// The ordered JSON type keeps x before y, which the comparisons with stored text and with dump()
// rely on.
J line() { return J::array({J{{"x", 0.1}, {"y", 0.5}}, J{{"x", 0.9}, {"y", 0.5}}}); }

TEST_F(CamerasTest, NewCameraReadsBackAsStored) {
  LogCapture log("DB.database");
  int64_t id = db.add_camera(owner, "  Gate A ", "North", "rtsp://cam/1", line(), "in");
  // The log shows the name as it was passed, blanks included, while the stored name checked below
  // is trimmed.
  EXPECT_TRUE(log.has("Camera '  Gate A ' added for user " + std::to_string(owner)));

  auto cam = db.get_camera(id);
  ASSERT_TRUE(cam);
  std::vector<std::string> keys;
  for (const auto& [k, v] : cam->items()) keys.push_back(k);
  // ElementsAre also checks the order, so moving a column in the record fails here even when its
  // value is right.
  EXPECT_THAT(keys, ::testing::ElementsAre("camera_id", "user_id", "name", "location", "rtsp_url", "status", "state",
                                           "monitoring_line", "entrance_direction", "created_at", "updated_at"));
  EXPECT_EQ((*cam)["camera_id"], id);
  EXPECT_EQ((*cam)["name"], "Gate A");
  EXPECT_EQ((*cam)["status"], "inactive");
  EXPECT_TRUE((*cam)["state"].is_null());
  EXPECT_EQ((*cam)["monitoring_line"], line());
  EXPECT_EQ((*cam)["created_at"], (*cam)["updated_at"]);
  // A null state and an unknown id both come back as nothing; a caller that must tell them apart
  // has to use get_camera.
  EXPECT_FALSE(db.get_camera_state(id));
  EXPECT_FALSE(db.get_camera_state(id + 100));
  EXPECT_FALSE(db.get_camera(id + 100));

  // The line is kept as JSON text in the long-standing form.
  EXPECT_EQ(sql_value("SELECT monitoring_line FROM cameras WHERE camera_id = ?", {id}),
            R"([{"x": 0.1, "y": 0.5}, {"x": 0.9, "y": 0.5}])");
}

// The typed camera carries every stored column; a null column stays unset
// and the monitoring line keeps null apart from an empty list.
TEST_F(CamerasTest, TypedCameraCarriesTheStoredColumns) {
  const int64_t id = db.add_camera(owner, "Gate", "North", "rtsp://cam/1", line(), "in");
  db.set_camera_state(id, "activated");
  const Record stored = *db.get_camera(id);
  const Camera cam = camera_from_record(stored);
  EXPECT_EQ(cam.camera_id, id);
  EXPECT_EQ(cam.user_id, owner);
  EXPECT_EQ(cam.name, "Gate");
  EXPECT_EQ(cam.location, "North");
  EXPECT_EQ(cam.rtsp_url, "rtsp://cam/1");
  EXPECT_EQ(cam.status, "inactive");
  EXPECT_EQ(cam.state, "activated");
  // Comparing the dumps checks the exact text, including the order of the keys.
  EXPECT_EQ(cam.monitoring_line.dump(), line().dump());
  EXPECT_EQ(cam.entrance_direction, "in");
  EXPECT_EQ(cam.created_at, stored["created_at"].get<std::string>());
  EXPECT_EQ(cam.updated_at, stored["updated_at"].get<std::string>());

  const int64_t bare = db.add_camera(owner, "Yard");
  const Camera plain = camera_from_record(*db.get_camera(bare));
  EXPECT_FALSE(plain.location || plain.rtsp_url || plain.state || plain.entrance_direction);
  EXPECT_TRUE(plain.monitoring_line.is_null());
  db.update_camera(bare, {.monitoring_line = J::array()});
  EXPECT_EQ(camera_from_record(*db.get_camera(bare)).monitoring_line, J::array());

  // A record holding only an id must convert without throwing: absent keys are treated like null
  // columns.
  const Camera partial = camera_from_record(Record{{"camera_id", 12}});
  EXPECT_EQ(partial.camera_id, 12);
  EXPECT_FALSE(partial.name);
  EXPECT_TRUE(partial.monitoring_line.is_null());
}

TEST_F(CamerasTest, ConstraintsDecideDuplicates) {
  db.add_camera(owner, "Gate", std::nullopt, "rtsp://cam/1");
  struct Case {
    const char* name;
    int64_t user;
    std::string camera;
    std::optional<std::string> url;
    const char* error;  // nullptr: stored
  };
  // The cases run in order on one table and accepted cameras stay in it, so a new case must fit
  // with the ones above. Names clash per user and by exact case, addresses clash across users, and
  // missing addresses do not clash with one another. An unknown user id gives the same message as
  // a duplicate.
  const Case cases[] = {
      {"same name after trimming", owner, "Gate ", "rtsp://cam/2",
       "Camera 'Gate ' or RTSP URL 'rtsp://cam/2' already exists for this user"},
      {"same name, other user", other, "Gate", std::nullopt, nullptr},
      {"name differs in case", owner, "gate", std::nullopt, nullptr},
      {"second camera without address", owner, "Yard", std::nullopt, nullptr},
      {"address of another user's camera", other, "Dock", "rtsp://cam/1",
       "Camera 'Dock' or RTSP URL 'rtsp://cam/1' already exists for this user"},
      {"no such owner", 999, "Lost", "rtsp://cam/9",
       "Camera 'Lost' or RTSP URL 'rtsp://cam/9' already exists for this user"},
  };
  for (const auto& c : cases) {
    int64_t before = camera_count();
    if (c.error) {
      try {
        db.add_camera(c.user, c.camera, std::nullopt, c.url);
        // Reached only when nothing was thrown; it records the failure and lets the remaining
        // cases run.
        ADD_FAILURE() << c.name << ": stored";
      } catch (const DatabaseError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.name;
      }
      EXPECT_EQ(camera_count(), before) << c.name;
    } else {
      EXPECT_NO_THROW(db.add_camera(c.user, c.camera, std::nullopt, c.url)) << c.name;
      EXPECT_EQ(camera_count(), before + 1) << c.name;
    }
  }
}

TEST_F(CamerasTest, EmptyLineIsNullWhenAddedAndEmptyListWhenUpdated) {
  int64_t id = db.add_camera(owner, "Gate", std::nullopt, std::nullopt, J::array());
  EXPECT_TRUE(db.get_camera(id)->at("monitoring_line").is_null());
  // The same empty array ends up in two forms, null from add_camera and a list from update_camera,
  // so readers must handle both.
  EXPECT_TRUE(db.update_camera(id, {.monitoring_line = J::array()}));
  EXPECT_EQ(db.get_camera(id)->at("monitoring_line"), J::array());
}

TEST_F(CamerasTest, UpdateAssignsOnlyGivenFields) {
  int64_t id = db.add_camera(owner, "Gate", "North", "rtsp://cam/1", line(), "in");
  int64_t second = db.add_camera(owner, "Yard", std::nullopt, "rtsp://cam/2");
  // Aged first, so that the checks below can tell an untouched row from a rewritten one.
  age(id);

  EXPECT_FALSE(db.update_camera(id, {}));
  EXPECT_EQ(updated_at(id), "2020-01-01 00:00:00") << "nothing to assign leaves the row alone";

  EXPECT_TRUE(db.update_camera(id, {.name = "Gate", .location = "North"})) << "same values still count as an update";
  EXPECT_NE(updated_at(id), "2020-01-01 00:00:00");

  // Only the name is trimmed; the address keeps its outer blanks. The fields left out of the call
  // hold their earlier values.
  EXPECT_TRUE(db.update_camera(id, {.name = "  Gate B  ", .rtsp_url = " rtsp://cam/3 ", .status = "error"}));
  auto cam = *db.get_camera(id);
  EXPECT_EQ(cam["name"], "Gate B");
  EXPECT_EQ(cam["rtsp_url"], " rtsp://cam/3 ");
  EXPECT_EQ(cam["status"], "error");
  EXPECT_EQ(cam["location"], "North");
  EXPECT_EQ(cam["monitoring_line"], line());
  EXPECT_EQ(cam["entrance_direction"], "in");

  EXPECT_FALSE(db.update_camera(999, {.name = "Nowhere"})) << "unknown id";

  // The first pass takes only the name of the second camera, the next only its address. Both give
  // the same message, although it speaks of the name alone.
  for (auto [name, url] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"Yard", std::nullopt},
                           {std::nullopt, "rtsp://cam/2"}}) {
    try {
      db.update_camera(id, {.name = name, .rtsp_url = url});
      ADD_FAILURE() << "duplicate accepted";
    } catch (const DatabaseError& e) {
      EXPECT_STREQ(e.what(), "Camera name already exists for this user");
    }
  }
  EXPECT_EQ(db.get_camera(id)->at("name"), "Gate B");
  // A row does not clash with itself, so a form that sends back unchanged values is accepted.
  EXPECT_TRUE(db.update_camera(second, {.name = "Yard", .rtsp_url = "rtsp://cam/2"}))
      << "its own name and address again";
}

TEST_F(CamerasTest, InvalidStatusOrStateIsRefusedBeforeTouchingTheFile) {
  int64_t id = db.add_camera(owner, "Gate");
  try {
    // The values are case-sensitive: "Active" is refused although "active" is a valid status. The
    // valid name beside it shows that a refused call stores nothing at all.
    db.update_camera(id, {.name = "Renamed", .status = "Active"});
    ADD_FAILURE() << "status accepted";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Invalid status");
  }
  EXPECT_EQ(db.get_camera(id)->at("name"), "Gate") << "the name of the same call is not stored";
  try {
    db.set_camera_state(id, "ACTIVATED");
    ADD_FAILURE() << "state accepted";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Invalid state");
  }

  // With the file gone, any database access would create it again.
  std::filesystem::remove(db.db_path);
  EXPECT_THROW(db.update_camera(id, {.status = "paused"}), DatabaseError);
  EXPECT_THROW(db.set_camera_state(id, "on"), DatabaseError);
  // An empty update returns before the database is opened, so it gives false here instead of an
  // error or a new file.
  EXPECT_FALSE(db.update_camera(id, {}));
  EXPECT_FALSE(std::filesystem::exists(db.db_path));
}

TEST_F(CamerasTest, RunningStateIsStored) {
  int64_t id = db.add_camera(owner, "Gate");
  age(id);
  EXPECT_TRUE(db.set_camera_state(id, "activated"));
  EXPECT_EQ(db.get_camera_state(id), "activated");
  EXPECT_NE(updated_at(id), "2020-01-01 00:00:00");
  // The result says whether the camera was found, not whether its value changed: a repeat gives
  // true, the unknown id below gives false.
  EXPECT_TRUE(db.set_camera_state(id, "activated")) << "same state again";
  EXPECT_TRUE(db.set_camera_state(id, "deactivated"));
  EXPECT_EQ(db.get_camera_state(id), "deactivated");
  EXPECT_FALSE(db.set_camera_state(id + 100, "activated"));
}

TEST_F(CamerasTest, DeleteTakesTheCameraLogWithIt) {
  int64_t id = db.add_camera(owner, "Gate");
  int64_t kept = db.add_camera(owner, "Yard");
  // Both rows share plate, direction and time, so only the camera id can decide which one is
  // deleted.
  add_row("1", id, "AB12", "in", "2024-01-01 08:00:00");
  add_row("2", kept, "AB12", "in", "2024-01-01 08:00:00");
  EXPECT_TRUE(db.delete_camera(id));
  EXPECT_FALSE(db.delete_camera(id));
  // Joining the ids checks in one value that a single row is left and that it belongs to the other
  // camera.
  EXPECT_EQ(sql_value("SELECT group_concat(log_id) FROM plate_logs"), "2");
}

TEST_F(CamerasTest, ListsAreNewestFirstAndFilteredByStatus) {
  int64_t a = db.add_camera(owner, "A");
  int64_t b = db.add_camera(owner, "B");
  int64_t c = db.add_camera(other, "C");
  // Cameras added in quick succession could share a creation time, so the day is taken from the
  // id: camera 2 gets 2024-01-02. This works for one-digit ids only, as id 10 would give the
  // malformed day 010.
  sql_exec("UPDATE cameras SET created_at = '2024-01-0' || camera_id || ' 00:00:00'");
  // Changing b last must not move it: c still leads the full list, because the order follows
  // creation.
  db.update_camera(b, {.status = "active"});

  auto ids = [](const std::vector<Record>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.at("camera_id").get<int64_t>());
    return out;
  };
  EXPECT_THAT(ids(db.get_user_cameras(owner)), ::testing::ElementsAre(b, a));
  // An empty status means no filter, the same as leaving it out.
  EXPECT_THAT(ids(db.get_user_cameras(owner, "")), ::testing::ElementsAre(b, a));
  EXPECT_THAT(ids(db.get_user_cameras(owner, "active")), ::testing::ElementsAre(b));
  // A status that matches no camera gives an empty list, not the error that an invalid status
  // raises in update_camera.
  EXPECT_THAT(ids(db.get_user_cameras(owner, "running")), ::testing::IsEmpty());
  EXPECT_THAT(ids(db.get_all_system_cameras()), ::testing::ElementsAre(c, b, a));
  EXPECT_THAT(ids(db.get_user_cameras(999)), ::testing::IsEmpty());
}

TEST_F(CamerasTest, DamagedLineFailsSingleReadsButNotTheFullList) {
  int64_t id = db.add_camera(owner, "Gate", std::nullopt, std::nullopt, line());
  int64_t blank = db.add_camera(owner, "Blank");
  // Cut-off JSON has to be planted by SQL, because add_camera writes the line as complete JSON
  // text.
  sql_exec("UPDATE cameras SET monitoring_line = '[{\"x\": 0.1,' WHERE camera_id = ?", {id});
  sql_exec("UPDATE cameras SET monitoring_line = '' WHERE camera_id = ?", {blank});

  EXPECT_THROW(db.get_camera(id), nlohmann::json::parse_error);
  // The list of one user fails as a whole and returns none of its cameras, whereas the system-wide
  // list below replaces the damaged line and goes on.
  EXPECT_THROW(db.get_user_cameras(owner), nlohmann::json::parse_error);
  auto all = db.get_all_system_cameras();
  ASSERT_EQ(all.size(), 2u);
  // Rows are told apart by id, since both may carry the same creation time and their order is then
  // not certain.
  for (const auto& cam : all) {
    if (cam["camera_id"] == id) {
      // Text that cannot be parsed becomes an empty list, but empty text stays a string, so users
      // of this list can meet either type.
      EXPECT_EQ(cam["monitoring_line"], J::array());
    } else {
      EXPECT_EQ(cam["camera_id"], blank);
      EXPECT_EQ(cam["monitoring_line"], "") << "empty text passes through";
    }
  }
}

}  // namespace
}  // namespace korvane::testing
