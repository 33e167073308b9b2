#pragma once
// The server's settings, read once at start from the environment and an
// optional .env file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/universal_path.h"

namespace korvane {

// A setting that cannot be used; start-up ends with its text.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Config {
  std::string ADMIN_USERNAME = "admin";
  std::optional<std::string> ADMIN_PASSWORD;  // none when missing or empty
  std::string STORAGE_ROOT;
  std::string ENCRYPTED_MODELS_DIR;
  int64_t TOKEN_TTL_SECONDS = 86400;
};

// Looks for ".env" in start_folder, then each parent up to the root; the
// first one found adds its variables to the process environment, leaving
// variables that are already set alone. Returns the file used, if any.
// Throws ConfigError when the file cannot be read or is not UTF-8; a line
// that does not parse is skipped with a warning.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start_folder);

// Base folder by platform, then Korvane/captures; created when missing.
std::string _default_storage_root();

// Decimal whole number with optional blanks around and an optional sign.
int64_t parse_token_ttl(const std::string& text);

// Loads the .env file (searched from program_dir), then evaluates the
// settings in order. Throws ConfigError.
Config load_config(const std::filesystem::path& program_dir = program_folder());

}  // namespace korvane
