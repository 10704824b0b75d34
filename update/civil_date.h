// Day numbers of the update descriptor: whole days since 30 December 1899
// (day 0), proleptic Gregorian calendar. 5 May 2011 is day 40668.
#pragma once

#include <cstdint>
#include <optional>

namespace jorvip {

struct CivilDate {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    bool operator==(const CivilDate&) const = default;
};

// Years 1 to 9999; nothing for a date that does not exist (month 13,
// 31 April, 29 February of a common year).
std::optional<std::int32_t> DayNumber(int year, int month, int day);

// The date of a day number; nothing outside years 1 to 9999.
std::optional<CivilDate> DateOfDayNumber(std::int32_t dayNumber);

}  // namespace jorvip
