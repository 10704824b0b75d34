// The listing writer writes exactly the bytes of the terminal's line sink,
// in UTF-8 and in GBK, for every kind of text a database may hold.
#include "query/listing_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "database/writer.h"
#include "query/operations.h"
#include "tests/common/fakes.h"
#include "tests/common/image_bytes.h"

namespace jorvip {
namespace {

using test::G;

std::shared_ptr<IpDatabase> TrickyDatabase() {
    const LocationForm inPlace{};
    const std::vector<std::pair<std::string, std::string>> texts = {
        {G("中国"), G("北京")},
        {"Australia", "Sydney"},
        {G("中国"), ""},
        {"", G("孤岛")},
        {"", ""},
        {"\x80" "x", "\xFF"},              // bytes that are no GBK
        {G("美国") + "\x81", G("加州")},   // a lead byte at the end of Country
        {G("日本"), G("东京") + "\x81"},   // and at the end of Area
        {"\x81" "A" "\x81", "B"},          // a lead byte before a letter
        {"line\nbreak", "carriage\rreturn"},
        {std::string(255, 'C'), std::string(255, 'A')},
        {std::string(254, 'C') + "\xD6", std::string(127, '\xD6')},
        {G("中国"), G("北京")},  // equal texts again, kept in their own place below
    };
    std::vector<WriterRecord> records;
    std::uint32_t at = 0x01000000u;
    for (std::size_t i = 0; i < 3 * texts.size(); ++i) {
        const auto& t = texts[i % texts.size()];
        std::optional<LocationForm> form;
        if (i % 4 == 3) form = inPlace;
        records.push_back({at, at + 0xFFu + static_cast<std::uint32_t>(i) * 0x1000u, t.first, t.second, form});
        at = records.back().EndIp + 1 + (i % 5 == 0 ? 0x10000u : 0u);
    }
    std::vector<std::uint8_t> bytes = BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, G("2026年6月25日")});
    return std::make_shared<IpDatabase>(bytes.data(), bytes.size());
}

struct Output {
    std::string text;
    std::vector<test::Box> boxes;
    bool operator==(const Output&) const = default;
};

// What BitBtn3Click shows on the terminal's line sink, and on the writer.
Output ThroughTerminal(const std::shared_ptr<IpDatabase>& db, bool gbk, const ModeButtons& modes,
                       const std::string& query) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = ::open_memstream(&data, &size);
    Output out;
    {
        cli::TerminalLineSink lines(file, gbk);
        test::RecordingBoxes boxes;
        MainWindowCore window(lines, boxes);
        window.Database = db;
        NullPump pump;
        BitBtn3Click(window, modes, query, pump);
        out.boxes = boxes.boxes;
    }
    std::fclose(file);
    out.text.assign(data, size);
    std::free(data);
    return out;
}

Output ThroughWriter(const std::shared_ptr<IpDatabase>& db, bool gbk, const ModeButtons& modes,
                     const std::string& query) {
    Output out;
    ListingWriter lines(!gbk, [&out](std::string_view bytes) { out.text.append(bytes); });
    test::RecordingBoxes boxes;
    MainWindowCore window(lines, boxes);
    window.Database = db;
    NullPump pump;
    BitBtn3Click(window, modes, query, pump);
    lines.Flush();
    out.boxes = boxes.boxes;
    return out;
}

TEST(ListingWriter, SameBytesAsTheTerminalInBothEncodings) {
    ResetDatabaseLocation();
    const ModeButtons search{false, true, false}, range{false, false, true};
    struct Case {
        ModeButtons modes;
        std::string query;
    } cases[] = {
        {range, "0.0.0.0-255.255.255.255"},  // no range holds 0.0.0.0
        {range, "1.0.0.0-255.255.255.255"},
        {range, "1.0.0.5 - 1.3.0.0"},
        {range, "5.6.7.8-1.2.3.4"},
        {range, ""},
        {search, G("中国")},
        {search, "\x81"},
        {search, "C"},
        {search, "\n"},
        {search, G("火星")},
        {search, ""},
    };
    std::shared_ptr<IpDatabase> db = TrickyDatabase();
    for (bool gbk : {false, true}) {
        for (const Case& c : cases) {
            Output expected = ThroughTerminal(db, gbk, c.modes, c.query);
            EXPECT_EQ(ThroughWriter(db, gbk, c.modes, c.query), expected) << c.query << (gbk ? " --gbk" : "");
        }
        // No database: the open error's lines.
        auto none = std::make_shared<IpDatabase>();
        EXPECT_EQ(ThroughWriter(none, gbk, range, "1.0.0.0-2.0.0.0"), ThroughTerminal(none, gbk, range, "1.0.0.0-2.0.0.0"));
    }
}

// Thousands of locations, each 255 bytes that convert to three times as
// many: more than the writer keeps, so most are converted afresh per line.
TEST(ListingWriter, LocationsPastWhatIsKeptComeOutTheSame) {
    test::ImageBytes b;
    const std::uint32_t run = b.Here();
    b.Raw(std::string(8192, '\xFF')).U8(0).Text("A");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
    for (std::uint32_t i = 0; i < 4000; ++i) {
        const std::uint32_t at = b.Here();
        b.U32(i * 16 + 15).U8(0x01).U24(run + (i * 13) % 7000);
        index.push_back({i * 16, at});
    }
    const std::vector<std::uint8_t> bytes = b.WithIndex(index);
    auto db = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    const ModeButtons range{false, false, true}, search{false, true, false};
    for (bool gbk : {false, true}) {
        EXPECT_EQ(ThroughWriter(db, gbk, range, "0.0.0.0-0.0.250.0"), ThroughTerminal(db, gbk, range, "0.0.0.0-0.0.250.0"));
        EXPECT_EQ(ThroughWriter(db, gbk, search, "A"), ThroughTerminal(db, gbk, search, "A"));
    }
}

// Lines other than records reach the output at once, with all before them.
TEST(ListingWriter, PlainLinesFlushWhatCameBefore) {
    std::vector<std::uint8_t> bytes = BuildDatabase({{0x01020304u, 0x01020305u, "C", "", {}}});
    std::shared_ptr<const IpDatabase> db = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    std::vector<std::string> pieces;
    ListingWriter lines(true, [&pieces](std::string_view bytes) { pieces.emplace_back(bytes); });
    NullPump pump;
    EXPECT_TRUE(lines.AppendRecords(db, 0, 0, pump));
    EXPECT_TRUE(lines.AppendRecords(db, 0, 0, pump));
    EXPECT_TRUE(pieces.empty());
    lines.Append(G("总数"));
    EXPECT_EQ(pieces, (std::vector<std::string>{"1.2.3.4         1.2.3.5         C\n"
                                                "1.2.3.4         1.2.3.5         C\n总数\n"}));
    EXPECT_EQ(lines.Count(), 3u);
}

// A pump that says stop ends the records at once.
TEST(ListingWriter, StopsWhenThePumpSaysSo) {
    std::vector<WriterRecord> records;
    for (std::uint32_t i = 0; i < 10; ++i) records.push_back({i * 10, i * 10 + 1, "C", "", {}});
    std::vector<std::uint8_t> bytes = BuildDatabase(records);
    std::shared_ptr<const IpDatabase> db = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    struct ThreeBreaths final : Pump {
        int left = 3;
        bool Breathe() override { return --left > 0; }
    } pump;
    std::string out;
    ListingWriter lines(true, [&out](std::string_view bytes) { out.append(bytes); });
    EXPECT_FALSE(lines.AppendRecords(db, 2, 8, pump));
    lines.Flush();
    EXPECT_EQ(out, "0.0.0.20        0.0.0.21        C\n0.0.0.30        0.0.0.31        C\n"
                   "0.0.0.40        0.0.0.41        C\n");
    EXPECT_EQ(lines.Count(), 3u);
}

}  // namespace
}  // namespace jorvip
