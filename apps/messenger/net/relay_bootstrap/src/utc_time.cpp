/*
 * Splits a Unix time into whole days and a second of the day, turns the days into a calendar date
 * by integer arithmetic, and prints both at fixed width.
 */
#include "messenger_app/relay_bootstrap/utc_time.h"

#include <cinttypes>
#include <cstdio>

namespace messenger_app::relay_bootstrap {
namespace {

// Rounds down for a positive b: second -1 gives day -1, not 0, so second_of_day stays in 0 to
// 86399 before 1970 too.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a date, in 400-year eras of 146097 days with years counted from
// March, so that the leap day ends the year.
CivilDate civil_from_days(int64_t days) {
  days += 719468;  // from 0000-03-01
  int64_t era = floor_div(days, 146097);
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March, five months span 153 days. Day 31 gives (155 + 2) / 153 = 1, April, and the day 31
  // - 155 / 5 + 1 = 1.
  int64_t month_from_march = (5 * day_of_year + 2) / 153;
  auto day = unsigned(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  auto month = unsigned(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // January and February close a March-based year, so they belong to the next calendar year.
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string utc_from_unix(int64_t unix_seconds) {
  int64_t days = floor_div(unix_seconds, 86400);
  int64_t second_of_day = unix_seconds - days * 86400;
  CivilDate date = civil_from_days(days);
  char text[48];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02dZ", date.year, date.month,
                date.day, int(second_of_day / 3600), int(second_of_day / 60 % 60),
                int(second_of_day % 60));
  return text;
}

}  // namespace messenger_app::relay_bootstrap
