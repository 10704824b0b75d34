/*
 * Checks the queries behind the window's buttons: address lookup, text search, range listing and
 * the display of the local address. A fixture builds a ten-record image, clicks through a window
 * core and compares the recorded memo lines and message boxes with lines put together by hand. The
 * pump passed to the long loops gets control after each record, and tests use it to stop a loop or
 * to take the database away while it runs. Line formatting and range parsing are also tested
 * directly.
 */
#include "query/operations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/writer.h"
#include "support/sockets.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::Box;
using test::G;
using Lines = std::vector<std::string>;

// The first number goes into the highest byte, so Ip(1, 0, 8, 0) is 0x01000800 and addresses
// compare in their natural order. The operands are unsigned, so shifting 218 into the top byte
// does not overflow.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

std::string Rule() { return std::string(41, '-'); }
std::string Summary(unsigned n, unsigned matches) {
    return G("数据库记录总数： ") + std::to_string(n) + G("  匹配记录： ") + std::to_string(matches);
}
std::string Line(const char* start, int gap1, const char* end, int gap2, const std::string& rest) {
    return std::string(start) + std::string(gap1, ' ') + end + std::string(gap2, ' ') + rest;
}

// A small database: gaps at 1.0.4.0-1.0.7.255 and 2.0.0.0-99.255.255.255,
// an empty Area, a Country whose second byte is the letter q, and ranges on
// both sides of 128.0.0.0.
std::vector<WriterRecord> Records() {
    return {
        {Ip(0, 0, 0, 0), Ip(0, 255, 255, 255), G("保留地址"), "", {}},
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("中国"), G("北京"), {}},
        {Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), G("中国"), "", {}},
        {Ip(1, 0, 8, 0), Ip(1, 0, 15, 255), G("美国"), G("加州 Cupertino"), {}},
        {Ip(1, 0, 16, 0), Ip(1, 255, 255, 255), G("皅"), "", {}},
        {Ip(100, 0, 0, 0), Ip(127, 255, 255, 255), "Australia", "Sydney", {}},
        {Ip(128, 0, 0, 0), Ip(200, 0, 0, 0), G("日本"), G("东京"), {}},
        {Ip(218, 0, 0, 0), Ip(218, 5, 255, 255), G("中国"), G("上海"), {}},
        {Ip(218, 6, 0, 0), Ip(218, 10, 255, 255), G("中国"), G("广州"), {}},
    };
}
constexpr unsigned kRecords = 10;  // with the version record

// The image is built with the date text alone for the version record, yet the record reads back
// with a Country in front of it.
std::string VersionLine() {
    return Line("255.255.255.0", 3, "255.255.255.255", 1, G("Jorv网络 2026年6月25日数据"));
}

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDatabaseLocation();
        std::vector<std::uint8_t> bytes =
            BuildDatabase(Records(), VersionRecord{Ip(255, 255, 255, 0), 0xFFFFFFFFu, G("2026年6月25日数据")});
        window.Database = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    }
    void TearDown() override { ResetDatabaseLocation(); }

    // Returns the whole memo without clearing it first. Tests that run several queries in a row
    // and compare complete results therefore rely on each click to clear the old lines.
    Lines Run(const ModeButtons& modes, const std::string& query) {
        NullPump pump;
        BitBtn3Click(window, modes, query, pump);
        return memo.lines;
    }

    test::RecordingLines memo;
    test::RecordingBoxes boxes;
    // Built from memo and boxes, so it has to be declared after them.
    MainWindowCore window{memo, boxes};
};

const ModeButtons kAddress{true, false, false};
const ModeButtons kSearch{false, true, false};
const ModeButtons kRange{false, false, true};

TEST(FormatRangeLine, ColumnsAndOmissions) {
    struct Case {
        std::uint32_t start, end;
        std::string country, area, line;
    } cases[] = {
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "X", "Y", Line("1.0.0.0", 9, "1.0.0.255", 7, "X Y")},
        {Ip(255, 255, 255, 0), 0xFFFFFFFFu, "X", "Y", Line("255.255.255.0", 3, "255.255.255.255", 1, "X Y")},
        {Ip(0, 0, 0, 0), Ip(0, 0, 0, 0), G("中国"), G("北京"), Line("0.0.0.0", 9, "0.0.0.0", 9, G("中国 北京"))},
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "", "Y", Line("1.0.0.0", 9, "1.0.0.255", 0, "")},
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "X", "", Line("1.0.0.0", 9, "1.0.0.255", 7, "X")},
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "", "", Line("1.0.0.0", 9, "1.0.0.255", 0, "")},
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), " ", " ", Line("1.0.0.0", 9, "1.0.0.255", 7, "   ")},
    };
    // An empty Country drops the Area and the padding after the end address as well, while an
    // empty Area drops just the separating space. Blanks count as text: " " and " " come out as
    // three spaces.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatRangeLine(c.start, c.end, c.country, c.area), c.line) << c.line;
        // Text already in the string must survive, and no line end is added to the new line.
        std::string appended = "before\r\n";
        AppendRangeLine(appended, c.start, c.end, c.country, c.area);
        EXPECT_EQ(appended, "before\r\n" + c.line);
    }
}

TEST(FormatRangeLine, LongTextsComeOutWhole) {
    std::string country(255, 'C');
    std::string area(255, 'A');
    std::string line = FormatRangeLine(Ip(10, 0, 0, 0), Ip(10, 255, 255, 255), country, area);
    // The 32 is the two address columns of 16 characters each, and the 1 is the space between the
    // texts.
    ASSERT_EQ(line.size(), 32u + 255 + 1 + 255);
    EXPECT_EQ(line, Line("10.0.0.0", 8, "10.255.255.255", 2, country + " " + area));
}

TEST_F(OperationsTest, LookupLocationText) {
    struct Case {
        std::uint32_t address;
        std::string text;
    } cases[] = {
        {Ip(1, 0, 0, 0), G("中国 北京")},
        {Ip(1, 0, 0, 255), G("中国 北京")},
        {Ip(1, 0, 2, 7), G("中国 ")},  // the space stays with an empty Area
        {Ip(1, 0, 4, 0), G("未找到该IP的地址")},
        {Ip(99, 255, 255, 255), G("未找到该IP的地址")},
        {Ip(128, 0, 0, 0), G("日本 东京")},
        {Ip(127, 255, 255, 255), "Australia Sydney"},
        {0xFFFFFFFFu, G("Jorv网络 2026年6月25日数据")},
    };
    for (const Case& c : cases) EXPECT_EQ(LookupLocationText(*window.Database, c.address), c.text);
}

TEST_F(OperationsTest, AddressQueryLines) {
    struct Case {
        std::string query;
        std::string address;
        std::string location;
    } cases[] = {
        {"1.0.0.7", "1.0.0.7", G("中国 北京")},
        {"1.0.2.9", "1.0.2.9", G("中国 ")},
        {"1.0.5.1", "1.0.5.1", G("未找到该IP的地址")},
        {"   ", "0.0.0.0", G("保留地址 ")},
        {"218.0.0.0-218.10.0.0", "218.0.0.0", G("中国 上海")},
        {"-1", "255.255.255.255", G("Jorv网络 2026年6月25日数据")},
    };
    for (const Case& c : cases) {
        Lines expected = {"", G(" IP ： ") + c.address, G("地址： ") + c.location};
        EXPECT_EQ(Run(kAddress, c.query), expected) << c.query;
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST_F(OperationsTest, EmptyQueryShowsOnlyTheModesBox) {
    struct Case {
        ModeButtons modes;
        std::string box;
    } cases[] = {
        {kAddress, G("请输入IP数据！")},
        {kSearch, G("请输入地址数据！")},
        {kRange, G("请输入IP段数据！")},
    };
    for (const Case& c : cases) {
        boxes.boxes.clear();
        // The old line must be gone afterwards: the memo is cleared even when the query is
        // refused.
        memo.lines = {"old"};
        EXPECT_TRUE(Run(c.modes, "").empty());
        EXPECT_EQ(boxes.boxes, (std::vector<Box>{{true, c.box}}));
    }
}

TEST_F(OperationsTest, NoDatabaseRunsNoQuery) {
    window.Database = std::make_shared<IpDatabase>();
    // The database is checked before the mode matters, so all three modes give the same three
    // lines and a single box.
    for (const ModeButtons& modes : {kAddress, kSearch, kRange}) {
        boxes.boxes.clear();
        Lines expected = {"", G("打开IP数据库Ovelt.DAT错误！"), G("请把本程序和IP数据库Ovelt.DAT放置在同一个目录下。")};
        EXPECT_EQ(Run(modes, "1.0.0.1"), expected);
        EXPECT_EQ(boxes.boxes, (std::vector<Box>{{true, G("打开IP数据库Ovelt.DAT错误！")}}));
    }
}

TEST_F(OperationsTest, SearchLines) {
    // The number in each name is the index of the record in Records().
    const std::string l1 = Line("1.0.0.0", 9, "1.0.0.255", 7, G("中国 北京"));
    const std::string l2 = Line("1.0.1.0", 9, "1.0.3.255", 7, G("中国"));
    const std::string l3 = Line("1.0.8.0", 9, "1.0.15.255", 6, G("美国 加州 Cupertino"));
    const std::string l4 = Line("1.0.16.0", 8, "1.255.255.255", 3, G("皅"));
    const std::string l5 = Line("100.0.0.0", 7, "127.255.255.255", 1, "Australia Sydney");
    const std::string l7 = Line("218.0.0.0", 7, "218.5.255.255", 3, G("中国 上海"));
    const std::string l8 = Line("218.6.0.0", 7, "218.10.255.255", 2, G("中国 广州"));
    // The search compares bytes, each text on its own. G("国 ") would be found in the displayed
    // line "中国 北京" but occurs in neither Country nor Area, so it matches nothing.
    struct Case {
        std::string query;
        Lines matches;
    } cases[] = {
        {G("中国"), {l1, l2, l7, l8}},
        {G("上海"), {l7}},                       // in Area only
        {"Cupertino", {l3}},
        {"Australia", {l5}},
        {"australia", {}},                        // case matters
        {" Sydney", {}},                          // untrimmed
        {"q", {l4}},                              // the second byte of 皅 is q
        {G("国 "), {}},                           // never across Country and Area
        {G("Jorv"), {VersionLine()}},
        {G("火星"), {}},
    };
    for (const Case& c : cases) {
        Lines expected = c.matches;
        // The first number of the summary is the size of the database, whatever the number of
        // matches.
        expected.insert(expected.end(), {"", Rule(), Summary(kRecords, static_cast<unsigned>(c.matches.size()))});
        EXPECT_EQ(Run(kSearch, c.query), expected) << c.query;
    }
}

TEST_F(OperationsTest, SearchWithoutMatchWritesThreeLines) {
    EXPECT_EQ(Run(kSearch, "nothing"), (Lines{"", Rule(), Summary(kRecords, 0)}));
}

TEST_F(OperationsTest, RangeListing) {
    const std::string l7 = Line("218.0.0.0", 7, "218.5.255.255", 3, G("中国 上海"));
    const std::string l8 = Line("218.6.0.0", 7, "218.10.255.255", 2, G("中国 广州"));
    const std::string l0 = Line("0.0.0.0", 9, "0.255.255.255", 3, G("保留地址"));
    const std::string l5 = Line("100.0.0.0", 7, "127.255.255.255", 1, "Australia Sydney");
    const std::string l6 = Line("128.0.0.0", 7, "200.0.0.0", 7, G("日本 东京"));
    const std::string notFound = G("获取IP段数据错误！");
    auto backward = [](const char* start, const char* end) {
        return G("错误：开始IP(") + start + G(")大于结束IP(") + end + ")";
    };
    // A successful listing ends with an empty line, the rule and the summary. The two error
    // results consist of their one line alone.
    auto listed = [](Lines lines) {
        unsigned n = static_cast<unsigned>(lines.size());
        lines.insert(lines.end(), {"", Rule(), Summary(kRecords, n)});
        return lines;
    };
    struct Case {
        std::string query;
        Lines lines;
    } cases[] = {
        {"218.0.0.0-218.10.0.0", listed({l7, l8})},
        {"218.0.0.0 - 218.10.0.0", listed({l7, l8})},
        {"218.0.0.0\t-\t218.10.0.0", listed({l7, l8})},
        {"218.0.0.0---218.10.0.0", listed({l7, l8})},
        {"218.0.0.0 -\t- 218.10.0.0", listed({l7, l8})},
        {"218.1.0.0-218.2.0.0", listed({l7})},            // start and end in one record
        {"100.0.0.0-200.0.0.0", listed({l5, l6})},
        {"200.0.0.0-100.0.0.0", {backward("200.0.0.0", "100.0.0.0")}},
        {"5.6.7.8-1.2.3.4", {backward("5.6.7.8", "1.2.3.4")}},
        {"1.0.0.5", {backward("1.0.0.5", "0.0.0.0")}},    // no end
        {"1.0.0.5-", {backward("1.0.0.5", "0.0.0.0")}},
        {"1.0.0.5 - \t", {backward("1.0.0.5", "0.0.0.0")}},
        {"0.0.0.0", listed({l0})},
        {"0.0.0.0-", listed({l0})},
        {"218.0.0.0-218.11.0.0", {notFound}},             // end in no record
        {"1.0.5.0-218.0.0.0", {notFound}},                // start in no record
        {"218.1.0.0-218.1.0.0", listed({l7})},            // equal ends pass
    };
    for (const Case& c : cases) EXPECT_EQ(Run(kRange, c.query), c.lines) << c.query;
}

TEST_F(OperationsTest, RangeParsing) {
    // Parsing does not reject a reversed range; that is left to the listing. Missing numbers of an
    // address count as zero, so "5.6" becomes 5.6.0.0. With a leading dash Start has all bits set,
    // and End is read from what follows the dash.
    struct Case {
        std::string query;
        std::uint32_t start, end;
    } cases[] = {
        {"1.2.3.4-5.6.7.8", Ip(1, 2, 3, 4), Ip(5, 6, 7, 8)},
        {"1.2.3.4 \t--\t 5.6", Ip(1, 2, 3, 4), Ip(5, 6, 0, 0)},
        {"1.2.3.4", Ip(1, 2, 3, 4), 0},
        {"abc-", 0, 0},
        {"-9", 0xFFFFFFFFu, Ip(9, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        RangeQuery r = ParseRangeQuery(c.query);
        EXPECT_EQ(r.Start, c.start) << c.query;
        EXPECT_EQ(r.End, c.end) << c.query;
    }
}

// Stops the loop at its n-th breath, the way a new command or a close does.
class StoppingPump final : public Pump {
public:
    explicit StoppingPump(int stopAt) : stopAt_(stopAt) {}
    // With stopAt 3 the first two calls return true and the third returns false. A value of 1
    // stops the loop at its first breath.
    bool Breathe() override { return ++calls < stopAt_; }
    int calls = 0;

private:
    int stopAt_;
};

TEST_F(OperationsTest, PumpStopsARunningListingWithoutSummary) {
    {
        StoppingPump pump(3);  // after records 0, 1, 2
        BitBtn3Click(window, kSearch, G("中国"), pump);
        EXPECT_EQ(pump.calls, 3);
        // Record 2 is shown although its breath ended the loop, so a record's line is written
        // before the pump is asked. Record 0 took the first breath without matching.
        EXPECT_EQ(memo.lines, (Lines{Line("1.0.0.0", 9, "1.0.0.255", 7, G("中国 北京")),
                                     Line("1.0.1.0", 9, "1.0.3.255", 7, G("中国"))}));
    }
    {
        StoppingPump pump(1);
        BitBtn3Click(window, kRange, "0.0.0.0-255.255.255.255", pump);
        EXPECT_EQ(pump.calls, 1);
        EXPECT_EQ(memo.lines, (Lines{Line("0.0.0.0", 9, "0.255.255.255", 3, G("保留地址"))}));
    }
    {
        // Far more than the ten records, so this pump never stops the loop and just counts.
        StoppingPump pump(1000);
        BitBtn3Click(window, kSearch, G("中国"), pump);
        EXPECT_EQ(pump.calls, static_cast<int>(kRecords));  // one breath per record, matched or not
        EXPECT_EQ(memo.lines.back(), Summary(kRecords, 4));
    }
}

// Replaces and then drops the window's image at the first breath, as a reload
// or a close nested in the loop would.
class ReloadingPump final : public Pump {
public:
    explicit ReloadingPump(MainWindowCore& window) : window_(window) {}
    bool Breathe() override {
        // The window has no database at all after the first breath. Later calls change nothing, so
        // the loop runs to its end.
        if (++calls == 1) {
            window_.Database = std::make_shared<IpDatabase>();
            window_.Database.reset();
        }
        return true;
    }
    int calls = 0;

private:
    MainWindowCore& window_;
};

TEST_F(OperationsTest, RunningLoopKeepsItsImage) {
    ReloadingPump searchPump(window);
    // A weak pointer does not keep the image alive. Once the pump has dropped the window's
    // reference, only one held by the running loop can, and the complete result below shows that
    // it did.
    std::weak_ptr<IpDatabase> watch = window.Database;
    SearchLocation(window, G("中国"), searchPump);
    EXPECT_TRUE(watch.expired());  // released as soon as the loop let go
    EXPECT_EQ(memo.lines.size(), 4u + 3u);
    EXPECT_EQ(memo.lines.back(), Summary(kRecords, 4));

    // The pump left the window without a database, so the fixture's image is built again.
    SetUp();
    // SearchLocation and ListAddressRange are called directly here, without the click that clears
    // the memo, so the lines of the search have to be removed by hand.
    memo.Clear();
    ReloadingPump rangePump(window);
    ListAddressRange(window, "0.0.0.0-255.255.255.255", rangePump);
    EXPECT_EQ(memo.lines.size(), kRecords + 3u);
    EXPECT_EQ(memo.lines.back(), Summary(kRecords, kRecords));
}

TEST_F(OperationsTest, LocalAddressDisplay) {
    const std::uint32_t local = LocalHostAddress();
    // The local address comes in network byte order, while records hold host order. Without the
    // conversion the lookup would miss the record on a little-endian machine. AddressToText below
    // takes the unconverted value.
    const std::uint32_t host = NetworkToHostOrder(local);
    // A database whose one record holds this machine's address.
    std::vector<std::uint8_t> bytes = BuildDatabase({{host, host, G("本地"), G("机房"), {}}});
    window.Database = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    BitBtn5Click(window);
    EXPECT_EQ(memo.lines, (Lines{"", G("        本机当前IP"), std::string(27, '-'),
                                 G(" IP ： ") + AddressToText(local), G("地址： 本地 机房")}));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(OperationsTest, LocalAddressDisplayWithoutDatabase) {
    window.Database = std::make_shared<IpDatabase>();
    BitBtn5Click(window);
    // Without a database the heading and the line with the address are absent. The two error lines
    // take their place, followed by a location line that says the lookup was not possible.
    EXPECT_EQ(memo.lines, (Lines{"", G("打开IP数据库Ovelt.DAT错误！"), G("请把本程序和IP数据库Ovelt.DAT放置在同一个目录下。"),
                                 G("地址： 打开IP数据库错误，不能获取IP地址。")}));
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{true, G("打开IP数据库Ovelt.DAT错误！")}}));
}

}  // namespace
}  // namespace jorvip
