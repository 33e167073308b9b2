/*
 * Reads ISO-8601 text from left to right into the fields of a DateTime and writes those fields
 * back as text. parse moves one position through the text with read_digits and expect, and checks
 * ranges before it returns a value. The zone offset is only carried along: no field is shifted by
 * it.
 */
#include "utils/date_time.h"

#include <cctype>
#include <cstdio>

namespace korvane {
namespace {

// Needs exactly `count` digits; on failure neither pos nor out changes.
bool read_digits(const std::string& s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(const std::string& s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

std::optional<DateTime> DateTime::parse(const std::string& text) {
  DateTime dt;
  size_t pos = 0;
  const std::string& s = text;
  if (!read_digits(s, pos, 4, dt.year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, dt.month) ||
      !expect(s, pos, '-') || !read_digits(s, pos, 2, dt.day))
    return std::nullopt;
  // The month is checked before days_in_month uses it as an index.
  if (dt.year < 1 || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month))
    return std::nullopt;
  if (pos == s.size()) return dt;
  if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, dt.hour) || !expect(s, pos, ':') || !read_digits(s, pos, 2, dt.minute))
    return std::nullopt;
  if (expect(s, pos, ':')) {
    if (!read_digits(s, pos, 2, dt.second)) return std::nullopt;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      size_t start = pos;
      int micro = 0;
      size_t digits = 0;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        if (digits < 6) micro = micro * 10 + (s[pos] - '0');
        ++digits;
        ++pos;
      }
      if (pos == start) return std::nullopt;
      // Scales a short fraction to microseconds: ".5" reads 5 and becomes 500000. Digits past the
      // sixth are dropped without rounding, so ".1234567" gives 123456.
      for (size_t i = digits; i < 6; ++i) micro *= 10;
      dt.microsecond = micro;
    }
  }
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) return std::nullopt;
  // Without a zone offset_minutes stays empty, which is distinct from the 0 that "Z" gives.
  if (pos == s.size()) return dt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
    dt.offset_minutes = 0;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(s, pos, 2, oh)) return std::nullopt;
    // The colon is optional, and so are the minutes: "-0530" gives -330 and "+05" gives 300.
    expect(s, pos, ':');
    if (pos < s.size() && !read_digits(s, pos, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    dt.offset_minutes = sign * (oh * 60 + om);
  }
  // Anything left over makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  return dt;
}

std::string DateTime::date_text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::string DateTime::iso_text() const {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  std::string out(buf, static_cast<size_t>(n));
  if (microsecond != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", microsecond);
    out += buf;
  }
  if (offset_minutes) {
    int off = *offset_minutes;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that division and remainder are both positive: -330 prints as
    // "-05:30". An offset of 0 prints as "+00:00", not "Z".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 60, off % 60);
    out += buf;
  }
  return out;
}

}  // namespace korvane
