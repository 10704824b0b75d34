/*
 * Converts between calendar days and their ISO, Unix time and GBK version text forms. Both parsers
 * read digits through Number, which moves a shared position forward, and let Exists decide whether
 * the date is real. They answer bad input with an empty optional instead of throwing.
 */
#include "maintain/civil_day.h"

#include <chrono>
#include <cstdio>

#include "database/verify.h"
#include "support/gbk.h"

namespace jorvip::maintain {
namespace {

bool Exists(int y, int m, int d) {
    // Narrower than the years chrono accepts, so that a year fits the four digits of IsoText. Leap
    // years are left to ok(): 2024-02-29 passes, 2023-02-29 does not.
    if (y < 1 || y > 9999) return false;
    return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                       std::chrono::day(static_cast<unsigned>(d)))
        .ok();
}

// Leading decimal digits of `text` at `p`; false when there are none.
bool Number(std::string_view text, std::size_t& p, int& value) {
    // At most four digits are taken, which keeps the value at 9999 or below and the int from
    // overflowing.
    std::size_t begin = p;
    value = 0;
    while (p < text.size() && p - begin < 4 && text[p] >= '0' && text[p] <= '9') value = value * 10 + (text[p++] - '0');
    return p > begin;
}

bool Literal(std::string_view text, std::size_t& p, const std::string& what) {
    // The position moves only on a match, and must not lie beyond the end of the text, where
    // substr throws; Number never leaves it there.
    if (text.substr(p, what.size()) != what) return false;
    p += what.size();
    return true;
}

}  // namespace

std::optional<CalendarDay> ParseIsoDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int y = 0, m = 0, d = 0;
    std::size_t p = 0;
    // The position check demands that digits fill the whole field, so "202x-01-05" fails here with
    // p at 3.
    if (!Number(text, p, y) || p != 4) return std::nullopt;
    p = 5;
    if (!Number(text, p, m) || p != 7) return std::nullopt;
    p = 8;
    if (!Number(text, p, d) || p != 10) return std::nullopt;
    if (!Exists(y, m, d)) return std::nullopt;
    return CalendarDay{y, m, d};
}

CalendarDay DayOfUnixTime(std::int64_t seconds) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so times before 1970 get the right day: -1 gives
    // 1969-12-31.
    std::chrono::year_month_day ymd{floor<days>(sys_seconds{std::chrono::seconds{seconds}})};
    return CalendarDay{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

CalendarDay Today() {
    using namespace std::chrono;
    return DayOfUnixTime(duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count());
}

std::optional<CalendarDay> DayOfVersionText(std::string_view gbk) {
    if (!ParseVersionDate(std::string(gbk))) return std::nullopt;
    int y = 0, m = 0, d = 0;
    std::size_t p = 0;
    // The separators are compared as GBK bytes, like the text itself. Reading stops behind the
    // digits of the day, and what follows plays no part in this step.
    if (Number(gbk, p, y) && Literal(gbk, p, JORVIP_GBK("年")) && Number(gbk, p, m) &&
        Literal(gbk, p, JORVIP_GBK("月")) && Number(gbk, p, d) && Exists(y, m, d))
        return CalendarDay{y, m, d};
    return std::nullopt;
}

std::string IsoText(const CalendarDay& day) {
    char buffer[16];
    // Years of up to four digits need 10 characters and the terminator; snprintf cuts off anything
    // beyond the buffer.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.Year, day.Month, day.Day);
    return buffer;
}

}  // namespace jorvip::maintain
