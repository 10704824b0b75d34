/*
 * Converts between calendar dates and day numbers by counting in eras of 400 Gregorian years,
 * 146097 days each. Both directions use years that start in March. DayNumber checks the date
 * before counting and subtracts kDay0, while DateOfDayNumber adds kDay0 back and checks the year
 * once it is known.
 */
#include "update/civil_date.h"

namespace jorvip {
namespace {

// Days from 1 March of year 0 to the given date, counting years from March so
// that the leap day falls at the end of the year.
std::int64_t DaysFromEpoch0(std::int64_t year, int month, int day) {
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down.
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t yearOfEra = year - era * 400;
    int shiftedMonth = month > 2 ? month - 3 : month + 9;
    // The fraction gives the days before a month counted from March: April is month 1, and 155 / 5
    // is 31.
    std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

const std::int64_t kDay0 = DaysFromEpoch0(1899, 12, 30);

}  // namespace

std::optional<std::int32_t> DayNumber(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    return static_cast<std::int32_t>(DaysFromEpoch0(year, month, day) - kDay0);
}

std::optional<CivilDate> DateOfDayNumber(std::int32_t dayNumber) {
    std::int64_t z = dayNumber + kDay0;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing: the era's last day, 146096, becomes 145999, which
    // gives year 399 and not 400.
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    std::int64_t year = yearOfEra + era * 400 + (month <= 2);
    if (year < 1 || year > 9999) return std::nullopt;
    return CivilDate{static_cast<int>(year), month, day};
}

}  // namespace jorvip
