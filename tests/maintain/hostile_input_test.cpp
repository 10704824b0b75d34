// Hostile inputs of import and diff, each with the bound it must respect:
// run in a child process, whose own counters give its processor time and
// the growth of its peak resident memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "database/writer.h"
#include "maintain/diff.h"
#include "maintain/import.h"
#include "maintain/mmdb_data.h"
#include "tests/common/fakes.h"
#include "tests/maintain/mmdb_fixture.h"

namespace jorvip::maintain {
namespace {

namespace fs = std::filesystem;
using test::G;

// Reads one number from /proc/self/status, where a line looks like "VmRSS:   1234 kB": stol skips
// the blanks and stops before the unit. The colon must follow the key at once, so a key that is
// merely the start of a longer one does not match. Gives -1 when no line has the key.
long StatusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
    return -1;
}

// The defaults stand for a child that reported nothing: GrowthKib stays -1, which the test's check
// for at least 0 turns into a failure.
struct Measured {
    double Seconds = 0;   // processor time, user and system
    long GrowthKib = -1;  // peak resident memory above the start
    std::string Error;    // what the run threw
};

// `run` in a forked child. The peak is reset first, so that the pages the
// child shares with this process do not count.
Measured InChild(const std::function<void()>& run) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    // The child gets a copy of this process, so `run` can use the test's locals by reference
    // without passing them over. It leaves by _exit, which keeps it from running on into the rest
    // of the test or the exit handlers it inherited.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        // Read after the reset and before the run: the growth is the later peak (VmHWM) less this
        // resident size.
        const long start = StatusKib("VmRSS");
        std::string error;
        try {
            run();
        } catch (const std::exception& e) {
            error = e.what();
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // A child's usage counts from its fork, so the work of this process is not in it. Whole
        // seconds and microseconds are added apart: 0 s and 250000 us give 0.25.
        double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // The error goes last because it may hold newlines itself; the parent splits at the first
        // two and takes the rest as it is.
        std::string out = std::to_string(seconds) + "\n" + std::to_string(StatusKib("VmHWM") - start) + "\n" + error;
        const char* p = out.data();
        std::size_t left = out.size();
        // write may take fewer bytes than offered, so the loop goes on from where the last call
        // stopped.
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's own write end had to be closed first, or read would wait for more after the
    // child has gone. Reading to the end before waitpid keeps a child with a long message from
    // blocking on a full pipe while the parent waits for it.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Measured m;
    // A child ended by a signal, as in a crash, comes here; GrowthKib is still -1, so the case
    // fails on the growth as well as on the message.
    if (!WIFEXITED(status)) {
        m.Error = "the child did not exit";
        return m;
    }
    // For "0.012000\n340\nline 2: ..." a is 8 and b is 12, so the growth is the 3 characters from
    // 9. With no newline at all, a + 1 wraps to 0 and b is npos too.
    std::size_t a = text.find('\n'), b = text.find('\n', a + 1);
    if (a == std::string::npos || b == std::string::npos) return m;
    m.Seconds = std::stod(text.substr(0, a));
    m.GrowthKib = std::stol(text.substr(a + 1, b - a - 1));
    m.Error = text.substr(b + 1);
    return m;
}

// 24 MiB, against the 16 MiB of growth (16 << 10 KiB) that the cases of endless text may use: a
// reader that gathers the whole line before it judges it fails on memory.
constexpr std::size_t kBig = 24 << 20;  // larger than any bound below

// A database whose second record's location redirect points past the end.
std::vector<std::uint8_t> RedirectPastTheEnd() {
    // Both ranges have the same country and area, so that the second record refers to the texts of
    // the first instead of holding them again.
    std::vector<std::uint8_t> image = BuildDatabase(
        {{0x01000000, 0x010000FF, G("中国"), G("电信"), std::nullopt},
         {0x01000100, 0x010001FF, G("中国"), G("电信"), std::nullopt}},
        VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 1, 1)});
    auto u24 = [&](std::size_t at) { return image[at] | image[at + 1] << 8 | image[at + 2] << 16; };
    // The header's first four bytes, little-endian, are the offset of the index.
    std::size_t first = image[0] | image[1] << 8 | image[2] << 16 | static_cast<std::size_t>(image[3]) << 24;
    // An index entry is 7 bytes, a 4-byte start address and a 3-byte record offset: + 7 passes the
    // first entry, + 4 the address in the second.
    std::size_t record = u24(first + 7 + 4);
    // A record opens with its 4-byte end address, so its mode byte is at + 4 and the redirect's
    // 3-byte target at + 5 to + 7. If the builder laid the record out otherwise, the bytes changed
    // below would not be a redirect.
    EXPECT_EQ(image[record + 4], 0x01) << "no location redirect";
    std::size_t past = image.size() + 100;
    image[record + 5] = static_cast<std::uint8_t>(past);
    image[record + 6] = static_cast<std::uint8_t>(past >> 8);
    image[record + 7] = static_cast<std::uint8_t>(past >> 16);
    return image;
}

// The parent writes the files into `dir` before it forks, so the cost of making 24 MiB inputs is
// not counted against a case.
class HostileInputTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
    // Returns the path as text, the form in which the importer takes its sources; Path alone
    // creates no file.
    std::string Write(const std::string& name, std::string_view bytes) {
        test::WriteFile(dir.Path() / name, bytes);
        return Path(name);
    }
    test::TempDir dir;
};

TEST_F(HostileInputTest, EachStopsWithinItsBound) {
    // Two shapes for two limits. 24 levels of two members unfold to 2^24 leaves from a small file,
    // which the count of values must stop; 600 levels of one member hold few values, so there it
    // is the depth that must be refused.
    const std::string fan = Path("fan.mmdb"), deep = Path("deep.mmdb");
    test::WriteMmdb(fan, R"({"ip_version": 4, "database_type": "Fan", "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "Fan"}}, "fan": {"$fan_out": [24, 2]}}]]})");
    test::WriteMmdb(deep, R"({"ip_version": 4, "database_type": "Deep", "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "Deep"}}, "deep": {"$fan_out": [600, 1]}}]]})");
    // A sound source for the --asn case, so that the error can come from the other file alone.
    const std::string city = Path("city.mmdb");
    test::WriteMmdb(city, R"({"ip_version": 4, "networks": [["1.0.0.0/24", {"country": {"names": {"en": "X"}}}]]})");
    const std::string marker = Write("marker.mmdb", "\xAB\xCD\xEFMaxMind.com");
    const std::string commas = Write("commas.csv", "start,end,country,area\n" + std::string(kBig, ','));
    const std::string field = Write("field.csv", "network,country\n1.0.0.0/24," + std::string(kBig, 'x'));
    const std::string quote = Write("quote.csv", "network,country\n1.0.0.0/24,\"" + std::string(kBig, 'x'));
    const std::string integers = Write("lite.csv", "\"1\",\"2\",\"US\",\"United States\"\n" + std::string(kBig, ','));
    const std::string delegated =
        Write("delegated.txt", "testnic|US|ipv4|1.0.0.0|256|2011|allocated\n" + std::string(kBig, '|'));
    const std::string list = Write("list.txt", std::string(kBig, '1'));
    const std::string good = Write("good.csv", "network,country\n1.0.0.0/24,x\n");
    std::vector<std::uint8_t> sound = BuildDatabase({{0x01000000, 0x010000FF, G("中国"), "", std::nullopt}},
                                                    VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 1, 1)});
    // Three bytes less leave the last 7-byte index entry incomplete.
    std::vector<std::uint8_t> cut(sound.begin(), sound.end() - 3);
    std::vector<std::uint8_t> redirect = RedirectPastTheEnd();

    // The closure holds copies of the sources and options, since it runs after this call has
    // returned.
    auto import = [](std::vector<std::string> sources, ImportOptions options = {}) {
        return [sources, options] {
            Importer importer(options);
            for (const std::string& s : sources) importer.AddSource(s);
            importer.Finish();
        };
    };
    auto importWithAsn = [&](const std::string& asn) {
        ImportOptions o;
        o.AsnPath = asn;
        return import({city}, o);
    };
    // There is no Finish here: the list has to be refused while AddOverlay reads it.
    auto overlay = [&] {
        Importer importer({});
        importer.AddSource(good);
        importer.AddOverlay(list, "x", "");
    };
    // The sound database is the old side and the damaged one the new, hence "NEW:" in the
    // messages. `damaged` is kept by reference, so pass a local of the test that outlives the
    // cases, not a temporary.
    auto diff = [&](const std::vector<std::uint8_t>& damaged) {
        return [&sound, &damaged] {
            DiffDatabases(IpDatabase(sound.data(), sound.size()), IpDatabase(damaged.data(), damaged.size()),
                          [](const DiffSpan&) {});
        };
    };
    const std::vector<std::uint8_t> zeros(16, 0);

    struct Case {
        const char* name;
        std::function<void()> run;
        std::string message;
        double seconds;
        long kib;
    };
    // The messages are parts of the whole error. The --asn case includes the path of the file,
    // which shows that the blame falls on that file and not on the city source.
    const Case cases[] = {
        {"a record of 24 levels of two-element arrays", import({fan}),
         "the record of 1.0.0.0/24: it expands to more than 65536 values", 1.0, 64 << 10},
        {"the same record in the --asn file", importWithAsn(fan), fan + ": the record of 1.0.0.0/24: it expands", 1.0,
         64 << 10},
        {"a record of 600 nested arrays", import({deep}), "the record of 1.0.0.0/24: its maps and arrays nest deeper",
         1.0, 16 << 10},
        {"the metadata marker alone", import({marker}), "the file has no search tree", 1.0, 16 << 10},
        {"a line of commas", import({commas}), "line 2: more than 4 fields where the header has 4", 1.0, 16 << 10},
        {"a field without end", import({field}), "line 2: a field longer than 65536 bytes", 1.0, 16 << 10},
        {"a quoted field without end", import({quote}), "line 2: a field longer than 65536 bytes", 1.0, 16 << 10},
        {"a line of commas without a header", import({integers}), "line 2: more than 4 fields where the first row has 4",
         1.0, 16 << 10},
        {"a line without end in delegated statistics", import({delegated}), "line 2: a line longer than 65536 bytes",
         1.0, 16 << 10},
        {"a line without end in a list", overlay, "line 1: a line longer than 65536 bytes", 1.0, 16 << 10},
        {"diff of 16 zero bytes", diff(zeros), "NEW: header: the index begins at offset 0, inside the 8-byte header",
         1.0, 16 << 10},
        {"diff of a file cut short", diff(cut), "NEW: record 1: index entry at offset 51 runs past the end", 1.0,
         16 << 10},
        {"diff of a location redirect past the end", diff(redirect), "NEW: record 1: location redirect at offset", 1.0,
         16 << 10},
    };
    for (const Case& c : cases) {
        Measured m = InChild(c.run);
        // A run that throws nothing reports an empty error, so an accepted input fails here as
        // well.
        EXPECT_NE(m.Error.find(c.message), std::string::npos) << c.name << ": " << m.Error;
        EXPECT_GE(m.GrowthKib, 0) << c.name;
        EXPECT_LT(m.Seconds, c.seconds) << c.name;
        EXPECT_LT(m.GrowthKib, c.kib) << c.name;
    }
}

// The data section reader on items built here byte by byte: what it must
// refuse, and pointers that it follows one step at a time.
TEST(MmdbDataTest, RefusesWhatNoRecordMayHold) {
    using Bytes = std::vector<std::uint8_t>;
    // A control byte has the type in its top three bits and the size in the low five: "Fan"
    // becomes 0x43 and three letters. This short form holds for sizes below 29.
    auto str = [](const std::string& s) {
        Bytes b{static_cast<std::uint8_t>(0x40 | s.size())};
        b.insert(b.end(), s.begin(), s.end());
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // 0xE1 is a map of one pair. An array needs an extended type: size 2 in the first byte, then
    // 4, to which 7 is added for type 11. 0x20 0x00 is a pointer to offset 0.
    const Bytes map1 = {0xE1}, array2 = {0x02, 0x04}, ptr0 = {0x20, 0x00};
    struct Case {
        const char* name;
        Bytes data;
        std::uint64_t at;
        const char* error;  // null: reads
    };
    // Each item breaks one rule. {0x20, 0x40} points to offset 64 of 2 bytes; 0x45 promises 5
    // letters and has 2; 0xA1 is an integer where a key belongs; 0x64 is a double of size 4 where
    // 8 is the one valid size.
    const Case cases[] = {
        {"a map of one name", cat({map1, str("en"), str("Fan")}), 0, nullptr},
        {"a pointer to a pointer", cat({ptr0, ptr0}), 2, "points to another pointer"},
        {"a pointer past the end", {0x20, 0x40}, 0, "past the end of the data section"},
        {"a string cut short", {0x45, 'a', 'b'}, 0, "runs past the end"},
        {"a key that is no string", cat({map1, {0xA1, 0x01}, str("x")}), 0, "is no string"},
        {"an extended type 0", {0x00, 0x00}, 0, "invalid extended type"},
        {"an end marker", {0x00, 0x06}, 0, "end marker"},
        {"a double of 4 bytes", {0x64, 0, 0, 0, 0}, 0, "invalid size"},
        {"an array of more members than bytes", cat({array2, str("a")}), 0, "runs past the end"},
    };
    for (const Case& c : cases) {
        MmdbData d(c.data.data(), c.data.size());
        try {
            // The limit of 100 values is far above what these items hold, so a refusal comes from
            // the broken rule and not from the count.
            d.Walk(c.at, 100);
            EXPECT_EQ(c.error, nullptr) << c.name;
        } catch (const MmdbError& e) {
            ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // Two arrays of two pointers each to the level below: 1 + 2 + 4 values.
    Bytes fan = cat({str("leaf"), array2, {0x20, 0x00, 0x20, 0x00}, array2, {0x20, 0x05, 0x20, 0x05}});
    // "leaf" takes offsets 0 to 4, the inner array 5 to 10 and the outer one 11 to 16, so the
    // walks begin at 11.
    MmdbData d(fan.data(), fan.size());
    std::vector<std::string> leaves;
    EXPECT_EQ(d.Walk(11, 100, [&](const std::string& p) { leaves.push_back(p); }), 7u);
    EXPECT_EQ(leaves, (std::vector<std::string>{"0.0", "0.1", "1.0", "1.1"}));
    // One less than the 7 values just counted: the shared array and leaf count again each time
    // they are reached.
    EXPECT_THROW(d.Walk(11, 6), MmdbExpansionError);
    // Members of an array are named by their index as text; index 2 of a two-member array finds
    // nothing instead of throwing.
    EXPECT_EQ(d.Text(*d.Find(11, {"1", "0"})), "leaf");
    EXPECT_FALSE(d.Find(11, {"2"}));
    EXPECT_EQ(d.Skip(11), fan.size());  // pointers are not followed
}

}  // namespace
}  // namespace jorvip::maintain
