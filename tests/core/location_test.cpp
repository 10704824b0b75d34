/*
 * Checks how the database file is named, searched for, loaded and reported. The file name and
 * directory are globals that ChooseDatabaseFileName or UseDatabaseFile set, LoadDatabase reads and
 * may change, and the error and summary texts then reflect. A load tries the current directory,
 * then the user's data directory, then the program's, unless a file was named outright. The
 * fixture gives each of these places its own temporary directory and resets the globals around
 * each test, so that no choice leaks into the next one.
 */
#include "database/location.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "database/file_limits.h"
#include "database/writer.h"
#include "support/program_path.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

// Holds 2 + extra records: the range 1-10, the extra ones and the version record at the top of the
// address space. Tests use the count to tell which of several files was loaded.
std::vector<std::uint8_t> SmallDatabase(const std::string& versionArea = G("2026年6月25日IP数据"),
                                        std::uint32_t extra = 0) {
    std::vector<WriterRecord> records = {{1, 10, G("中国"), G("北京"), {}}};
    // Each extra record covers one address, at 100, 102, 104 and so on, so the ranges stay in
    // order and never touch.
    for (std::uint32_t i = 0; i < extra; ++i) records.push_back({100 + i * 2, 100 + i * 2, "X", "Y", {}});
    return BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, versionArea});
}

class LocationTest : public ::testing::Test {
protected:
    // Name, directory and program directory outlive a test, so they must be set before the body
    // calls the loader.
    void SetUp() override {
        ResetDatabaseLocation();
        OverrideProgramDirectory(programDir.Slash());
    }
    void TearDown() override {
        OverrideProgramDirectory("");
        ResetDatabaseLocation();
    }
    std::string UserDir() const { return home.Slash() + "data/jorvip/"; }
    test::TempDir cwd;
    test::TempDir programDir;
    test::TempDir home;
    // Must stay below home: members are initialized in the order they are declared, and this value
    // is built from home's path.
    test::ScopedEnv data{"XDG_DATA_HOME", (home.Slash() + "data").c_str()};
    test::ScopedEnv named{"JORVIP_DB", nullptr};
    test::RecordingLines memo;
    test::RecordingBoxes boxes;
    // Declared after memo and boxes because it is constructed from them.
    MainWindowCore window{memo, boxes};
};

TEST_F(LocationTest, ChooseTakesTheFirstCandidateFileInTheCurrentDirectory) {
    test::ScopedCwd in(cwd.Path());
    ChooseDatabaseFileName();
    // No candidate exists yet, so the name the reset left behind stays.
    EXPECT_EQ(DatabaseFileName, "Ovelt.DAT");

    test::WriteFile(programDir.Path() / "ip.dat", "x");  // only the current directory counts
    // ip.dat ranks before the other candidates, so this directory would win if existence alone
    // were enough.
    std::filesystem::create_directory(cwd.Path() / "ip.dat");  // a directory is no file
    test::WriteFile(cwd.Path() / "Zelnor.dat", "x");
    ChooseDatabaseFileName();
    EXPECT_EQ(DatabaseFileName, "Zelnor.dat");

    // Ranks above Zelnor.dat, which still exists, so the order of the names decides and not the
    // age of the files.
    test::WriteFile(cwd.Path() / "ZuvOdav.dat", "x");
    ChooseDatabaseFileName();
    EXPECT_EQ(DatabaseFileName, "ZuvOdav.dat");

    // The directory has to go first, as a file cannot be created under the same name.
    std::filesystem::remove(cwd.Path() / "ip.dat");
    test::WriteFile(cwd.Path() / "ip.dat", "x");
    ChooseDatabaseFileName();
    EXPECT_EQ(DatabaseFileName, "ip.dat");

    // With no candidate any more, the earlier choice stays.
    for (const char* n : {"ip.dat", "ZuvOdav.dat", "Zelnor.dat"}) std::filesystem::remove(cwd.Path() / n);
    ChooseDatabaseFileName();
    EXPECT_EQ(DatabaseFileName, "ip.dat");
}

TEST_F(LocationTest, LoadsFromTheCurrentDirectoryWithoutRetry) {
    test::ScopedCwd in(cwd.Path());
    auto image = SmallDatabase();
    test::WriteFile(cwd.Path() / "Ovelt.DAT", image);
    LoadDatabase(window);
    ASSERT_TRUE(window.Database);
    EXPECT_EQ(window.Database->Size(), image.size());
    // An empty directory stands for the current one: the name is opened as it is.
    EXPECT_EQ(DatabaseDirectory, "");
    EXPECT_TRUE(CheckDatabaseOpen(window));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(memo.lines.empty());
}

TEST_F(LocationTest, RetriesFromTheProgramDirectory) {
    test::ScopedCwd in(cwd.Path());
    // A damaged file in the current directory: header offsets beyond its size.
    test::WriteFile(cwd.Path() / "Ovelt.DAT", std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8));
    test::WriteFile(programDir.Path() / "Ovelt.DAT", SmallDatabase());
    auto old = std::make_shared<IpDatabase>();
    std::weak_ptr<IpDatabase> oldRef = old;
    // Moving leaves the window as the only owner, so the weak pointer expires exactly when the
    // load lets the old image go.
    window.Database = std::move(old);
    LoadDatabase(window);
    EXPECT_TRUE(oldRef.expired());  // the previous image is released
    EXPECT_EQ(DatabaseDirectory, programDir.Slash());
    ASSERT_TRUE(CheckDatabaseOpen(window));
    ShowDatabaseSummary(window);
    // The count of 2 includes the version record, whose text supplies the date line.
    EXPECT_EQ(memo.lines, (std::vector<std::string>{"", G("记录总数：2条"), G("更新日期：2026年6月25日"),
                                                    G("数据库版本：Jorv")}));
    // The directory stays for later loads.
    std::filesystem::remove(programDir.Path() / "Ovelt.DAT");
    LoadDatabase(window);
    EXPECT_EQ(DatabaseDirectory, programDir.Slash());
    // A failed load leaves an empty image behind, not a null pointer.
    EXPECT_EQ(window.Database->Size(), 0u);
}

TEST_F(LocationTest, TheUserDataDirectoryComesBeforeTheProgramDirectory) {
    test::ScopedCwd in(cwd.Path());
    std::filesystem::create_directories(UserDir());
    test::WriteFile(programDir.Path() / "Ovelt.DAT", SmallDatabase());
    test::WriteFile(UserDir() + "Ovelt.DAT", SmallDatabase(G("2027年1月1日IP数据"), 3));
    std::vector<DatabaseFileStatus> attempts;
    LoadDatabase(window, &attempts);
    EXPECT_EQ(DatabaseDirectory, UserDir());
    // 1 + 3 + 1 records; the file in the program directory has 2.
    EXPECT_EQ(RecordCount(*window.Database), 5u);
    // The search ends at the first usable file, so the program directory does not appear among the
    // attempts.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].Path, "Ovelt.DAT");
    EXPECT_EQ(attempts[1].Path, UserDir() + "Ovelt.DAT");

    // The current directory still comes first; without a usable file in the
    // user's directory the program's is read, and the open error names the file only.
    test::WriteFile(cwd.Path() / "Ovelt.DAT", SmallDatabase());
    // The load above left the user's directory here, and a later load would begin with it.
    // Clearing it makes the current directory first again.
    DatabaseDirectory.clear();
    LoadDatabase(window);
    EXPECT_EQ(DatabaseDirectory, "");
    std::filesystem::remove(cwd.Path() / "Ovelt.DAT");
    // Five bytes cannot hold the 8-byte header, so this attempt is noted as too short and the
    // search moves on.
    test::WriteFile(UserDir() + "Ovelt.DAT", "short");
    attempts.clear();
    LoadDatabase(window, &attempts);
    EXPECT_EQ(DatabaseDirectory, programDir.Slash());
    EXPECT_EQ(RecordCount(*window.Database), 2u);
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[1].Problem, DatabaseFileProblem::TooShort);
}

TEST_F(LocationTest, UserDataDirectoryFollowsXdgDataHomeElseHome) {
    EXPECT_EQ(UserDataDirectory(), UserDir());
    test::ScopedEnv homeEnv("HOME", "/home/someone");
    // Neither an empty nor a relative value is used; both fall back to .local/share under HOME.
    for (const char* ignored : {"", "relative/data"}) {
        test::ScopedEnv xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(UserDataDirectory(), "/home/someone/.local/share/jorvip/") << ignored;
    }
    test::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data/");
    // The slash at the end of the variable is not doubled, while the fixture's value without one
    // gets it added.
    EXPECT_EQ(UserDataDirectory(), "/srv/data/jorvip/");
}

TEST_F(LocationTest, ANamedFileIsTheOnlyOneTried) {
    test::ScopedCwd in(cwd.Path());
    // This file and the one in the program directory would both load, so a search past the named
    // file would show as a success.
    test::WriteFile(cwd.Path() / "ip.dat", SmallDatabase());
    test::WriteFile(programDir.Path() / "x.dat", SmallDatabase());
    {
        test::ScopedEnv set("JORVIP_DB", "");
        // A variable set to nothing counts as no file named.
        EXPECT_EQ(DatabaseFileFromEnvironment(), nullptr);
    }
    test::ScopedEnv set("JORVIP_DB", "sub/x.dat");
    UseDatabaseFile(DatabaseFileFromEnvironment());
    // The path is split at the slash into the two globals, and the directory part keeps its slash.
    EXPECT_EQ(DatabaseDirectory, "sub/");
    EXPECT_EQ(DatabaseFileName, "x.dat");
    ChooseDatabaseFileName();  // the candidate names no longer apply
    EXPECT_EQ(DatabaseFileName, "x.dat");
    std::vector<DatabaseFileStatus> attempts;
    LoadDatabase(window, &attempts);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Path, "sub/x.dat");
    EXPECT_EQ(DatabaseDirectory, "sub/");
    EXPECT_FALSE(CheckDatabaseOpen(window));
    // The message carries the bare file name, without sub/.
    EXPECT_EQ(boxes.boxes, (std::vector<test::Box>{{true, G("打开IP数据库x.dat错误！")}}));

    UseDatabaseFile(programDir.Slash() + "x.dat");
    LoadDatabase(window);
    EXPECT_TRUE(CheckDatabaseOpen(window));
    ResetDatabaseLocation();
    // Only the reset lifts the fixed name; after it the candidates count again and ip.dat is
    // found.
    EXPECT_FALSE(DatabaseFileFixed());
    ChooseDatabaseFileName();
    EXPECT_EQ(DatabaseFileName, "ip.dat");
}

TEST_F(LocationTest, NoDatabaseAnywhereGivesTheOpenError) {
    test::ScopedCwd in(cwd.Path());
    ChooseDatabaseFileName();
    LoadDatabase(window);
    ASSERT_TRUE(window.Database);
    // The old line must be gone afterwards: the error replaces the memo's contents rather than
    // adding to them.
    memo.lines = {"old"};
    EXPECT_FALSE(CheckDatabaseOpen(window));
    EXPECT_EQ(memo.lines, (std::vector<std::string>{"", G("打开IP数据库Ovelt.DAT错误！"),
                                                    G("请把本程序和IP数据库Ovelt.DAT放置在同一个目录下。")}));
    EXPECT_EQ(boxes.boxes, (std::vector<test::Box>{{true, G("打开IP数据库Ovelt.DAT错误！")}}));

    // Its Database was never set, unlike the empty image above; the check has to cope with both.
    MainWindowCore never{memo, boxes};  // no image at all
    EXPECT_FALSE(CheckDatabaseOpen(never));
}

TEST_F(LocationTest, SummaryLines) {
    // The date line keeps the text up to the day and drops what follows, or stays empty without a
    // date. The version is shown only when the country is the one VersionCountry gives; "Jor" is
    // not enough.
    struct Case {
        std::string area;
        std::string country;
        std::string dateLine, versionLine;
    } cases[] = {
        {G("2011年5月5日更新"), "", G("更新日期：2011年5月5日"), G("数据库版本：Jorv")},
        {G("无时间"), "", G("更新日期："), G("数据库版本：Jorv")},
        {G("2011年5月5日"), "Jor", G("更新日期：2011年5月5日"), G("数据库版本：")},
        {G("2011年5月5日"), G("纯真"), G("更新日期：2011年5月5日"), G("数据库版本：")},
    };
    for (const Case& c : cases) {
        std::vector<WriterRecord> records = {
            {1, 2, c.country.empty() ? VersionCountry() : c.country, c.area, {}}};  // one record: it is the version
        auto bytes = BuildDatabase(records);
        window.Database = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
        ShowDatabaseSummary(window);
        EXPECT_EQ(memo.lines, (std::vector<std::string>{"", G("记录总数：1条"), c.dateLine, c.versionLine}));
    }
}

TEST_F(LocationTest, LoadReadsTheWholeFileAndTellsWhyOneIsNoDatabase) {
    test::ScopedCwd in(cwd.Path());
    IpDatabase image;
    auto bytes = SmallDatabase(G("2026年1月1日"), 1000);
    test::WriteFile(cwd.Path() / "big", bytes);
    DatabaseFileStatus status;
    ASSERT_TRUE(LoadDatabaseFile("big", image, &status));
    // Compared with an explicit length, since the image is binary and contains NUL bytes.
    EXPECT_EQ(image.View(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(status.Problem, DatabaseFileProblem::None);
    EXPECT_EQ(status.Size, bytes.size());

    std::filesystem::create_directory(cwd.Path() / "dir");
    // Nothing ever writes to this fifo, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    test::WriteFile(cwd.Path() / "short", "abcd");
    // The first entry is said to be at 8 and the last at 255, both outside a file of 8 bytes.
    test::WriteFile(cwd.Path() / "header", std::string("\x08\x00\x00\x00\xFF\x00\x00\x00", 8));
    // Sparse: a file larger than a database can be is refused unread.
    test::WriteFile(cwd.Path() / "huge", "");
    // One byte over the limit: 64 MiB is 67108864, hence the 67108865 in the expected text.
    // Extending the file this way writes no data.
    std::filesystem::resize_file(cwd.Path() / "huge", kMaxDatabaseFileSize + 1);
    struct Case {
        const char* path;
        bool read;  // the bytes are in the image
        DatabaseFileProblem problem;
        const char* reason;
    } cases[] = {
        {"missing", false, DatabaseFileProblem::Missing, "no such file"},
        {"dir", false, DatabaseFileProblem::Directory, "it is a directory"},
        {"fifo", false, DatabaseFileProblem::NotRegular, "not a regular file"},  // refused at once, not waited on
        {"short", true, DatabaseFileProblem::TooShort, "too short to be a database (4 bytes)"},
        {"header", true, DatabaseFileProblem::NoRecords, "no records: its header points outside the file (8 bytes)"},
        {"huge", false, DatabaseFileProblem::TooLarge,
         "larger than 64 MiB (67108865 bytes), more than the format can address"},
    };
    for (const Case& c : cases) {
        // True means the bytes were read, not that they form a database: "short" and "header"
        // return true and still report a problem.
        EXPECT_EQ(LoadDatabaseFile(c.path, image, &status), c.read) << c.path;
        // The image is reused from case to case and starts out full, so a refused file must leave
        // it empty rather than keep the former bytes.
        EXPECT_EQ(image.Size() != 0, c.read && status.Size != 0) << c.path;
        EXPECT_EQ(status.Path, c.path);
        EXPECT_EQ(status.Problem, c.problem) << c.path;
        EXPECT_EQ(DescribeDatabaseProblem(status), c.reason) << c.path;
    }
}

// The window keeps its open error for a file too large: the retry, then the
// lines that name the file.
TEST_F(LocationTest, AFileTooLargeGivesTheWindowsOpenError) {
    test::ScopedCwd in(cwd.Path());
    test::WriteFile(cwd.Path() / "ip.dat", "");
    std::filesystem::resize_file(cwd.Path() / "ip.dat", kMaxDatabaseFileSize + 1);
    // Choosing looks only at the name and kind of the file, so the oversized one is picked and the
    // load has to refuse it.
    ChooseDatabaseFileName();
    std::vector<DatabaseFileStatus> attempts;
    LoadDatabase(window, &attempts);
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].Problem, DatabaseFileProblem::TooLarge);
    EXPECT_EQ(attempts[1].Path, UserDir() + "ip.dat");
    EXPECT_EQ(attempts[2].Path, programDir.Slash() + "ip.dat");
    // The last attempt finds nothing at all, yet the window's message is the same as for any file
    // that cannot be opened.
    EXPECT_EQ(attempts[2].Problem, DatabaseFileProblem::Missing);
    EXPECT_FALSE(CheckDatabaseOpen(window));
    EXPECT_EQ(memo.lines, (std::vector<std::string>{"", G("打开IP数据库ip.dat错误！"),
                                                    G("请把本程序和IP数据库ip.dat放置在同一个目录下。")}));
}

}  // namespace
}  // namespace jorvip
