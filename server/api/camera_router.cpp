/*
 * Serves the camera routes from two sources: the database, which stores what a camera is, and the
 * camera service, which runs it and may be absent. Each handler that needs the service asks for it
 * anew and deals with null in its own way. Stored rows are converted to Camera values before the
 * service starts or stops them. An edit writes to the database first and then replaces a running
 * instance from the row read back; a delete stops the instance first and removes the row last.
 */
#include "api/camera_router.h"

#include "api/services.h"
#include "api/shared.h"
#include "utils/url_mask.h"

namespace korvane {
namespace {

using web::Json;
using web::Model;
using web::Type;

// A point's keys, each short, and not too many of them.
std::optional<std::string> bounded_keys(const Json& point) {
  // A rule returns the error text on failure and nothing on success. A point with exactly
  // kMaxPointKeys keys passes; one more fails.
  if (point.size() > kMaxPointKeys) return "a point has at most " + std::to_string(kMaxPointKeys) + " keys";
  for (const auto& [key, _] : point.items())
    if (key.size() > kMaxPointKeyLength)  // bytes: never fewer than the characters
      return "a point's key has at most " + std::to_string(kMaxPointKeyLength) + " characters";
  return std::nullopt;
}

// At least two points of numbers; the first two are the line's ends.
Type line_type() {
  // The element type judges each point's values and keys, but a dict of numbers may lack any given
  // key; validate_line is what demands "x" and "y".
  return Type::list(Type::dict(Type::number()).rule(bounded_keys))
      .min_length(2)
      .max_length(kMaxLinePoints)
      .rule(validate_line);
}

Type location_type() { return Type::string().max_length(kMaxCameraLocationLength).nullable(); }
Type rtsp_url_type() {
  // An RTSP address can carry a user name and password, so the value is masked wherever the model
  // echoes it.
  return Type::string().min_length(1).max_length(kMaxRtspUrlLength).echo_as(
      [](const std::string& url) { return mask_url(url); });
}
Type direction_type() { return Type::string().max_length(kMaxEntranceDirectionLength).nullable(); }

// Used both to add a camera and to read the list; if the two differed, a new camera would not show
// up in the list.
constexpr int64_t kOwner = 1;

// The fields of an edit that restart a live camera (not its location).
constexpr const char* kRestartKeys[] = {"monitoring_line", "rtsp_url", "name", "entrance_direction"};

web::Response ok(Json content) { return web::Response::json(success_response(std::move(content))); }
web::Response miss(const std::string& text) { return web::Response::json(error_response(text)); }

// A missing key and a null one both give no value, so update_camera receives the same for either.
// The model has already checked the type, which get relies on.
std::optional<std::string> text_of(const Json& fields, const char* key) {
  auto it = fields.find(key);
  if (it == fields.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Json> line_of(const Json& fields) {
  auto it = fields.find("monitoring_line");
  if (it == fields.end() || it->is_null()) return std::nullopt;
  return *it;
}

const Model& camera_id_path() {
  static const Model model = Model().field("camera_id", Type::integer());
  return model;
}

}  // namespace

std::optional<std::string> validate_line(const Json& line) {
  // A value that is not a list passes, since this rule judges points only; the list type itself is
  // the model's concern.
  if (!line.is_array()) return std::nullopt;
  for (const auto& point : line)
    if (!point.is_object() || !point.contains("x") || !point.contains("y")) return "Invalid point";
  return std::nullopt;
}

const Model& CameraCreate() {
  static const Model model = Model()
                                 .field("name", Type::string().min_length(1).max_length(100))
                                 .field("location", location_type(), nullptr)
                                 .field("rtsp_url", rtsp_url_type())
                                 .field("monitoring_line", line_type())
                                 .field("entrance_direction", direction_type(), nullptr);
  return model;
}

const Model& CameraUpdate() {
  static const Model model = Model()
                                 .field("name", Type::string().min_length(1).max_length(100).nullable(), nullptr)
                                 .field("location", location_type(), nullptr)
                                 .field("rtsp_url", rtsp_url_type().nullable(), nullptr)
                                 .field("monitoring_line", line_type().nullable(), nullptr)
                                 .field("entrance_direction", direction_type(), nullptr);
  return model;
}


web::Router create_camera_router(const ALPRDatabase& db, CameraServiceSource cameras, web::Guard verify_token) {
  web::Router router("/api/cameras", {"cameras"}, std::move(verify_token));
  const web::RouteOptions by_id{.path = camera_id_path()};

  router.post("", {.body = CameraCreate(), .body_limit = kMaxCameraBodyBytes}, [&db](web::Request& req) {
    const auto& b = req.body;
    try {
      const int64_t camera_id =
          db.add_camera(kOwner, b.get<std::string>("name"), b.opt<std::string>("location"),
                        b.get<std::string>("rtsp_url"), b["monitoring_line"], b.opt<std::string>("entrance_direction"));
      auto camera = db.get_camera(camera_id);
      // The row is read back so that the answer shows what storage holds; the camera is null if
      // the row is already gone.
      return ok({{"camera_id", camera_id}, {"camera", camera ? Json(*camera) : Json()}});
    } catch (const std::exception& e) {
      return miss(e.what());
    }
  });

  router.get("", [&db, cameras](web::Request&) {
    CameraService* svc = cameras();
    Json list = Json::array();
    for (auto& row : db.get_user_cameras(kOwner)) {
      // Null means that no service runs and nothing can be said, as distinct from false. With a
      // service, both sides must agree: a live instance whose stored status is "inactive" is
      // listed as not live.
      Json is_live = nullptr;
      if (svc) is_live = svc->is_live(row["name"].get<std::string>()) && row["status"] == "active";
      row["is_live"] = is_live;
      list.push_back(std::move(row));
    }
    return ok({{"cameras", std::move(list)}});
  });

  const web::RouteOptions edit{.path = camera_id_path(), .body = CameraUpdate(), .body_limit = kMaxCameraBodyBytes};
  router.put("/{camera_id}", edit, [&db, cameras](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    auto stored = db.get_camera(camera_id);
    if (!stored) return miss("Not found");
    // Kept from before the write, because the service registers instances by name and a rename
    // would otherwise leave no way to find the running one.
    const Camera before = camera_from_record(*stored);
    // Holds only the fields the body carried, without the model's null defaults, so that an empty
    // body can be told from an edit and a restart depends on what was sent.
    const Json fields = req.body.set_fields();
    if (fields.empty()) return miss("No data");
    try {
      db.update_camera(camera_id, {.name = text_of(fields, "name"),
                                   .location = text_of(fields, "location"),
                                   .rtsp_url = text_of(fields, "rtsp_url"),
                                   .monitoring_line = line_of(fields),
                                   .entrance_direction = text_of(fields, "entrance_direction")});
    } catch (const DatabaseError& e) {
      // A taken name or address: the same kind of answer as at creation.
      return miss(e.what());
    }
    if (CameraService* svc = cameras()) {
      const std::string old_name = before.name.value();
      bool restart_key = false;
      for (const char* key : kRestartKeys) restart_key = restart_key || fields.contains(key);
      // A body with only "location" takes neither branch, so the camera runs on undisturbed. A new
      // "name" on a running camera restarts it; on a stopped one it only clears the idle instance.
      if (restart_key && svc->is_running(old_name)) {
        // The stop goes by the old name and stores "deactivated"; the start uses the new row and
        // stores "activated" again. If the row has vanished in between, the camera stays stopped.
        svc->stop(before);
        if (auto after = db.get_camera(camera_id)) svc->add_and_start(camera_from_record(*after));
      } else if (fields.contains("name") || fields.contains("rtsp_url")) {
        // A stopped instance would keep the old name and address in the
        // registry and refuse the camera's next start.
        svc->drop_idle_instance(old_name);
      }
    }
    auto after = db.get_camera(camera_id);
    return ok({{"camera", after ? Json(*after) : Json()}});
  });

  router.post("/{camera_id}/start", by_id, [&db, cameras](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    auto camera = db.get_camera(camera_id);
    CameraService* svc = cameras();
    if (!camera || !svc) return miss("Failed to start");
    // "active" follows with the camera's first frame, not with the start.
    svc->add_and_start(camera_from_record(*camera));
    return ok({{"message", "Started"}});
  });

  router.post("/{camera_id}/stop", by_id, [&db, cameras](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    auto camera = db.get_camera(camera_id);
    CameraService* svc = cameras();
    if (camera && svc) svc->stop(camera_from_record(*camera));
    // The service's stop records the state, not the status, so the status is written here. It
    // comes after the stop and also when no service runs.
    db.update_camera(camera_id, {.status = "inactive"});
    return ok({{"message", "Stopped"}});
  });

  router.post("/{camera_id}/delete", by_id, [&db, cameras](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    // Stopped first: a deleted camera must not keep logging or hold its
    // stream address in the registry.
    if (auto camera = db.get_camera(camera_id))
      if (CameraService* svc = cameras()) svc->stop(camera_from_record(*camera));
    // Has to come after the stop, which still writes the camera's state to this row.
    db.delete_camera(camera_id);
    return ok({{"message", "Deleted"}});
  });

  router.post("/deactivate/{camera_id}", by_id, [&db, cameras](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    auto camera = db.get_camera(camera_id);
    if (!camera) return miss("Camera not found");
    if (CameraService* svc = cameras())
      svc->deactivate(camera_from_record(*camera).name.value());
    else
      // Nothing runs without the camera service; what is left to do is the
      // stored intent, so the camera is not resumed at the next start.
      db.set_camera_state(camera_id, "deactivated");
    return ok({{"message", "Deactivated"}});
  });

  router.get("/snapshot/{camera_id}", by_id, [&db, cameras](web::Request& req) {
    auto camera = db.get_camera(req.path_params.get<int64_t>("camera_id"));
    if (!camera) return miss("Camera not found");
    std::optional<std::string> path;
    if (CameraService* svc = cameras()) path = svc->get_snapshot(camera_from_record(*camera).name.value());
    // No service, no snapshot and an empty path all end in the same answer.
    if (!path || path->empty()) return miss("Snapshot not available");
    return ok({{"snapshot", *path}});
  });

  return router;
}

}  // namespace korvane
