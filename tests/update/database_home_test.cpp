// Where the real jorvip-cli finds its database and where its update installs
// it: a program directory that the user may not write, the user's data
// directory, JORVIP_DB. Real directories; HOME and XDG_DATA_HOME point into
// a temporary one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/update/child_process.h"
#include "tests/update/update_fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::Child;

constexpr char kSitePath[] = "/ip";

// Gives a directory its permissions back, whatever the test did to them.
class Mode {
public:
    Mode(const fs::path& path, mode_t mode) : path_(path) { ::chmod(path_.c_str(), mode); }
    ~Mode() { ::chmod(path_.c_str(), 0755); }

private:
    fs::path path_;
};

class DatabaseHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A program installed as a system's programs are: itself, its HTTP
        // module and the database beside it.
        fs::create_directories(program);
        fs::create_directories(work);
        fs::create_directories(home);
        fs::copy_file(JORVIP_CLI_PATH, program / "jorvip-cli");
        fs::copy_file(JORVIP_HTTP_MODULE_PATH, program / "jorvip-http.so");
        oldImage = test::DatedDatabase(2011, 5, 5, 30);
        newImage = test::DatedDatabase(2012, 1, 2, 3000);
        test::WriteFile(program / "Ovelt.DAT", oldImage);
        PackOptions o;
        o.PartSize = 16 * 1024;
        o.Level = 1;
        const UpdatePackage package = PackDatabase(newImage, o);
        DescriptorBytes bytes = EncodeDescriptor(package.Descriptor);
        server.Serve(std::string(kSitePath) + "/copywrite.rar", Answer::Ok(std::string(bytes.begin(), bytes.end())));
        for (std::size_t i = 0; i < package.Parts.size(); ++i) server.Serve(Part(int(i)), package.Parts[i]);
    }

    static std::string Part(int n) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", n);
        return std::string(kSitePath) + "/ovelt.r" + name;
    }

    // The copied jorvip-cli in `work`, with HOME in the temporary directory
    // and `env` (NAME=VALUE) on top.
    std::vector<std::string> Cli(std::vector<std::string> env, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "XDG_DATA_HOME", "-u", "JORVIP_DB",
                                         "HOME=" + home.string()};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back((program / "jorvip-cli").string());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::string InfoPath(std::vector<std::string> env = {}) const {
        Child info(Cli(std::move(env), {"--json", "info"}), work);
        EXPECT_EQ(info.Wait(), 0) << info.Err();
        const std::string out = info.Out();
        const std::size_t at = out.find("\"path\":\"");
        if (at == std::string::npos) return out;
        return out.substr(at + 8, out.find('"', at + 8) - at - 8);
    }

    test::TempDir root;
    const fs::path program = root.Path() / "usr" / "bin";
    const fs::path work = root.Path() / "work";
    const fs::path home = root.Path() / "home";
    const fs::path userFile = home / ".local" / "share" / "jorvip" / "Ovelt.DAT";
    test::TestHttpServer server;
    std::vector<std::uint8_t> oldImage, newImage;
};

TEST_F(DatabaseHomeTest, AnUpdateOfAnInstalledDatabaseGoesToTheUsersDataDirectory) {
    Mode readOnly(program, 0555);
    EXPECT_EQ(InfoPath(), (program / "Ovelt.DAT").string());

    Child update(Cli({}, {"update", "--site", server.Url(kSitePath)}), work);
    ASSERT_EQ(update.Wait(), 0) << update.Err();
    EXPECT_EQ(test::ReadFile(userFile), test::Bytes(newImage));
    EXPECT_EQ(test::ReadFile(program / "Ovelt.DAT"), test::Bytes(oldImage));

    // From now on the user's copy is found first; another XDG_DATA_HOME has none.
    EXPECT_EQ(InfoPath(), userFile.string());
    EXPECT_EQ(InfoPath({"XDG_DATA_HOME=" + (root.Path() / "xdg").string()}), (program / "Ovelt.DAT").string());
    Child again(Cli({}, {"update", "--site", server.Url(kSitePath)}), work);
    EXPECT_EQ(again.Wait(), 0) << again.Err();
    EXPECT_EQ(server.Requests(Part(0)), 1) << "the user's copy is current";
}

TEST_F(DatabaseHomeTest, WhenNothingCanBeInstalledNothingIsDownloaded) {
    const fs::path userDir = userFile.parent_path();
    fs::create_directories(userDir);
    Mode readOnly(program, 0555);
    Mode readOnlyUser(userDir, 0555);
    Child update(Cli({}, {"update", "--site", server.Url(kSitePath)}), work);
    EXPECT_EQ(update.Wait(), 1);
    const std::string err = update.Err();
    EXPECT_EQ(err.rfind("保存IP数据库" + (program / "Ovelt.DAT").string() + "错误！", 0), 0u) << err;
    EXPECT_NE(err.find(userDir.string()), std::string::npos) << err;
    EXPECT_EQ(server.Requests(std::string(kSitePath) + "/copywrite.rar"), 1);
    EXPECT_EQ(server.Requests(Part(0)), 0);
    EXPECT_TRUE(fs::is_empty(userDir));
}

TEST_F(DatabaseHomeTest, JorvipDbNamesTheFileAsDbDoes) {
    test::WriteFile(work / "mine.DAT", oldImage);
    EXPECT_EQ(InfoPath({"JORVIP_DB=mine.DAT"}), (work / "mine.DAT").string());
    EXPECT_EQ(InfoPath({"JORVIP_DB="}), (program / "Ovelt.DAT").string()) << "empty means unset";

    // No search behind it, and --db wins over it.
    Child missing(Cli({"JORVIP_DB=missing.DAT"}, {"info"}), work);
    EXPECT_EQ(missing.Wait(), 1);
    EXPECT_EQ(missing.Err(), "jorvip-cli: cannot open the database missing.DAT: no such file\n");
    Child db(Cli({"JORVIP_DB=missing.DAT"}, {"--db", "mine.DAT", "info"}), work);
    EXPECT_EQ(db.Wait(), 0) << db.Err();

    // A named file in a directory that may not be written is not worked around.
    Mode readOnly(work, 0555);
    Child update(Cli({"JORVIP_DB=mine.DAT"}, {"update", "--site", server.Url(kSitePath)}), work);
    EXPECT_EQ(update.Wait(), 1);
    EXPECT_EQ(server.Requests(Part(0)), 0);
    EXPECT_FALSE(fs::exists(userFile));
}

}  // namespace
}  // namespace jorvip
