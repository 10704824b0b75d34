// jorvip-cli check FILE.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/ip_database.h"
#include "database/writer.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"
#include "tests/common/image_bytes.h"

namespace jorvip {
namespace {

using test::G;

class CheckCommand : public ::testing::Test {
protected:
    // The caller's options end up in front of "check", so they reach the program as general
    // options such as --gbk.
    test::CliRun Check(const std::vector<std::uint8_t>& image, std::vector<std::string> options = {}) {
        test::WriteFile(dir.Path() / "db.dat", image);
        options.push_back("check");
        options.push_back("db.dat");
        return test::RunCli(options, dir.Path());
    }
    test::TempDir dir;
};

// Two ranges that follow each other without a gap, plus the version record: the 3 records the
// tests expect.
std::vector<std::uint8_t> Sound() {
    return BuildDatabase({{1, 10, G("中国"), G("北京"), {}}, {11, 20, G("中国"), "", {}}},
                         VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25, G("IP数据"))});
}

TEST_F(CheckCommand, ASoundFileIsOk) {
    auto image = Sound();
    test::CliRun run = Check(image);
    EXPECT_EQ(run.status, 0) << run.err;
    // Sound passes IP数据 along with the date, yet the line shows the date alone.
    EXPECT_EQ(run.out, "db.dat: OK, 3 records in " + std::to_string(image.size()) + " bytes, dated 2026年6月25日\n");
    EXPECT_EQ(run.err, "");

    run = Check(image, {"--gbk"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "db.dat: OK, 3 records in " + std::to_string(image.size()) + " bytes, dated " +
                           G("2026年6月25日") + "\n");
}

TEST_F(CheckCommand, ListsTwentyProblemsThenCountsTheRest) {
    test::ImageBytes b;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    // The starts ascend from 0 to 240, so the order is fine and the record offset is the sole
    // fault of each entry. 0xFFFFF0 is 16777200, the number in the expected messages.
    for (std::uint32_t i = 0; i < 25; ++i) entries.push_back({i * 10, 0xFFFFF0u});  // records past the end
    // Here() must be read before the record is written, because the index entry needs the offset
    // where it begins.
    std::uint32_t v = b.Here();
    // The record is its end address followed by the two texts. With it in place the version record
    // is sound and adds no problem of its own.
    b.U32(0xFFFFFFFFu).Text(G("Jorv网络")).Text(G("2026年1月1日"));
    entries.push_back({0xFFFFFF00u, v});
    test::CliRun run = Check(b.WithIndex(entries));
    EXPECT_EQ(run.status, 1);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "record " + std::to_string(i) + ": record at offset 16777200 runs past the end of the file\n";
    // 25 faulty entries minus the 20 listed leaves 5; the total of 26 records includes the version
    // record.
    expected += "... and 5 more problems\ndb.dat: 25 problems in 26 records\n";
    EXPECT_EQ(run.out, expected);
}

TEST_F(CheckCommand, NamesTheHeaderAndTheVersionRecord) {
    test::CliRun run = Check({1, 2, 3});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "header: the file is 3 bytes long, shorter than the 8-byte header\ndb.dat: 1 problem in 0 records\n");

    // What build lets pass with a warning is a problem here and gives status 1. The sole record is
    // also the last, so it is the one named.
    run = Check(BuildDatabase({{1, 10, G("中国"), G("北京"), {}}}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "record 0: no version record: the last record's Country is not Jorv网络\n"
                       "db.dat: 1 problem in 1 record\n");
}

// One bit flipped in a record pointer sends it into the middle of another
// record's text: the pointer is named, however sound the bytes there look.
TEST_F(CheckCommand, AFlippedRecordPointerIsReported) {
    // The number at the end makes every text different, so each record has text of its own for a
    // stray pointer to land in.
    std::vector<WriterRecord> records;
    for (std::uint32_t i = 0; i < 40; ++i)
        records.push_back({i * 16, i * 16 + 9, G("中华人民共和国") + std::to_string(i), G("北京市海淀区") + std::to_string(i), {}});
    auto image = BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25)});
    // The file starts with the offset of its index. Entries there take 7 bytes, a 4-byte start
    // address and a 3-byte record pointer, hence the 7 * i + 4 below.
    const std::uint32_t first = LoadU32(image.data());
    // Where the texts lie, from the records themselves.
    struct Text {
        // `to` is one past the last byte of the text.
        std::uint32_t record;
        std::size_t from, to;
    };
    std::vector<Text> texts;
    for (std::uint32_t i = 0; i < 40; ++i) {
        RecordView r;
        ReadRecordView(image.data(), image.size(), i, r);
        for (std::string_view t : {r.Country, r.Area}) {
            // Country and Area are views into `image`, so the distance between the pointers is the
            // file offset.
            const std::size_t at = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(t.data()) - image.data());
            texts.push_back({i, at, at + t.size()});
        }
    }
    // A pointer to the first byte of a text is not counted as inside it, and a record's own texts
    // are left out.
    auto insideOthersText = [&](std::uint32_t record, std::uint32_t offset) {
        for (const Text& t : texts)
            if (t.record != record && offset > t.from && offset < t.to) return true;
        return false;
    };
    // Found by search, so the test does not depend on where the writer places things; both loops
    // stop at the first match.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> flip;  // record, new pointer
    for (std::uint32_t i = 0; i < 40 && !flip; ++i) {
        const std::uint32_t pointer = LoadU24(image.data() + first + 7 * i + 4);
        for (int bit = 0; bit < 24 && !flip; ++bit) {
            const std::uint32_t flipped = pointer ^ (1u << bit);
            // The record's 4-byte end address must still fit in front of the index, so that the
            // pointer is wrong for where it lands and not for running out of the record area.
            if (flipped + 4 <= first && insideOthersText(i, flipped)) flip = {{i, flipped}};
        }
    }
    ASSERT_TRUE(flip);
    auto [record, pointer] = *flip;
    // Stores the low byte first: 0x012345 becomes 45 23 01. The start address in the first 4 bytes
    // of the entry is left as it was.
    for (int k = 0; k < 3; ++k) image[first + 7 * record + 4 + k] = static_cast<std::uint8_t>(pointer >> (8 * k));
    test::CliRun run = Check(image);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("record " + std::to_string(record) + ": record at offset " + std::to_string(pointer) +
                           " lies inside another record's data"),
              std::string::npos)
        << run.out;
}

TEST_F(CheckCommand, UnreadableFilesAndUsage) {
    test::CliRun run = test::RunCli({"check", "missing.dat"}, dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "jorvip-cli: cannot read missing.dat: No such file or directory\n");

    run = test::RunCli({"check", "."}, dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "jorvip-cli: cannot read .: it is a directory\n");

    // Larger than any database can be: refused without reading it.
    test::WriteFile(dir.Path() / "huge.dat", "");
    // Growing an empty file gives it a size of 67108865 bytes, one more than 64 MiB, without the
    // test having to write that much data.
    std::filesystem::resize_file(dir.Path() / "huge.dat", (64u << 20) + 1);
    run = test::RunCli({"check", "huge.dat"}, dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "jorvip-cli: cannot read huge.dat: larger than 64 MiB (67108865 bytes), more than the format "
                       "can address\n");

    // Neither file exists, yet the answer is a usage error with status 2: the arguments are
    // checked before a file is opened.
    run = test::RunCli({"check", "a", "b"}, dir.Path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "jorvip-cli: check: unexpected argument 'b'; try 'jorvip-cli check --help'\n");
}

}  // namespace
}  // namespace jorvip
