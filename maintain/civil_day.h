// Calendar dates of the version record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jorvip::maintain {

struct CalendarDay {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    auto operator<=>(const CalendarDay&) const = default;
};

// "YYYY-MM-DD" of a date that exists, years 1 to 9999.
std::optional<CalendarDay> ParseIsoDay(std::string_view text);
// The UTC date of a Unix time.
CalendarDay DayOfUnixTime(std::int64_t seconds);
// Today, UTC.
CalendarDay Today();
// The date at the start of a version text "YYYY年M月D日..." (GBK).
std::optional<CalendarDay> DayOfVersionText(std::string_view gbk);
std::string IsoText(const CalendarDay& day);

}  // namespace jorvip::maintain
