#include "api/shared.h"

namespace korvane {

nlohmann::ordered_json StandardResponse::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = success;
  out["content"] = content;
  out["error_msg"] = error_msg ? nlohmann::ordered_json(*error_msg) : nlohmann::ordered_json(nullptr);
  return out;
}

namespace {

// The envelope built around the content without copying it: to_json() copies
// (it is const), and an object that grows copies its entries (their keys are
// const, so the vector cannot move them), a whole page of rows each time.
nlohmann::ordered_json envelope(bool success, nlohmann::ordered_json&& content, nlohmann::ordered_json error_msg) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out.get_ref<nlohmann::ordered_json::object_t&>().reserve(3);
  out["success"] = success;
  out["content"] = std::move(content);
  out["error_msg"] = std::move(error_msg);
  return out;
}

}  // namespace

nlohmann::ordered_json success_response(nlohmann::ordered_json content) {
  return envelope(true, std::move(content), nullptr);
}

nlohmann::ordered_json error_response(const std::string& error_msg, nlohmann::ordered_json content) {
  return envelope(false, std::move(content), error_msg);
}

nlohmann::ordered_json rows_json(std::vector<nlohmann::ordered_json> rows) {
  return nlohmann::ordered_json(std::move(rows));
}

}  // namespace korvane
