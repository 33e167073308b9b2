/*
 * Answers questions about how long vehicles stayed, by turning request fields into a LogFilter,
 * reading ALPRDatabase and adding readable durations to the records. The durations are worded by
 * _fmt, which _enrich applies to visits and add_dwell_texts to averages and extremes. Handlers
 * that return rows add the texts first, then take the size, and only then move the rows into the
 * answer, an order that has to be kept. The two export routes instead pass a page of visits to
 * visit_report, which makes a CSV or PDF file of it.
 */
#include "api/dwell_router.h"

#include <cmath>
#include <cstdint>

#include "api/camera_logs.h"
#include "api/report_look.h"
#include "api/shared.h"

namespace korvane {
namespace {

using web::Json;
using web::Model;
using web::Type;

// Only leading zero parts are dropped, later ones stay: 3725 gives "1h 2m 5s", 3600 gives "1h 0m
// 0s" and 59 gives "59s".
std::string whole_seconds_text(int64_t s) {
  const int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h != 0) return std::to_string(h) + "h " + std::to_string(m) + "m " + std::to_string(sec) + "s";
  if (m != 0) return std::to_string(m) + "m " + std::to_string(sec) + "s";
  return std::to_string(sec) + "s";
}

// Appends the dwell texts of a record's average, shortest and longest dwell
// under "<avg|min|max>_dwell_formatted".
void add_dwell_texts(Record& record, const std::string& suffix) {
  // The suffix belongs only to the name that is read, never to the one written: with "_seconds",
  // avg_dwell_seconds is read and avg_dwell_formatted is set.
  for (const char* figure : {"avg", "min", "max"}) {
    const std::string name = std::string(figure) + "_dwell";
    record[name + "_formatted"] = _fmt(record.value(name + suffix, Json()));
  }
}

// Works on its own copy of the record. The statistics name their figures without a unit, as in
// avg_dwell, hence the empty suffix.
Json formatted_stats(Record stats) {
  add_dwell_texts(stats, "");
  return stats;
}

// The plate is not among these fields because it comes from the path.
const Model& plate_history_query() {
  // No bounds here: a limit of 0 or below asks for every visit.
  static const Model model = Model()
                                 .field("camera_id", Type::integer().nullable(), nullptr)
                                 .field("start_date", Type::datetime().nullable(), nullptr)
                                 .field("end_date", Type::datetime().nullable(), nullptr)
                                 .field("limit", Type::integer(), 100)
                                 .field("offset", Type::integer(), 0);
  return model;
}

// base is the file name without its extension, which is added here to suit the format. Both
// callers pass values checked by DwellExportQuery, so whatever is not "csv" at this point is
// "pdf".
web::Response visit_report(ALPRDatabase::VisitPage& page, const web::Values& q, const std::string& base,
                           const web::Cancellation& cancel) {
  if (q.get<std::string>("format") == "csv")
    return _stream(dwell_reports::_csv(page.visits, cancel), "text/csv", base + ".csv");
  return _stream(dwell_reports::_pdf(page.visits, q, page.total, cancel), "application/pdf", base + ".pdf");
}

}  // namespace

// Built once and shared by three routes. Unlike the plate history, a limit of 0 is refused here,
// and the ceiling of 1000 is lower than the 5000 an export may ask for.
const Model& DwellQuery() {
  static const Model model = Model()
                                 .field("plate_number", plate_filter_type().nullable(), nullptr)
                                 .field("camera_id", Type::integer().nullable(), nullptr)
                                 .field("start_date", Type::datetime().nullable(), nullptr)
                                 .field("end_date", Type::datetime().nullable(), nullptr)
                                 .field("day", Type::datetime().nullable(), nullptr)
                                 .field("month", Type::integer().nullable(), nullptr)
                                 .field("year", Type::integer().nullable(), nullptr)
                                 .field("limit", Type::integer().ge(1).le(1000), 100)
                                 .field("offset", Type::integer().ge(0), 0);
  return model;
}

std::string _fmt(const Json& seconds) {
  // An open visit has no length yet, so null must not turn into "0s". Text that merely looks like
  // a number, such as "125", ends here too.
  if (!seconds.is_number()) return "active";
  // Integers skip the route through double, which could not hold those above 2^53 exactly.
  if (seconds.is_number_integer()) return whole_seconds_text(seconds.get<int64_t>());
  // Fraction dropped; kept inside int64 so the conversion is defined.
  constexpr double kMax = 9.2e18;
  const double whole = std::trunc(seconds.get<double>());
  // NaN has to be caught first, since fmin and fmax ignore a NaN operand and would return the
  // limit instead. It becomes "0s", while 125.9 becomes "2m 5s" and infinity is held at kMax.
  return whole_seconds_text(std::isnan(whole) ? 0 : static_cast<int64_t>(std::fmax(-kMax, std::fmin(kMax, whole))));
}

// Returns the same vector it was given, not a copy. A visit without dwell_seconds gets the text
// "active".
std::vector<Record>& _enrich(std::vector<Record>& visits) {
  for (auto& v : visits) v["dwell_formatted"] = _fmt(v.value("dwell_seconds", Json()));
  return visits;
}

// The handlers hold db by reference, so the database must outlive the router returned here.
web::Router create_dwell_router(const ALPRDatabase& db, web::Guard verify_token) {
  web::Router router("/api/dwell", {"Dwell Time"}, std::move(verify_token));

  router.post("/visits", {.body = DwellQuery()}, [&db](web::Request& req) {
    const auto& q = req.body;
    const auto limit = q.get<int64_t>("limit");
    const auto offset = q.get<int64_t>("offset");
    auto page = db.get_visit_page(log_filter(q), limit, offset);
    _enrich(page.visits);
    // Read before rows_json takes the rows over; afterwards the vector's size could no longer be
    // relied on.
    const auto count = page.visits.size();
    // count: this page; total: every matching visit, for the pager.
    return web::Response::json(success_response({{"visits", rows_json(std::move(page.visits))},
                                                 {"count", count},
                                                 {"total", page.total},
                                                 {"limit", limit},
                                                 {"offset", offset}}));
  });

  router.get("/active", {.query = Model().field("camera_id", Type::integer().nullable(), nullptr)},
             [&db](web::Request& req) {
    // opt gives an empty optional when the request names no camera, so the query then carries no
    // camera id.
    auto vehicles = db.get_active_vehicles(req.query.opt<int64_t>("camera_id"));
    _enrich(vehicles);
    const auto count = vehicles.size();
    return web::Response::json(success_response({{"vehicles", rows_json(std::move(vehicles))}, {"count", count}}));
  });

  router.get("/plate/{plate_number}",
             {.path = Model().field("plate_number", plate_filter_type()), .query = plate_history_query()},
             [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    const auto& q = req.query;
    // One filter serves both the visit list and the statistics below, which keeps the two about
    // the same plate, camera and dates.
    const LogFilter filter{
        .camera_id = q.opt<int64_t>("camera_id"),
        .plate_number = plate,
        .start_date = q.opt<DateTime>("start_date"),
        .end_date = q.opt<DateTime>("end_date"),
    };
    auto visits = db.get_visits(filter, q.get<int64_t>("limit"), q.get<int64_t>("offset"));
    _enrich(visits);
    // Counts the visits returned by this call, after limit and offset. The statistics get the
    // filter alone, so with 250 matching visits and a limit of 100 they can cover more than the
    // list shows.
    const auto total = visits.size();
    Json content = Json::object();
    // The answer shows the plate as _clean_plate gives it, while the filter carries the text from
    // the path.
    content["plate_number"] = _clean_plate(plate);
    content["visits"] = rows_json(std::move(visits));
    content["total_visits"] = total;
    content["stats"] = formatted_stats(db.get_dwell_stats_from_logs(filter));
    return web::Response::json(success_response(std::move(content)));
  });

  // limit and offset are validated with the rest of the body but do not
  // narrow the statistics.
  router.post("/stats", {.body = DwellQuery()}, [&db](web::Request& req) {
    return web::Response::json(success_response(formatted_stats(db.get_dwell_stats_from_logs(log_filter(req.body)))));
  });

  // Every plate: the body's plate_number and offset play no part.
  router.post("/vehicles", {.body = DwellQuery()}, [&db](web::Request& req) {
    LogFilter filter = log_filter(req.body);
    // Has to happen before the query. Whatever else log_filter took from the body still applies.
    filter.plate_number.reset();
    auto vehicles = db.get_avg_dwell_per_vehicle(filter, req.body.get<int64_t>("limit"));
    // The per-vehicle figures carry their unit in the name, as in avg_dwell_seconds, unlike those
    // of the statistics routes.
    for (auto& v : vehicles) add_dwell_texts(v, "_seconds");
    const auto count = vehicles.size();
    return web::Response::json(success_response({{"vehicles", rows_json(std::move(vehicles))}, {"count", count}}));
  });

  router.post("/export", {.body = DwellExportQuery(),
                          .report = true}, [&db](web::Request& req) {
    const auto& q = req.body;
    // Rows and total come from one call; the PDF prints them as, say, "1000 of 2345".
    auto page = db.get_visit_page(log_filter(q), q.get<int64_t>("limit"), q.get<int64_t>("offset"));
    return visit_report(page, q, "korvane_dwell_" + local_time_text("%Y%m%d_%H%M%S"), req.cancel);
  });

  // The query model checks types only. A limit of 0 passes it as an integer and is refused
  // afterwards by DwellExportQuery, so the rules are the same as for the export by body.
  router.get("/export/plate/{plate_number}",
             {.path = Model().field("plate_number", plate_filter_type()),
              .query = Model()
                           .field("format", Type::string(), "pdf")
                           .field("camera_id", Type::integer().nullable(), nullptr)
                           .field("limit", Type::integer(), 1000)
                           .field("offset", Type::integer(), 0),
              .report = true},
             [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    // The record's rules apply before storage is read.
    Json in = Json::object();
    // Put into the record so that the report's filter line names the plate, though it came from
    // the path.
    in["plate_number"] = plate;
    for (const char* f : {"format", "camera_id", "limit", "offset"}) in[f] = req.query[f];
    const web::Values q = validated_record(DwellExportQuery(), in);
    // No dates are set, as this route has no date parameters; only the plate and an optional
    // camera narrow the visits.
    const LogFilter filter{.camera_id = q.opt<int64_t>("camera_id"), .plate_number = plate};
    auto page = db.get_visit_page(filter, q.get<int64_t>("limit"), q.get<int64_t>("offset"));
    return visit_report(page, q, "korvane_dwell_" + _clean_plate(plate) + "_" + local_time_text("%Y%m%d_%H%M%S"),
                        req.cancel);
  });

  return router;
}

}  // namespace korvane
