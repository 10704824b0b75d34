// jorvip-cli check FILE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"
#include "tests/common/image_bytes.h"

namespace jorvip {
namespace {

using test::G;

class CheckCommand : public ::testing::Test {
protected:
    test::CliRun Check(const std::vector<std::uint8_t>& image, std::vector<std::string> options = {}) {
        test::WriteFile(dir.Path() / "db.dat", image);
        options.push_back("check");
        options.push_back("db.dat");
        return test::RunCli(options, dir.Path());
    }
    test::TempDir dir;
};

std::vector<std::uint8_t> Sound() {
    return BuildDatabase({{1, 10, G("中国"), G("北京"), {}}, {11, 20, G("中国"), "", {}}},
                         VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25, G("IP数据"))});
}

TEST_F(CheckCommand, ASoundFileIsOk) {
    auto image = Sound();
    test::CliRun run = Check(image);
    EXPECT_EQ(run.status, 0) << run.err;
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
    for (std::uint32_t i = 0; i < 25; ++i) entries.push_back({i * 10, 0xFFFFF0u});  // records past the end
    std::uint32_t v = b.Here();
    b.U32(0xFFFFFFFFu).Text(G("Jorv网络")).Text(G("2026年1月1日"));
    entries.push_back({0xFFFFFF00u, v});
    test::CliRun run = Check(b.WithIndex(entries));
    EXPECT_EQ(run.status, 1);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "record " + std::to_string(i) + ": record at offset 16777200 runs past the end of the file\n";
    expected += "... and 5 more problems\ndb.dat: 25 problems in 26 records\n";
    EXPECT_EQ(run.out, expected);
}

TEST_F(CheckCommand, NamesTheHeaderAndTheVersionRecord) {
    test::CliRun run = Check({1, 2, 3});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "header: the file is 3 bytes long, shorter than the 8-byte header\ndb.dat: 1 problem in 0 records\n");

    run = Check(BuildDatabase({{1, 10, G("中国"), G("北京"), {}}}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "record 0: no version record: the last record's Country is not Jorv网络\n"
                       "db.dat: 1 problem in 1 record\n");
}

TEST_F(CheckCommand, UnreadableFilesAndUsage) {
    test::CliRun run = test::RunCli({"check", "missing.dat"}, dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "jorvip-cli: cannot read missing.dat: No such file or directory\n");

    run = test::RunCli({"check", "."}, dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "jorvip-cli: cannot read .: it is a directory\n");

    for (std::vector<std::string> args : {std::vector<std::string>{"check"}, {"check", "a", "b"}}) {
        run = test::RunCli(args, dir.Path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("jorvip-cli: check takes one FILE\n", 0), 0u) << run.err;
    }
}

}  // namespace
}  // namespace jorvip
