/*
 * Recognises the version record, the last record of an image, and converts its date between GBK
 * text, calendar date, day number and ISO text. Dates are read from a record in two ways:
 * ParseVersionDate accepts just the exact form, while VersionRecordDate picks the numbers out
 * around the markers. Numbers become dates through Date, which turns values too large for the
 * calendar types into 0, and the day number functions then limit years to 1 to 9999.
 */
#include "database/version_record.h"

#include <cstdio>
#include <cstring>

#include "support/bytes.h"
#include "support/gbk.h"

namespace jorvip {
namespace {

using std::chrono::year_month_day;

// Day 0 of the day numbers.
constexpr std::chrono::sys_days kDay0{std::chrono::year{1899} / 12 / 30};

// The markers are in GBK like the texts of the image, so they can be compared byte by byte.
const std::string& Nian() { return JORVIP_GBK("年"); }
const std::string& Yue() { return JORVIP_GBK("月"); }
const std::string& Ri() { return JORVIP_GBK("日"); }

bool InRange(const year_month_day& date) {
    return date.ok() && date.year() >= std::chrono::year{1} && date.year() <= std::chrono::year{9999};
}

// A month or day of 0 makes ok() false, where an unclamped 257 could wrap to 1. Year 0 is valid to
// chrono, so a caller that may pass such a year needs InRange as well.
year_month_day Date(unsigned year, unsigned month, unsigned day) {
    // year_month_day holds a year up to 32767; larger ones are no date of ours.
    return year_month_day{std::chrono::year{static_cast<int>(year > 32767 ? 0 : year)},
                          std::chrono::month{month > 255 ? 0 : month}, std::chrono::day{day > 255 ? 0 : day}};
}

// minDigits to maxDigits ASCII digits at `at`; false when there are fewer,
// or when another digit follows.
bool Digits(std::string_view s, std::size_t& at, std::size_t minDigits, std::size_t maxDigits, unsigned& value) {
    // `at` moves past the digits read even when the result is false. With at most 2 digits, "123"
    // stops after "12" and fails because the 3 follows.
    const std::size_t begin = at;
    value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - begin < maxDigits) {
        value = value * 10 + static_cast<unsigned>(s[at] - '0');
        ++at;
    }
    if (at - begin < minDigits) return false;
    return at >= s.size() || s[at] < '0' || s[at] > '9';
}

// `at` must not exceed the length of `s`, or substr throws. It moves only on a match; a remainder
// that is too short simply compares unequal.
bool Literal(std::string_view s, std::size_t& at, std::string_view text) {
    if (s.substr(at, text.size()) != text) return false;
    at += text.size();
    return true;
}

}  // namespace

const std::string& VersionCountry() { return JORVIP_GBK("Jorv网络"); }

bool IsVersionCountry(std::string_view country) { return country == VersionCountry(); }

// The view returned points to the literal, not into `country`, so it outlives the argument.
std::string_view VersionName(std::string_view country) {
    constexpr std::string_view kName = "Jorv";
    return country.substr(0, kName.size()) == kName ? kName : std::string_view();
}

std::string VersionDateText(year_month_day date, std::string_view suffix) {
    return VersionDateText(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                           static_cast<int>(static_cast<unsigned>(date.day())), suffix);
}

// Numbers are neither padded nor checked: 2024, 5, 1 gives "2024年5月1日", followed directly by the
// suffix.
std::string VersionDateText(int year, int month, int day, std::string_view suffix) {
    std::string text = std::to_string(year) + Nian() + std::to_string(month) + Yue() + std::to_string(day) + Ri();
    text.append(suffix);
    return text;
}

// Text after the date is allowed. The 30th of February passes the digit checks and fails at ok().
// `text` is written only on success and covers the date with its last marker.
std::optional<year_month_day> ParseVersionDate(std::string_view area, std::string_view* text) {
    std::size_t at = 0;
    unsigned year = 0, month = 0, day = 0;
    if (!Digits(area, at, 4, 4, year) || year < 1000) return std::nullopt;
    if (!Literal(area, at, Nian())) return std::nullopt;
    if (!Digits(area, at, 1, 2, month)) return std::nullopt;
    if (!Literal(area, at, Yue())) return std::nullopt;
    if (!Digits(area, at, 1, 2, day)) return std::nullopt;
    if (!Literal(area, at, Ri())) return std::nullopt;
    const year_month_day date = Date(year, month, day);
    if (!date.ok()) return std::nullopt;
    if (text) *text = area.substr(0, at);
    return date;
}

// Cuts after the day marker without checking that a date stands before it; empty when there is no
// marker.
std::string_view ShownDate(std::string_view area) {
    const std::size_t at = FindSubstring(area, Ri());
    return at == std::string_view::npos ? std::string_view() : area.substr(0, at + Ri().size());
}

std::optional<std::int32_t> VersionRecordDate(const IpRecord& record) {
    if (std::strcmp(record.Country, VersionCountry().c_str()) != 0) return std::nullopt;
    // ParseDecimal stops at the NUL, so the text after a marker at the very
    // end of Area reads as 0.
    auto after = [&](const std::string& marker) -> std::uint16_t {
        const char* at = FindSubstring(record.Area, marker.c_str());
        return at ? static_cast<std::uint16_t>(ParseDecimal(at + marker.size())) : 0;
    };
    const auto year = static_cast<std::uint16_t>(ParseDecimal(record.Area));
    const std::uint16_t month = after(Nian());
    const std::uint16_t day = after(Yue());
    // A missing marker gives 0 and ends here. An impossible date such as the 30th of February gets
    // no number from DayNumber.
    if (year == 0 || month == 0 || day == 0) return std::nullopt;
    return DayNumber(Date(year, month, day));
}

std::optional<std::int32_t> ImageVersionDate(const std::uint8_t* image, std::size_t size) {
    const std::uint32_t n = RecordCount(image, size);
    // Must come before n - 1, which would wrap around for an image without records.
    if (n == 0) return std::nullopt;
    IpRecord record;
    ReadRecord(image, size, n - 1, record);
    return VersionRecordDate(record);
}

// Counts from 30 December 1899, so 1 January 1900 is day 2 and earlier dates are negative.
std::optional<std::int32_t> DayNumber(year_month_day date) {
    if (!InRange(date)) return std::nullopt;
    return static_cast<std::int32_t>((std::chrono::sys_days{date} - kDay0).count());
}

// The parts are checked as signed values, since a negative one would turn huge when cast. The 31st
// of April passes here and is refused by the overload above.
std::optional<std::int32_t> DayNumber(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return DayNumber(Date(static_cast<unsigned>(year), static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

std::optional<year_month_day> DateOfDayNumber(std::int32_t dayNumber) {
    // Far outside the range, the sum below would leave the calendar's own.
    if (dayNumber < -1000000 || dayNumber > 4000000) return std::nullopt;
    // Years 1 to 9999 are days -693593 to 2958465, well within the bounds above; InRange makes the
    // exact cut.
    const year_month_day date{kDay0 + std::chrono::days{dayNumber}};
    if (!InRange(date)) return std::nullopt;
    return date;
}

std::string IsoDateText(year_month_day date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// The fixed length of 10 means that nothing can follow the day. Year 0000 is turned away by
// InRange.
std::optional<year_month_day> ParseIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::size_t at = 0;
    unsigned year = 0, month = 0, day = 0;
    if (!Digits(text, at, 4, 4, year) || !Literal(text, at, "-")) return std::nullopt;
    if (!Digits(text, at, 2, 2, month) || !Literal(text, at, "-")) return std::nullopt;
    if (!Digits(text, at, 2, 2, day)) return std::nullopt;
    const year_month_day date = Date(year, month, day);
    if (!InRange(date)) return std::nullopt;
    return date;
}

// Rounds down, not towards zero: -1 second belongs to 31 December 1969. Days are UTC days.
year_month_day DateOfUnixTime(std::int64_t seconds) {
    return year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{seconds}})};
}

// The current day in UTC, which can differ from the local date.
year_month_day Today() {
    return year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

}  // namespace jorvip
