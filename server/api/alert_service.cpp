/*
 * Decides for each detection whether it deserves a notice. The settings and the plate's watchlist
 * entry are read afresh every time, so a change applies from the next detection on. A blacklist
 * reports plates that are listed, a whitelist those that are not. Either way the notice goes to
 * the notification service and a line to the log.
 */
#include "api/alert_service.h"

#include <cstdio>

#include "api/notification_service.h"
#include "utils/local_time.h"
#include "utils/logging.h"

namespace korvane {
namespace {

// Null, false, zero and the empty text count as off, as the stored flag is read.
bool truthy(const Record& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  // Reached by lists and objects, which count as on unless empty.
  return !value.empty();
}

// A text field of a record, or nullopt when missing, null, empty or not a text.
std::optional<std::string> non_empty_text(const Record& record, const char* key) {
  // One empty result for every unusable case lets callers supply their default with value_or.
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// A whole percentage; printf's rounding takes an exact half to the even neighbour.
std::string percentage_text(std::optional<double> confidence) {
  if (!confidence) return "unknown";
  char out[64];
  // 0.125 gives 12.5 and prints as "12", while 0.375 gives 37.5 and prints as "38".
  std::snprintf(out, sizeof out, "%.0f", *confidence * 100);
  return out;
}

}  // namespace

void AlertService::on_detection(const std::string& camera_name, int64_t /*camera_id*/,
                                const std::optional<std::string>& plate_number, std::optional<double> confidence,
                                const std::optional<std::string>& direction, const std::string& /*log_id*/,
                                std::chrono::system_clock::time_point timestamp) const {
  // Without a plate there is nothing to look up, so not even a whitelist reports it.
  if (!plate_number) return;
  const auto db = _notices.database();
  if (!db) throw std::logic_error("the alert rule has no database");

  const Record config = db->get_watchlist_config();
  // A missing flag counts as on, but one that is present and null counts as off.
  if (!truthy(config.value("active", Record(1)))) return;
  // A missing or empty mode means blacklist; any other unknown mode matches neither branch below
  // and raises nothing.
  const std::string mode = non_empty_text(config, "mode").value_or("blacklist");

  // Both modes need the lookup. It cleans the plate itself, while the messages show the plate as
  // detected.
  const std::optional<Record> entry = db->is_on_watchlist(plate_number);
  const std::string& plate = *plate_number;
  const std::string shown_direction = direction && !direction->empty() ? *direction : "unknown";
  const std::string percent = percentage_text(confidence);
  // Leaves out the percent sign when there is no figure: "87%." but "unknown.".
  const std::string percent_part = confidence ? percent + "%." : percent + ".";
  const auto log = get_logger("korvane.alerts");

  if (mode == "blacklist") {
    if (!entry) return;
    const std::string label = non_empty_text(*entry, "label").value_or("Blacklisted vehicle");
    const auto notes = non_empty_text(*entry, "notes");
    const std::string message = "Plate " + plate + " (" + label + ") detected on camera '" + camera_name + "' at " +
                                local_time_text("%Y-%m-%d %H:%M:%S", timestamp) + ". Direction: " + shown_direction +
                                ". Confidence: " + percent_part + (notes ? " Note: " + *notes : "");
    // The first argument is the same for every hit of this plate and differs from the whitelist's.
    _notices._save_from_thread("alert_blacklist_" + plate, "critical", "system",
                               "\u26A0 Blacklisted Plate Detected: " + plate, message);
    log->warn("[BLACKLIST HIT] {} on camera '{}'", plate, camera_name);
  } else if (mode == "whitelist") {
    // The reverse of the blacklist test: a listed plate is expected and stays silent.
    if (entry) return;
    const std::string message = "Plate " + plate + " is NOT on the whitelist. Detected on camera '" + camera_name +
                                "' at " + local_time_text("%Y-%m-%d %H:%M:%S", timestamp) +
                                ". Direction: " + shown_direction + ". Confidence: " + percent_part;
    _notices._save_from_thread("alert_whitelist_" + plate, "warning", "system", "Unknown Plate Detected: " + plate,
                               message);
    log->warn("[WHITELIST MISS] {} on camera '{}'", plate, camera_name);
  }
}

}  // namespace korvane
