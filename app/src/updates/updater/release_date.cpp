/*
 * Reads a date-time by fixed positions: each field is taken at its own offset, then the separators
 * and ranges are checked, then an optional fraction and the zone are walked over. Only a text that
 * passes all of this reaches the arithmetic, which adds the time of day to a day count and takes
 * the zone's offset off. A failed step gives an empty optional.
 */
#include "updates/updater/release_date.h"

namespace quorin::updates {
namespace {

// Reads exactly `count` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Years run from March here, so that a leap day comes last in its year; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before each month: 0 for March, 31 for
  // April, 61 for May.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 1970-01-01 is era 4, year 369, day 306: 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

bool is_char(std::string_view text, std::size_t at, char c) {
  return at < text.size() && text[at] == c;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  // yyyy-mm-ddThh:mm:ss
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !is_char(text, 4, '-') ||
      !is_char(text, 7, '-') || !(is_char(text, 10, 'T') || is_char(text, 10, 't')) ||
      !is_char(text, 13, ':') || !is_char(text, 16, ':')) {
    return std::nullopt;
  }
  // The month is tested before days_in_month runs, which indexes its table with it.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (is_char(text, at, '.')) {
    // The digits are skipped, not read, but a point needs at least one after it.
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  std::int64_t offset_seconds = 0;
  if (is_char(text, at, 'Z') || is_char(text, at, 'z')) {
    ++at;
  } else if (is_char(text, at, '+') || is_char(text, at, '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    const auto offset_hour = digits(text, at + 1, 2);
    const auto offset_minute = digits(text, at + 4, 2);
    if (!offset_hour || !offset_minute || !is_char(text, at + 3, ':') || *offset_hour > 23 ||
        *offset_minute > 59) {
      return std::nullopt;
    }
    offset_seconds = sign * (*offset_hour * 3600 + *offset_minute * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const int whole_second = *second == 60 ? 59 : *second;
  // The offset is subtracted: 12:00:00+02:00 gives 43200 - 7200 = 36000, which is 10:00:00 UTC.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + whole_second -
         offset_seconds;
}

std::string unix_seconds_text(std::int64_t seconds) {
  return std::to_string(seconds);
}

}  // namespace quorin::updates
