// The 升级 run against a real loopback server, with the database file on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "database/ip_database.h"
#include "database/location.h"
#include "support/program_path.h"
#include "tests/update/update_fakes.h"
#include "update/descrambler.h"
#include "update/download_check.h"
#include "update/install.h"

namespace jorvip {
namespace {

using test::Answer;
using test::Box;
using test::G;
using test::TestHttpServer;

namespace fs = std::filesystem;

// Compares a file with bytes without printing megabytes on a mismatch.
::testing::AssertionResult FileHolds(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::string content = test::ReadFile(path);
    if (content == test::Bytes(bytes)) return ::testing::AssertionSuccess();
    // Stops at the shorter of the two lengths, so a correct but truncated copy reports its own
    // size as the first difference. The cast is needed because char may be signed: a byte of 0xE4
    // would otherwise compare as -28 and never match.
    std::size_t at = 0;
    while (at < content.size() && at < bytes.size() && static_cast<std::uint8_t>(content[at]) == bytes[at]) ++at;
    return ::testing::AssertionFailure() << path << " holds " << content.size() << " bytes, expected "
                                         << bytes.size() << "; first difference at " << at;
}

// A test starts with the 2011 image on disk and in the dialog, and with a server on which nothing
// is published yet. It publishes a package, clicks Button1, and compares the file, the message
// boxes and the server's request counts with what it expects.
class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database location is process-wide state. It is reset before this test's directory is
        // set, and again in TearDown, so that no test passes its directory on to the next.
        ResetDatabaseLocation();
        DatabaseDirectory = dir.Slash();
        oldImage = test::DatedDatabase(2011, 5, 5, 30);
        // 3000 ranges give a stream of more than two 4096-byte parts even at level 9, which the
        // tests of full and short parts depend on.
        newImage = test::DatedDatabase(2012, 1, 2, 3000, " 第二版");
        test::WriteFile(DbPath(), oldImage);
        dialog.CurrentDatabase = std::make_shared<IpDatabase>(oldImage.data(), oldImage.size());
        dialog.ReadCurrentDatabase();
    }
    void TearDown() override { ResetDatabaseLocation(); }

    fs::path DbPath() const { return dir.Path() / "Ovelt.DAT"; }

    // The new database packed as the packager does it.
    UpdatePackage Package(std::size_t partSize = 4096, int level = 9) {
        PackOptions o;
        o.PartSize = partSize;
        // PublishStream and ShortAnswersAreFetchedOnceMore scramble their own streams with this
        // same start value but send this package's descriptor. Changed here alone, the client
        // would descramble their streams with a different start and get garbage.
        o.DescrambleStart = 0xBEEF;
        o.Level = level;
        o.LinkCaption = G("下载");
        o.LinkUrl = "http://link.example/";
        return PackDatabase(newImage, o);
    }

    // A descriptor for `stream` (plain, not yet scrambled), served in `parts`.
    void PublishStream(std::vector<std::uint8_t> stream, const std::vector<std::size_t>& cuts,
                       std::uint32_t checksum) {
        // Scrambling is done with the client's own DescrambleHead, which relies on the transform
        // undoing itself when it is run again from the same start value. The stream is scrambled
        // as a whole before it is cut, because the client joins the parts before it descrambles.
        Descrambler s;
        s.Load(0xBEEF);
        DescrambleHead(stream.data(), stream.size(), s);
        // The date and the other descriptor fields stay those of newImage, whatever stream is
        // served. Only the checksum and the part count are replaced, so the caller passes the
        // checksum of the database that its stream inflates to.
        UpdateDescriptor d = Package().Descriptor;
        d.Checksum = checksum;
        std::size_t at = 0;
        int part = 0;
        for (std::size_t cut : cuts) {
            // The cuts are lengths, not positions, and their sum must not exceed the stream. For
            // 513 bytes, cuts of 256 and 257 serve bytes 0 to 255 as part 0 and bytes 256 to 512
            // as part 1.
            server.Serve(test::PartPath(part++), std::vector<std::uint8_t>(stream.begin() + at, stream.begin() + at + cut));
            at += cut;
        }
        d.PartCount = part;
        test::PublishDescriptor(server, d);
    }

    void ExpectUntouched(bool updatedBefore) {
        EXPECT_TRUE(FileHolds(DbPath(), oldImage)) << "the database file changed";
        EXPECT_EQ(dialog.Updated, updatedBefore);
        EXPECT_TRUE(view.buttonsEnabled);
        EXPECT_FALSE(dialog.DownloadImage);
        // The database must be the only entry in the directory, so a test that puts other files
        // there cannot use this check.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
            << "a temporary file was left behind";
    }

    test::TempDir dir;
    // The user's data directory, where an update goes when `dir` may not be written.
    test::TempDir home;
    // Names a directory that does not exist yet, so a test can tell from its presence whether a
    // run turned to the user's data directory. It is declared after home, since members are
    // initialized in order of declaration and this one reads home.
    test::ScopedEnv data{"XDG_DATA_HOME", (home.Slash() + "data").c_str()};
    TestHttpServer server;
    test::FakeUpdateView view;
    test::RecordingBoxes boxes;
    // Declared after view, boxes and server for the same reason: the constructor takes the first
    // two, and the options hold the server's addresses.
    UpdateDialogCore dialog{view, boxes, test::SiteOptions(server)};
    std::vector<std::uint8_t> oldImage, newImage;
};

TEST_F(UpdateRunTest, InstallsANewerDatabaseAndThenSaysItIsCurrent) {
    UpdatePackage package = Package();
    // With three or more parts there is at least one full part between the first and the last, so
    // the request counts below cover full parts as well as the short one.
    ASSERT_GT(package.Parts.size(), 2u);
    test::Publish(server, package);
    // Dates are day numbers: 5 May 2011 is 40668 and 2 January 2012 is 40910, 242 days later.
    // SetUp gets the first from the old image through ReadCurrentDatabase.
    EXPECT_EQ(dialog.CurrentDate, 40668);

    dialog.Button1Click();

    EXPECT_TRUE(FileHolds(DbPath(), newImage)) << "not the source byte for byte";
    // The count includes the version record: 3000 ranges and that one make 3001.
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{false, G("成功更新IP数据库！\n\n记录总数：3001条\n更新日期：2012年1月2日\n"
                                                       "数据库版本：Jorv")}}));
    EXPECT_EQ(view.label1, G("当前数据库记录：3001条"));
    EXPECT_TRUE(dialog.Updated);
    EXPECT_EQ(dialog.CurrentDate, 40910);
    EXPECT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
    EXPECT_EQ(view.buttonChanges, (std::vector<bool>{false, true}));
    EXPECT_FALSE(dialog.DownloadImage);
    // The last part is fetched twice but counts once, so the total is the length of the stream and
    // not the number of bytes sent.
    EXPECT_EQ(dialog.ReceivedBytes, static_cast<std::int32_t>(package.Stream.size()));
    EXPECT_EQ(view.barPosition, view.barMaximum);
    EXPECT_EQ(server.Requests(test::kDescriptorPath), 1);
    for (std::size_t i = 0; i + 1 < package.Parts.size(); ++i) EXPECT_EQ(server.Requests(test::PartPath(int(i))), 1);
    // Holds only while the stream's length is not a multiple of 4096. If a change to newImage made
    // the last part exactly full, it would be asked for once.
    EXPECT_EQ(server.Requests(test::PartPath(int(package.Parts.size() - 1))), 2) << "a short last part is asked twice";

    boxes.boxes.clear();
    dialog.Button1Click();
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{false, G("当前数据库是最新版，无需升级！")}}));
    EXPECT_EQ(server.Requests(test::kDescriptorPath), 2);
    EXPECT_EQ(server.Requests(test::PartPath(0)), 1) << "nothing downloaded again";
    EXPECT_TRUE(dialog.Updated);
}

TEST_F(UpdateRunTest, InstalledFileKeepsThePermissionsOfTheOldOne) {
    ::chmod(DbPath().c_str(), 0640);
    // The old file has mode 0640, which differs from the 0644 a new file is given, so an install
    // that ignored the old mode would fail the last check.
    test::Publish(server, Package());
    dialog.Button1Click();
    ASSERT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
    struct stat st {};
    ASSERT_EQ(::stat(DbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(UpdateRunTest, InstallsThroughASymbolicLinkIntoTheFileItNames) {
    const fs::path real = dir.Path() / "real.DAT";
    fs::rename(DbPath(), real);
    fs::create_symlink(real, DbPath());
    test::Publish(server, Package());
    dialog.Button1Click();
    ASSERT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
    // Renaming a finished file onto the link's own path would replace the link with a regular
    // file. The link has to be resolved first and the new file put at its target.
    EXPECT_TRUE(fs::is_symlink(DbPath()));
    EXPECT_TRUE(FileHolds(real, newImage));
}

TEST_F(UpdateRunTest, InstallsThroughADanglingLinkIntoTheFileItNames) {
    fs::create_directory(dir.Path() / "data");
    fs::remove(DbPath());
    fs::create_symlink("data/real.DAT", DbPath());  // relative, and its target does not exist yet
    dialog.CurrentDatabase.reset();
    // With no database loaded, a date of 0 makes any published one newer, so the run goes on to
    // download.
    dialog.CurrentDate = 0;
    test::Publish(server, Package());
    dialog.Button1Click();
    ASSERT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
    EXPECT_TRUE(fs::is_symlink(DbPath()));
    // The relative target is resolved against the directory that holds the link, not the working
    // directory. Reading the link back shows that its text was not rewritten to an absolute path.
    EXPECT_EQ(fs::read_symlink(DbPath()), "data/real.DAT");
    EXPECT_TRUE(FileHolds(dir.Path() / "data" / "real.DAT", newImage));
}

// What a killed install may leave beside the database, and what the next
// install removes of it.
TEST_F(UpdateRunTest, TheNextInstallRemovesOnlyStaleTemporaryFilesOfItsOwn) {
    struct Entry {
        const char* name;
        bool removed;
    };
    // A name counts as the installer's own when it is a dot, the database's file name, another dot
    // and exactly six letters or digits. The row a-b_c. has six characters too, so it is kept for
    // its punctuation and not for its length.
    const std::vector<Entry> entries = {
        {".Ovelt.DAT.a1B2c3", true},    // left by a killed install
        {".Ovelt.DAT.zzzzzz", true},
        {".Ovelt.DAT.held01", false},   // an install that is still running holds it
        {".Ovelt.DAT.abc", false},      // not a name of ours
        {".Ovelt.DAT.a1B2c3d", false},
        {".Ovelt.DAT.a-b_c.", false},
        {".other.DAT.a1B2c3", false},
        {"Ovelt.DAT.bak", false},
    };
    for (const Entry& e : entries) test::WriteFile(dir.Path() / e.name, std::string("partial"));
    fs::create_directory(dir.Path() / ".Ovelt.DAT.dir001");  // not a file
    // A flock lock belongs to the open file description, so a second open of the file conflicts
    // with this one even inside one process. That lets the test play the part of another install
    // that is still running.
    const int held = ::open((dir.Path() / ".Ovelt.DAT.held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The stale files go in the first pass. The second shows that an install with a named
    // temporary file also spares the entries to be kept and clears away its own file.
    for (InstallTempFile kind : {InstallTempFile::Anonymous, InstallTempFile::Named}) {
        SCOPED_TRACE(kind == InstallTempFile::Named ? "named temporary file" : "anonymous temporary file");
        InstallResult r = InstallDatabaseFile(DbPath().string(), newImage.data(), newImage.size(), kind);
        ASSERT_TRUE(r.Ok()) << r.Detail;
        EXPECT_TRUE(FileHolds(DbPath(), newImage));
        for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir.Path() / e.name), !e.removed) << e.name;
        EXPECT_TRUE(fs::is_directory(dir.Path() / ".Ovelt.DAT.dir001"));
        // Two of the eight entries are removed, which leaves six, and the database and the
        // directory dir001 bring the count to eight.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(2 + entries.size() - 2))
            << "the install left a file of its own";
    }
    ::close(held);
    // Once its holder is gone, it is stale too; an up-to-date run cleans as well.
    test::Publish(server, Package());
    // The same date as the published package, so the run ends as up to date and the removal below
    // cannot be the work of an install.
    dialog.CurrentDate = 40910;
    dialog.Button1Click();
    EXPECT_EQ(dialog.LastOutcome(), UpdateRunOutcome::UpToDate);
    EXPECT_FALSE(fs::exists(dir.Path() / ".Ovelt.DAT.held01"));
}

TEST_F(UpdateRunTest, InstallsWhereThereWasNoDatabase) {
    fs::remove(DbPath());
    dialog.CurrentDatabase.reset();
    dialog.CurrentDate = 0;
    test::Publish(server, Package());
    dialog.Button1Click();
    EXPECT_TRUE(FileHolds(DbPath(), newImage));
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0644, with 077 it is 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(DbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask) << "a new file gets the usual permissions";
}

TEST_F(UpdateRunTest, ShortAnswersAreFetchedOnceMore) {
    // Stored blocks keep the stream as long as the database, so the parts
    // can be cut to the byte.
    std::vector<std::uint8_t> stream = DeflateZlib(newImage.data(), newImage.size(), 0);
    // Leaves part 1 more than 4096 bytes in every row, since at most 4096 go to part 0. Part 1 is
    // therefore never short and is asked for once, and only part 0 varies.
    ASSERT_GT(stream.size(), 3 * 4096u);
    // Taken from a level 9 package, yet valid for this level 0 stream: the checksum depends on the
    // database that comes out and not on how it was compressed.
    std::uint32_t checksum = Package().Descriptor.Checksum;
    std::vector<std::uint8_t> scrambled = stream;
    Descrambler s;
    s.Load(0xBEEF);
    DescrambleHead(scrambled.data(), scrambled.size(), s);
    auto slice = [&](std::size_t from, std::size_t n) {
        return test::Bytes(std::vector<std::uint8_t>(scrambled.begin() + from, scrambled.begin() + from + n));
    };

    struct Case {
        const char* name;
        std::vector<Answer> first;  // the answers for part 0
        std::size_t restFrom;       // where part 1 begins in the stream
        int requests;
        bool installs;
    };
    // An answer under 4096 bytes is dropped and asked for again, and the second is taken whatever
    // its length. In the fourth row the 50 bytes of the second answer are kept while part 1 begins
    // at 100, so bytes 50 to 99 are missing and the download fails. In the second row both answers
    // are 4095 bytes and part 1 begins there, so the stream is complete.
    const std::vector<Case> cases = {
        {"4096 bytes: taken at once", {Answer::Ok(slice(0, 4096))}, 4096, 1, true},
        {"4095 bytes: asked twice, the second taken", {Answer::Ok(slice(0, 4095))}, 4095, 2, true},
        {"a short first answer is dropped", {Answer::Ok("junk"), Answer::Ok(slice(0, 4096))}, 4096, 2, true},
        {"a short second answer is taken", {Answer::Ok(slice(0, 100)), Answer::Ok(slice(0, 50))}, 100, 2, false},
        {"404: asked once, skipped", {Answer::Status404()}, 4096, 1, false},
        {"empty: skipped", {Answer::Ok("")}, 4096, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have installed newImage, so the old file is put back for the check
        // that a failed row leaves it alone.
        test::WriteFile(DbPath(), oldImage);
        TestHttpServer site;
        UpdateDialogCore run(view, boxes, test::SiteOptions(site));
        run.CurrentDate = 1;
        boxes.boxes.clear();
        site.Script(test::PartPath(0), c.first);
        site.Serve(test::PartPath(1), Answer::Ok(slice(c.restFrom, scrambled.size() - c.restFrom)));
        UpdateDescriptor d = Package().Descriptor;
        d.Checksum = checksum;
        d.PartCount = 2;
        test::PublishDescriptor(site, d);

        run.Button1Click();
        EXPECT_EQ(site.Requests(test::PartPath(0)), c.requests);
        // Part 1 is fetched even when part 0 came back as 404 or empty: a skipped part does not
        // stop the run, and the loss shows only when the joined stream is unpacked.
        EXPECT_EQ(site.Requests(test::PartPath(1)), 1);
        EXPECT_EQ(run.LastOutcome() == UpdateRunOutcome::Installed, c.installs);
        if (c.installs) {
            EXPECT_TRUE(FileHolds(DbPath(), newImage));
        } else {
            EXPECT_EQ(boxes.boxes, (std::vector<Box>{{true, test::DownloadMessage()}}));
            EXPECT_TRUE(FileHolds(DbPath(), oldImage));
        }
    }
}

TEST_F(UpdateRunTest, HeadIsDescrambledOnlyWhenTheDownloadIsLongerThan512Bytes) {
    // A database of 501 or 502 bytes in a stored stream gives 512 or 513 bytes.
    int ranges = 1;
    while (test::DatedDatabase(2013, 3, 3, ranges + 1, "").size() < 480) ++ranges;
    // The suffix is stored once, so each p adds exactly one byte to the image. The loop stops at
    // the largest range count below 480 bytes, which leaves at least 22 bytes of padding for the
    // smaller target.
    const std::size_t probe = test::DatedDatabase(2013, 3, 3, ranges, "").size();
    for (std::size_t target : {501u, 502u}) {
        std::string pad(target - probe, 'p');
        std::vector<std::uint8_t> image = test::DatedDatabase(2013, 3, 3, ranges, pad);
        ASSERT_EQ(image.size(), target);
        std::vector<std::uint8_t> stream = test::StoredZlib(image);
        SCOPED_TRACE(stream.size());
        // The packager scrambles only what the client will descramble.
        PackOptions o;
        o.Level = 0;
        o.DescrambleStart = 0xBEEF;
        UpdatePackage p = PackDatabase(image, o);
        // StoredZlib adds 11 bytes, so 501 becomes 512 and 502 becomes 513, one on each side of
        // the limit. Both halves are far below 4096 bytes, so each is asked for twice. Of the
        // package p only the checksum is used.
        PublishStream(stream, {stream.size() / 2, stream.size() - stream.size() / 2}, p.Descriptor.Checksum);
        dialog.Button1Click();
        EXPECT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
        EXPECT_TRUE(FileHolds(DbPath(), image));
        // After the first install the dialog holds a date that is not older than the descriptor's,
        // and the second size would end as up to date without a download.
        dialog.CurrentDate = 0;
        boxes.boxes.clear();
    }
}

using Stream = std::vector<std::uint8_t>;

// One way a download goes wrong: a change to the plain stream, to the
// descriptor, or to the server's answers.
struct Damage {
    const char* name;
    // Runs on the plain stream, before scrambling and splitting, so byte positions are those of
    // the zlib format. A null function leaves its stage alone; the same holds for the two below.
    std::function<void(Stream&)> stream;
    // Runs after the part count is filled in, so it can change the count as well.
    std::function<void(UpdateDescriptor&)> descriptor;
    // Runs last, when the undamaged descriptor and parts are already served, and replaces the
    // answers it is concerned with.
    std::function<void(TestHttpServer&)> answers;
    const char* message = nullptr;  // nullptr: the download message
};

// GoogleTest finds this function by its name and argument and uses it to print the parameter;
// without it a failure would show the object's raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class UpdateFailureTest : public UpdateRunTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(UpdateFailureTest, LeavesTheDatabaseAsItWas) {
    const Damage& damage = GetParam();
    // Both values are tried because a failed run must neither set Updated nor clear what an
    // earlier install has set.
    for (bool updatedBefore : {false, true}) {
        SCOPED_TRACE(updatedBefore ? "after an earlier install" : "first run");
        // A new server for each pass, so that scripted answers and request counts start afresh.
        TestHttpServer site;
        UpdateDialogCore run(view, boxes, test::SiteOptions(site));
        run.CurrentDate = 40668;
        run.Updated = updatedBefore;
        boxes.boxes.clear();

        UpdateDescriptor d = Package().Descriptor;
        Stream stream = DeflateZlib(newImage.data(), newImage.size(), 9);
        if (damage.stream) damage.stream(stream);
        // The order matters: damage to the stream comes first, then scrambling, then the split,
        // and the part count is taken from the parts that result. A stream that grows or shrinks
        // is still served whole, and the row fails for its own damage and not for a wrong count.
        Descrambler s;
        s.Load(d.DescrambleStart);
        DescrambleHead(stream.data(), stream.size(), s);
        auto parts = SplitStream(stream, 4096);
        for (std::size_t i = 0; i < parts.size(); ++i) site.Serve(test::PartPath(int(i)), parts[i]);
        d.PartCount = static_cast<std::int32_t>(parts.size());
        if (damage.descriptor) damage.descriptor(d);
        test::PublishDescriptor(site, d);
        if (damage.answers) damage.answers(site);

        run.Button1Click();
        std::string message = damage.message ? G(damage.message) : test::DownloadMessage();
        EXPECT_EQ(boxes.boxes, (std::vector<Box>{{true, message}}));
        EXPECT_EQ(run.DownloadImage, nullptr);
        EXPECT_TRUE(FileHolds(DbPath(), oldImage));
        EXPECT_EQ(run.Updated, updatedBefore);
        EXPECT_TRUE(view.buttonsEnabled);
    }
}

Damage PartAnswer(const char* name, int part, Answer answer) {
    // The lambda captures part and answer by value, because the parameter is stored at
    // registration and used long after this function has returned.
    return {name, nullptr, nullptr, [=](TestHttpServer& s) { s.Serve(test::PartPath(part), answer); }};
}

Answer Stalling() {
    Answer a = Answer::Ok(std::string(8000, 's'));
    // The stall begins after 3000 of the 8000 bytes, so the transfer has started well when the
    // 1000 ms stall time-out of SiteOptions has to end it.
    a.StallAfter = 3000;
    return a;
}

// Most rows break one check each. Byte 2 follows the two-byte zlib header and holds the first
// block's type, where 0xFF sets both type bits. The last byte belongs to the Adler-32, so that row
// inflates to the end before it fails. StreamCutShort leaves the last part unrequested. The row
// names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Damages, UpdateFailureTest,
    ::testing::Values(
        PartAnswer("PartMissing", 1, Answer::Status404()),
        PartAnswer("PartStallsMidBody", 0, Stalling()),
        Damage{"PartCountZero", nullptr, [](UpdateDescriptor& d) { d.PartCount = 0; }, nullptr},
        Damage{"PartCountNegative", nullptr, [](UpdateDescriptor& d) { d.PartCount = -2; }, nullptr},
        Damage{"CorruptDeflateData", [](Stream& st) { st[2] = 0xFF; }, nullptr, nullptr},  // reserved block type
        Damage{"WrongAdler32", [](Stream& st) { st.back() ^= 0x01; }, nullptr, nullptr},
        Damage{"BytesAfterTheStream", [](Stream& st) { st.push_back(0xEE); }, nullptr, nullptr},
        Damage{"StreamCutShort", nullptr, [](UpdateDescriptor& d) { d.PartCount -= 1; }, nullptr},
        Damage{"WrongChecksum", nullptr, [](UpdateDescriptor& d) { d.Checksum ^= 0x00010000; }, nullptr},
        Damage{"InflatesToNoRecords",
               [](Stream& st) {
                   Stream header(8, 0xFF);  // offsets beyond the image
                   st = DeflateZlib(header.data(), header.size(), 9);
               },
               nullptr, nullptr},
        Damage{"InflatesToNothing", [](Stream& st) { st = DeflateZlib(nullptr, 0, 9); }, nullptr, nullptr},
        Damage{"DescriptorUnreadable", nullptr, nullptr,
               [](TestHttpServer& s) {
                   s.Script(test::kDescriptorPath, {Answer::Status404(), Answer::Redirect("/elsewhere")});
               },
               "读取升级数据错误！"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Hostile answers, each with the bound it must respect; the limits are
// lowered so that every row ends within a second or two.
TEST_F(UpdateRunTest, HostileAnswersEndTheRunWithinItsBounds) {
    const UpdatePackage package = Package();
    ASSERT_GE(package.Parts.size(), 3u);
    // Since there are at least three parts, the first one is full: 4096 bytes. The caps below are
    // worked out from it.
    const std::size_t part = package.Parts[0].size();
    // The new database with its first record pointing outside the image, checksummed as it is.
    std::vector<std::uint8_t> damaged = newImage;
    const std::uint32_t firstIndex = LoadU32(damaged.data());
    // Bytes 4 to 6 of an index entry hold the offset of its record. Set to 0xFF they give
    // 0xFFFFFF, about 16 million, far past the end of this image.
    damaged[firstIndex + 4] = damaged[firstIndex + 5] = damaged[firstIndex + 6] = 0xFF;
    PackOptions o;
    o.PartSize = 4096;
    const UpdatePackage damagedPackage = PackDatabase(damaged, o);

    struct Case {
        const char* name;
        std::function<void(TestHttpServer&, UpdateOptions&)> setup;
        // The descriptor's request is included. Rows with 100 are not about the number of
        // requests.
        int maxRequests;         // at most this many requests reach the server
        const char* reason;      // the message's second line begins so; nullptr: none
    };
    const std::vector<Case> cases = {
        {"a part count far beyond the request limit",
         [&](TestHttpServer& site, UpdateOptions& opt) {
             UpdateDescriptor d = package.Descriptor;
             d.PartCount = 1000000;
             test::PublishDescriptor(site, d);
             // A million parts cannot fit into five requests, so the run must give up on reading
             // the descriptor, before it asks for part 0.
             opt.Limits.MaxRequests = 5;
         },
         1, nullptr},
        {"short answers asked twice reach the request limit",
         [&](TestHttpServer& site, UpdateOptions& opt) {
             UpdateDescriptor d = package.Descriptor;
             d.PartCount = 3;
             test::PublishDescriptor(site, d);
             for (int i = 0; i < 3; ++i) site.Serve(test::PartPath(i), Answer::Ok("short"));
             // The descriptor is one request, and parts 0 and 1 take two each because their
             // answers are short: 1 + 2 + 2 = 5. Part 2 is never asked for. The count of three
             // parts alone is under the limit, so it is the repeats that reach it.
             opt.Limits.MaxRequests = 5;
         },
         5, nullptr},
        {"slow answers past the run's duration",
         [&](TestHttpServer& site, UpdateOptions& opt) {
             UpdateDescriptor d = package.Descriptor;
             d.PartCount = 50;
             test::PublishDescriptor(site, d);
             Answer slow = Answer::Status404();
             slow.DelayMs = 100;
             for (int i = 0; i < 50; ++i) site.Serve(test::PartPath(i), slow);
             // At 100 ms an answer, part requests start at about 0, 100, 200 and 300 ms. With the
             // descriptor that makes five, and the bound of six leaves one to spare. All 50 parts
             // would take about five seconds.
             opt.Limits.MaxRunTime = Milliseconds(350);
         },
         6, nullptr},
        {"a part that trickles below the minimum speed",
         [&](TestHttpServer& site, UpdateOptions& opt) {
             test::Publish(site, package);
             site.Serve(test::PartPath(0), Answer::Trickle(test::Bytes(package.Parts[0]), 1, 50));
             // Bytes keep arriving, so the stall time-out does not apply; the speed measured over
             // 300 ms has to end this transfer.
             opt.Timeouts.MinBytesPerSecond = 1000;
             opt.Timeouts.MinSpeedWindow = Milliseconds(300);
         },
         100, nullptr},
        {"a part larger than the cap",
         [&](TestHttpServer& site, UpdateOptions& opt) {
             test::Publish(site, package);
             site.Serve(test::PartPath(0), Answer::Ok(std::string(3 * part, 'p')));
             // The cap is 8192 bytes and the body 12288, so part 0 alone passes it and no other
             // part may be requested.
             opt.Limits.MaxBytes = 2 * part;
         },
         2, nullptr},
        {"parts that together pass the cap",
         [&](TestHttpServer& site, UpdateOptions& opt) {
             test::Publish(site, package);
             // The cap is 6144 bytes: part 0 with 4096 fits, and part 1 brings the sum to 8192.
             // The cap therefore counts the whole run, not each part.
             opt.Limits.MaxBytes = part + part / 2;
         },
         3, nullptr},
        {"a download that inflates past the cap, checksum valid",
         [&](TestHttpServer& site, UpdateOptions& opt) {
             test::Publish(site, package);
             // One byte less than the database. The assertion below makes sure that the compressed
             // stream itself fits, so only the unpacked size can pass the cap.
             opt.Limits.MaxBytes = newImage.size() - 1;
             ASSERT_LT(package.Stream.size(), opt.Limits.MaxBytes);
         },
         100, nullptr},
        {"a well-checksummed damaged database",
         [&](TestHttpServer& site, UpdateOptions&) { test::Publish(site, damagedPackage); },
         100, "下载的数据库已损坏：record 0: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer site;
        UpdateOptions options = test::SiteOptions(site);
        // The setup changes the options, so it has to run before they are handed to the dialog's
        // constructor.
        c.setup(site, options);
        UpdateDialogCore run(view, boxes, options);
        run.CurrentDate = 40668;
        boxes.boxes.clear();
        const auto start = std::chrono::steady_clock::now();
        run.Button1Click();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
        EXPECT_EQ(run.LastOutcome(), UpdateRunOutcome::DownloadFailed);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_TRUE(boxes.boxes[0].error);
        const std::string& text = boxes.boxes[0].text;
        if (c.reason) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. The rest of the reason, after the record number, is left open.
            EXPECT_EQ(text.rfind(test::DownloadMessage() + "\n" + G(c.reason), 0), 0u) << GbkToUtf8(text);
        } else {
            EXPECT_EQ(text, test::DownloadMessage());
        }
        EXPECT_LE(site.Seen().size(), static_cast<std::size_t>(c.maxRequests));
        ExpectUntouched(false);
    }
}

TEST_F(UpdateRunTest, OrderFindingsAloneDoNotBlockTheInstall) {
    // Two ranges swapped in the index: every record still reads.
    std::vector<std::uint8_t> swapped = newImage;
    const std::uint32_t firstIndex = LoadU32(swapped.data());
    // Whole entries change places, each start address together with its record offset, so nothing
    // but the ascending order is lost. The damaged database of the test above, with an offset
    // outside the image, is refused instead.
    std::swap_ranges(swapped.begin() + firstIndex, swapped.begin() + firstIndex + kIndexEntrySize,
                     swapped.begin() + firstIndex + kIndexEntrySize);
    PackOptions o;
    o.PartSize = 4096;
    test::Publish(server, PackDatabase(swapped, o));
    dialog.Button1Click();
    EXPECT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
    EXPECT_TRUE(FileHolds(DbPath(), swapped));
}

TEST_F(UpdateRunTest, UpToDateDownloadsNothing) {
    test::Publish(server, Package());
    // Equal to the date of the package: the same day counts as up to date, not just a later one.
    dialog.CurrentDate = 40910;
    dialog.Button1Click();
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{false, G("当前数据库是最新版，无需升级！")}}));
    EXPECT_EQ(server.Requests(test::PartPath(0)), 0);
    ExpectUntouched(false);
}

// Install failures: the run names the file, leaves it and the directory as
// they were, and the dialog is ready for another try.
class InstallFailureTest : public UpdateRunTest {
protected:
    // The whole package is published, so when a caller finds no request for part 0 that was the
    // run's own choice. A fatal assertion in here returns from this helper only, and the callers
    // still restore permissions and limits afterwards.
    void RunAndExpectFailure(const std::string& reasonUtf8) {
        test::Publish(server, Package());
        dialog.Button1Click();
        EXPECT_EQ(dialog.LastOutcome(), UpdateRunOutcome::InstallFailed);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_TRUE(boxes.boxes[0].error);
        const std::string& text = boxes.boxes[0].text;
        EXPECT_EQ(text.rfind(G("保存IP数据库") + DbPath().string() + G("错误！"), 0), 0u) << GbkToUtf8(text);
        EXPECT_NE(text.find(G(reasonUtf8)), std::string::npos) << GbkToUtf8(text);
        EXPECT_NE(text.find(G("原数据库文件未改动。")), std::string::npos);
    }
};

// Whether anything can be installed is known before the download: a run
// that could not install fetches the descriptor only.
TEST_F(InstallFailureTest, ReadOnlyFile) {
    ::chmod(DbPath().c_str(), 0444);
    // Replacing a file by renaming needs write permission on the directory, not on the file, and
    // this directory is writable. The refusal must therefore come from looking at the file's own
    // mode.
    RunAndExpectFailure("文件或目录只读");
    ::chmod(DbPath().c_str(), 0644);
    ExpectUntouched(false);
    EXPECT_EQ(server.Requests(test::PartPath(0)), 0);
    EXPECT_FALSE(fs::exists(home.Path() / "data")) << "a read-only file is not worked around";
}

TEST_F(InstallFailureTest, ReadOnlyDirectoryAndNoUserDirectory) {
    const fs::path user = home.Path() / "data" / "jorvip";
    // Created beforehand so that it can be made read-only, which leaves the run without any place
    // to write. The mode bits stop an ordinary user but not root, so these tests have to run as
    // the former.
    fs::create_directories(user);
    ::chmod(dir.Path().c_str(), 0555);
    ::chmod(user.c_str(), 0555);
    RunAndExpectFailure("文件或目录只读");
    ::chmod(user.c_str(), 0755);
    ::chmod(dir.Path().c_str(), 0755);
    EXPECT_TRUE(fs::is_empty(user));
    ExpectUntouched(false);
    EXPECT_EQ(server.Requests(test::PartPath(0)), 0);
    EXPECT_NE(boxes.boxes[0].text.find(user.string()), std::string::npos) << "names both places";
    // A failed run must not move the database location to the user's directory.
    EXPECT_EQ(DatabaseDirectory, dir.Slash());
}

TEST_F(InstallFailureTest, ANamedFileIsNotWorkedAround) {
    // Once a file is named explicitly, the update may go to that file only. The directory is as
    // read-only as in ReadOnlyDirectoryInstallsInTheUserDataDirectory, but here the run fails and
    // creates nothing under the data directory.
    UseDatabaseFile(DbPath().string());
    ::chmod(dir.Path().c_str(), 0555);
    RunAndExpectFailure("文件或目录只读");
    ::chmod(dir.Path().c_str(), 0755);
    ExpectUntouched(false);
    EXPECT_EQ(server.Requests(test::PartPath(0)), 0);
    EXPECT_FALSE(fs::exists(home.Path() / "data"));
}

// The program's own directory may not be written (an installed program run
// by a user): the new database goes to the user's data directory, which the
// search reads before the program's.
TEST_F(UpdateRunTest, ReadOnlyDirectoryInstallsInTheUserDataDirectory) {
    ::chmod(dir.Path().c_str(), 0555);
    test::Publish(server, Package());
    dialog.Button1Click();
    ::chmod(dir.Path().c_str(), 0755);
    EXPECT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
    const fs::path user = home.Path() / "data" / "jorvip";
    EXPECT_TRUE(FileHolds(user / "Ovelt.DAT", newImage));
    // The old database stays where it is, so from now on two files exist and the order of the
    // search decides which one is loaded.
    EXPECT_TRUE(FileHolds(DbPath(), oldImage));
    EXPECT_EQ(DatabaseDirectory, user.string() + "/");
    struct stat st {};
    ASSERT_EQ(::stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "made for the user alone";

    // The window reloads from there, and the next run finds it before the program's.
    test::RecordingLines memo;
    MainWindowCore window(memo, boxes);
    LoadDatabase(window);
    EXPECT_EQ(window.Database->Size(), newImage.size());
    // Forgets the location the install has set, as a new start of the program would. The program's
    // directory still holds the old image, so finding the new size below proves that the user's
    // directory is searched first.
    ResetDatabaseLocation();
    OverrideProgramDirectory(dir.Slash());
    {
        // The working directory is moved to home, which has no database directly in it, so none
        // can be picked up from there.
        test::ScopedCwd in(home.Path());
        LoadDatabase(window);
    }
    // The override is process-wide as well and would otherwise point later tests at a directory
    // that is deleted with this one.
    OverrideProgramDirectory("");
    EXPECT_EQ(window.Database->Size(), newImage.size());
    EXPECT_EQ(DatabaseDirectory, user.string() + "/");
}

TEST_F(InstallFailureTest, DiskFull) {
    // A file size limit below the new database makes the write fail part way.
    struct sigaction ignore {}, old {};
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with EFBIG, which the run is expected to report as a lack of space.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, since an ordinary process could not raise the hard one
    // again. Half the image lets the write begin and then fail, so there is a partial temporary
    // file to clean up.
    small.rlim_cur = newImage.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    RunAndExpectFailure("磁盘空间不足");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    // Checked after the limit and the signal action are restored, as both apply to the whole test
    // process.
    ExpectUntouched(false);

    // The same dialog installs once the disk has room.
    boxes.boxes.clear();
    // The package is still on the server, so this second click differs from the first only in the
    // limit: the failure must have left no state behind that blocks the dialog.
    dialog.Button1Click();
    EXPECT_EQ(dialog.LastOutcome(), UpdateRunOutcome::Installed);
    EXPECT_TRUE(FileHolds(DbPath(), newImage));
}

}  // namespace
}  // namespace jorvip
