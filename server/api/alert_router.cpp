/*
 * Serves the alert settings and the watchlist over HTTP. A request body is described by one of the
 * models here, then the handler passes its fields to ALPRDatabase and wraps the outcome with ok or
 * an error response. The handlers keep no state of their own but hold the database by reference,
 * so it must outlive the router. Adding in bulk is the involved path: entries are checked one by
 * one, the good ones stored in batches, and the two sets of results merged back into request
 * order.
 */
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

// The fields of one watchlist entry, as added (with its plate) or edited;
// bounded: with their length bounds.
Model watchlist_entry(bool with_plate, bool bounded) {
  // The unbounded variant exists for the bulk body, where one text over its length must not fail
  // the whole request.
  const auto text = [bounded](std::size_t n) { return bounded ? Type::string().max_length(n) : Type::string(); };
  Model model;
  if (with_plate) model = model.field("plate_number", text(kMaxWatchlistPlateLength));
  return model.field("label", text(kMaxWatchlistLabelLength).nullable(), nullptr)
      .field("notes", text(kMaxWatchlistNotesLength).nullable(), nullptr);
}

// Expects null or a text, which the entry model has checked by the time the bulk route calls this.
std::optional<std::string> text_or_null(const Json& value) {
  return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

// At most n characters of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t n) {
  std::size_t end = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls between
  // characters. For "aéb" and n = 2 the bytes are 61 C3 A9 62: the loop stops at 62, the third
  // character, and returns "aé".
  for (std::size_t chars = 0; end < text.size(); ++end)
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == n) break;
  return text.substr(0, end);
}

}  // namespace

// Built on the first call and shared afterwards; initialising a local static is thread-safe, so
// handlers may call this at the same time.
const Model& WatchlistConfigUpdate() {
  static const Model model = Model()
                                 .field("mode", Type::string().nullable(), nullptr)
                                 .field("active", Type::integer().nullable(), nullptr);
  return model;
}

const Model& WatchlistEntry() {
  static const Model model = watchlist_entry(true, true);
  return model;
}

const Model& WatchlistUpdate() {
  static const Model model = watchlist_entry(false, true);
  return model;
}

// Only the number of entries and their types are bounded here; the lengths are left to the
// handler.
const Model& BulkWatchlistEntry() {
  static const Model model = Model().field(
      "plates", Type::list(Type::object(watchlist_entry(true, false))).max_length(kMaxBulkWatchlistEntries));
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
    // Reads the settings back, so the answer also shows a field the request left out.
    return ok({{"message", "Config updated"}, {"config", db.get_watchlist_config()}});
  });

  router.get("/watchlist", [&db](web::Request&) {
    Json entries = rows_json(db.get_watchlist());
    // Taken before entries is moved into the answer.
    const auto total = entries.size();
    return ok({{"entries", std::move(entries)}, {"total", total}});
  });

  router.post("/watchlist", {.body = WatchlistEntry()}, [&db](web::Request& req) {
    const auto plate = req.body.get<std::string>("plate_number");
    int64_t id = 0;
    try {
      id = db.add_to_watchlist(plate, req.body.opt<std::string>("label"), req.body.opt<std::string>("notes"));
    } catch (const DatabaseError& e) {
      // Storage reports a plate that is already listed as a DatabaseError, and its message becomes
      // the answer.
      throw web::HttpError(409, e.what());
    }
    return ok({{"message", "Plate '" + _clean_plate(plate) + "' added to watchlist"}, {"id", id}}, 201);
  });

  // Long work: on the report executor, stopped between transactions when
  // its client has gone.
  const web::RouteOptions bulk{
      .body = BulkWatchlistEntry(), .body_limit = kMaxBulkWatchlistBodyBytes, .report = true};
  router.post("/watchlist/bulk", bulk, [&db](web::Request& req) {
    const Json& plates = req.body["plates"];
    // An entry over a length bound is refused on its own; it counts as
    // skipped, and its field errors say why.
    std::vector<ALPRDatabase::WatchlistAddition> additions;
    // Indexed like the request, whereas additions holds only the accepted entries. The merge below
    // depends on this difference.
    std::vector<bool> refused(plates.size(), false);
    Json refusals = Json::array();
    for (std::size_t i = 0; i < plates.size(); ++i) {
      Json errors = Json::array();
      // The path given here places an error at its entry, such as body, plates, 3.
      WatchlistEntry().validate(plates[i], Json::array({"body", "plates", i}), errors);
      if (!errors.empty()) {
        refused[i] = true;
        // The cap covers the whole request and limits only the errors reported; entries past it
        // are still refused and listed as skipped.
        for (auto& e : errors)
          if (refusals.size() < web::kMaxFieldErrors) refusals.push_back(std::move(e));
        continue;
      }
      additions.push_back({plates[i]["plate_number"].get<std::string>(), text_or_null(plates[i]["label"]),
                           text_or_null(plates[i]["notes"])});
    }
    // The check runs before each batch. If it throws, the handler ends without an answer of its
    // own and the batches already committed remain.
    const std::vector<bool> stored = db.add_many_to_watchlist(additions, [&req] { req.cancel.check(); });

    Json added = Json::array(), skipped = Json::array();
    // k advances only for accepted entries. If the second of three is refused, stored has two
    // flags: entry 0 reads flag 0, entry 1 reads none and entry 2 reads flag 1.
    for (std::size_t i = 0, k = 0; i < plates.size(); ++i) {
      const std::string plate = _clean_plate(plates[i]["plate_number"].get<std::string>());
      if (refused[i])
        skipped.push_back(first_characters(plate, kMaxWatchlistPlateLength));
      else if (stored[k++])
        added.push_back(plate);
      else
        skipped.push_back(plate);
    }
    // Must be read before added is moved into the content.
    const auto count = added.size();
    Json content = {{"added", std::move(added)}, {"skipped_duplicates", std::move(skipped)}, {"added_count", count}};
    if (!refusals.empty()) content["refused"] = std::move(refusals);
    return ok(std::move(content), 201);
  });

  // An unlisted plate is a normal answer here, with on_watchlist false and a null entry.
  router.get("/watchlist/{plate_number}", [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    auto entry = db.is_on_watchlist(plate);
    return ok({{"plate_number", _clean_plate(plate)},
               {"on_watchlist", entry.has_value()},
               {"entry", entry ? Json(std::move(*entry)) : Json()}});
  });

  router.put("/watchlist/{plate_number}", {.body = WatchlistUpdate()}, [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    // An empty text counts as given and overwrites the stored one; a field left out stays as it
    // was.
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
    // Removing a plate a second time gives this answer as well.
    if (!db.remove_from_watchlist(plate)) return web::Response::json(error_response(not_listed(plate)));
    return ok({{"message", "Plate '" + _clean_plate(plate) + "' removed from watchlist"}});
  });

  return router;
}

}  // namespace korvane
