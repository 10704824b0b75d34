// The version record, the last record of a database: its Country is the
// marker "Jorv网络" and its Area begins with the database's date,
// "YYYY年M月D日" (GBK). Every reader and writer of it, and every calendar
// date of the program, goes through here. Dates are std::chrono's
// year_month_day; day numbers count whole days from 30 December 1899 (day 0),
// so 5 May 2011 is 40668.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/ip_database.h"

namespace jorvip {

// "Jorv网络" in GBK.
const std::string& VersionCountry();
// True when `country` is exactly the marker.
bool IsVersionCountry(std::string_view country);
// The version a Country names: its first four bytes when they are "Jorv", else empty.
std::string_view VersionName(std::string_view country);

// The date text "Y年M月D日" (GBK) followed by `suffix`.
std::string VersionDateText(std::chrono::year_month_day date, std::string_view suffix = {});
std::string VersionDateText(int year, int month, int day, std::string_view suffix = {});

// The date at the start of `area`: four digits (a year from 1000), "年", one
// or two digits, "月", one or two digits, "日", and a date that exists.
// `text` then receives that prefix.
std::optional<std::chrono::year_month_day> ParseVersionDate(std::string_view area, std::string_view* text = nullptr);

// `area` up to and including its first "日" (the date that the window and the
// update show); empty when it has none.
std::string_view ShownDate(std::string_view area);

// The day number of a version record as the update dialog reads it: Country
// exactly the marker; the leading decimal of Area, and those after the first
// "年" and the first "月", each modulo 65536. Nothing when one of them is 0 or
// missing, or the date does not exist.
std::optional<std::int32_t> VersionRecordDate(const IpRecord& record);
// The same, of the last record of an image; nothing when it holds none.
std::optional<std::int32_t> ImageVersionDate(const std::uint8_t* image, std::size_t size);

// Years 1 to 9999; nothing for a date that does not exist (month 13,
// 31 April, 29 February of a common year) or lies outside them.
std::optional<std::int32_t> DayNumber(std::chrono::year_month_day date);
std::optional<std::int32_t> DayNumber(int year, int month, int day);
// The date of a day number; nothing outside years 1 to 9999.
std::optional<std::chrono::year_month_day> DateOfDayNumber(std::int32_t dayNumber);

// "YYYY-MM-DD".
std::string IsoDateText(std::chrono::year_month_day date);
// Exactly "YYYY-MM-DD", of a date that exists in years 1 to 9999.
std::optional<std::chrono::year_month_day> ParseIsoDate(std::string_view text);

// The UTC date of a Unix time, and today's.
std::chrono::year_month_day DateOfUnixTime(std::int64_t seconds);
std::chrono::year_month_day Today();

}  // namespace jorvip
