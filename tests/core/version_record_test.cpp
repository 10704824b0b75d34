/*
 * Pins down how dates travel between calendar values, the Chinese texts kept in version records,
 * ISO texts and day numbers, and which country text marks such a record. Expected texts go through
 * G, which turns the UTF-8 literals into GBK bytes. Several tests walk a table of cases in one
 * loop, with a null pointer or empty optional where input must be refused. Two readings of the
 * Chinese text are kept apart: ParseVersionDate is strict, while VersionRecordDate tolerates a
 * sign and spaces but insists on the marker.
 */
#include "database/version_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using std::chrono::year;
using std::chrono::year_month_day;
using test::G;

std::string Text(std::optional<year_month_day> date) { return date ? IsoDateText(*date) : "none"; }

TEST(VersionRecordTest, TheMarkerAndTheVersionName) {
    // GBK spends two bytes on each of the two characters, so the marker is 4 + 4 = 8 bytes;
    // spelling them out keeps this check independent of G.
    EXPECT_EQ(VersionCountry(), "Jorv\xCD\xF8\xC2\xE7");  // "Jorv网络" in GBK
    EXPECT_TRUE(IsVersionCountry(G("Jorv网络")));
    for (const char* other : {"Jorv", "Jorv网络公司", "jorv网络", "", "网络"})
        EXPECT_FALSE(IsVersionCountry(G(other))) << other;
    EXPECT_EQ(VersionName(G("Jorv网络")), "Jorv");
    // Only the four leading bytes count here, unlike the exact marker test above, so a longer word
    // still yields the name.
    EXPECT_EQ(VersionName("Jorvik"), "Jorv");
    EXPECT_EQ(VersionName("Jor"), "");
    EXPECT_EQ(VersionName("jorv"), "");
    EXPECT_EQ(VersionName(""), "");
}

TEST(VersionRecordTest, DateTexts) {
    EXPECT_EQ(VersionDateText(year{2011} / 5 / 5), G("2011年5月5日"));
    EXPECT_EQ(VersionDateText(year{2026} / 12 / 31, G(" IP数据")), G("2026年12月31日 IP数据"));
    EXPECT_EQ(VersionDateText(2024, 2, 29, "x"), G("2024年2月29日x"));
    EXPECT_EQ(IsoDateText(year{2011} / 5 / 5), "2011-05-05");
    EXPECT_EQ(IsoDateText(year{1} / 1 / 1), "0001-01-01");
}

// The strict reading that the checks, the summary's date and import use.
TEST(VersionRecordTest, ParseVersionDate) {
    struct Case {
        const char* area;
        const char* iso;     // nullptr: refused
        const char* prefix;  // the date text taken
    };
    // The year takes exactly four digits, month and day one or two, and the text must begin with
    // the date; whatever follows 日 is ignored. So "2026年06月05日 IP数据" passes with its prefix ending
    // at 日, while a leading space is refused.
    for (const Case& c : std::vector<Case>{
             {"2026年6月25日", "2026-06-25", "2026年6月25日"},
             {"2026年06月05日 IP数据", "2026-06-05", "2026年06月05日"},
             {"2024年2月29日", "2024-02-29", "2024年2月29日"},  // leap year
             {"2000年2月29日", "2000-02-29", "2000年2月29日"},  // divisible by 400
             {"1900年2月29日", nullptr, nullptr},              // divisible by 100 only
             {"2023年2月29日", nullptr, nullptr},
             {"2023年2月28日", "2023-02-28", "2023年2月28日"},
             {"2011年4月31日", nullptr, nullptr},
             {"2011年12月31日", "2011-12-31", "2011年12月31日"},
             {"2011年13月1日", nullptr, nullptr},
             {"2011年0月1日", nullptr, nullptr},
             {"2011年1月0日", nullptr, nullptr},
             {"2011年1月100日", nullptr, nullptr},  // three digits
             {"2011年001月1日", nullptr, nullptr},
             {"0999年1月1日", nullptr, nullptr},  // a year from 1000
             {"1000年1月1日", "1000-01-01", "1000年1月1日"},
             {"9999年12月31日", "9999-12-31", "9999年12月31日"},
             {"20111年1月1日", nullptr, nullptr},
             {"211年1月1日", nullptr, nullptr},
             {" 2011年1月1日", nullptr, nullptr},
             {"2011年1月1", nullptr, nullptr},  // no 日
             {"2011年1日", nullptr, nullptr},
             {"2011-01-01", nullptr, nullptr},
             {"", nullptr, nullptr},
         }) {
        SCOPED_TRACE(c.area);
        std::string_view prefix;
        const std::string area = G(c.area);
        std::optional<year_month_day> date = ParseVersionDate(area, &prefix);
        EXPECT_EQ(Text(date), c.iso ? c.iso : "none");
        if (c.prefix) {
            EXPECT_EQ(prefix, G(c.prefix));
        }
    }
}

TEST(VersionRecordTest, TheDateShown) {
    // The cut falls after the first 日, and no valid date has to stand before it: "无日期" gives "无日",
    // and without a 日 the result is empty.
    EXPECT_EQ(ShownDate(G("2012年1月2日 第二版")), G("2012年1月2日"));
    EXPECT_EQ(ShownDate(G("2012年1月2日日")), G("2012年1月2日"));
    EXPECT_EQ(ShownDate(G("无日期")), G("无日"));
    EXPECT_EQ(ShownDate(G("没有")), "");
    EXPECT_EQ(ShownDate(""), "");
}

// The update dialog's reading of the last record: lenient numbers, the exact marker.
TEST(VersionRecordTest, TheDayNumberOfARecord) {
    struct Case {
        const char* country;
        const char* area;
        std::optional<std::int32_t> day;
    };
    // The country must be the full marker, and numbers may carry a plus sign or leading spaces,
    // yet the date must still exist. The first two rows lie 300 days apart: 26 left in May, 245
    // from June to January, 29 in February.
    for (const Case& c : std::vector<Case>{
             {"Jorv网络", "2011年5月5日", 40668},
             {"Jorv网络", "2012年2月29日", 40968},
             {"Jorv网络", "2011年2月29日", std::nullopt},
             {"Jorv网络", "1900年2月29日", std::nullopt},
             {"Jorv网络", "2000年2月29日 数据", 36585},
             {"Jorv网络", "+2011年 5月 5日", 40668},
             {"Jorv网络", "2011年5月", std::nullopt},
             {"Jorv网络", "65535年1月1日", std::nullopt},
             {"Jorv网", "2011年5月5日", std::nullopt},
         }) {
        SCOPED_TRACE(std::string(c.country) + " / " + c.area);
        IpRecord r;
        std::strcpy(r.Country, G(c.country).c_str());
        std::strcpy(r.Area, G(c.area).c_str());
        EXPECT_EQ(VersionRecordDate(r), c.day);
    }
    // The same through an image's last record.
    const std::vector<std::uint8_t> image = BuildDatabase(
        {{1, 2, G("中国"), G("北京"), std::nullopt}}, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2011, 5, 5)});
    EXPECT_EQ(ImageVersionDate(image.data(), image.size()), 40668);
    // Here the last record is an ordinary place, so there is no marker and no date.
    const std::vector<std::uint8_t> undated = BuildDatabase({{1, 2, G("中国"), G("北京"), std::nullopt}});
    EXPECT_EQ(ImageVersionDate(undated.data(), undated.size()), std::nullopt);
    EXPECT_EQ(ImageVersionDate(nullptr, 0), std::nullopt);
}

TEST(VersionRecordTest, DayNumbers) {
    struct Case {
        int y, m, d;
        std::int32_t day;
    };
    // Day 0 is 1899-12-30. From 1900-01-01 at 2, 31 days of January and 28 of February lead to 61
    // on 1 March, so 1900 is not a leap year. The last two rows are the ends of the supported
    // range.
    for (const Case& c : std::vector<Case>{{1899, 12, 30, 0},
                                           {1899, 12, 31, 1},
                                           {1900, 1, 1, 2},
                                           {1900, 3, 1, 61},
                                           {1970, 1, 1, 25569},
                                           {2000, 2, 29, 36585},
                                           {2011, 5, 5, 40668},
                                           {1, 1, 1, -693593},
                                           {9999, 12, 31, 2958465}}) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        const year_month_day date{year{c.y}, std::chrono::month(static_cast<unsigned>(c.m)),
                                  std::chrono::day(static_cast<unsigned>(c.d))};
        EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.day);
        EXPECT_EQ(DayNumber(date), c.day);
        EXPECT_EQ(DateOfDayNumber(c.day), date);
    }
}

TEST(VersionRecordTest, DatesThatDoNotExist) {
    // The integers must be range-checked before they are narrowed: in 8 bits -244 and 268 both
    // become 12 and 257 becomes 1, and in 16 bits 67547 becomes 2011, each giving a date that
    // exists.
    for (auto [y, m, d] : std::vector<std::array<int, 3>>{{2011, 13, 1},
                                                          {2011, 0, 1},
                                                          {2011, 4, 31},
                                                          {2011, 2, 29},
                                                          {1900, 2, 29},
                                                          {2011, 1, 0},
                                                          {10000, 1, 1},
                                                          {0, 1, 1},
                                                          {2011, -244, 5},  // not taken modulo anything
                                                          {2011, 268, 5},
                                                          {2011, 1, 257},
                                                          {67547, 1, 1}})
        EXPECT_FALSE(DayNumber(y, m, d)) << y << "-" << m << "-" << d;
    EXPECT_TRUE(DayNumber(2000, 2, 29));
    // One day past 9999-12-31 (2958465); the next line is one before 0001-01-01 (-693593).
    EXPECT_FALSE(DateOfDayNumber(2958466));
    EXPECT_FALSE(DateOfDayNumber(-693594));
    EXPECT_FALSE(DateOfDayNumber(INT32_MAX));
    EXPECT_FALSE(DateOfDayNumber(INT32_MIN));
}

TEST(VersionRecordTest, RoundTripOverFourCenturies) {
    // 400 Gregorian years hold 400 * 365 + 97 = 146097 days, after which the leap pattern repeats;
    // the extra 1000 on both sides cover negative numbers and the start of the next cycle.
    for (std::int32_t day = -1000; day < 146097 + 1000; ++day) {
        auto date = DateOfDayNumber(day);
        ASSERT_TRUE(date);
        ASSERT_EQ(DayNumber(*date), day);
    }
}

TEST(VersionRecordTest, IsoDates) {
    struct Case {
        const char* text;
        const char* iso;  // nullptr: refused
    };
    // Digits must stand in fixed places: "2024-01-5 " and "+024-01-05" have the right ten
    // characters but a space or sign where a digit belongs.
    for (const Case& c : std::vector<Case>{{"2024-02-29", "2024-02-29"},
                                           {"2023-02-29", nullptr},
                                           {"2100-02-29", nullptr},
                                           {"0001-01-01", "0001-01-01"},
                                           {"0000-01-01", nullptr},
                                           {"2024-1-05", nullptr},
                                           {"2024-01-5 ", nullptr},
                                           {"+024-01-05", nullptr},
                                           {"2024/01/05", nullptr},
                                           {"2024-13-01", nullptr},
                                           {"", nullptr}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text(ParseIsoDate(c.text)), c.iso ? c.iso : "none");
    }
    EXPECT_EQ(DateOfUnixTime(0), year{1970} / 1 / 1);
    // 951782400 / 86400 is 11016 days, and 25569 + 11016 = 36585, the day number given above for
    // this date.
    EXPECT_EQ(DateOfUnixTime(951782400), year{2000} / 2 / 29);
    // One second before the epoch belongs to the previous day, so the division must round down,
    // not towards zero.
    EXPECT_EQ(DateOfUnixTime(-1), year{1969} / 12 / 31);
}

}  // namespace
}  // namespace jorvip
