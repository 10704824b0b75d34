// The service's scheduled update, in process against a loopback site.
#include "service/scheduled_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/location.h"
#include "tests/update/update_fakes.h"

namespace jorvip::test {
namespace {

using namespace std::chrono_literals;

// What the service would do: serve the file it has, and read it again when told.
class Served {
public:
    explicit Served(std::string path) : path_(std::move(path)) {}
    std::shared_ptr<const IpDatabase> Current() {
        std::lock_guard<std::mutex> lock(mutex_);
        return db_;
    }
    void Reload() {
        auto db = std::make_shared<IpDatabase>();
        EXPECT_TRUE(LoadDatabaseFile(path_, *db));
        std::lock_guard<std::mutex> lock(mutex_);
        db_ = std::move(db);
        ++reloads;
    }
    std::atomic<int> reloads{-1};  // 0 once the service has its first database

private:
    std::string path_;
    std::mutex mutex_;
    std::shared_ptr<const IpDatabase> db_;
};

class Log {
public:
    void Add(std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits until `count` lines are there, or 10 s.
    std::vector<std::string> Wait(std::size_t count) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (Lines().size() >= count) break;
            std::this_thread::sleep_for(10ms);
        }
        return Lines();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class ScheduledUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDatabaseLocation();
        DatabaseDirectory = dir.Slash();
        WriteFile(Path(), oldImage);
        served.Reload();
    }
    void TearDown() override { ResetDatabaseLocation(); }
    std::string Path() const { return (dir.Path() / "Ovelt.DAT").string(); }

    std::unique_ptr<service::ScheduledUpdate> Start(UpdateOptions options, std::chrono::milliseconds interval) {
        return std::make_unique<service::ScheduledUpdate>(
            interval, std::move(options), [this] { return served.Current(); }, [this] { served.Reload(); },
            [this](std::string_view line) { log.Add(line); });
    }

    TempDir dir;
    TestHttpServer site;
    std::vector<std::uint8_t> oldImage = DatedDatabase(2011, 5, 5, 30);
    std::vector<std::uint8_t> newImage = DatedDatabase(2013, 8, 9, 30);
    Served served{(dir.Path() / "Ovelt.DAT").string()};
    Log log;
};

// The first run at once installs and has the service read the file; the next
// one, measured against the database now served, finds it current.
TEST_F(ScheduledUpdateTest, RunsAtOnceThenEveryIntervalAgainstTheServedDatabase) {
    PackOptions pack;
    pack.PartSize = 16 * 1024;
    const UpdatePackage package = PackDatabase(newImage, pack);
    Publish(site, package);
    auto update = Start(SiteOptions(site), 50ms);
    const std::vector<std::string> lines = log.Wait(2);
    update.reset();

    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "update: 成功更新IP数据库！  记录总数：31条 更新日期：2013年8月9日 数据库版本：Jorv");
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "update: 当前数据库是最新版，无需升级！");
    EXPECT_EQ(served.reloads, 1);
    EXPECT_EQ(ReadFile(Path()), Bytes(newImage));
    EXPECT_GE(site.Requests(kDescriptorPath), 2);
    // One download only (a short part is asked for twice within it).
    for (std::size_t i = 0; i < package.Parts.size(); ++i)
        EXPECT_EQ(site.Requests(PartPath(int(i))), package.Parts[i].size() < 4096 ? 2 : 1);
}

// A failed run is logged on one line with the download message; the file
// and the served database stay.
TEST_F(ScheduledUpdateTest, AFailedRunIsLogged) {
    Publish(site, PackDatabase(newImage, {}));
    site.Serve(PartPath(0), Answer::Status404());
    auto update = Start(SiteOptions(site), 1h);
    const std::vector<std::string> lines = log.Wait(1);
    update.reset();
    EXPECT_EQ(lines, (std::vector<std::string>{"update: " + GbkToUtf8(DownloadMessage())}));
    EXPECT_EQ(served.reloads, 0);
    EXPECT_EQ(ReadFile(Path()), Bytes(oldImage));
}

// Stopping the service stops a run under way: nothing is installed or logged.
TEST_F(ScheduledUpdateTest, StoppingEndsARunUnderWay) {
    Publish(site, PackDatabase(newImage, {}));
    Answer stalls = Answer::Ok(std::string(8000, 's'));
    stalls.StallAfter = 3000;
    site.Serve(PartPath(0), stalls);
    UpdateOptions options = SiteOptions(site);
    options.Timeouts.Stall = std::chrono::milliseconds(60000);  // only the stop can end it
    auto update = Start(options, 1h);
    for (auto end = std::chrono::steady_clock::now() + 10s;
         site.Requests(PartPath(0)) == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(site.Requests(PartPath(0)), 1);
    const auto before = std::chrono::steady_clock::now();
    update.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "the stop waited for the stalled part";
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(served.reloads, 0);
    EXPECT_EQ(ReadFile(Path()), Bytes(oldImage));
}

}  // namespace
}  // namespace jorvip::test
