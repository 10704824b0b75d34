/*
 * Tests the reader that turns export text back into writer records. Single lines check how the
 * columns are split, whole texts check the trailer and the reported errors, and a round trip
 * compares database images byte for byte. RangeLine and ExportTextOf supply well-formed text,
 * while lines with odd spacing are spelled out by hand because the column positions are what is
 * being tested.
 */
#include "database/export_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/common/export_lines.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;
using test::RangeLine;

// Puts the first part in the highest byte, so numeric order is address order: Ip(1, 0, 0, 255) is
// 0x010000FF. The parts are unsigned, so shifting 255 by 24 does not overflow a signed int.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// Country runs from byte 32 to the next space, and the rest of the line is Area with its own
// spaces kept: "中国 北京 海淀" splits into "中国" and "北京 海淀".
TEST(ParseExportText, ReadsTheColumnsOfEachLine) {
    struct Case {
        std::string line;
        std::uint32_t start, end;
        std::string country, area;
    } cases[] = {
        {"1.0.0.0         1.0.0.255       X Y", Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "X", "Y"},
        {"255.255.255.0   255.255.255.255 " + G("中国 北京 海淀"), Ip(255, 255, 255, 0), 0xFFFFFFFFu, G("中国"),
         G("北京 海淀")},
        {"1.2.3.4         1.2.3.5         " + G("中国"), Ip(1, 2, 3, 4), Ip(1, 2, 3, 5), G("中国"), ""},
        {"1.2.3.4         1.2.3.5", Ip(1, 2, 3, 4), Ip(1, 2, 3, 5), "", ""},
        // Country keeps its first byte even when it is a space; an empty Area after the split stays empty.
        {"0.0.0.0         0.0.0.0           A", 0, 0, " ", "A"},
        {"0.0.0.0         0.0.0.0         C ", 0, 0, "C", ""},
        {"0.0.0.0         0.0.0.0         \x01X \x02Y", 0, 0, "\x01X", "\x02Y"},
    };
    for (const Case& c : cases) {
        // The last line may lack a line end, and a CR must not end up in the last column.
        for (const char* eol : {"", "\n", "\r\n"}) {
            std::vector<WriterRecord> records = ParseExportText(c.line + eol);
            ASSERT_EQ(records.size(), 1u) << c.line;
            EXPECT_EQ(records[0].StartIp, c.start) << c.line;
            EXPECT_EQ(records[0].EndIp, c.end) << c.line;
            EXPECT_EQ(records[0].Country, c.country) << c.line;
            EXPECT_EQ(records[0].Area, c.area) << c.line;
            // The text does not say how a record was stored, so the reader leaves Form unset.
            EXPECT_FALSE(records[0].Form.has_value());
        }
    }
}

TEST(ParseExportText, AcceptsTheTrailerAndIgnoresItsCount) {
    std::string lines = RangeLine(1, 2, "A", "B") + "\r\n" + RangeLine(3, 4, "C", "") + "\r\n";
    const std::string count = G("IP数据库共有数据 ： 99 条");
    // The count claims 99 records where there are two, yet each tail is accepted: no trailer at
    // all, LF or CR LF line ends, and empty lines before or after the count line.
    for (std::string tail : {std::string(), "\r\n\r\n" + count + "\r\n", "\n\n" + count, "\r\n" + count + "\r\n\r\n"}) {
        auto records = ParseExportText(lines + tail);
        ASSERT_EQ(records.size(), 2u) << tail;
        EXPECT_EQ(records[1].StartIp, 3u);
        EXPECT_EQ(records[1].Country, "C");
    }
    EXPECT_TRUE(IsExportCountLine(G("IP数据库共有数据 ： 0 条")));
    // These fail for having no digits, a letter after the digits, no space before the last
    // character, and only the beginning of the line.
    for (std::string other : {G("IP数据库共有数据 ：  条"), G("IP数据库共有数据 ： 1x 条"), G("IP数据库共有数据 ： 12条"),
                              std::string("IP")})
        EXPECT_FALSE(IsExportCountLine(other)) << other;
}

TEST(ParseExportText, ErrorsNameTheLine) {
    const std::string good = RangeLine(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "A", "B") + "\r\n";
    const std::string count = G("IP数据库共有数据 ： 2 条");
    struct Case {
        std::string text;
        std::size_t line;
        const char* message;
    } cases[] = {
        {"", 0, "no range lines"},
        {"\r\n\r\n" + count + "\r\n", 0, "no range lines"},
        {good + "x.0.0.0         1.0.0.255", 2, "no dotted start address at byte 0"},
        {good + "1.0.0.256       1.0.0.255", 2, "no dotted start address"},
        {good + "1.0.0.0        1.0.0.255", 2, "the end address must begin at byte 16"},
        {good + "1.0.0.0 x       1.0.0.255", 2, "the end address must begin at byte 16"},
        {good + "1.0.1.0         1.0.0", 2, "no dotted end address at byte 16"},
        {good + "1.0.1.0         1.0.1.0x", 2, "no dotted end address"},
        {good + "1.0.1.0         1.0.1.0       X", 2, "the Country text must begin at byte 32"},
        {good + "1.0.1.0         1.0.1.0         ", 2, "spaces behind the end address, but no Country"},
        {good + RangeLine(Ip(1, 0, 2, 0), Ip(1, 0, 1, 0), "A", ""), 2, "start address 1.0.2.0 is above the end address 1.0.1.0"},
        {good + RangeLine(Ip(0, 0, 2, 0), Ip(0, 0, 3, 0), "A", ""), 2, "not in ascending order"},
        {good + RangeLine(Ip(1, 0, 0, 255), Ip(1, 0, 3, 0), "A", ""), 2, "overlaps the range 1.0.0.0-1.0.0.255 of line 1"},
        {good + RangeLine(Ip(2, 0, 0, 0), Ip(2, 0, 0, 0), std::string(256, 'c'), ""), 2, "more than 255"},
        {good + RangeLine(Ip(2, 0, 0, 0), Ip(2, 0, 0, 0), "C", std::string(256, 'a')), 2, "more than 255"},
        {good + RangeLine(Ip(2, 0, 0, 0), Ip(2, 0, 0, 0), "C", std::string("a\0b", 3)), 2, "NUL"},
        {good + "\r\n" + RangeLine(Ip(2, 0, 0, 0), Ip(2, 0, 0, 0), "C", ""), 3, "behind an empty line"},
        {good + count + "\r\n" + count, 3, "a second count line"},
        {good + "\r\n\r\n" + count + "\r\nmore", 5, "behind the count line"},
    };
    for (const Case& c : cases) {
        try {
            ParseExportText(c.text);
            // Reached only if nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const ExportTextError& e) {
            EXPECT_EQ(e.Line(), c.line) << c.message;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            if (c.line) {
                // rfind from position 0 can match only at the start, so this checks that the
                // message opens with the line number.
                EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << e.what();
            }
        }
    }
}

TEST(ParseExportText, RoundTripsAWriterBuiltDatabase) {
    // Shared and repeated texts, texts that begin with mode bytes, empty Areas,
    // Areas with spaces, both sides of 128.0.0.0 and the version record.
    std::vector<WriterRecord> records;
    // Texts of 255 bytes are the longest the reader takes; the error cases above use 256.
    const std::string countries[] = {G("中国"), G("美国"), "\x01lead", "\x02lead", "X", std::string(255, 'c')};
    const std::string areas[] = {G("北京 海淀"), "", "\x02x", "\x01y", std::string(255, 'a'), G("电信")};
    std::uint32_t ip = 0;
    for (int i = 0; i < 300; ++i) {
        // Country changes with each record and Area after every six, so 36 records go through all
        // the pairings and 300 repeat each at least eight times.
        records.push_back({ip, ip + static_cast<std::uint32_t>(i % 7), countries[i % 6], areas[(i / 6) % 6], {}});
        ip += 0x00A00000u + 7;
    }
    auto image = BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25, G(" 数据"))});
    for (const char* eol : {"\r\n", "\n"}) {
        std::vector<WriterRecord> back = ParseExportText(test::ExportTextOf(image, eol));
        // The version record is exported as an ordinary range line, hence one more record than was
        // put in.
        ASSERT_EQ(back.size(), records.size() + 1);
        // No version is passed this time: it is already the last of the records read back, and the
        // image must still match byte for byte.
        EXPECT_EQ(BuildDatabase(back), image) << "line end " << (eol[0] == '\r' ? "CR LF" : "LF");
    }
}

}  // namespace
}  // namespace jorvip
