/*
 * Turns a system_clock moment into local calendar fields or formatted text. split separates whole
 * seconds, which localtime_r converts, from the microseconds, which only local_date_time keeps.
 */
#include "utils/local_time.h"

#include <utility>

namespace korvane {
namespace {

// Whole seconds rounded down (before 1970 too) and the microseconds after them.
std::pair<std::time_t, int> split(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  auto seconds = static_cast<std::time_t>(micros / 1000000);
  auto fraction = static_cast<int>(micros % 1000000);
  // Division rounds towards zero, so one microsecond before 1970 gives 0 and -1; this makes it -1
  // second and 999999 microseconds.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  return {seconds, fraction};
}

}  // namespace

std::tm local_tm(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = split(when).first;
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

std::string local_time_text(const char* format, std::chrono::system_clock::time_point when) {
  const std::tm tm = local_tm(when);
  char text[128];
  // strftime returns 0 when the text does not fit, and the result is then empty.
  const std::size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}

DateTime local_date_time(std::chrono::system_clock::time_point when) {
  const auto [seconds, fraction] = split(when);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  DateTime dt;
  // tm counts years from 1900 and months from 0: 126 and 0 mean January 2026.
  dt.year = tm.tm_year + 1900;
  dt.month = tm.tm_mon + 1;
  dt.day = tm.tm_mday;
  dt.hour = tm.tm_hour;
  dt.minute = tm.tm_min;
  dt.second = tm.tm_sec;
  dt.microsecond = fraction;
  return dt;
}

}  // namespace korvane
