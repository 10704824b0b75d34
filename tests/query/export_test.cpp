/*
 * Checks the text export, from the layout of a single line up to what is left on disk when a write
 * fails. The first tests build database images in memory and compare the export text with
 * hand-written lines, with records read one at a time and with a separate decode of the same
 * bytes. The fixture tests write real files in a temporary directory, through a window core whose
 * memo lines and message boxes are recorded, and then compare file contents, directory listings
 * and messages. Tests that tighten permissions or process limits restore them before their final
 * checks.
 */
#include "query/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "database/writer.h"
#include "query/operations.h"
#include "tests/common/export_lines.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::Box;
using test::G;

std::shared_ptr<IpDatabase> Image(const std::vector<std::uint8_t>& bytes) {
    return std::make_shared<IpDatabase>(bytes.data(), bytes.size());
}

std::shared_ptr<IpDatabase> SmallDatabase() {
    return Image(BuildDatabase(
        {
            {0x01000000u, 0x010000FFu, G("中国"), G("北京"), {}},
            {0x01000100u, 0x010003FFu, G("中国"), "", {}},
            {0x01000800u, 0x01000FFFu, "", "orphan", {}},
            {0x64000000u, 0x7FFFFFFFu, "Australia", "Sydney", {}},
        },
        VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, G("2026年6月25日数据")}));
}

// Splits strictly at CR LF. A final CR LF adds no empty element, so "a\r\n\r\n" gives "a" and "".
// A tail without its line end is marked, so "a\r\nb" gives "a" and "b<no CR LF>" and cannot pass
// for a complete line.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Sorted because directory iteration has no defined order. Comparing the full list of names is how
// the tests below notice a leftover temporary file.
std::vector<std::string> DirectoryNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Export, TextIsEveryRangeLineThenTwoEmptyLinesAndTheCount) {
    std::shared_ptr<IpDatabase> db = SmallDatabase();
    const std::string text = BuildExportText(*db);
    const std::string expected =
        "1.0.0.0         1.0.0.255       " + G("中国 北京") + "\r\n" +
        "1.0.1.0         1.0.3.255       " + G("中国") + "\r\n" +
        "1.0.8.0         1.0.15.255\r\n" +
        "100.0.0.0       127.255.255.255 Australia Sydney\r\n" +
        "255.255.255.0   255.255.255.255 " + G("Jorv网络 2026年6月25日数据") + "\r\n" +
        "\r\n\r\n" + G("IP数据库共有数据 ： 5 条") + "\r\n";
    EXPECT_EQ(text, expected);
}

TEST(Export, NRecordsGiveNPlusThreeLines) {
    for (std::uint32_t n : {1u, 2u, 7u, 300u}) {
        std::vector<WriterRecord> records;
        // Only n - 1 records are made here because the version record is the n-th. For n = 1 the
        // loop adds nothing and the image holds the version record alone. Each range covers 10 of
        // 16 addresses, so there is a gap after every one.
        for (std::uint32_t i = 0; i + 1 < n; ++i) records.push_back({i * 16, i * 16 + 9, G("地区"), "", {}});
        std::shared_ptr<IpDatabase> db = Image(BuildDatabase(records, VersionRecord{}));
        std::vector<std::string> lines = SplitCrLf(BuildExportText(*db));
        // The two empty lines and the count line make the three extra. For n = 7 that is 10 lines,
        // with the count at index 9.
        ASSERT_EQ(lines.size(), n + 3u);
        for (std::uint32_t i = 0; i < n; ++i) {
            IpRecord r;
            ReadRecord(*db, i, r);
            EXPECT_EQ(lines[i], FormatRangeLine(r.StartIp, r.EndIp, r.Country, r.Area));
        }
        EXPECT_EQ(lines[n], "");
        EXPECT_EQ(lines[n + 1], "");
        EXPECT_EQ(lines[n + 2], G("IP数据库共有数据 ： ") + std::to_string(n) + G(" 条"));
    }
}

// A text of several blocks, with texts of every length up to 255 bytes,
// empty ones, and bytes that are no GBK: the bytes of a line-by-line decode,
// handed over in pieces of bounded size.
TEST(Export, StreamsTheSameBytesInBoundedPieces) {
    std::vector<WriterRecord> records;
    for (std::uint32_t i = 0; i < 6000; ++i) {
        // The two lengths add up to 255 unless the Area is left empty: i = 10 gives 10 times K and
        // 245 bytes of 0x81, while i = 7 gives 7 times H and no Area. At i = 256 the Country is
        // empty and the Area is 255 bytes long.
        std::string country(i % 256, static_cast<char>('A' + i % 26));
        std::string area = i % 7 ? std::string(255 - i % 256, '\x81') : "";
        records.push_back({i * 1000, i * 1000 + 999, country, area, {}});
    }
    const std::vector<std::uint8_t> bytes = BuildDatabase(records, VersionRecord{});
    std::shared_ptr<IpDatabase> db = Image(bytes);
    std::string text;
    std::size_t pieces = 0, largest = 0;
    WriteExportText(*db, [&](std::string_view piece) {
        ++pieces;
        largest = std::max(largest, piece.size());
        text.append(piece);
    });
    EXPECT_EQ(text, test::ExportTextOf(bytes));
    EXPECT_EQ(BuildExportText(*db), text);
    // The text is about 1.6 million bytes, so pieces within the 256 KiB bound must number more
    // than four. A single call with the whole text would fail both checks.
    EXPECT_GT(pieces, 4u);
    EXPECT_LE(largest, 256u * 1024);
}

class ExportFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The location is reset before and after each test, so that nothing set by one test
        // carries over into the next.
        ResetDatabaseLocation();
        window.Database = SmallDatabase();
    }
    void TearDown() override { ResetDatabaseLocation(); }
    test::TempDir dir;
    test::RecordingLines memo;
    test::RecordingBoxes boxes;
    // Must stay below memo and boxes: members are constructed in the order they are declared, and
    // this one is built from those two.
    MainWindowCore window{memo, boxes};
};

TEST_F(ExportFileTest, WritesReplacesAndReports) {
    const fs::path file = dir.Path() / "out.txt";
    test::WriteFile(file, std::string(100000, 'x'));  // longer than the export: replaced, not overwritten in place
    memo.lines = {"summary"};
    ASSERT_TRUE(CheckExportDatabase(window));
    ExportDatabase(window, file.string());
    EXPECT_EQ(test::ReadFile(file), BuildExportText(*window.Database));
    // The completion box carries false, where the boxes for errors in these tests carry true.
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{false, G("解压完成")}}));
    EXPECT_EQ(memo.lines, (std::vector<std::string>{"summary"}));  // Memo1 untouched
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"out.txt"}));
}

TEST_F(ExportFileTest, NoDatabaseGivesBothBoxesAndTouchesNothing) {
    // A default-constructed database object stands for "nothing opened". The pointer itself is not
    // null.
    window.Database = std::make_shared<IpDatabase>();
    EXPECT_FALSE(CheckExportDatabase(window));
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{true, G("打开IP数据库Ovelt.DAT错误！")},
                                             {true, G("打开Vemko IP数据库错误！")}}));
    EXPECT_EQ(memo.lines.size(), 3u);
}

TEST_F(ExportFileTest, ReplacingKeepsPermissionsAndWritesThroughALink) {
    const fs::path file = dir.Path() / "real.txt";
    const fs::path link = dir.Path() / "link.txt";
    test::WriteFile(file, "old");
    ::chmod(file.c_str(), 0640);
    fs::create_symlink(file, link);
    // Renaming a new file over the path as given would turn the link into a regular file, and
    // creating one with default permissions would lose the 0640 set above. The checks below catch
    // both.
    WriteFileReplacing(link.string(), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadFile(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits, leaving just the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Through links whose file does not exist yet (absolute, relative, a chain)
// the file they name is created and the links stay; a loop of links is an
// error that touches nothing.
TEST_F(ExportFileTest, WritingThroughALinkCreatesTheFileItNames) {
    fs::create_directory(dir.Path() / "sub");
    struct Case {
        fs::path link;
        fs::path linkTo;  // as written in the link
        fs::path file;    // what it names in the end
    } cases[] = {
        {dir.Path() / "absolute.txt", dir.Path() / "sub" / "a.txt", dir.Path() / "sub" / "a.txt"},
        {dir.Path() / "relative.txt", "sub/b.txt", dir.Path() / "sub" / "b.txt"},
        {dir.Path() / "sub" / "up.txt", "../c.txt", dir.Path() / "c.txt"},
        {dir.Path() / "chain.txt", "absolute.txt", dir.Path() / "sub" / "a.txt"},
    };
    // The order of the cases matters: chain.txt points to absolute.txt, which is a link made by
    // the first case. The target of up.txt, "../c.txt", is relative to the directory of the link,
    // so the file lands beside sub and not inside it.
    for (const Case& c : cases) {
        fs::create_symlink(c.linkTo, c.link);
        // The first case has already created sub/a.txt, so it is removed to make the end of the
        // chain missing again.
        if (c.link.filename() == "chain.txt") fs::remove(c.file);
        ASSERT_FALSE(fs::exists(c.file)) << c.link;
        ExportDatabase(window, c.link.string());
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.link;
        // Compares the target as stored in the link, so a link rewritten to an absolute path would
        // fail even if it led to the same file.
        EXPECT_EQ(fs::read_symlink(c.link), c.linkTo);
        EXPECT_EQ(test::ReadFile(c.file), BuildExportText(*window.Database)) << c.link;
    }
    // up.txt is the link itself. The chain adds no name here because it ends at a.txt again.
    EXPECT_EQ(DirectoryNames(dir.Path() / "sub"), (std::vector<std::string>{"a.txt", "b.txt", "up.txt"}));

    const fs::path loop = dir.Path() / "loop.txt";
    fs::create_symlink("loop.txt", loop);
    try {
        WriteFileReplacing(loop.string(), "data");
        FAIL() << "no error";
    } catch (const ExportError& e) {
        // The message gives the path the caller passed in, which is the one the user knows.
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + loop.string());
    }
    EXPECT_TRUE(fs::is_symlink(loop));
}

TEST_F(ExportFileTest, FailuresLeaveTheOldFileAndNameIt) {
    const fs::path missing = dir.Path() / "no-such-dir" / "out.txt";
    try {
        WriteFileReplacing(missing.string(), "data");
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + missing.string());
    }

    // A read-only file is not replaced, even where its directory would allow it.
    const fs::path readOnly = dir.Path() / "read-only.txt";
    test::WriteFile(readOnly, "kept");
    ::chmod(readOnly.c_str(), 0444);
    try {
        WriteFileReplacing(readOnly.string(), "data");
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + readOnly.string());
    }
    EXPECT_EQ(test::ReadFile(readOnly), "kept");
    // Removed so that the listing at the end can expect "taken" alone, which also shows that the
    // failed attempts left nothing behind.
    fs::remove(readOnly);

    const fs::path directory = dir.Path() / "taken";
    fs::create_directory(directory);
    test::WriteFile(directory / "inside", "kept");
    // A directory cannot be replaced by a file. Only the error type is checked here, not its
    // message.
    EXPECT_THROW(WriteFileReplacing(directory.string(), "data"), ExportError);
    EXPECT_EQ(test::ReadFile(directory / "inside"), "kept");
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"taken"}));
}

// A writable file in a directory that takes no new files is written in
// place. Run as an ordinary user, since root may create files anywhere.
TEST_F(ExportFileTest, WritableFileInAClosedDirectoryIsWrittenInPlace) {
    const fs::path closed = dir.Path() / "closed";
    fs::create_directory(closed);
    const fs::path file = closed / "mine.txt";
    test::WriteFile(file, "old contents, longer than the new ones");
    const uid_t nobody = 65534;
    // When run as root, the file is handed to the unprivileged user so that it can be written, and
    // the temporary directory is opened for traversal so that it can be reached.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
        ::chmod(dir.Path().c_str(), 0755);
    }
    ::chmod(closed.c_str(), 0555);
    // Giving up root cannot be undone within a process, so the write happens in a child and the
    // test process keeps its rights.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to go first, because after setuid the process may no longer change it.
        // Exit code 3 means the switch failed, 1 that the write threw and 0 success. _exit skips
        // the exit handlers and destructors that belong to the parent.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
        try {
            WriteFileReplacing(file.string(), "new");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(closed.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadFile(file), "new");
    EXPECT_EQ(DirectoryNames(closed), (std::vector<std::string>{"mine.txt"}));
}

// A write that fails half-way (here: the file size limit, which binds root
// too) must leave the user's file as it was and no temporary file behind.
TEST_F(ExportFileTest, FailedWriteLeavesTheOldFileIntact) {
    const fs::path file = dir.Path() / "export.txt";
    test::WriteFile(file, "the user's old file");
    std::string big(1 << 20, 'x');

    struct sigaction ignore {}, old {};
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // an error that the code under test can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Just the soft limit is lowered, so raising it again needs no privilege. The 1 MiB of data
    // runs into it after 4096 bytes.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and checked after the limit is lifted, so that test output is not
    // subject to it. If nothing is thrown it stays empty and the search for the path fails.
    std::string message;
    try {
        WriteFileReplacing(file.string(), big);
    } catch (const ExportError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_EQ(test::ReadFile(file), "the user's old file");
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"export.txt"}));
}

}  // namespace
}  // namespace jorvip
