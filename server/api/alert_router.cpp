#include "api/alert_router.h"

#include "api/shared.h"

namespace korvane {
namespace {

using web::Json;
using web::Model;
using web::Type;

web::Response ok(Json content, unsigned status = 200) {
  return web::Response::json(success_response(std::move(content)), status);
}

std::string not_listed(const std::string& plate) { return "Plate '" + _clean_plate(plate) + "' not found in watchlist"; }

}  // namespace

const Model& WatchlistConfigUpdate() {
  static const Model model = Model()
                                 .field("mode", Type::string().nullable(), nullptr)
                                 .field("active", Type::integer().nullable(), nullptr);
  return model;
}

const Model& WatchlistEntry() {
  static const Model model = Model()
                                 .field("plate_number", Type::string())
                                 .field("label", Type::string().nullable(), nullptr)
                                 .field("notes", Type::string().nullable(), nullptr);
  return model;
}

const Model& WatchlistUpdate() {
  static const Model model = Model()
                                 .field("label", Type::string().nullable(), nullptr)
                                 .field("notes", Type::string().nullable(), nullptr);
  return model;
}

const Model& BulkWatchlistEntry() {
  static const Model model = Model().field("plates", Type::list(Type::object(WatchlistEntry())));
  return model;
}

web::Router create_alert_router(const ALPRDatabase& db, web::Guard verify_token) {
  web::Router router("/api/alerts", {"Alerts & Watchlist"}, std::move(verify_token));

  router.get("/config", [&db](web::Request&) { return ok(db.get_watchlist_config()); });

  router.put("/config", {.body = WatchlistConfigUpdate()}, [&db](web::Request& req) {
    const auto mode = req.body.opt<std::string>("mode");
    // Checked before anything is written, so a bad mode leaves active as it was too.
    if (mode && *mode != "blacklist" && *mode != "whitelist")
      throw web::HttpError(422, "mode must be 'blacklist' or 'whitelist'");
    db.set_watchlist_config(mode, req.body.opt<int64_t>("active"));
    return ok({{"message", "Config updated"}, {"config", db.get_watchlist_config()}});
  });

  router.get("/watchlist", [&db](web::Request&) {
    Json entries = rows_json(db.get_watchlist());
    const auto total = entries.size();
    return ok({{"entries", std::move(entries)}, {"total", total}});
  });

  router.post("/watchlist", {.body = WatchlistEntry()}, [&db](web::Request& req) {
    const auto plate = req.body.get<std::string>("plate_number");
    int64_t id = 0;
    try {
      id = db.add_to_watchlist(plate, req.body.opt<std::string>("label"), req.body.opt<std::string>("notes"));
    } catch (const DatabaseError& e) {
      throw web::HttpError(409, e.what());
    }
    return ok({{"message", "Plate '" + _clean_plate(plate) + "' added to watchlist"}, {"id", id}}, 201);
  });

  router.post("/watchlist/bulk", {.body = BulkWatchlistEntry()}, [&db](web::Request& req) {
    Json added = Json::array(), skipped = Json::array();
    // One commit per entry: a later failure keeps what was already added.
    for (const auto& entry : req.body["plates"]) {
      const auto plate = entry["plate_number"].get<std::string>();
      const auto text_or_null = [&entry](const char* key) {
        const Json& v = entry[key];
        return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
      };
      try {
        db.add_to_watchlist(plate, text_or_null("label"), text_or_null("notes"));
        added.push_back(_clean_plate(plate));
      } catch (const DatabaseError&) {
        skipped.push_back(_clean_plate(plate));
      }
    }
    const auto count = added.size();
    return ok({{"added", std::move(added)}, {"skipped_duplicates", std::move(skipped)}, {"added_count", count}}, 201);
  });

  router.get("/watchlist/{plate_number}", [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    auto entry = db.is_on_watchlist(plate);
    return ok({{"plate_number", _clean_plate(plate)},
               {"on_watchlist", entry.has_value()},
               {"entry", entry ? Json(std::move(*entry)) : Json()}});
  });

  router.put("/watchlist/{plate_number}", {.body = WatchlistUpdate()}, [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    const auto label = req.body.opt<std::string>("label");
    const auto notes = req.body.opt<std::string>("notes");
    bool found = false;
    if (label || notes)
      found = db.update_watchlist_entry(plate, label, notes);
    else
      // Nothing to change is no error for a listed plate; storage would
      // report it the same as an unlisted one.
      found = db.is_on_watchlist(plate).has_value();
    if (!found) return web::Response::json(error_response(not_listed(plate)));
    return ok({{"message", "Entry updated"}});
  });

  router.del("/watchlist/{plate_number}", {}, [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    if (!db.remove_from_watchlist(plate)) return web::Response::json(error_response(not_listed(plate)));
    return ok({{"message", "Plate '" + _clean_plate(plate) + "' removed from watchlist"}});
  });

  return router;
}

}  // namespace korvane
