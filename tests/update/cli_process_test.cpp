// The real jorvip-cli updating from a loopback server (--site): exit
// statuses, Ctrl-C, and kills at any moment of a run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/update/child_process.h"
#include "tests/update/update_fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::Child;
using test::TestHttpServer;

constexpr char kSitePath[] = "/mirror/ip";

// Pads the number to two digits, so part 3 becomes "/mirror/ip/ovelt.r03".
std::string SitePart(int part) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", part);
    return std::string(kSitePath) + "/ovelt.r" + name;
}

// Each test gets its own directory, server and installed database dated 2011-05-05. The program
// runs as a separate process, so the tests judge it by exit status, output, the requests the
// server saw and the files left on disk.
class CliProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldImage = test::DatedDatabase(2011, 5, 5, 30);
        test::WriteFile(Db(), oldImage);
    }

    fs::path Db() const { return dir.Path() / "Ovelt.DAT"; }
    std::string Site() const { return server.Url(kSitePath); }

    // The database option goes before the command name, and extra arguments land after --site,
    // where the update command reads them.
    std::vector<std::string> Update(std::vector<std::string> args) const {
        std::vector<std::string> argv = {JORVIP_CLI_PATH, "--db", Db().string(), "update", "--site", Site()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Serves `package` under the site's path.
    void PublishAtSite(const UpdatePackage& package) {
        DescriptorBytes bytes = EncodeDescriptor(package.Descriptor);
        server.Serve(std::string(kSitePath) + "/copywrite.rar", Answer::Ok(std::string(bytes.begin(), bytes.end())));
        for (std::size_t i = 0; i < package.Parts.size(); ++i)
            server.Serve(SitePart(static_cast<int>(i)), package.Parts[i]);
    }

    static UpdatePackage Pack(const std::vector<std::uint8_t>& image) {
        // Small parts make a database of a few thousand records span several files, which the
        // tests of part addresses need.
        PackOptions o;
        o.PartSize = 16 * 1024;
        o.Level = 1;
        return PackDatabase(image, o);
    }

    // Directory iteration has no set order, so the names are sorted to compare with an exact list.
    std::vector<std::string> DirectoryNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Child objects are locals of the test bodies, so they are gone before this directory and the
    // server are destroyed.
    test::TempDir dir;
    TestHttpServer server;
    std::vector<std::uint8_t> oldImage;
};

// A newer database gives 100, one that is not newer gives 0, and a failed check gives 1. The
// same-date case asks for 40 records against the installed 30, so different contents alone must
// not count as an update.
TEST_F(CliProcessTest, CheckTellsItsAnswerByExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> offered;  // empty: no descriptor on the site
        int status;
        const char* last;  // the last line of standard output
    };
    const std::vector<Case> cases = {
        {"a newer database", test::DatedDatabase(2012, 1, 2, 30), 100, "有更新的数据库，可以升级。\n"},
        {"the same date", test::DatedDatabase(2011, 5, 5, 40), 0, "当前数据库是最新版，无需升级！\n"},
        {"an older database", test::DatedDatabase(2010, 1, 1, 40), 0, "当前数据库是最新版，无需升级！\n"},
        {"no descriptor", {}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server, so the 404 has to take the place of the descriptor published
        // by the case before.
        if (c.offered.empty())
            server.Serve(std::string(kSitePath) + "/copywrite.rar", Answer::Status404());
        else
            PublishAtSite(Pack(c.offered));
        Child check(Update({"--check"}), dir.Path());
        EXPECT_EQ(check.Wait(), c.status) << check.Err();
        const std::string out = check.Out();
        // Compares only the end of the output. The min keeps the subtraction from wrapping below
        // zero when the output is shorter than the expected line. An empty expected text matches
        // any output.
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), std::strlen(c.last))), c.last);
        if (c.status == 1) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix.
            EXPECT_EQ(check.Err().rfind("读取升级数据错误！\njorvip-cli: update: http://", 0), 0u) << check.Err();
            // The first failure, how many there were, and the page of the site given.
            EXPECT_NE(check.Err().find("/copywrite.rar: status 404 (the first of 2 requests that failed); "
                                       "the site's download page: " +
                                       server.Url(kSitePath) + "\n"),
                      std::string::npos)
                << check.Err();
        }
        EXPECT_EQ(test::ReadFile(Db()), test::Bytes(oldImage));
    }
}

// The server publishes only under /mirror/ip, so a successful install shows that the descriptor
// and the parts were all looked for there. The counts add that the descriptor and the first part
// were fetched once each.
TEST_F(CliProcessTest, SiteIsTheBaseOfEveryAddress) {
    const std::vector<std::uint8_t> newImage = test::DatedDatabase(2012, 1, 2, 3000);
    const UpdatePackage package = Pack(newImage);
    ASSERT_GE(package.Parts.size(), 2u);
    PublishAtSite(package);
    Child run(Update({}), dir.Path());
    ASSERT_EQ(run.Wait(), 0) << run.Err();
    EXPECT_EQ(test::ReadFile(Db()), test::Bytes(newImage));
    EXPECT_EQ(server.Requests(std::string(kSitePath) + "/copywrite.rar"), 1);
    EXPECT_EQ(server.Requests(SitePart(0)), 1);

    // Only web addresses are sites.
    for (const char* site : {"ftp://127.0.0.1/ip", "http://", "127.0.0.1/ip", "file:///tmp"}) {
        // A refused address is a usage error with status 2, distinct from the 1 of an update that
        // fails.
        Child bad({JORVIP_CLI_PATH, "--db", Db().string(), "update", "--site", site}, dir.Path());
        EXPECT_EQ(bad.Wait(), 2) << site;
        EXPECT_NE(bad.Err().find("--site needs an http or https address"), std::string::npos) << bad.Err();
    }
    // Here --site is the last argument and has no value at all.
    Child missing({JORVIP_CLI_PATH, "update", "--site"}, dir.Path());
    EXPECT_EQ(missing.Wait(), 2);
}

// The first part is replaced by an answer that stalls after 100 bytes, which holds the run in the
// middle of its download while the signal is sent.
TEST_F(CliProcessTest, CtrlCStopsARunAndLeavesTheFileAsItWas) {
    const UpdatePackage package = Pack(test::DatedDatabase(2012, 1, 2, 3000));
    PublishAtSite(package);
    Answer stall = Answer::Ok(test::Bytes(package.Parts[0]));
    stall.StallAfter = 100;
    server.Serve(SitePart(0), stall);

    Child run(Update({}), dir.Path());
    // The signal must not be sent before the part has been requested, or it would test an
    // interruption at startup. The deadline keeps a run that never asks from hanging the test.
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.Requests(SitePart(0)) == 0 && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.Requests(SitePart(0)), 1);
    run.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, returned as an ordinary exit status; a process
    // ended by the signal itself would show as -2. A run still waiting on the stalled answer after
    // three seconds would give -1000.
    EXPECT_EQ(run.Wait(std::chrono::seconds(3)), 130) << run.Err();
    EXPECT_NE(run.Err().find("update stopped; the database file is unchanged"), std::string::npos) << run.Err();
    EXPECT_EQ(test::ReadFile(Db()), test::Bytes(oldImage));
    // The database is the sole entry left, so partial downloads and temporary files must be gone
    // too.
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"Ovelt.DAT"});
}

// Killed at moments spread over a whole run, the install included: the file
// is always the old or the new database, and the next run leaves nothing else.
TEST_F(CliProcessTest, AKillAtAnyMomentLeavesNoStrayFileAfterTheNextRun) {
    // Large enough that writing, reading back and verifying take a good share of the run.
    const std::vector<std::uint8_t> newImage = test::DatedDatabase(2012, 1, 2, 20000);
    PublishAtSite(Pack(newImage));
    const std::string oldBytes = test::Bytes(oldImage), newBytes = test::Bytes(newImage);

    // One undisturbed run is timed first, because the kill moments are fractions of its length. If
    // it takes 400 ms, the moment 0.75 kills after 300 ms.
    const auto start = std::chrono::steady_clock::now();
    {
        Child whole(Update({}), dir.Path());
        ASSERT_EQ(whole.Wait(), 0) << whole.Err();
    }
    const auto duration = std::chrono::steady_clock::now() - start;
    // Most kills fall in the second half, where the checks and the install run.
    const std::vector<double> moments = {0.3, 0.6, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0};
    for (double at : moments) {
        // Only the database is put back. Whatever a killed run left in the directory stays there,
        // so later runs also start among the leftovers of earlier ones.
        test::WriteFile(Db(), oldImage);
        Child run(Update({}), dir.Path());
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration * at));
        run.Signal(SIGKILL);
        // The result is ignored because a run may finish before its kill. Such a process stays
        // unreaped until this call, so the signal cannot reach a stranger.
        run.Wait();
        const std::string now = test::ReadFile(Db());
        // A mixture of both databases or a truncated file would equal neither string.
        EXPECT_TRUE(now == oldBytes || now == newBytes) << "killed at " << at << " of a run";
    }
    test::WriteFile(Db(), oldImage);
    // This run is not killed, so it has to install the new database and also clear away what the
    // killed runs left.
    Child last(Update({}), dir.Path());
    ASSERT_EQ(last.Wait(), 0) << last.Err();
    EXPECT_EQ(test::ReadFile(Db()), newBytes);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"Ovelt.DAT"});
}

// The program is copied by itself into an empty directory and started from another one. The
// expected message names the copy's directory, so the module is looked for beside the program and
// not in the working directory.
TEST_F(CliProcessTest, WithoutItsHttpModuleUpdateSaysWhatIsMissing) {
    test::TempDir alone;
    const fs::path copy = alone.Path() / "jorvip-cli";
    fs::copy_file(JORVIP_CLI_PATH, copy);
    fs::permissions(copy, fs::perms::owner_all);
    Child run({copy.string(), "--db", Db().string(), "update", "--site", "http://127.0.0.1:9/"}, dir.Path());
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_NE(run.Err().find("the HTTP module jorvip-http.so is missing; it was looked for as " + copy.parent_path().string() +
                             "/jorvip-http.so"),
              std::string::npos)
        << run.Err();
    // Every other command works without it.
    Child info({copy.string(), "--db", Db().string(), "info"}, dir.Path());
    EXPECT_EQ(info.Wait(), 0) << info.Err();
}

}  // namespace
}  // namespace jorvip
