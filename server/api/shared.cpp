#include "api/shared.h"

namespace korvane {

nlohmann::ordered_json StandardResponse::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = success;
  out["content"] = content;
  out["error_msg"] = error_msg ? nlohmann::ordered_json(*error_msg) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json success_response(nlohmann::ordered_json content) {
  return StandardResponse{true, std::move(content), std::nullopt}.to_json();
}

nlohmann::ordered_json error_response(const std::string& error_msg, nlohmann::ordered_json content) {
  return StandardResponse{false, std::move(content), error_msg}.to_json();
}

nlohmann::ordered_json rows_json(std::vector<nlohmann::ordered_json> rows) {
  return nlohmann::ordered_json(std::move(rows));
}

}  // namespace korvane
