// A maintainer's update site from public data, end to end: the site script
// imports, checks, compares and packs; a loopback server serves the site;
// jorvip-cli update installs the new database.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "cli/cmd_update.h"
#include "support/settings.h"
#include "tests/maintain/mmdb_fixture.h"
#include "tests/update/update_fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;

std::string FileNameOf(const std::string& url) { return url.substr(url.rfind('/') + 1); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string City(const char* epoch, const char* xiamen) {
    return std::string(R"({"ip_version": 6, "alias_ipv6_to_ipv4": 1, "database_type": "GeoLite2-City",
 "build_epoch": )") + epoch + R"(, "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "China", "zh-CN": "中国"}}, "city": {"names": {"zh-CN": "福州"}}}],
  ["1.0.1.0/24", {"country": {"names": {"en": "China", "zh-CN": "中国"}}, "city": {"names": {"zh-CN": ")" +
           xiamen + R"("}}}],
  ["1.0.2.0/23", {"country": {"names": {"en": "Japan", "zh-CN": "日本"}}}]]})";
}

class UpdateSiteTest : public ::testing::Test {
protected:
    // Runs the site script; its output lands in `log`.
    int Script(const std::vector<std::string>& args, std::string& log) {
        std::string command = "JORVIP_CLI=" + Quote(JORVIP_CLI_PATH) + " bash " + Quote(JORVIP_UPDATE_SITE_SCRIPT);
        for (const std::string& a : args) command += " " + Quote(a);
        fs::path out = dir.Path() / "script.log";
        command += " >" + Quote(out.string()) + " 2>&1";
        int status = std::system(command.c_str());
        log = test::ReadFile(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int Update(const fs::path& database, std::string& err) {
        cli::Options options;
        options.DatabasePath = database.string();
        cli::Context context(options);
        UpdateOptions o = test::SiteOptions(server);
        o.DescriptorUrl = server.Url("/ip/" + FileNameOf(settings::kUpdateDescriptorUrl));
        o.PartUrlFormat = server.Url("/ip/" + FileNameOf(settings::kUpdatePartUrlFormat));
        testing::internal::CaptureStderr();
        int status = cli::RunCommand(context, "update", *cli::MakeUpdateCommand(o), {});
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    // Serves the site's update folder, as a static server would.
    void Serve(const fs::path& folder) {
        for (const auto& entry : fs::directory_iterator(folder))
            server.Serve("/ip/" + entry.path().filename().string(), test::Answer::Ok(test::ReadFile(entry.path())));
    }

    test::TempDir dir;
    test::TestHttpServer server;
};

TEST_F(UpdateSiteTest, PublishesFromAMaxMindFileAndTheUpdateInstallsIt) {
    const fs::path site = dir.Path() / "site";
    const std::string v1 = (dir.Path() / "v1.mmdb").string(), v2 = (dir.Path() / "v2.mmdb").string();
    test::WriteMmdb(v1, City("1700000000", "厦门"));  // 2023-11-14
    test::WriteMmdb(v2, City("1710000000", "泉州"));  // 2024-03-09
    test::WriteFile(dir.Path() / "telecom.txt", "# 电信\n1.0.0.0/25\n");
    std::string log;

    // First publication: nothing to compare with.
    ASSERT_EQ(Script({site.string(), v1}, log), 0) << log;
    EXPECT_TRUE(fs::exists(site / "Ovelt.DAT"));
    EXPECT_TRUE(fs::exists(site / "ip" / FileNameOf(settings::kUpdateDescriptorUrl)));
    EXPECT_FALSE(fs::exists(site / "changes.txt"));
    const fs::path client = dir.Path() / "client.DAT";
    fs::copy_file(site / "Ovelt.DAT", client);

    // The same data again changes nothing and publishes nothing.
    ASSERT_EQ(Script({site.string(), v1}, log), 0) << log;
    EXPECT_NE(log.find("nothing published"), std::string::npos) << log;

    // A newer file with a telecom list laid over it.
    const std::string overlay = (dir.Path() / "telecom.txt").string() + "=中国,电信";
    ASSERT_EQ(Script({"--link", "http://mirror.example/", site.string(), v2, "--overlay", overlay}, log), 0) << log;
    EXPECT_NE(log.find("OK, 5 records"), std::string::npos) << log;
    EXPECT_EQ(test::ReadFile(site / "changes.txt"),
              "1.0.0.0\t1.0.0.127\t中国 福州 \t中国 电信\n"
              "1.0.1.0\t1.0.1.255\t中国 厦门 \t中国 泉州 \n"
              "2 spans changed, 384 addresses changed, 3 ranges in old.DAT, 4 ranges in new.DAT\n");
    EXPECT_EQ(test::ReadFile(site / "changes-by-location.txt"),
              "+256\t-0\t中国 泉州 \n"
              "+0\t-256\t中国 厦门 \n"
              "+128\t-0\t中国 电信\n"
              "+0\t-128\t中国 福州 \n"
              "2 spans changed, 384 addresses changed, 3 ranges in old.DAT, 4 ranges in new.DAT\n");

    // Published again with the same date: updates would never offer it.
    ASSERT_EQ(Script({"--force", site.string(), v2}, log), 1) << log;
    EXPECT_NE(log.find("not after the published one"), std::string::npos) << log;

    // The client updates from the site and gets exactly the published file.
    Serve(site / "ip");
    std::string err;
    ASSERT_EQ(Update(client, err), 0) << err;
    EXPECT_EQ(err, "成功更新IP数据库！\n\n记录总数：5条\n更新日期：2024年3月9日\n数据库版本：Jorv\n");
    EXPECT_EQ(test::ReadFile(client), test::ReadFile(site / "Ovelt.DAT"));
    ASSERT_EQ(Update(client, err), 0);
    EXPECT_EQ(err, "当前数据库是最新版，无需升级！\n");
}


// A client takes only a database dated after its own: a date more than a
// year old is published with a warning that names --date, and a date not
// after the published one is refused.
TEST_F(UpdateSiteTest, WarnsOfAnOldDateAndRefusesOneNotLater) {
    const fs::path site = dir.Path() / "site";
    const std::string v1 = (dir.Path() / "v1.mmdb").string(), v2 = (dir.Path() / "v2.mmdb").string();
    test::WriteMmdb(v1, City("1700000000", "厦门"));  // 2023-11-14
    test::WriteMmdb(v2, City("1710000000", "泉州"));
    std::string log;
    ASSERT_EQ(Script({site.string(), v1}, log), 0) << log;
    EXPECT_NE(log.find("warning: the new database is dated 20231114, more than a year before today"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Give import a later --date."), std::string::npos) << log;
    EXPECT_NE(log.find("note: the version date 2023-11-14 is more than a year old"), std::string::npos) << log;

    char today[16];
    std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
    ASSERT_EQ(Script({site.string(), v2, "--date", today}, log), 0) << log;
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;
    ASSERT_EQ(Script({site.string(), v1, "--date", "2023-11-14"}, log), 1) << log;
    EXPECT_NE(log.find("not after the published one"), std::string::npos) << log;
}

}  // namespace
}  // namespace jorvip
