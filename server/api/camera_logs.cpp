/*
 * Turns requests on the detection log into storage reads and wraps each result in the common
 * success envelope. The models describe bodies, paths and queries, and the handlers read values by
 * the same field names, so a field renamed in a model must be renamed in its handler too. Both
 * camera routes look the camera up first and answer with an error body when it is absent. The
 * handlers hold the database by reference, so it must outlive the router.
 */
#include "api/camera_logs.h"

#include <algorithm>

#include "api/shared.h"

namespace korvane {
namespace {

// The most rows the newest-rows route returns. A larger limit is lowered, not refused: 500 gives
// 200, while 50 stays 50.
constexpr int64_t kRecentCap = 200;

using web::Json;
using web::Model;
using web::Type;


const Model& camera_id_path() {
  // Built once, on the first call, and then shared by both camera routes; the returned reference
  // stays valid while the program runs.
  static const Model model = Model().field("camera_id", Type::integer());
  return model;
}

const Model& paging_query() {
  static const Model model = Model().field("limit", Type::integer(), 100).field("offset", Type::integer(), 0);
  return model;
}

web::Response camera_not_found() { return web::Response::json(error_response("Camera not found")); }

}  // namespace

Type plate_filter_type() { return Type::string().max_length(kMaxPlateFilterLength); }

const Model& LogQuery() {
  static const Model model = Model()
                                 .field("camera_id", Type::integer().nullable(), nullptr)
                                 .field("plate_number", plate_filter_type().nullable(), nullptr)
                                 .field("start_date", Type::datetime().nullable(), nullptr)
                                 .field("end_date", Type::datetime().nullable(), nullptr)
                                 .field("day", Type::datetime().nullable(), nullptr)
                                 .field("month", Type::integer().nullable(), nullptr)
                                 .field("year", Type::integer().nullable(), nullptr)
                                 .field("limit", Type::integer().ge(1).le(1000), 100)
                                 .field("offset", Type::integer().ge(0), 0);
  return model;
}

// Carries only the filter fields; limit and offset are left to the caller. The designated
// initialisers must keep the order in which LogFilter declares its members.
LogFilter log_filter(const web::Values& q) {
  return LogFilter{
      .camera_id = q.opt<int64_t>("camera_id"),
      .plate_number = q.opt<std::string>("plate_number"),
      .start_date = q.opt<DateTime>("start_date"),
      .end_date = q.opt<DateTime>("end_date"),
      .day = q.opt<DateTime>("day"),
      .month = q.opt<int64_t>("month"),
      .year = q.opt<int64_t>("year"),
  };
}

web::Router create_logs_router(const ALPRDatabase& db, web::Guard verify_token) {
  web::Router router("/api/logs", {"Camera Logs"}, std::move(verify_token));

  router.post("/query", {.body = LogQuery()}, [&db](web::Request& req) {
    const auto& q = req.body;
    const LogFilter filter = log_filter(q);
    const auto limit = q.get<int64_t>("limit");
    const auto offset = q.get<int64_t>("offset");
    LogPage page = db.get_log_page(filter, limit, offset);
    Json content = Json::object();
    // Room for every key first: growing the object would copy the rows.
    content.get_ref<Json::object_t&>().reserve(4);
    // Only the rows are moved out of the page, so page.total can still be read afterwards.
    content["logs"] = rows_json(std::move(page.logs));
    content["total"] = page.total;
    // The paging is echoed as it was applied, defaults included: a body without these fields gets
    // 100 and 0 back.
    content["limit"] = limit;
    content["offset"] = offset;
    return web::Response::json(success_response(std::move(content)));
  });

  router.get("/camera/{camera_id}", {.path = camera_id_path(), .query = paging_query()}, [&db](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    auto camera = db.get_camera(camera_id);
    // Checked before the log is read, so an unknown id gets an error and not an empty page that
    // looks like a camera without detections.
    if (!camera) return camera_not_found();
    LogPage page = db.get_log_page({.camera_id = camera_id}, req.query.get<int64_t>("limit"),
                                   req.query.get<int64_t>("offset"));
    Json content = Json::object();
    content["camera_id"] = camera_id;
    content["camera_name"] = (*camera)["name"];
    content["logs"] = rows_json(std::move(page.logs));
    content["total"] = page.total;
    return web::Response::json(success_response(std::move(content)));
  });

  // A limit below 1 would make storage return the whole log; refused
  // instead, so the cap holds for every request.
  router.get("/recent", {.query = Model().field("limit", Type::integer().ge(1), 50)}, [&db](web::Request& req) {
    const auto limit = std::min(req.query.get<int64_t>("limit"), kRecentCap);
    Json logs = rows_json(db.get_logs({}, limit, 0));
    // Taken before the rows are moved into the response: the initialiser list is evaluated from
    // left to right, so a size read there would be that of an emptied value. It counts the rows
    // returned, not those stored.
    const auto count = logs.size();
    return web::Response::json(success_response({{"logs", std::move(logs)}, {"count", count}}));
  });

  router.get("/plate/{plate_number}",
             {.path = Model().field("plate_number", plate_filter_type()), .query = paging_query()},
             [&db](web::Request& req) {
    // The value serves twice, as the storage filter and as the echo in the answer, so the filter
    // gets a copy.
    const auto plate = req.path_params.get<std::string>("plate_number");
    LogPage page =
        db.get_log_page({.plate_number = plate}, req.query.get<int64_t>("limit"), req.query.get<int64_t>("offset"));
    Json content = Json::object();
    content["plate_number"] = plate;
    content["logs"] = rows_json(std::move(page.logs));
    content["total"] = page.total;
    return web::Response::json(success_response(std::move(content)));
  });

  // Every camera of these routes belongs to user 1, so its counts cover them all.
  router.get("/stats/summary", [&db](web::Request&) {
    return web::Response::json(success_response({{"stats", db.get_stats(1)}}));
  });

  router.get("/stats/camera/{camera_id}", {.path = camera_id_path()}, [&db](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    auto camera = db.get_camera(camera_id);
    if (!camera) return camera_not_found();
    Json content = Json::object();
    content["camera_id"] = camera_id;
    content["camera_name"] = (*camera)["name"];
    content["stats"] = db.get_camera_stats(camera_id);
    return web::Response::json(success_response(std::move(content)));
  });

  return router;
}

}  // namespace korvane
