// jorvip-cli build INPUT OUTPUT.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/writer.h"
#include "support/gbk.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/export_lines.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;
using test::RangeLine;

class BuildCommand : public ::testing::Test {
protected:
    // Replaces in.txt on each call but leaves an existing out.dat alone, so a test can prepare an
    // old output and see whether it survives.
    test::CliRun Build(const std::string& text, const std::string& output = "out.dat") {
        test::WriteFile(dir.Path() / "in.txt", text);
        return test::RunCli({"build", "in.txt", output}, dir.Path());
    }
    std::string Output() { return test::ReadFile(dir.Path() / "out.dat"); }
    test::TempDir dir;
};

// Turns an image into the string type that ReadFile results are compared with here.
std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST_F(BuildCommand, ExportThenBuildGivesTheSameFile) {
    std::vector<WriterRecord> records;
    // Each start is 2^24 above the last and each range covers 65536 addresses, so they ascend
    // without touching; the highest, 0xC7000000, stays below the version record. The remainders
    // mix two countries and leave every fifth Area empty.
    for (std::uint32_t i = 0; i < 200; ++i)
        records.push_back({i * 0x01000000u, i * 0x01000000u + 0xFFFF, G(i % 3 ? "中国" : "美国"),
                           i % 5 ? G("北京 电信") : std::string(), {}});
    auto image = BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25)});
    // Both line ends must give the same bytes, since they are no part of the texts.
    for (const char* eol : {"\r\n", "\n"}) {
        test::CliRun run = Build(test::ExportTextOf(image, eol));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // 201 is the 200 ranges plus the version record, which counts as a record too.
        EXPECT_EQ(run.out, "out.dat: 201 records, " + std::to_string(image.size()) + " bytes\n");
        EXPECT_EQ(Output(), Bytes(image));
    }
    test::CliRun check = test::RunCli({"check", "out.dat"}, dir.Path());
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(BuildCommand, ErrorsNameTheLineAndLeaveTheOutputAlone) {
    std::string text = RangeLine(1, 2, "A", "B") + "\r\n" + RangeLine(3, 4, "C", "D") + "\r\n" +
                       RangeLine(4, 9, "E", "F") + "\r\n";
    test::CliRun run = Build(text);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "jorvip-cli: in.txt: line 3: the range 0.0.0.4-0.0.0.9 overlaps the range 0.0.0.3-0.0.0.4 of line 2\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out.dat"));

    // The old content shows whether a failed build touches an output that already exists; above
    // there was none to damage.
    test::WriteFile(dir.Path() / "out.dat", "old");
    run = Build("1.2.3.4\r\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "jorvip-cli: in.txt: line 1: the end address must begin at byte 16, behind spaces\n");
    EXPECT_EQ(Output(), "old");
    // No temporary file is left behind.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    // The two files are in.txt and out.dat; a third would be a leftover of the failed write.
    EXPECT_EQ(files, 2u);
}

TEST_F(BuildCommand, WarnsWithoutAVersionRecord) {
    test::CliRun run = Build(RangeLine(1, 2, G("中国"), G("北京")) + "\n");
    // A missing version record is a warning: the status stays 0 and the file is written all the
    // same.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "jorvip-cli: warning: out.dat: the last line is no version record "
                       "(Jorv网络 and a date YYYY年M月D日), so the summary shows no date\n");
    auto image = BuildDatabase({{1, 2, G("中国"), G("北京"), {}}});
    EXPECT_EQ(Output(), Bytes(image));
}

// Database texts are GBK: an export saved as UTF-8 is refused with the line
// where it shows, and read with --utf8.
TEST_F(BuildCommand, ReadsGbkOrWithUtf8AnExportSavedAsUtf8) {
    std::vector<WriterRecord> records = {{1, 2, G("中国"), G("北京"), {}}, {3, 4, "US", "", {}}};
    const auto image = BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25)});
    const std::string gbk = test::ExportTextOf(image);
    const std::string utf8 = GbkToUtf8(gbk);
    // Only the count line is not ASCII: it must not be taken for a bad range line.
    const auto ascii = BuildDatabase({{1, 2, "US", "", {}}});
    const std::string asciiUtf8 = GbkToUtf8(test::ExportTextOf(ascii));
    // A valid four-byte UTF-8 character without a GBK code: decoding succeeds and the conversion
    // is what fails.
    const std::string emoji = RangeLine(1, 2, "\xF0\x9F\x98\x80", "") + "\n";
    const std::string hint = "; give --utf8 to read it as UTF-8\n";
    // Byte positions in the messages count from 0. The Country starts at byte 32, so read as UTF-8
    // the GBK text fails there, at 0xD6, the first byte of 中. In the 0xFF case 中国 fills bytes 32
    // to 35 and a space byte 36, which puts the bad Area byte at 37.
    struct Case {
        std::string text;
        bool utf8;
        std::string err;  // empty: builds `built`
        std::vector<std::uint8_t> built;
    } cases[] = {
        {gbk, false, "", image},
        {utf8, false, "jorvip-cli: in.txt: line 1: the text is UTF-8, not GBK" + hint, {}},
        {utf8, true, "", image},
        {asciiUtf8, false, "jorvip-cli: in.txt: line 4: the text is UTF-8, not GBK" + hint, {}},
        {asciiUtf8, true, "", ascii},
        {RangeLine(1, 2, "A", "B") + "\r\n" + RangeLine(3, 4, G("中国"), "\xFF") + "\r\n", false,
         "jorvip-cli: in.txt: line 2: byte 0xFF at byte 37 is not GBK\n", {}},
        {gbk, true, "jorvip-cli: in.txt: line 1: byte 0xD6 at byte 32 is not UTF-8\n", {}},
        {emoji, true, "jorvip-cli: in.txt: line 1: a character that GBK cannot hold\n", {}},
    };
    for (const Case& c : cases) {
        // Without this, the output of an earlier case could pass for the result of this one, or
        // make a refused build look as if it had written something.
        std::filesystem::remove(dir.Path() / "out.dat");
        test::WriteFile(dir.Path() / "in.txt", c.text);
        std::vector<std::string> args = {"build", "in.txt", "out.dat"};
        // The option goes right behind the command name, ahead of INPUT.
        if (c.utf8) args.insert(args.begin() + 1, "--utf8");
        test::CliRun run = test::RunCli(args, dir.Path());
        if (c.err.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(Output(), Bytes(c.built));
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out.dat"));
    }
}

TEST_F(BuildCommand, FilesThatCannotBeReadOrWritten) {
    test::CliRun run = test::RunCli({"build", "missing.txt", "out.dat"}, dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "jorvip-cli: cannot read missing.txt: No such file or directory\n");

    // The input is valid here, so the failure can come from the output path alone.
    run = Build(RangeLine(1, 2, "A", "B"), "no/such/dir/out.dat");
    EXPECT_EQ(run.status, 1);
    // Tests just the beginning, leaving the system's reason at the end open.
    EXPECT_EQ(run.err.rfind("jorvip-cli: cannot write no/such/dir/out.dat: ", 0), 0u) << run.err;

    for (std::vector<std::string> args : {std::vector<std::string>{"build", "in.txt"}, {"build"}}) {
        run = test::RunCli(args, dir.Path());
        // Wrong usage gives status 2, while a file that cannot be read, parsed or written gives 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "jorvip-cli: build takes [--utf8] INPUT and OUTPUT; try 'jorvip-cli build --help'\n");
    }
}

}  // namespace
}  // namespace jorvip
