#pragma once
// The wall clock in the server's local time zone: texts, file-name stamps and
// the calendar fields of a moment. Only ever from a moment to local time:
// the way back is ambiguous when the clocks go back.
#include <chrono>
#include <ctime>
#include <string>

#include "utils/date_time.h"

namespace korvane {

std::tm local_tm(std::chrono::system_clock::time_point when);

// strftime's `format` of the local time of `when` (at most 127 bytes).
std::string local_time_text(const char* format,
                            std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The local time of `when` with its microseconds, without a zone.
DateTime local_date_time(std::chrono::system_clock::time_point when);

}  // namespace korvane
