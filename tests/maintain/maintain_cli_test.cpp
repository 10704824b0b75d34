// jorvip-cli import and diff, run as the real program.
#include <gtest/gtest.h>

#include "database/writer.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"
#include "tests/maintain/mmdb_fixture.h"
#include "support/dotted_address.h"
#include "tests/update/child_process.h"

#include <signal.h>

#include <thread>

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::RunCli;

// The program runs with the test's own directory as its working directory, so arguments use bare
// file names and the messages repeat them exactly. This is what lets the tests compare whole
// outputs. Path gives the full name for use outside the program.
class MaintainCliTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
    std::string Text(const std::string& name, std::string_view content) {
        test::WriteFile(dir.Path() / name, content);
        return Path(name);
    }
    test::CliRun Cli(const std::vector<std::string>& args) { return RunCli(args, dir.Path()); }
    test::TempDir dir;
};

TEST_F(MaintainCliTest, ImportTakesOptionsAnywhereAndSummarises) {
    test::WriteMmdb(dir.Path() / "city.mmdb", R"({"ip_version": 6, "alias_ipv6_to_ipv4": 1,
 "database_type": "GeoLite2-City", "build_epoch": 1700000000, "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "China", "zh-CN": "中国"}}, "city": {"names": {"en": "Fuzhou"}}}],
  ["2001:db8::/32", {"country": {"names": {"en": "Nowhere"}}}]]})");
    Text("list.txt", "1.0.0.128/25\n");
    Text("rows.csv", "network,country,area\n1.0.1.0/24,Emoji 😀,x\n");
    // Options stand before, between and after the file names, in both the --level=country and the
    // --date VALUE form. The first plain name is the output, the others are sources. The overlay
    // is given before the sources and still wins over them.
    test::CliRun r = Cli({"import", "out.dat", "--overlay", "list.txt=中国,电信", "city.mmdb", "--level=country",
                          "rows.csv", "--date", "2024-05-06", "--version-text", "测试"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "city.mmdb: MaxMind DB GeoLite2-City of 2023-11-14: 1 IPv4 networks read, 1 IPv6-only networks left out\n"
              "rows.csv: CSV: 1 rows read\n"
              "list.txt: list for \"中国 电信\": 1 ranges read\n"
              "out.dat: 3 ranges and the version record \"2024年5月6日 测试\" written, 512 addresses covered, "
              "104 bytes, verified\n"
              "texts: 1 characters that GBK cannot hold became '?' in 1 texts, 0 texts cut to 255 bytes\n");
    test::CliRun check = Cli({"check", "out.dat"});
    EXPECT_EQ(check.status, 0);
    // check counts the version record as well, hence 4 records where import reported 3 ranges.
    EXPECT_EQ(check.out, "out.dat: OK, 4 records in 104 bytes, dated 2024年5月6日\n");
    test::CliRun range = Cli({"--db", "out.dat", "range", "1.0.0.0-1.0.1.0"});
    EXPECT_NE(range.out.find("1.0.0.0         1.0.0.127       中国\n"), std::string::npos) << range.out;
    EXPECT_NE(range.out.find("1.0.0.128       1.0.0.255       中国 电信\n"), std::string::npos) << range.out;
    EXPECT_NE(range.out.find("1.0.1.0         1.0.1.255       Emoji ? x\n"), std::string::npos) << range.out;

    // --gbk: the command line's texts are GBK bytes.
    r = Cli({"--gbk", "import", "gbk.dat", "rows.csv", "--overlay", "list.txt=" + G("联通")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output must hold the same GBK bytes, so --gbk governs what is printed as well as how
    // arguments are read.
    EXPECT_NE(r.out.find("list for \"" + G("联通") + "\""), std::string::npos) << r.out;
}

// Sources are mapped: a page another program cut away raises SIGBUS under
// the running import, which says so and leaves its output as it was.
TEST_F(MaintainCliTest, ASourceCutShortUnderTheImportIsSaid) {
    std::string rows = "start,end,country\n";
    for (std::uint32_t i = 0; i < 400000; ++i)
        rows += Dotted(0x01000000u + i * 256) + "," + Dotted(0x01000000u + i * 256 + 255) + ",x" +
                std::to_string(i % 1000) + "\n";
    Text("big.csv", rows);
    // Known content in the output's place shows at the end whether it was touched.
    Text("out.dat", "as it was");
    // Started as a child that runs alongside the test, because the process id and a signal are
    // needed while it works; RunCli returns only a finished run.
    test::Child import({JORVIP_CLI_PATH, "import", "out.dat", "big.csv"}, dir.Path());
    // Once the source is mapped, the signal is what a cut page would raise.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The kernel lists a process's mapped files in /proc/PID/maps, so the source's name there
    // shows that the mapping exists. The deadline keeps a failed start from looping for ever; the
    // signal is then sent all the same and the checks below decide.
    while (test::ReadFile("/proc/" + std::to_string(import.Pid()) + "/maps").find("big.csv") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    import.Signal(SIGBUS);
    // Status 1 is an ordinary error exit. Without a handler SIGBUS would kill the process and no
    // message would appear.
    EXPECT_EQ(import.Wait(), 1) << import.Err();
    EXPECT_NE(import.Err().find("a source file was cut short while it was read; the output is unchanged"),
              std::string::npos)
        << import.Err();
    EXPECT_EQ(test::ReadFile(dir.Path() / "out.dat"), "as it was");
}

TEST_F(MaintainCliTest, ImportRefusesBadUsageAndBadInput) {
    Text("rows.csv", "network,country\n1.0.0.0/24,x\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Status 2 marks a command line that is wrong in itself, status 1 a file that cannot be used.
    // 2023-02-29 has the right form but is no day, as 2023 is not a leap year, and --lang stands
    // last with no value after it.
    const Case cases[] = {
        {{"import", "out.dat"}, 2, "import needs OUTPUT and at least one SOURCE"},
        {{"import", "--level", "town", "out.dat", "rows.csv"}, 2, "--level is country"},
        {{"import", "--date", "2023-02-29", "out.dat", "rows.csv"}, 2, "--date needs"},
        {{"import", "--overlay", "list.txt", "out.dat", "rows.csv"}, 2, "--overlay needs FILE=COUNTRY"},
        {{"import", "--version-text", "😀", "out.dat", "rows.csv"}, 2, "GBK cannot hold"},
        {{"import", "out.dat", "rows.csv", "--lang"}, 2, "--lang needs"},
        {{"import", "--bogus", "out.dat", "rows.csv"}, 2, "unknown import option --bogus"},
        {{"import", "out.dat", "missing.csv"}, 1, "cannot read missing.csv"},
        {{"import", "out.dat", "rows.csv", "--overlay", "nolist.txt=x"}, 1, "cannot read nolist.txt"},
    };
    for (const Case& c : cases) {
        test::CliRun r = Cli(c.args);
        // The second argument labels a failure, so every row needs at least two.
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // All rows write to the same name in one directory, so a file left by one row would fail
        // the later rows too.
        EXPECT_FALSE(fs::exists(dir.Path() / "out.dat"));
    }
    // Help is a success: status 0 and text on standard output, although no output or source is
    // named.
    test::CliRun help = Cli({"import", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--overlay FILE=COUNTRY[,AREA]"), std::string::npos);
}

TEST_F(MaintainCliTest, DiffWritesSpansJsonAndLocationsWithItsExitStatus) {
    // Both databases get the same version record, so it can add nothing to the differences.
    auto db = [&](const std::string& name, std::vector<WriterRecord> records) {
        test::WriteFile(dir.Path() / name,
                        BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 1, 1)}));
    };
    db("old.dat", {{0x01000000, 0x010000FF, G("中国"), G("电信"), std::nullopt},
                   {0x01000100, 0x010001FF, G("日本"), "", std::nullopt}});
    db("new.dat", {{0x01000000, 0x0100007F, G("中国"), G("电信"), std::nullopt},
                   {0x01000080, 0x010000FF, G("中国"), G("联通"), std::nullopt},
                   {0x01000300, 0x010003FF, G("韩国"), "Korea", std::nullopt}});

    // Equal databases print nothing at all in text form, not even the summary, and exit with 0.
    // Differences exit with 3, which leaves 1 for bad files and 2 for bad usage.
    test::CliRun same = Cli({"diff", "old.dat", "old.dat"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "");

    test::CliRun r = Cli({"diff", "old.dat", "new.dat"});
    EXPECT_EQ(r.status, 3);
    // The columns are separated by tabs. A "-" means that no range covers the span on that side,
    // while an empty Area leaves the blank after the Country, so "日本 " is still a range.
    EXPECT_EQ(r.out,
              "1.0.0.128\t1.0.0.255\t中国 电信\t中国 联通\n"
              "1.0.1.0\t1.0.1.255\t日本 \t-\n"
              "1.0.3.0\t1.0.3.255\t-\t韩国 Korea\n"
              "3 spans changed, 640 addresses changed, 2 ranges in old.dat, 3 ranges in new.dat\n");

    r = Cli({"--json", "diff", "old.dat", "new.dat"});
    EXPECT_EQ(r.status, 3);
    // One object stands on each line, with the summary last. A side without a range is null, but
    // an empty Area is an empty string, which keeps the two cases apart.
    EXPECT_EQ(r.out,
              "{\"start\":\"1.0.0.128\",\"end\":\"1.0.0.255\",\"old\":{\"country\":\"中国\",\"area\":\"电信\"},"
              "\"new\":{\"country\":\"中国\",\"area\":\"联通\"}}\n"
              "{\"start\":\"1.0.1.0\",\"end\":\"1.0.1.255\",\"old\":{\"country\":\"日本\",\"area\":\"\"},\"new\":null}\n"
              "{\"start\":\"1.0.3.0\",\"end\":\"1.0.3.255\",\"old\":null,\"new\":{\"country\":\"韩国\",\"area\":\"Korea\"}}\n"
              "{\"summary\":{\"spans\":3,\"addresses\":640,\"old_ranges\":2,\"new_ranges\":3}}\n");

    r = Cli({"diff", "--by-location", "old.dat", "new.dat"});
    EXPECT_EQ(r.status, 3);
    // The first column is addresses gained, the second addresses lost, and each adds up to 640.
    // The "-" row stands for addresses without a range: it gains the 256 that 日本 gives up and
    // loses the 256 that 韩国 takes.
    EXPECT_EQ(r.out,
              "+256\t-256\t-\n"
              "+256\t-0\t韩国 Korea\n"
              "+0\t-256\t日本 \n"
              "+0\t-128\t中国 电信\n"
              "+128\t-0\t中国 联通\n"
              "3 spans changed, 640 addresses changed, 2 ranges in old.dat, 3 ranges in new.dat\n");

    // --json is accepted after the command as well as before it. Unlike the text form, equal
    // databases still give the summary line, so a reader of the JSON always has one object.
    r = Cli({"diff", "--json", "old.dat", "old.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"summary\":{\"spans\":0,\"addresses\":0,\"old_ranges\":2,\"new_ranges\":2}}\n");

    Text("junk.dat", "junk");
    // A file that is no database and a missing file both give 1. A missing operand and an unknown
    // option give 2.
    EXPECT_EQ(Cli({"diff", "old.dat", "junk.dat"}).status, 1);
    EXPECT_EQ(Cli({"diff", "old.dat", "missing.dat"}).status, 1);
    EXPECT_EQ(Cli({"diff", "old.dat"}).status, 2);
    EXPECT_EQ(Cli({"diff", "--bogus", "old.dat", "new.dat"}).status, 2);
}


// A file of a layout without names: nothing is written, and the message
// says what the file holds and which option takes it.
TEST_F(MaintainCliTest, ImportSaysWhatAFileHoldsWhenNothingIsNamed) {
    // The country is a bare code and the other names are plain strings, so the default lookup of
    // country names finds nothing.
    test::WriteMmdb(dir.Path() / "flat.mmdb", R"({"ip_version": 4, "database_type": "Flat", "build_epoch": 1700000000,
 "networks": [
  ["1.0.0.0/24", {"country_code": "US", "state1": "California", "city": "Mountain View"}],
  ["1.0.1.0/24", {"country_code": "JP", "state1": "Tokyo", "city": "Tokyo"}]]})");
    test::CliRun r = Cli({"import", "out.dat", "flat.mmdb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The first line gives the outcome, the next two what the user can do. The keys are listed in
    // alphabetical order, not in that of the table, and the languages come from the metadata,
    // although no record here has names by language.
    EXPECT_EQ(r.err,
              "jorvip-cli: out.dat not written: no range got a Country text\n"
              "jorvip-cli: flat.mmdb: its first records hold city, country_code, state1; --country-from "
              "PATH[,PATH...] takes them, such as --country-from country_code:name\n"
              "jorvip-cli: flat.mmdb: its metadata lists the languages en, zh-CN; --lang takes them, such as --lang "
              "en\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "out.dat"));

    // The ":name" suffix turns a country code into a country name, US into 美国. The paths are
    // joined in the order given, and a name that repeats is left out: state and city are both
    // Tokyo in the second record, and the text holds it once.
    r = Cli({"import", "out.dat", "flat.mmdb", "--country-from", "country_code:name,state1,city"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares only the first line, the report on the source.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "flat.mmdb: MaxMind DB Flat of 2023-11-14: 2 IPv4 networks read, 0 IPv6-only networks left out");
    test::CliRun range = Cli({"--db", "out.dat", "range", "1.0.0.0-1.0.1.0"});
    EXPECT_NE(range.out.find("1.0.0.0         1.0.0.255       美国 California Mountain View\n"), std::string::npos)
        << range.out;
    EXPECT_NE(range.out.find("1.0.1.0         1.0.1.255       日本 Tokyo\n"), std::string::npos) << range.out;

    // A path that no record holds is an error, so a mistyped name cannot pass as an empty Area
    // throughout. Without ":name" the code is taken as it stands.
    r = Cli({"import", "out2.dat", "flat.mmdb", "--country-from", "country_code", "--area-from", "no.such.path"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "jorvip-cli: flat.mmdb: no record holds the path no.such.path of --area-from; its first records "
                     "hold city, country_code, state1\n");
    // An unknown language draws only a warning, because the status and the output do not depend on
    // it: en is still there to choose from.
    r = Cli({"import", "out2.dat", "flat.mmdb", "--country-from", "country_code", "--lang", "xx,en"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "jorvip-cli: warning: flat.mmdb lists no names in xx; it lists en, zh-CN\n");
    // "a..b" has an empty step and ":name" has no path before the suffix. Both are faults of the
    // command line, hence status 2 and not 1.
    EXPECT_EQ(Cli({"import", "out3.dat", "flat.mmdb", "--country-from", "a..b"}).status, 2);
    EXPECT_EQ(Cli({"import", "out3.dat", "flat.mmdb", "--area-from", ":name"}).status, 2);
}

TEST_F(MaintainCliTest, ImportReadsThePublicTextFormats) {
    Text("delegated-testnic", "# statistics\n2|testnic|20240101|4|19830613|20231231|+0000\n"
                              "testnic|*|ipv4|*|3|summary\n"
                              "testnic|JP|ipv4|1.0.1.0|768|20110101|allocated\n"
                              "testnic||ipv4|1.0.4.0|256|20110101|available\n"
                              "testnic|JP|asn|2497|1|20110101|allocated\n");
    // The columns are start, end, AS number, country code and name, separated by tabs, and the
    // name becomes the Area. The row with AS number 0 and country None is left out as having no
    // country.
    Text("ip2asn.tsv", "1.0.0.0\t1.0.0.255\t13335\tUS\tCLOUDFLARENET\n"
                       "1.0.5.0\t1.0.5.255\t0\tNone\tNot routed\n"
                       "2001:db8::\t2001:db8::ff\t64500\tUS\tX\n");
    // This file has neither a header nor an extension, so its format is given by --source-format.
    Text("ranges", "1.0.6.0,1.0.6.255,DE\n");
    // The option refers to its source by name and may come before it. The other two files are
    // recognised without help.
    test::CliRun r = Cli({"import", "out.dat", "delegated-testnic", "ip2asn.tsv", "--source-format", "ranges=range-csv",
                          "ranges", "--date", "2027-01-01"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The addresses are 256 + 768 + 256 = 1280. None of the sources carries a database name, so
    // the version text falls back to a general one after the given date.
    EXPECT_EQ(r.out,
              "delegated-testnic: delegated statistics: 1 rows read, 1 rows of no country left out, 1 rows of AS "
              "numbers left out\n"
              "ip2asn.tsv: IP-to-ASN table: 1 rows read, 1 IPv6 rows left out, 1 rows of no country left out\n"
              "ranges: CSV of address ranges: 1 rows read\n"
              "out.dat: 3 ranges and the version record \"2027年1月1日 导入数据\" written, 1280 addresses covered, "
              "114 bytes, verified\n"
              "texts: 0 characters that GBK cannot hold became '?' in 0 texts, 0 texts cut to 255 bytes\n");
    test::CliRun range = Cli({"--db", "out.dat", "range", "1.0.0.0-1.0.6.0"});
    EXPECT_NE(range.out.find("1.0.0.0         1.0.0.255       美国 CLOUDFLARENET\n"), std::string::npos) << range.out;
    EXPECT_NE(range.out.find("1.0.1.0         1.0.3.255       日本\n"), std::string::npos) << range.out;
    EXPECT_NE(range.out.find("1.0.6.0         1.0.6.255       德国\n"), std::string::npos) << range.out;

    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The rows lack the "=", name an unknown format, and name a file that is not among the
    // sources. The last is refused so that a mistyped name does not leave the real source read in
    // the wrong format.
    const Case cases[] = {
        {{"import", "--source-format", "ranges", "o.dat", "ranges"}, "--source-format needs FILE=FORMAT"},
        {{"import", "--source-format", "ranges=xml", "o.dat", "ranges"}, "--source-format needs FILE=FORMAT"},
        {{"import", "--source-format", "other=csv", "o.dat", "ranges"}, "--source-format names other, which is no SOURCE"},
    };
    for (const Case& c : cases) {
        test::CliRun u = Cli(c.args);
        EXPECT_EQ(u.status, 2) << c.err;
        EXPECT_NE(u.err.find(c.err), std::string::npos) << u.err;
    }
}

// Messages that say what is wrong: each a table row of arguments, status
// and what standard error holds.
TEST_F(MaintainCliTest, MessagesSayWhatIsWrong) {
    Text("rows.csv", "network,country\n1.0.0.0/24,x\n");
    // The second line holds control bytes, among them the start of a terminal colour sequence, and
    // quotes, to see how a message shows text taken from a file.
    Text("binary.txt", "1.0.0.0/24\n\x01\xFF\x1B[31m\"zh\"\n");
    // The file is the metadata marker and nothing else, so no bytes come before it.
    Text("marker.mmdb", "\xAB\xCD\xEFMaxMind.com");
    fs::create_directory(dir.Path() / "outdir");
    // Larger than the format can address, without taking the disk.
    fs::resize_file(Text("big.DAT", ""), 70u << 20);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // The unreadable line must come back escaped, with each control byte and even the quotes as \x
    // and two digits, so that printing it cannot change the terminal or end the quoted part early.
    // The large file is 70 × 1048576 = 73400320 bytes, against a limit of 64 MiB, which is
    // 67108864.
    const Case cases[] = {
        {{"import", "outdir", "rows.csv"}, 1, "jorvip-cli: cannot write outdir: it is a directory\n"},
        {{"import", "--overlay", "rows.csv=", "o.dat", "rows.csv"}, 2,
         "jorvip-cli: --overlay rows.csv= gives no text: it needs FILE=COUNTRY[,AREA]"},
        {{"import", "--overlay", "binary.txt=x", "o.dat", "rows.csv"}, 1,
         "jorvip-cli: binary.txt: line 2: \"\\x01\\xFF\\x1B[31m\\x22zh\\x22\" is not an IPv4 address, CIDR block or "
         "START-END range\n"},
        {{"import", "o.dat", "marker.mmdb"}, 1,
         "jorvip-cli: marker.mmdb: the file has no search tree: nothing precedes its metadata\n"},
        {{"pack", "big.DAT", "site"}, 1,
         "jorvip-cli: cannot read big.DAT: larger than 64 MiB (73400320 bytes), more than the format can address\n"},
    };
    for (const Case& c : cases) {
        test::CliRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // No row may leave an output behind, whether it failed on its arguments or on a file.
        EXPECT_FALSE(fs::exists(dir.Path() / "o.dat"));
    }
}

// A damaged file is no database to compare: exit 1, the file and what
// check finds first.
TEST_F(MaintainCliTest, DiffRefusesDamagedFiles) {
    VersionRecord version{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 1, 1)};
    // The image holds two records, the range as record 0 and the version record as record 1.
    std::vector<std::uint8_t> good = BuildDatabase({{0x01000000, 0x010000FF, G("中国"), "", std::nullopt}}, version);
    test::WriteFile(dir.Path() / "good.dat", good);
    // In sixteen zero bytes the header's offset of the index is 0, which lies inside the header
    // itself.
    test::WriteFile(dir.Path() / "zero.dat", std::string(16, '\0'));
    // Dropping 3 bytes leaves 4 of the last 7-byte index entry, so record 0 is intact and record 1
    // is the first one found damaged.
    test::WriteFile(dir.Path() / "cut.dat", std::vector<std::uint8_t>(good.begin(), good.end() - 3));
    struct Case {
        const char* old;
        const char* now;
        const char* err;
    };
    // The damaged file stands once on each side, so both operands have to be checked before
    // anything is compared.
    const Case cases[] = {
        {"good.dat", "zero.dat",
         "jorvip-cli: zero.dat: header: the index begins at offset 0, inside the 8-byte header"},
        {"cut.dat", "good.dat", "jorvip-cli: cut.dat: record 1: index entry at offset"},
    };
    for (const Case& c : cases) {
        test::CliRun r = Cli({"diff", c.old, c.now});
        EXPECT_EQ(r.status, 1) << c.now;
        EXPECT_EQ(r.out, "");
        // rfind from position 0 finds only a match at the very start, so the message must be the
        // first thing on standard error and no other output may come before it.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
}

}  // namespace
}  // namespace jorvip
