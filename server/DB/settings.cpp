/*
 * Stores text settings by key and does the database's housekeeping: pruning old plate logs,
 * compacting the file and reporting its size. Pruning takes its age from the caller or, without
 * one, from the retention_days setting, which is parsed strictly so that bad text stops the prune
 * before anything is deleted.
 */
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "DB/database.h"
#include "utils/logging.h"

namespace korvane {
namespace {

// A decimal integer with optional sign and white space around it.
int64_t parse_days(const std::optional<std::string>& text) {
  // A missing row arrives as the default "30", so it is a row holding NULL that ends here.
  if (!text) throw std::invalid_argument("retention_days is not set to a number of days");
  const std::string& s = *text;
  size_t i = 0, end = s.size();
  while (i < end && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (end > i && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  std::string core = s.substr(i, end - i);
  // The whole text has to be digits after the sign, since stoll alone would read "7d" as 7. For
  // "-" digits_at is 1 and the size is 1, so it is refused; "+7" passes.
  size_t digits_at = (!core.empty() && (core[0] == '+' || core[0] == '-')) ? 1 : 0;
  bool ok = core.size() > digits_at;
  for (size_t k = digits_at; ok && k < core.size(); ++k) ok = std::isdigit(static_cast<unsigned char>(core[k])) != 0;
  if (!ok) throw std::invalid_argument("retention_days is not a whole number of days: '" + s + "'");
  try {
    return std::stoll(core);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("retention_days is out of range: '" + s + "'");
  }
}

}  // namespace

std::optional<std::string> ALPRDatabase::get_setting(const std::string& key,
                                                     const std::optional<std::string>& default_value) const {
  auto row =
      _read([&](sqlite::Connection& c) { return c.query_one("SELECT value FROM settings WHERE key = ?", {key}); });
  // The default stands in for a missing row only: a key stored as NULL gives nullopt, even when a
  // default was passed.
  if (!row) return default_value;
  const auto& v = (*row)["value"];
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

void ALPRDatabase::set_setting(const std::string& key, const std::optional<std::string>& value) const {
  _write("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP)",
         {key, value ? sqlite::Value(*value) : sqlite::Value(nullptr)});
}

int64_t ALPRDatabase::prune_old_logs(std::optional<int64_t> days) const {
  int64_t d = days ? *days : parse_days(get_setting("retention_days", "30"));
  // Zero or a negative number of days keeps every log.
  if (d <= 0) return 0;
  // With d = 30 the modifier becomes "-30 days", counted back from the current UTC time.
  int64_t removed = _write("DELETE FROM plate_logs WHERE timestamp < datetime('now', '-' || ? || ' days')", {d});
  get_logger("DB.database")->info("Pruned {} logs older than {} days", removed, d);
  return removed;
}

void ALPRDatabase::vacuum() const {
  // VACUUM cannot run inside a transaction: it gets a connection of its own.
  _get_connection().exec("VACUUM");
  // VACUUM may renumber the rows of plate_logs, which the plate search
  // index refers to by row number.
  _run([](sqlite::Connection& c) { _rebuild_plate_search(c); });
  get_logger("DB.database")->info("Database optimized");
}

double ALPRDatabase::get_db_size() const {
  std::error_code ec;
  auto size = std::filesystem::file_size(db_path, ec);
  // A file whose size cannot be read counts as 0.0 instead of throwing.
  if (ec) return 0.0;
  // Bytes to MiB: 3145728 gives 3.0.
  return static_cast<double>(size) / 1048576.0;
}

}  // namespace korvane
