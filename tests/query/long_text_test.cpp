// Every whole-file pass over an image whose records share long texts without
// a NUL: the answers of a plain decode, and each byte read a bounded number
// of times (counted by the finders, not timed).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/lookup_table.h"
#include "database/nul_finder.h"
#include "database/verify.h"
#include "query/export.h"
#include "query/listing_writer.h"
#include "query/operations.h"
#include "tests/common/fakes.h"
#include "tests/common/long_text_image.h"

namespace jorvip {
namespace {

class LongTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::LongTextImage image = test::MakeLongTextImage();
        db = std::make_shared<IpDatabase>(image.Bytes.data(), image.Bytes.size());
        window.Database = db;
        // The plain decode, which searches every NUL from the text's start.
        for (std::uint32_t i = 0; i < image.Records; ++i) {
            RecordView r;
            ReadRecordView(db->Data(), db->Size(), i, r);
            records.push_back(r);
            lines.push_back(FormatRangeLine(r.StartIp, r.EndIp, r.Country, r.Area));
        }
    }

    // Bytes the finders read while `pass` runs, as a multiple of the image.
    template <typename Pass>
    double ReadsOfTheImage(Pass pass) {
        const std::uint64_t before = NulFinder::ScannedBytes();
        pass();
        return static_cast<double>(NulFinder::ScannedBytes() - before) / static_cast<double>(db->Size());
    }

    std::shared_ptr<IpDatabase> db;
    std::vector<RecordView> records;
    std::vector<std::string> lines;
    test::RecordingLines memo;
    test::RecordingBoxes boxes;
    MainWindowCore window{memo, boxes};
};

// A plain decode reads each run about 700 times here.
constexpr double kBound = 3.0;

TEST_F(LongTextTest, Export) {
    std::string text;
    EXPECT_LE(ReadsOfTheImage([&] { text = BuildExportText(*db); }), kBound);
    std::string expected;
    for (const std::string& line : lines) expected += line + "\r\n";
    expected += "\r\n\r\n" + test::G("IP数据库共有数据 ： ") + std::to_string(lines.size()) + test::G(" 条") + "\r\n";
    EXPECT_EQ(text, expected);
}

TEST_F(LongTextTest, SearchAndRangeListing) {
    NullPump pump;
    struct Case {
        ModeButtons modes;
        std::string query;
        std::vector<std::string> expected;
    } cases[] = {
        {{false, true, false}, test::G("甲"), {}},
        {{false, true, false}, "Area", {}},
        {{false, false, true}, "0.0.0.0-0.7.207.255", {}},
        {{false, false, true}, "0.0.20.0-0.0.40.0", {}},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].Area == test::G("甲")) cases[0].expected.push_back(lines[i]);
        if (records[i].Area == "Area") cases[1].expected.push_back(lines[i]);
        if (records[i].StartIp <= 0xFFFFFFFFu) cases[2].expected.push_back(lines[i]);
        if (records[i].StartIp >= 0x1400 && records[i].StartIp <= 0x2800) cases[3].expected.push_back(lines[i]);
    }
    for (Case& c : cases) {
        ASSERT_FALSE(c.expected.empty());
        EXPECT_LE(ReadsOfTheImage([&] { BitBtn3Click(window, c.modes, c.query, pump); }), kBound) << c.query;
        ASSERT_EQ(memo.lines.size(), c.expected.size() + 3) << c.query;
        memo.lines.resize(c.expected.size());  // without the summary
        EXPECT_EQ(memo.lines, c.expected) << c.query;

        // The same through the writer of jorvip-cli, which reads the records itself.
        std::string out;
        ListingWriter writer(false, [&out](std::string_view bytes) { out.append(bytes); });
        MainWindowCore cli(writer, boxes);
        cli.Database = db;
        EXPECT_LE(ReadsOfTheImage([&] { BitBtn3Click(cli, c.modes, c.query, pump); }), kBound) << c.query;
        writer.Flush();
        std::string expected;
        for (const std::string& line : c.expected) expected += line + "\n";
        EXPECT_EQ(out.substr(0, expected.size()), expected) << c.query;
    }
}

TEST_F(LongTextTest, Verifier) {
    VerifyResult result;
    EXPECT_LE(ReadsOfTheImage([&] { result = VerifyDatabase(db->Data(), db->Size(), 3); }), kBound);
    // Every Country is too long; the last record is no version record.
    EXPECT_EQ(result.StructureProblemCount, records.size());
    EXPECT_EQ(result.ProblemCount, records.size() + 1);
    ASSERT_EQ(result.Problems.size(), 3u);
    const std::uint32_t record2 = LoadU24(db->Data() + LoadU32(db->Data()) + 2 * 7 + 4);
    EXPECT_EQ(result.Problems[2].Message, "Country text at offset " + std::to_string(8 + 2 * 97) +
                                              " (redirected from " + std::to_string(record2 + 4) +
                                              ") is longer than 255 bytes (no NUL within 256 bytes)");
}

TEST_F(LongTextTest, LookupTable) {
    std::unique_ptr<LookupTable> table;
    EXPECT_LE(ReadsOfTheImage([&] { table = std::make_unique<LookupTable>(db); }), kBound);
    ASSERT_EQ(table->Records(), records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const LookupTable::Location& l = table->LocationAt(table->LocationOf(i));
        ASSERT_EQ(l.Country, records[i].Country) << i;
        ASSERT_EQ(l.Area, records[i].Area) << i;
    }
    // Texts are numbered by their 255 bytes: two Countries, two Areas each.
    EXPECT_EQ(table->Locations(), 4u);
}

}  // namespace
}  // namespace jorvip
