// jorvip-cli pack and update, end to end through a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/cmd_update.h"
#include "support/settings.h"
#include "update/download_check.h"
#include "tests/update/update_fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::G;

std::string FileNameOf(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// Runs the commands inside the test process through cli::RunCommand, which lets the update command
// take addresses on the loopback server. The installed file is old.dat; new.dat is the input for
// pack.
class CliUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database location outlives a single test, so it is reset before and after each one
        // to keep a directory set by one test from leaking into the next.
        ResetDatabaseLocation();
        test::WriteFile(dir.Path() / "old.dat", test::DatedDatabase(2011, 5, 5, 30));
        newImage = test::DatedDatabase(2012, 1, 2, 3000);
        test::WriteFile(dir.Path() / "new.dat", newImage);
    }
    void TearDown() override { ResetDatabaseLocation(); }

    // Builds a new context for every call, so nothing held in a context carries over from one
    // command to the next. A stream is captured only when its pointer is given, and the string is
    // then overwritten, not appended to.
    int Cli(const std::string& command, const cli::Arguments& args, std::string* err = nullptr,
            std::string* out = nullptr) {
        cli::Options options;
        options.DatabasePath = (dir.Path() / "old.dat").string();
        cli::Context context(options);
        if (err) testing::internal::CaptureStderr();
        if (out) testing::internal::CaptureStdout();
        int status = 0;
        if (command == "pack") {
            status = cli::RunCommand(context, "pack", *cli::MakePackCommand(), args);
        } else {
            UpdateOptions o = test::SiteOptions(server);
            // Keeps the built-in file names and changes only what precedes them, so files written
            // by pack are found under the names the updater expects.
            o.DescriptorUrl = server.Url("/ip/" + FileNameOf(settings::kUpdateDescriptorUrl));
            o.PartUrlFormat = server.Url("/ip/" + FileNameOf(settings::kUpdatePartUrlFormat));
            status = cli::RunCommand(context, "update", *cli::MakeUpdateCommand(o), args);
        }
        // Text still in the stdio buffer has to be written out before the capture ends, or it
        // would be missing from the result.
        std::fflush(stdout);
        if (out) *out = testing::internal::GetCapturedStdout();
        if (err) *err = testing::internal::GetCapturedStderr();
        return status;
    }

    // Serves every file that pack wrote, as a static server would.
    void ServePacked(const fs::path& site) {
        for (const auto& entry : fs::directory_iterator(site))
            server.Serve("/ip/" + entry.path().filename().string(),
                         test::Answer::Ok(test::ReadFile(entry.path())));
    }

    test::TempDir dir;
    test::TestHttpServer server;
    std::vector<std::uint8_t> newImage;
};

// Takes one database through pack, a check, the install and a second update. The update command is
// given none of the pack options, so the served files have to be enough for it.
TEST_F(CliUpdateTest, PackThenUpdateInstallsTheNewDatabase) {
    const fs::path site = dir.Path() / "site";
    std::string out;
    ASSERT_EQ(Cli("pack",
                  {"--part-size", "5000", "--start", "0x1234", "--link", "http://mirror.example/", "--caption",
                   "镜像下载", (dir.Path() / "new.dat").string(), site.string()},
                  nullptr, &out),
              0);
    // The day number counts from 1899-12-30: 40910 days later is 2012-01-02.
    EXPECT_NE(out.find("dated 2012-01-02 (day 40910)"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(site / FileNameOf(settings::kUpdateDescriptorUrl)));
    ServePacked(site);

    std::string err;
    std::string check;
    EXPECT_EQ(Cli("update", {"--check"}, &err, &check), 100) << "a newer database is offered";
    EXPECT_EQ(check, "当前数据库日期：2011年5月5日\n升级数据库日期：2012年1月2日\n有更新的数据库，可以升级。\n");

    // The install reports on standard error, while the answer of --check above is read from
    // standard output.
    EXPECT_EQ(Cli("update", {}, &err), 0) << err;
    EXPECT_EQ(err, "成功更新IP数据库！\n\n记录总数：3001条\n更新日期：2012年1月2日\n数据库版本：Jorv\n");
    EXPECT_EQ(test::ReadFile(dir.Path() / "old.dat"), test::Bytes(newImage));

    // The installed file now carries the offered date, 2012-01-02, so the same site no longer has
    // anything newer and both forms return 0.
    EXPECT_EQ(Cli("update", {}, &err), 0);
    EXPECT_EQ(err, "当前数据库是最新版，无需升级！\n");
    EXPECT_EQ(Cli("update", {"--check"}, &err, &check), 0);
    EXPECT_EQ(check, "当前数据库日期：2012年1月2日\n升级数据库日期：2012年1月2日\n当前数据库是最新版，无需升级！\n");
}

// Nothing is served at first, so the descriptor request fails. Once the site is published, only a
// part is missing, which gives a different message.
TEST_F(CliUpdateTest, FailuresAreReportedWithStatusOne) {
    std::string err;
    // The window's box, then which request failed and why.
    const std::string site404 = "jorvip-cli: update: http://127.0.0.1:" + std::to_string(server.Port());
    // The descriptor is asked for twice: the first failure, and how many.
    EXPECT_EQ(Cli("update", {}, &err), 1);
    EXPECT_EQ(err, "读取升级数据错误！\n" + site404 + "/ip/copywrite.rar: status 404 (the first of 2 requests that failed)\n");
    EXPECT_EQ(Cli("update", {"--check"}, &err), 1);
    EXPECT_EQ(err, "读取升级数据错误！\n" + site404 + "/ip/copywrite.rar: status 404 (the first of 2 requests that failed)\n");

    const fs::path site = dir.Path() / "site";
    std::string out;
    ASSERT_EQ(Cli("pack", {(dir.Path() / "new.dat").string(), site.string()}, nullptr, &out), 0);
    ServePacked(site);
    // This must follow ServePacked, which would otherwise put the real first part back.
    server.Serve(test::PartPath(0), test::Answer::Status404());
    EXPECT_EQ(Cli("update", {}, &err), 1);
    // The expected message is held in GBK and the command prints UTF-8, hence the conversion. A
    // single failed request carries no count.
    EXPECT_EQ(err, GbkToUtf8(test::DownloadMessage()) + "\n" + site404 + "/ip/ovelt.r00: status 404\n");
    // The old database is built again from the same arguments to show that the failed download
    // left the file as it was.
    EXPECT_EQ(test::ReadFile(dir.Path() / "old.dat"), test::Bytes(test::DatedDatabase(2011, 5, 5, 30)));
}

// On a terminal: one bar for the whole download, redrawn in place, from the
// first part to the last; the descriptor draws nothing.
TEST_F(CliUpdateTest, OneProgressBarForTheWholeDownload) {
    PackOptions o;
    // Small parts guarantee at least three of them, so the bar has to be redrawn between its first
    // and last state.
    o.PartSize = 8192;
    const UpdatePackage package = PackDatabase(newImage, o);
    const std::size_t parts = package.Parts.size();
    ASSERT_GE(parts, 3u);
    test::Publish(server, package);
    // The view draws into a temporary file, which can be read back byte by byte with its carriage
    // returns and escape sequences.
    std::FILE* err = std::tmpfile();
    test::RecordingBoxes boxes;
    cli::TerminalUpdate view(err, true, false, boxes, test::SiteOptions(server).DownloadPageUrl);
    Updater updater(view, test::SiteOptions(server));
    // The updater is used directly here, without a cli::Context, so the test sets the directory
    // itself before Run.
    DatabaseDirectory = dir.Slash();
    ASSERT_EQ(updater.Run(0), UpdateRunOutcome::Installed);
    view.EndLine();
    // C requires a repositioning call between writing to a stream and reading from it.
    std::rewind(err);
    std::string drawn;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, err)) > 0;) drawn.append(block, n);
    std::fclose(err);

    // The newline must be the last character and, by the count below, the only one; redraws have
    // to return with \r.
    ASSERT_EQ(drawn.rfind('\n'), drawn.size() - 1);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\n'), 1) << "one line";
    const std::string total = std::to_string(parts);
    EXPECT_EQ(drawn.find("\r正在下载：0/" + total + "  0K [" + std::string(30, '.') + "]"), 0u) << drawn;
    // Rounds up to whole kilobytes: 8192 bytes give 8 and 8193 give 9.
    const std::string kb = std::to_string((package.Stream.size() + 1023) / 1024);
    // The sequence \x1b[K erases to the end of the line, so a shorter redraw leaves no tail of a
    // longer one.
    const std::string last = "\r正在下载：" + total + "/" + total + "  " + kb + "K [" + std::string(30, '#') + "]\x1b[K\n";
    EXPECT_EQ(drawn.substr(drawn.size() - std::min(drawn.size(), last.size())), last) << drawn;
}

// An accepted site ends in exactly one slash before the built-in names, whether or not it was
// given with one. The scheme may be in capitals, and an address without a host is refused.
TEST(SiteAddressesTest, TheBuiltInFileNamesUnderTheSite) {
    const std::string descriptor = FileNameOf(settings::kUpdateDescriptorUrl);
    // Formatting the bare name separately gives the expected ending. For the site with percent
    // signs, this shows that only the built-in placeholder is filled in and the site's own %02d
    // stays as typed.
    const std::string part3 = FormatPartUrl(FileNameOf(settings::kUpdatePartUrlFormat), 3);
    struct Case {
        const char* site;
        const char* base;  // nullptr: refused
    };
    for (const Case& c : std::vector<Case>{{"http://127.0.0.1:8000/ip", "http://127.0.0.1:8000/ip/"},
                                           {"HTTPS://mirror.example/", "HTTPS://mirror.example/"},
                                           {"http://h/a%02d%b", "http://h/a%02d%b/"},  // percent signs stay
                                           {"ftp://h/ip", nullptr},
                                           {"http://", nullptr},
                                           {"http:///ip", nullptr},
                                           {"h/ip", nullptr}}) {
        SCOPED_TRACE(c.site);
        UpdateOptions o;
        // A refused site must leave the options as they were, so the address is saved for
        // comparison.
        const std::string before = o.DescriptorUrl;
        EXPECT_EQ(SiteAddresses(c.site, o), c.base != nullptr);
        if (!c.base) {
            EXPECT_EQ(o.DescriptorUrl, before);
            continue;
        }
        EXPECT_EQ(o.DescriptorUrl, c.base + descriptor);
        EXPECT_EQ(FormatPartUrl(o.PartUrlFormat, 3), c.base + part3);
    }
}

// Status 2 marks a command line that is wrong in itself, and status 1 an input file that cannot be
// packed.
TEST_F(CliUpdateTest, PackRefusesWhatCannotBeServed) {
    std::string err, out;
    test::WriteFile(dir.Path() / "junk.dat", std::string("not a database"));
    EXPECT_EQ(Cli("pack", {(dir.Path() / "junk.dat").string(), (dir.Path() / "o").string()}, &err), 1);
    EXPECT_NE(err.find("holds no database"), std::string::npos) << err;
    // February has no 30th day, so the date is refused although its format is right. The names x
    // and y stand for no files here; the option alone decides the status.
    EXPECT_EQ(Cli("pack", {"--date", "2011-02-30", "x", "y"}, &err), 2);
    EXPECT_EQ(Cli("pack", {"--part-size", "0", "x", "y"}, &err), 2);
    // The input is a valid database, so the link of 128 characters is the only reason for the
    // refusal.
    EXPECT_EQ(Cli("pack", {"--link", std::string(128, 'u'), (dir.Path() / "new.dat").string(), "y"}, &err), 2);
    EXPECT_EQ(Cli("update", {"--bogus"}, &err), 2);

    // A database whose last record names no date needs --date.
    test::WriteFile(dir.Path() / "undated.dat", BuildDatabase({{1, 2, G("甲"), G("乙"), std::nullopt}}));
    EXPECT_EQ(Cli("pack", {(dir.Path() / "undated.dat").string(), (dir.Path() / "o").string()}, &err), 1);
    EXPECT_EQ(Cli("pack", {"--date", "2020-01-01", (dir.Path() / "undated.dat").string(), (dir.Path() / "o").string()},
                  &err, &out),
              0);
    // Day 43831, counted from 1899-12-30, is 2020-01-01, so the date came from the option.
    EXPECT_NE(out.find("(day 43831)"), std::string::npos) << out;

    // Offered later than its own date, the file would be offered again after it is installed.
    EXPECT_EQ(Cli("pack", {"--date", "2099-01-01", (dir.Path() / "new.dat").string(), (dir.Path() / "o2").string()},
                  &err),
              0);
    // This is only a warning: pack still returns 0.
    EXPECT_NE(err.find("warning: --date is later than the date of"), std::string::npos) << err;
}

}  // namespace
}  // namespace jorvip
