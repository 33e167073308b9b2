#pragma once
// JSON text in the form the stored JSON columns have always used: ", " and
// ": " separators, key order kept, everything outside printable ASCII
// written as \uXXXX escapes (surrogate pairs above U+FFFF), and reals in
// their shortest round-trip form ("0.5", "1.0", "1e-05").
#include <nlohmann/json.hpp>
#include <string>

namespace korvane {

// Throws std::invalid_argument when a text is not valid UTF-8.
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace korvane
