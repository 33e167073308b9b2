#pragma once
// A calendar date and time as the API receives it (ISO-8601 text, optional
// fraction and zone offset). Kept as its fields: storage compares stored UTC
// texts with these values without any zone conversion.
#include <optional>
#include <string>

namespace korvane {

struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<int> offset_minutes;  // zone offset east of UTC, when given

  // Accepts "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.ffffff]]" and the same with
  // "T"; an optional "Z" or "+HH:MM"/"-HH:MM" (or "+HHMM") offset. nullopt
  // when the text is not a valid date and time.
  static std::optional<DateTime> parse(const std::string& text);

  // YYYY-MM-DD
  std::string date_text() const;
  // YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]
  std::string iso_text() const;

  bool operator==(const DateTime&) const = default;
};

}  // namespace korvane
