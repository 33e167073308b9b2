#pragma once
// The envelope of the data routes: {"success", "content", "error_msg"},
// always all three keys, in that order.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane {

struct StandardResponse {
  bool success = false;
  nlohmann::ordered_json content;  // null by default
  std::optional<std::string> error_msg;

  nlohmann::ordered_json to_json() const;
};

nlohmann::ordered_json success_response(nlohmann::ordered_json content = nullptr);
nlohmann::ordered_json error_response(const std::string& error_msg, nlohmann::ordered_json content = nullptr);

// Storage rows as one JSON array, moved rather than copied.
nlohmann::ordered_json rows_json(std::vector<nlohmann::ordered_json> rows);

}  // namespace korvane
