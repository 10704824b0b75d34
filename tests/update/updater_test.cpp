// The updater's events, in order, against a loopback site: a run that
// installs, one that finds the database current, and one whose part fails.
#include "update/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "database/location.h"
#include "tests/update/update_fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::TestHttpServer;

// The switch has no default, so the "?" after it comes back for a value outside the listed
// outcomes.
std::string OutcomeName(UpdateRunOutcome o) {
    switch (o) {
    case UpdateRunOutcome::None: return "none";
    case UpdateRunOutcome::DescriptorFailed: return "descriptor failed";
    case UpdateRunOutcome::UpToDate: return "up to date";
    case UpdateRunOutcome::DownloadFailed: return "download failed";
    case UpdateRunOutcome::InstallFailed: return "install failed";
    case UpdateRunOutcome::Installed: return "installed";
    case UpdateRunOutcome::Cancelled: return "cancelled";
    }
    return "?";
}

// Writes every event down as a line. The blocks of one body come as one
// "progress" line, and the download's progress is written at the parts'
// ends; within a part its sums are checked as they come.
class RecordingEvents final : public UpdateEvents {
public:
    void TransferBegun(std::int64_t expected) override { Add("transfer " + std::to_string(expected)); }
    void TransferProgressed(std::int64_t received) override {
        // Progress must grow strictly within one body. TransferEnded sets the mark back to 0, so a
        // second body may start small again, but a repeated or falling sum inside one body fails
        // here.
        EXPECT_GT(received, lastReceived_);
        lastReceived_ = received;
        // How many blocks a body arrives in varies, so a run of blocks is folded into one line.
        // Reading back() is valid from the first event on because the log starts with one entry.
        if (log.back() != "progress") Add("progress");
    }
    void TransferEnded() override {
        lastReceived_ = 0;
        Add("end");
    }
    void StillWaiting() override { ++waits; }  // depends on the machine's speed
    void RunBegun() override { Add("run"); }
    void DescriptorRead(const UpdateDescriptor& d) override { Add("descriptor " + std::to_string(d.DatabaseDate)); }
    void UpToDate(const UpdateDescriptor& d) override { Add("up to date " + std::to_string(d.DatabaseDate)); }
    void Offered(const UpdateDescriptor& d) override { Add("offered " + std::to_string(d.DatabaseDate)); }
    void DownloadProgressed(const DownloadProgress& p) override {
        if (p.PartBytes > 0) {
            // Within a part, the total less the part's own bytes must equal the total noted at the
            // last part's end. With 8192 bytes done, 100 bytes into the next part must be told as
            // Bytes 8292 and PartBytes 100.
            EXPECT_EQ(p.Bytes - p.PartBytes, partsBytes_) << "a part's progress counts the parts before it";
            // A PartExpected of 0 sets no bound on the part's bytes.
            EXPECT_TRUE(p.PartExpected == 0 || p.PartBytes <= p.PartExpected);
            return;
        }
        // PartBytes of 0 marks a boundary between parts. The total stored here is the base that
        // the checks above use until the next boundary.
        partsBytes_ = p.Bytes;
        Add("parts-done " + std::to_string(p.PartsDone) + "/" + std::to_string(p.PartCount) + " " +
            std::to_string(p.Bytes));
    }
    void Downloaded() override { Add("downloaded"); }
    void Installed(const InstalledUpdate& i) override {
        installed = i;
        Add("installed " + std::to_string(i.Records));
    }
    void Failed(const UpdateFailure& f) override {
        failure = f;
        Add("failed: " + OutcomeName(f.Outcome));
    }
    void RunEnded(UpdateRunOutcome o) override { Add("ended: " + OutcomeName(o)); }

    // The empty first entry lets TransferProgressed look at back() before anything is added, and
    // it is why each expected list begins with "".
    std::vector<std::string> log{""};
    int waits = 0;
    InstalledUpdate installed;
    UpdateFailure failure;

private:
    void Add(std::string line) { log.push_back(std::move(line)); }
    std::int64_t lastReceived_ = 0;
    std::int64_t partsBytes_ = 0;
};

// Sets the same scene for each test: an old database dated 5 May 2011 in a temporary directory,
// and a package dated 2 January 2012 on a loopback server. As day numbers these are 40668 and
// 40910, 242 days apart, and the tests pass or expect those two numbers.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database location outlives a single test, so it is reset before being pointed at
        // this test's directory, and again in TearDown so that the next test does not inherit a
        // directory that is gone.
        ResetDatabaseLocation();
        DatabaseDirectory = dir.Slash();
        test::WriteFile(dir.Path() / "Ovelt.DAT", test::DatedDatabase(2011, 5, 5, 30));
        PackOptions o;
        // Small parts split the image into at least three, with a short one at the end. The tests
        // need a middle part that can fail and a last part under 4096 bytes.
        o.PartSize = 8192;
        o.DescrambleStart = 0x1234;
        package = PackDatabase(newImage, o);
        // A failed ASSERT in SetUp keeps the test body from running. If the image or the packing
        // changes so that these sizes no longer hold, adjust PartSize or the record count, or the
        // branch for short parts goes untested.
        ASSERT_GE(package.Parts.size(), 3u);
        ASSERT_LT(package.Parts.back().size(), 4096u) << "the last part is fetched twice";
        test::Publish(server, package);
    }
    void TearDown() override { ResetDatabaseLocation(); }

    // The lines of one body of `size` bytes.
    static std::vector<std::string> Body(std::size_t size) {
        // One "progress" line stands for the whole body however many blocks it came in, because
        // the recorder folds them.
        return {"transfer " + std::to_string(size), "progress", "end"};
    }
    static void Append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
        to.insert(to.end(), lines.begin(), lines.end());
    }
    // From the start of a run to the offer of `package`.
    std::vector<std::string> UpToTheOffer() const {
        std::vector<std::string> lines{"", "run"};
        // The descriptor's body is 280 bytes, so these lines begin with "transfer 280".
        Append(lines, Body(kDescriptorSize));
        lines.push_back("descriptor 40910");
        lines.push_back("offered 40910");
        // This line comes from a progress event with PartBytes 0 that is raised before the first
        // part is fetched.
        lines.push_back("parts-done 0/" + std::to_string(package.Parts.size()) + " 0");
        return lines;
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, after
    // the server and the recorder.
    test::TempDir dir;
    TestHttpServer server;
    std::vector<std::uint8_t> newImage = test::DatedDatabase(2012, 1, 2, 3000, " 第二版");
    UpdatePackage package;
    RecordingEvents events;
};

TEST_F(UpdaterTest, ARunThatInstalls) {
    Updater updater(events, test::SiteOptions(server));
    // 40668 is the date of the old file. The descriptor's 40910 is later, so the update is offered
    // and fetched.
    EXPECT_EQ(updater.Run(40668), UpdateRunOutcome::Installed);

    std::vector<std::string> expected = UpToTheOffer();
    const std::size_t count = package.Parts.size();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = package.Parts[i].size();
        Append(expected, Body(size));
        // A part under 4096 bytes travels twice and logs two bodies, but its size is added to the
        // total once. Parts of 8192, 8192 and 1000 bytes would give totals of 8192, 16384 and
        // 17384.
        if (size < 4096) Append(expected, Body(size));
        bytes += size;
        expected.push_back("parts-done " + std::to_string(i + 1) + "/" + std::to_string(count) + " " +
                           std::to_string(bytes));
    }
    // The record count is one more than the 3000 passed to DatedDatabase for the new image.
    Append(expected, {"downloaded", "installed 3001", "ended: installed"});
    EXPECT_EQ(events.log, expected);

    EXPECT_EQ(events.installed.Path, (dir.Path() / "Ovelt.DAT").string());
    EXPECT_EQ(events.installed.Area, G("2012年1月2日 第二版"));
    EXPECT_EQ(events.installed.Descriptor.DatabaseDate, 40910);
    // The installed file must match the packed image byte for byte, which covers splitting,
    // scrambling and compression in one comparison.
    EXPECT_EQ(test::ReadFile(dir.Path() / "Ovelt.DAT"), test::Bytes(newImage));
    EXPECT_FALSE(updater.DownloadImage());
    EXPECT_FALSE(updater.Running());
    EXPECT_EQ(updater.LastFailure(), "");
}

TEST_F(UpdaterTest, ARunThatFindsTheDatabaseCurrent) {
    Updater updater(events, test::SiteOptions(server));
    // An installed date equal to the descriptor's counts as current; it need not be later.
    EXPECT_EQ(updater.Run(40910), UpdateRunOutcome::UpToDate);
    std::vector<std::string> expected{"", "run"};
    Append(expected, Body(kDescriptorSize));
    Append(expected, {"descriptor 40910", "up to date 40910", "ended: up to date"});
    EXPECT_EQ(events.log, expected);
    // No request for the first part shows that the run stopped at the descriptor.
    EXPECT_EQ(server.Requests(test::PartPath(0)), 0);
    // The old database is built again from the same arguments and compared, which proves the file
    // untouched.
    EXPECT_EQ(test::ReadFile(dir.Path() / "Ovelt.DAT"), test::Bytes(test::DatedDatabase(2011, 5, 5, 30)));
}

TEST_F(UpdaterTest, ARunWhosePartFails) {
    // This replaces the answer that SetUp published for the second part, so it has to come before
    // Run.
    server.Serve(test::PartPath(1), test::Answer::Status404());
    Updater updater(events, test::SiteOptions(server));
    // Day 0 lies before the published date, so the run goes on to the download.
    EXPECT_EQ(updater.Run(0), UpdateRunOutcome::DownloadFailed);

    // The part that fails raises no transfer and adds nothing; the checks find the gap.
    std::vector<std::string> expected = UpToTheOffer();
    const std::size_t count = package.Parts.size();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = package.Parts[i].size();
        if (i != 1) {
            Append(expected, Body(size));
            if (size < 4096) Append(expected, Body(size));
            bytes += size;
        }
        // The boundary line comes for the failed part too, with the byte total unchanged. With
        // parts of 8192, 8192 and 1000 bytes the totals would be 8192, 8192 and 9192.
        expected.push_back("parts-done " + std::to_string(i + 1) + "/" + std::to_string(count) + " " +
                           std::to_string(bytes));
    }
    // The "downloaded" event tells that the parts have been gone through, not that they arrived
    // whole; the failure follows it.
    Append(expected, {"downloaded", "failed: download failed", "ended: download failed"});
    EXPECT_EQ(events.log, expected);

    EXPECT_EQ(events.failure.Request, server.Url(test::PartPath(1)) + ": status 404");
    EXPECT_EQ(updater.LastFailure(), events.failure.Request);
    EXPECT_EQ(server.Requests(test::PartPath(1)), 1) << "a failed part is not asked for again";
    EXPECT_EQ(test::ReadFile(dir.Path() / "Ovelt.DAT"), test::Bytes(test::DatedDatabase(2011, 5, 5, 30)));
    EXPECT_FALSE(updater.DownloadImage());
}

TEST_F(UpdaterTest, ARunWithoutADescriptor) {
    // Nothing is published on this server, so the request for the descriptor is answered with 404.
    TestHttpServer empty;
    Updater updater(events, test::SiteOptions(empty));
    EXPECT_EQ(updater.Run(0), UpdateRunOutcome::DescriptorFailed);
    // Two attempts are made, yet the failure is told once and no transfer lines appear for the
    // error answers.
    EXPECT_EQ(events.log, (std::vector<std::string>{"", "run", "failed: descriptor failed", "ended: descriptor failed"}));
    EXPECT_EQ(events.failure.Request, empty.Url(test::kDescriptorPath) + ": status 404");
    EXPECT_EQ(empty.Requests(test::kDescriptorPath), 2) << "tried twice";
}

// A run stopped from outside says nothing but its end, and leaves the file.
TEST_F(UpdaterTest, ARunThatIsCancelled) {
    UpdateOptions options = test::SiteOptions(server);
    int asked = 0;
    // The first three questions are answered no and later ones yes, so the run is under way when
    // it is stopped. Where exactly depends on how often the updater asks, so the test checks the
    // last line and the missing "downloaded" rather than the whole log.
    options.CancelRequested = [&] { return ++asked > 3; };
    Updater updater(events, options);
    EXPECT_EQ(updater.Run(0), UpdateRunOutcome::Cancelled);
    EXPECT_EQ(events.log.back(), "ended: cancelled");
    EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "downloaded"), 0);
    EXPECT_EQ(test::ReadFile(dir.Path() / "Ovelt.DAT"), test::Bytes(test::DatedDatabase(2011, 5, 5, 30)));
    EXPECT_FALSE(updater.Running());
}

}  // namespace
}  // namespace jorvip
