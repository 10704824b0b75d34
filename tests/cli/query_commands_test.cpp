// jorvip-cli lookup, search, range, local and export, run as a child process
// on small databases built by the writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/writer.h"
#include "query/export.h"
#include "support/sockets.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::G;

using Result = test::CliRun;

// Adds no --db, for tests that pick the database themselves or want none; the fixture's Cli() puts
// its own in front.
Result RunCli(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input = "") {
    return test::RunCli(args, cwd, input);
}

// Ip(1, 0, 8, 0) is 0x01000800; each part must fit into one byte.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

class CliQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two Areas are awkward on purpose. One has a quote, a backslash and the control byte
        // 0x01, which JSON must escape. The other begins with 0xFF, which is not valid GBK and
        // must come out as U+FFFD. Its literal is in two pieces because the letters of "bad" are
        // hex digits and would otherwise be read as part of the escape.
        bytes = BuildDatabase(
            {
                {Ip(0, 0, 0, 0), Ip(0, 255, 255, 255), G("保留地址"), "", {}},
                {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("中国"), G("北京"), {}},
                {Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), G("中国"), "", {}},
                {Ip(1, 0, 8, 0), Ip(1, 0, 15, 255), G("美国"), "Quote\"Back\\slash\x01", {}},
                {Ip(218, 0, 0, 0), Ip(218, 5, 255, 255), G("中国"), G("上海"), {}},
                {Ip(218, 6, 0, 0), Ip(218, 10, 255, 255), G("中国"), "\xFF" "bad", {}},
            },
            VersionRecord{Ip(255, 255, 255, 0), 0xFFFFFFFFu, G("2026年6月25日数据")});
        test::WriteFile(Db(), bytes);
    }
    std::string Db() const { return (dir.Path() / "test.dat").string(); }
    Result Cli(std::vector<std::string> args, const std::string& input = "") {
        // The option goes in front of everything, so args may begin with the command or with
        // another global option.
        args.insert(args.begin(), {"--db", Db()});
        return RunCli(dir.Path(), args, input);
    }
    test::TempDir dir;
    // Kept beside the file so that a test can open the same database in its own process or write
    // it again under another name.
    std::vector<std::uint8_t> bytes;
};

// The line between the rows of a search or range listing and its summary.
const std::string kRule = std::string(41, '-');
const std::string kVersion = "Jorv网络 2026年6月25日数据";

// The three lines of the window's address query.
std::string Lines(const std::string& address, const std::string& location) {
    return "\n IP ： " + address + "\n地址： " + location + "\n";
}

TEST_F(CliQueryTest, LookupWritesTheAddressQueryLinesOfEachText) {
    // The three queries are a range with both texts, an address in a gap, and one with leading
    // spaces whose range has an empty Area. In the last the space behind the Country stays.
    Result r = Cli({"lookup", "1.0.0.7", "1.0.5.1", "  1.0.2.9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Lines("1.0.0.7", "中国 北京") + Lines("1.0.5.1", "未找到该IP的地址") + Lines("1.0.2.9", "中国 "));
    EXPECT_EQ(r.err, "");

    Result gbk = Cli({"--gbk", "lookup", "1.0.0.7"});
    // The line breaks are the same byte in both encodings, so they can stay outside G.
    EXPECT_EQ(gbk.out, "\n" + G(" IP ： 1.0.0.7") + "\n" + G("地址： 中国 北京") + "\n");

    // A single empty query gets no address lines, just the prompt on standard error and status 1.
    Result empty = Cli({"lookup", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "请输入IP数据！\n");
}

// What is no address keeps the window's lines and says so on standard error.
TEST_F(CliQueryTest, LookupStatusesStreamsAndExitCodes) {
    const std::string notFound = "未找到该IP的地址";
    // An address in no range is a valid answer with status 0, while one query that is no address
    // makes the status of the whole run 1, even if others were answered. Without --json such a
    // query still gets the lines of the address it was read as; with --json its address is null
    // and the message on standard error leaves out the "read as" part. The case
    // nothing.invalid.com depends on a host name that does not resolve.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"lookup", "1.0.5.1"}, 0, Lines("1.0.5.1", notFound), ""},
        {{"lookup", "1.2.3"}, 1, Lines("1.2.3.0", notFound),
         "jorvip-cli: 1.2.3: not a complete dotted address; read as 1.2.3.0\n"},
        {{"lookup", "4294967295.1.2.3"}, 1, Lines("255.255.255.255", kVersion),
         "jorvip-cli: 4294967295.1.2.3: not a complete dotted address; read as 255.255.255.255\n"},
        {{"lookup", "2147483648.1.2.3"}, 1, Lines("255.255.255.255", kVersion),
         "jorvip-cli: 2147483648.1.2.3: not a complete dotted address; read as 255.255.255.255\n"},
        {{"lookup", "::1"}, 1, Lines("0.0.0.0", "保留地址 "),
         "jorvip-cli: ::1: IPv6 addresses are not in this database\n"},
        {{"lookup", "nothing.invalid.com"}, 1, Lines("255.255.255.255", kVersion),
         "jorvip-cli: nothing.invalid.com: host name not resolved; shown as 255.255.255.255\n"},
        {{"lookup", "1.0.0.7", "x"}, 1, Lines("1.0.0.7", "中国 北京") + Lines("0.0.0.0", "保留地址 "),
         "jorvip-cli: x: not a complete dotted address; read as 0.0.0.0\n"},
        {{"--json", "lookup", "1.0.0.7", "1.0.5.1"}, 0,
         "{\"query\":\"1.0.0.7\",\"address\":\"1.0.0.7\",\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
         "\"country\":\"中国\",\"area\":\"北京\",\"found\":true,\"status\":\"found\"}\n"
         "{\"query\":\"1.0.5.1\",\"address\":\"1.0.5.1\",\"start\":null,\"end\":null,\"country\":null,"
         "\"area\":null,\"found\":false,\"status\":\"not_found\"}\n",
         ""},
        {{"--json", "lookup", "1.2.3", "nothing.invalid.com", "::1"}, 1,
         "{\"query\":\"1.2.3\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,\"area\":null,"
         "\"found\":false,\"status\":\"invalid\"}\n"
         "{\"query\":\"nothing.invalid.com\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,"
         "\"area\":null,\"found\":false,\"status\":\"unresolved\"}\n"
         "{\"query\":\"::1\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,\"area\":null,"
         "\"found\":false,\"status\":\"invalid\"}\n",
         "jorvip-cli: 1.2.3: not a complete dotted address\n"
         "jorvip-cli: nothing.invalid.com: host name not resolved\n"
         "jorvip-cli: ::1: IPv6 addresses are not in this database\n"},
        // An empty query still gets its object, so that answers pair with queries.
        {{"--json", "lookup", "1.0.5.1", ""}, 1,
         "{\"query\":\"1.0.5.1\",\"address\":\"1.0.5.1\",\"start\":null,\"end\":null,\"country\":null,"
         "\"area\":null,\"found\":false,\"status\":\"not_found\"}\n"
         "{\"query\":\"\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,\"area\":null,"
         "\"found\":false,\"status\":\"invalid\"}\n",
         "jorvip-cli: an empty query is no address\n"},
    };
    for (const Case& c : cases) {
        Result r = Cli(c.args);
        // The last argument serves as the label of a failing case.
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

TEST_F(CliQueryTest, LookupBatchWritesOneLinePerQuery) {
    // Eight lines give seven answers. The CR before a line break is dropped and the empty line is
    // skipped, but the line of two spaces is a query and is answered as one. The last line needs
    // no line break.
    const std::string input = "1.0.0.7\r\n\n1.0.5.1\n-1\nnothing.invalid.com\n::1\n  \n1.0.2.9";
    Result r = Cli({"lookup", "-"}, input);
    // Unlike queries given as arguments, bad lines in a batch leave the status at 0 and standard
    // error empty; the reason stands in the third column, behind a "-" for the address.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1.0.0.7\t1.0.0.7\t中国 北京\n"
              "1.0.5.1\t1.0.5.1\t未找到该IP的地址\n"
              "-1\t-\tnot a complete dotted address\n"
              "nothing.invalid.com\t-\thost name not resolved\n"
              "::1\t-\tIPv6 addresses are not in this database\n"
              "  \t-\tnot a complete dotted address\n"
              "1.0.2.9\t1.0.2.9\t中国 \n");
    EXPECT_EQ(r.err, "");

    // In JSON the status field separates the failures: not_found for a valid address in no range,
    // invalid for 1.2.3, unresolved for the host name.
    Result json = Cli({"--json", "lookup", "-"}, "1.0.0.7\n1.0.5.1\n1.2.3\nnothing.invalid.com\n");
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"query\":\"1.0.0.7\",\"address\":\"1.0.0.7\",\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
              "\"country\":\"中国\",\"area\":\"北京\",\"found\":true,\"status\":\"found\"}\n"
              "{\"query\":\"1.0.5.1\",\"address\":\"1.0.5.1\",\"start\":null,\"end\":null,\"country\":null,"
              "\"area\":null,\"found\":false,\"status\":\"not_found\"}\n"
              "{\"query\":\"1.2.3\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,"
              "\"area\":null,\"found\":false,\"status\":\"invalid\"}\n"
              "{\"query\":\"nothing.invalid.com\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,"
              "\"area\":null,\"found\":false,\"status\":\"unresolved\"}\n");

    // The batch answers exactly as the single form does, also for many repeats.
    std::string many;
    // The second number runs from 0 to 11 over and over: 0 to 5 fall into the first 218 range, 6
    // to 10 into the second, and 11 into no range. Each address therefore comes back more than
    // 1600 times.
    for (int i = 0; i < 20000; ++i) many += "218." + std::to_string(i % 12) + ".1.1\n";
    Result big = Cli({"lookup", "-"}, many);
    std::size_t lines = 0;
    // The comparison adds 1 for each line break and 0 for other bytes.
    for (char c : big.out) lines += c == '\n';
    EXPECT_EQ(lines, 20000u);
    EXPECT_NE(big.out.find("218.11.1.1\t218.11.1.1\t未找到该IP的地址\n"), std::string::npos);
    EXPECT_NE(big.out.find("218.6.1.1\t218.6.1.1\t中国 \xEF\xBF\xBD" "bad\n"), std::string::npos);
}

// A line over the limit is answered by its first bytes and skipped, however
// long it is, without holding it in memory.
TEST_F(CliQueryTest, LookupBatchAnswersOverLongLinesInBoundedMemory) {
    // 65536 bytes, the figure in the expected message. A line of exactly this length is still a
    // normal query, and the CR behind it does not count; one byte more is too long.
    const std::size_t limit = 64 * 1024;
    const std::string atLimit(limit, '7');
    // The single "a" puts the two-byte characters at odd offsets, so one occupies bytes 63 and 64,
    // counted from 0. A cut after 64 bytes would split it, which is why the answer must stop at
    // 63.
    std::string cut = "a";
    for (int i = 0; i < 40; ++i) cut += "\xC3\xA9";  // é: the 64th byte splits one
    const std::string huge(12u << 20, 'h');
    // Short queries stand before and between the long lines to show that reading goes on at the
    // next line. The 12 MiB line comes twice, once with a line break and once as the unfinished
    // end of the input.
    const std::string input = "1.0.0.7\n" + atLimit + "\r\n" + std::string(limit + 1, 'x') + "\n" + cut + std::string(limit, 'y') +
                              "\n" + huge + "\n1.0.2.9\n" + huge;
    Result r = Cli({"lookup", "-"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string tooLong = "\t-\tline longer than 65536 bytes\n";
    // A line that is too long is shown by at most 64 of its bytes, while the one at the limit is
    // repeated in full.
    EXPECT_EQ(r.out, "1.0.0.7\t1.0.0.7\t中国 北京\n" + atLimit + "\t-\tnot a complete dotted address\n" +
                         std::string(64, 'x') + tooLong + cut.substr(0, 63) + tooLong + std::string(64, 'h') + tooLong +
                         "1.0.2.9\t1.0.2.9\t中国 \n" + std::string(64, 'h') + tooLong);

    // The JSON object has the shortened query too and reports it as invalid.
    Result json = Cli({"--json", "lookup", "-"}, huge + "\n");
    EXPECT_EQ(json.out, "{\"query\":\"" + std::string(64, 'h') +
                            "\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,\"area\":null,"
                            "\"found\":false,\"status\":\"invalid\"}\n");

    // Two lines of 12 MiB cost no more memory than a short input.
    Result small = Cli({"lookup", "-"}, "1.0.0.7\n");
    // The two peaks are compared because each includes what the test process held when the child
    // started, the long input among it. The margin of 8 MiB is less than one 12 MiB line, so a
    // child that stored such a line would exceed it.
    EXPECT_LT(r.maxResidentKb - small.maxResidentKb, 8 * 1024) << r.maxResidentKb << " KiB against " << small.maxResidentKb;
}

TEST_F(CliQueryTest, JsonIsEscapedUtf8) {
    Result r = Cli({"--json", "lookup", "1.0.9.9", "218.7.0.0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"query\":\"1.0.9.9\",\"address\":\"1.0.9.9\",\"start\":\"1.0.8.0\",\"end\":\"1.0.15.255\","
              "\"country\":\"美国\",\"area\":\"Quote\\\"Back\\\\slash\\u0001\",\"found\":true,\"status\":\"found\"}\n"
              "{\"query\":\"218.7.0.0\",\"address\":\"218.7.0.0\",\"start\":\"218.6.0.0\",\"end\":\"218.10.255.255\","
              "\"country\":\"中国\",\"area\":\"\xEF\xBF\xBD" "bad\",\"found\":true,\"status\":\"found\"}\n");
    // The query comes from the user and goes through the same escaping. Just the start of the
    // object is compared.
    Result quoted = Cli({"--json", "lookup", "x\"y"});
    EXPECT_EQ(quoted.out.rfind("{\"query\":\"x\\\"y\",", 0), 0u) << quoted.out;
}

TEST_F(CliQueryTest, SearchLines) {
    Result r = Cli({"search", "上海"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The addresses are padded to 16 columns each. The total of 7 includes the version record.
    EXPECT_EQ(r.out, "218.0.0.0       218.5.255.255   中国 上海\n\n" + kRule +
                         "\n数据库记录总数： 7  匹配记录： 1\n");

    // A character that GBK lacks can never match.
    Result none = Cli({"search", "\xF0\x9F\x98\x80"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "\n" + kRule + "\n数据库记录总数： 7  匹配记录： 0\n");

    // JSON output has one object per match and no rule or summary. The address is null because the
    // query was a text.
    Result json = Cli({"--json", "search", "北京"});
    EXPECT_EQ(json.out,
              "{\"query\":\"北京\",\"address\":null,\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
              "\"country\":\"中国\",\"area\":\"北京\",\"found\":true,\"status\":\"found\"}\n");

    Result empty = Cli({"search", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "请输入地址数据！\n");
}

TEST_F(CliQueryTest, RangeLines) {
    const std::string listed = "218.0.0.0       218.5.255.255   中国 上海\n"
                               "218.6.0.0       218.10.255.255  中国 \xEF\xBF\xBD" "bad\n\n" +
                               kRule + "\n数据库记录总数： 7  匹配记录： 2\n";
    EXPECT_EQ(Cli({"range", "218.0.0.0-218.10.0.0"}).out, listed);
    // A shell passes an unquoted "A - B" as three arguments, which must mean the same as one.
    EXPECT_EQ(Cli({"range", "218.0.0.0", "-", "218.10.0.0"}).out, listed);  // unquoted
    Result one = Cli({"range", "1.0.0.0-1.0.0.0"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "1.0.0.0         1.0.0.255       中国 北京\n\n" + kRule + "\n数据库记录总数： 7  匹配记录： 1\n");

    Result json = Cli({"--json", "range", "1.0.0.0-1.0.2.0"});
    EXPECT_EQ(json.status, 0) << json.err;
    // Both objects repeat the query as it was typed. An empty Area is an empty string here,
    // whereas null means that there was no record.
    EXPECT_EQ(json.out,
              "{\"query\":\"1.0.0.0-1.0.2.0\",\"address\":null,\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
              "\"country\":\"中国\",\"area\":\"北京\",\"found\":true,\"status\":\"found\"}\n"
              "{\"query\":\"1.0.0.0-1.0.2.0\",\"address\":null,\"start\":\"1.0.1.0\",\"end\":\"1.0.3.255\","
              "\"country\":\"中国\",\"area\":\"\",\"found\":true,\"status\":\"found\"}\n");

    // A backward range, or an end in no range: the window's line, as an error.
    for (const char* option : {"", "--json"}) {
        for (auto [range, line] : {std::pair<std::string, std::string>{"5.6.7.8-1.2.3.4", "错误：开始IP(5.6.7.8)大于结束IP(1.2.3.4)"},
                                   {"218.0.0.0-218.11.0.0", "获取IP段数据错误！"}}) {
            std::vector<std::string> args = {"range", range};
            // The empty string stands for the run without an option and must not be passed on as
            // an argument.
            if (*option) args.insert(args.begin(), option);
            Result r = Cli(args);
            EXPECT_EQ(r.status, 1) << option << range;
            EXPECT_EQ(r.out, "") << option << range;
            EXPECT_EQ(r.err, line + "\n") << option << range;
        }
    }
}

// A CIDR block lists the ranges that share an address with it; --cidr writes
// ranges as blocks.
TEST_F(CliQueryTest, CidrInAndOut) {
    // Ends before the number of matches, which each case adds.
    const std::string summary = "\n" + kRule + "\n数据库记录总数： 7  匹配记录： ";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"range", "1.0.0.0/22"}, 0,
         "1.0.0.0         1.0.0.255       中国 北京\n1.0.1.0         1.0.3.255       中国\n" + summary + "2\n", ""},
        {{"range", "1.0.4.0/23"}, 0, summary + "0\n", ""},
        {{"range", "--cidr", "1.0.0.0/8"}, 0,
         "1.0.0.0/24\t中国 北京\n1.0.1.0/24\t中国\n1.0.2.0/23\t中国\n1.0.8.0/21\t美国 Quote\"Back\\slash\x01\n", ""},
        {{"range", "218.0.0.0-218.10.0.0", "--cidr"}, 0,
         "218.0.0.0/14\t中国 上海\n218.4.0.0/15\t中国 上海\n218.6.0.0/15\t中国 \xEF\xBF\xBD" "bad\n"
         "218.8.0.0/15\t中国 \xEF\xBF\xBD" "bad\n218.10.0.0/16\t中国 \xEF\xBF\xBD" "bad\n",
         ""},
        {{"range", "--cidr", "5.6.7.8-1.2.3.4"}, 1, "", "错误：开始IP(5.6.7.8)大于结束IP(1.2.3.4)\n"},
        {{"search", "--cidr", "上海"}, 0, "218.0.0.0/14\t中国 上海\n218.4.0.0/15\t中国 上海\n", ""},
        {{"--json", "range", "--cidr", "1.0.0.0/24"}, 0,
         "{\"query\":\"1.0.0.0/24\",\"address\":null,\"network\":\"1.0.0.0/24\",\"start\":\"1.0.0.0\",\"end\":"
         "\"1.0.0.255\",\"country\":\"中国\",\"area\":\"北京\",\"found\":true,\"status\":\"found\"}\n",
         ""},
        {{"range", "1.2.3.4/8"}, 1, "",
         "jorvip-cli: 1.2.3.4/8: a CIDR block with bits set behind its prefix; 1.0.0.0/8 is the block that holds "
         "1.2.3.4\n"},
        {{"range", "1.2.3/8"}, 1, "", "jorvip-cli: 1.2.3/8: not a CIDR block A.B.C.D/N\n"},
        {{"range", "1.0.0.7"}, 2, "",
         "jorvip-cli: range needs START-END or A.B.C.D/N (one address: A-A, or lookup A); try 'jorvip-cli range "
         "--help'\n"},
    };
    for (const Case& c : cases) {
        Result r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

TEST_F(CliQueryTest, LocalLines) {
    Result r = Cli({"local"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The address depends on the machine, so the test asks the same function as a reference. The
    // location behind it is left out of the comparison.
    const std::string head = "\n        本机当前IP\n" + std::string(27, '-') + "\n IP ： " +
                             AddressToText(LocalHostAddress()) + "\n地址： ";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
}

TEST_F(CliQueryTest, InfoNamesTheFileInUse) {
    Result r = Cli({"info"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The date and the name come from the version record, which counts among the seven records.
    EXPECT_EQ(r.out, "\n记录总数：7条\n更新日期：2026年6月25日\n数据库版本：Jorv\n数据库文件：" + Db() + "\n");

    Result json = Cli({"--json", "info"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"path\":\"" + Db() + "\",\"records\":7,\"date\":\"2026-06-25\",\"version\":\"Jorv\"}\n");

    // A stray candidate in the working directory wins over the database
    // beside the program; info says so.
    test::WriteFile(dir.Path() / "ip.dat", bytes);
    // No --db is given here, so the program has to look for a database itself.
    Result stray = RunCli(dir.Path(), {"info"});
    EXPECT_EQ(stray.status, 0) << stray.err;
    // The program is expected to report the resolved path, which differs from dir.Path() if the
    // temporary directory is reached through a symbolic link.
    const std::string path = (fs::canonical(dir.Path()) / "ip.dat").string();
    EXPECT_NE(stray.out.find("数据库文件：" + path + "\n"), std::string::npos) << stray.out;

    // One record with plain texts and no version record: the date and the version must be null,
    // not empty strings or an error.
    test::WriteFile(dir.Path() / "plain.dat", BuildDatabase({{1, 2, "A", "B", {}}}));
    Result undated = RunCli(dir.Path(), {"--json", "--db", "plain.dat", "info"});
    EXPECT_EQ(undated.out, "{\"path\":\"" + (fs::canonical(dir.Path()) / "plain.dat").string() +
                               "\",\"records\":1,\"date\":null,\"version\":null}\n");
}

TEST_F(CliQueryTest, ExportFileAndStandardOutputAreTheExportBytes) {
    // The expected text is built in this process from the same bytes, so the test checks that the
    // command passes the export on unchanged, not what the export looks like.
    IpDatabase db(bytes.data(), bytes.size());
    const std::string expected = BuildExportText(db);

    const fs::path file = dir.Path() / "out.txt";
    // An existing file must be replaced; leftovers of the old content would break the comparison
    // below.
    test::WriteFile(file, "old content");
    Result r = Cli({"export", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "解压完成\n");
    EXPECT_EQ(test::ReadFile(file), expected);

    // The text format is GBK already, so --gbk is accepted and changes nothing.
    Result out = Cli({"--gbk", "export", "-"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, expected);

    // The parent directory does not exist, so creating the file fails. That is a failure while
    // running, with status 1, not a usage error.
    Result failed = Cli({"export", (dir.Path() / "no-such-dir" / "x.txt").string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Cannot create file " + (dir.Path() / "no-such-dir" / "x.txt").string()),
              std::string::npos)
        << failed.err;
}

TEST_F(CliQueryTest, ExportThenBuildGivesBackTheDatabase) {
    // Texts the writer shares through redirects, as the sample does.
    const std::vector<std::uint8_t> clean = BuildDatabase(
        {{Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("中国"), G("北京"), {}},
         {Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), G("中国"), "", {}},
         {Ip(2, 0, 0, 0), Ip(2, 0, 0, 255), G("中国"), G("北京"), {}}},
        VersionRecord{Ip(255, 255, 255, 0), 0xFFFFFFFFu, G("2026年6月25日数据")});
    // This database has none of the fixture's odd bytes. Its first and third ranges carry the same
    // two texts.
    test::WriteFile(dir.Path() / "clean.dat", clean);
    const fs::path text = dir.Path() / "export.txt";
    const fs::path rebuilt = dir.Path() / "rebuilt.dat";
    ASSERT_EQ(RunCli(dir.Path(), {"--db", "clean.dat", "export", text.string()}).status, 0);
    // Called without the fixture's Cli(), because build takes its files as arguments and refuses
    // --db.
    Result build = RunCli(dir.Path(), {"build", text.string(), rebuilt.string()});
    ASSERT_EQ(build.status, 0) << build.err;
    // The files must match byte for byte, so the order of the records, the sharing of texts and
    // the version record all have to survive the way through the text.
    EXPECT_EQ(test::ReadFile(rebuilt), test::ReadFile(dir.Path() / "clean.dat"));
}

// Without a usable database every command says once, on standard error,
// which file and why, and writes nothing on standard output.
TEST_F(CliQueryTest, OpenErrorsNameTheFileAndTheReason) {
    const fs::path d = dir.Path();
    fs::create_directory(d / "dir.dat");
    test::WriteFile(d / "short.dat", "abc");
    // The length is given because the data contains zero bytes; without it the string would end
    // after the first byte.
    test::WriteFile(d / "header.dat", std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8));
    {
        test::WriteFile(d / "huge.dat", "");
        // One byte over 64 MiB, the 67108865 of the message, so the size alone must be enough to
        // refuse the file.
        fs::resize_file(d / "huge.dat", (64u << 20) + 1);  // sparse: nothing is read
    }
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.dat", "no such file"},
        {"dir.dat", "it is a directory"},
        {"short.dat", "too short to be a database (3 bytes)"},
        {"header.dat", "no records: its header points outside the file (8 bytes)"},
        {"huge.dat", "larger than 64 MiB (67108865 bytes), more than the format can address"},
    };
    for (const Case& c : cases) {
        // The files are given by relative name, and the message repeats the name as it was given.
        Result r = RunCli(d, {"--db", c.file, "info"});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, std::string("jorvip-cli: cannot open the database ") + c.file + ": " + c.reason + "\n");
    }
    const std::string once = "jorvip-cli: cannot open the database missing.dat: no such file\n";
    // Covers single, batch and JSON forms, because each of them must stop at the missing database
    // with the same single message. The batch form must say it once and not for each line read.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"lookup", "1.2.3.4"}, {"lookup", "-"}, {"--json", "lookup", "1.2.3.4"}, {"search", "x"},
             {"--json", "search", "x"}, {"range", "1.0.0.0-2.0.0.0"}, {"local"}, {"export", "-"},
             {"export", "out.txt"}}) {
        // After this the first of the original arguments is args[2], which labels a failing case.
        args.insert(args.begin(), {"--db", "missing.dat"});
        Result r = RunCli(d, args, "1.2.3.4\n");
        EXPECT_EQ(r.status, 1) << args[2];
        EXPECT_EQ(r.out, "") << args[2];
        EXPECT_EQ(r.err, once) << args[2];
    }
    // The database is opened before the output file is created, so a failed export leaves no empty
    // file behind.
    EXPECT_FALSE(fs::exists(d / "out.txt"));
}

TEST_F(CliQueryTest, UsageErrors) {
    // The fixture's database is valid here, so status 2 can come from the arguments alone; a
    // missing database would give 1. The wording of the messages is not compared.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"lookup"}, {"lookup", "-", "1.2.3.4"}, {"search"}, {"search", "a", "b"}, {"range"},
             {"local", "x"}, {"export"}, {"--json", "export", "-"}, {"--json", "local"}}) {
        Result r = Cli(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace jorvip
