// jorvip-cli annotate on small logs with tricky lines, run as a child process.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

// Packs four parts, each 0 to 255, with the first one highest: Ip(1, 0, 0, 7) is 0x01000007. A
// larger part would spill into its neighbour.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// `text` as one gzip member.
std::string Gzip(const std::string& text) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case, so a single deflate call with Z_FINISH can take the
    // whole text; total_out then gives the length to keep.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class AnnotateTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFile(dir.Path() / "test.dat",
                        BuildDatabase({{Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("中国"), G("北京"), {}},
                                       {Ip(8, 8, 8, 0), Ip(8, 8, 8, 255), G("美国"), "Google\tLLC", {}},
                                       {Ip(9, 0, 0, 0), Ip(9, 0, 0, 255), G("美国"), "", {}}},
                                      VersionRecord{Ip(255, 255, 255, 0), 0xFFFFFFFFu, G("2026年6月25日数据")}));
    }
    test::CliRun Annotate(std::vector<std::string> args, const std::string& input = "") {
        // The database option goes before the command name and the test's own arguments after it.
        // "test.dat" is relative, so it depends on the child running in `dir`.
        args.insert(args.begin(), {"--db", "test.dat", "annotate"});
        return test::RunCli(args, dir.Path(), input);
    }
    test::TempDir dir;
};

// Each line is one case: a plain address, none, two of them, look-alikes (five parts, and a part
// of 256), an address inside a URL with a CRLF end, a valid one in no range, and one in brackets
// without a final line end.
const std::string kLog =
    "1.0.0.7 - - [10/Oct/2023:13:55:36 +0000] \"GET / HTTP/1.1\" 200 512\n"
    "no address here\n"
    "8.8.8.8 then 1.0.0.1\n"
    "version 1.2.3.4.5 and 10.0.0.256\n"
    "GET http://9.0.0.9/x HTTP/1.1\r\n"
    "10.0.0.1 is in no range\n"
    "[1.0.0.1]:8080";

TEST_F(AnnotateTest, EachLineGetsTheColumnsOfItsFirstAddress) {
    test::CliRun r = Annotate({}, kLog);
    EXPECT_EQ(r.status, 0) << r.err;
    // The columns go in front of the line end, so CRLF stays CRLF, and the last line gains the LF
    // it lacked. The tab inside "Google\tLLC" is printed as a space, which keeps the number of
    // columns fixed.
    EXPECT_EQ(r.out,
              "1.0.0.7 - - [10/Oct/2023:13:55:36 +0000] \"GET / HTTP/1.1\" 200 512\t中国\t北京\n"
              "no address here\t\t\n"
              "8.8.8.8 then 1.0.0.1\t美国\tGoogle LLC\n"
              "version 1.2.3.4.5 and 10.0.0.256\t\t\n"
              "GET http://9.0.0.9/x HTTP/1.1\t美国\t\r\n"
              "10.0.0.1 is in no range\t\t\n"
              "[1.0.0.1]:8080\t中国\t北京\n");
    EXPECT_EQ(r.err, "");

    test::CliRun range = Annotate({"--range", "--gbk"}, "1.0.0.7 x\nnone\n");
    // --range adds start and end, so a line without an address gets four empty columns instead of
    // two. --gbk makes the output GBK, hence G around the whole expectation.
    EXPECT_EQ(range.out, G("1.0.0.7 x\t中国\t北京\t1.0.0.0\t1.0.0.255\nnone\t\t\t\t\n"));

    test::CliRun count = Annotate({"--count"}, kLog + "\n9.0.0.1\n9.0.0.2\n");
    EXPECT_EQ(count.out, "4\t美国\n2\t中国\n2\t-\n1\t未找到该IP的地址\n");
}

TEST_F(AnnotateTest, JsonObjects) {
    test::CliRun r = Annotate({"--json"}, "1.0.0.7 \"q\"\nnone\n10.0.0.1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // "invalid" means that no address was in the line, "not_found" that there was one but no range
    // holds it; the second case still names the address.
    EXPECT_EQ(r.out,
              "{\"line\":\"1.0.0.7 \\\"q\\\"\",\"address\":\"1.0.0.7\",\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
              "\"country\":\"中国\",\"area\":\"北京\",\"found\":true,\"status\":\"found\"}\n"
              "{\"line\":\"none\",\"address\":null,\"start\":null,\"end\":null,\"country\":null,\"area\":null,"
              "\"found\":false,\"status\":\"invalid\"}\n"
              "{\"line\":\"10.0.0.1\",\"address\":\"10.0.0.1\",\"start\":null,\"end\":null,\"country\":null,"
              "\"area\":null,\"found\":false,\"status\":\"not_found\"}\n");
    EXPECT_EQ(Annotate({"--format", "json", "--count"}, "8.8.8.8\nx\n").out,
              "{\"country\":\"美国\",\"lines\":1,\"status\":\"found\"}\n"
              "{\"country\":null,\"lines\":1,\"status\":\"invalid\"}\n");
}

TEST_F(AnnotateTest, FieldAndRegex) {
    const std::string csv = "2023-10-10,1.0.0.7,8.8.8.8\n,,\nx,\"8.8.8.8\",1.0.0.1\n";
    EXPECT_EQ(Annotate({"--field", "3", "--delimiter", ","}, csv).out,
              "2023-10-10,1.0.0.7,8.8.8.8\t美国\tGoogle LLC\n,,\t\t\nx,\"8.8.8.8\",1.0.0.1\t中国\t北京\n");
    // Without a delimiter, runs of blanks separate fields and leading blanks make no empty field,
    // so field 2 is 8.8.8.8. In the second line field 2 is "x", and the address in field 1 is not
    // used instead.
    EXPECT_EQ(Annotate({"--field", "2"}, "  a 8.8.8.8\tb\n1.0.0.1 x\n").out,
              "  a 8.8.8.8\tb\t美国\tGoogle LLC\n1.0.0.1 x\t\t\n");
    // The program receives a backslash and a "t" here, not a tab, and has to read the pair as one.
    EXPECT_EQ(Annotate({"--field", "2", "--delimiter", "\\t"}, "1.0.0.1\t8.8.8.8\n").out,
              "1.0.0.1\t8.8.8.8\t美国\tGoogle LLC\n");
    // The group must be a complete address; without a group, the whole match.
    EXPECT_EQ(Annotate({"--regex", "client=(\\S+)"}, "a client=8.8.8.8 1.0.0.1\nclient=8.8.8.8.9\n").out,
              "a client=8.8.8.8 1.0.0.1\t美国\tGoogle LLC\nclient=8.8.8.8.9\t\t\n");
    // The anchor makes the match the last address of the line, where the default would take
    // 8.8.8.8.
    EXPECT_EQ(Annotate({"--regex", "[0-9.]+$"}, "from 8.8.8.8 to 1.0.0.1\n").out,
              "from 8.8.8.8 to 1.0.0.1\t中国\t北京\n");
}

TEST_F(AnnotateTest, GzipFilesAndStandardInputInOrder) {
    // Two gzip members in a row are still one file; a reader that stopped after the first would
    // lose the second line.
    test::WriteFile(dir.Path() / "a.log.gz", Gzip("1.0.0.1 a\n") + Gzip("8.8.8.8 b\n"));
    test::WriteFile(dir.Path() / "plain.log", "9.0.0.1 c");
    // Twelve bytes hold the 10-byte gzip header and the start of the data, too little to yield a
    // line.
    test::WriteFile(dir.Path() / "cut.gz", Gzip("1.0.0.1 d\n1.0.0.2 e\n").substr(0, 12));
    test::CliRun r = Annotate({"a.log.gz", "-", "missing.log", "cut.gz", "plain.log"}, "8.8.8.8 stdin\n");
    // A file that fails sets status 1 but does not stop the run: plain.log, named last, is still
    // annotated.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1.0.0.1 a\t中国\t北京\n8.8.8.8 b\t美国\tGoogle LLC\n8.8.8.8 stdin\t美国\tGoogle LLC\n9.0.0.1 c\t美国\t\n");
    EXPECT_EQ(r.err,
              "jorvip-cli: cannot read missing.log: No such file or directory\n"
              "jorvip-cli: cannot read cut.gz: the gzip data end too early\n");
}

// A 1 MB line is a line like any other; past 4 MiB a line is passed through
// whole, its address looked for in its first 4 MiB, in bounded memory.
TEST_F(AnnotateTest, LongLinesInBoundedMemory) {
    const std::string mb(1u << 20, 'x');
    // 100 bytes past 4 MiB, so an address behind this text lies outside the searched part, while
    // one in front of it is found.
    const std::string huge((4u << 20) + 100, 'y');
    test::CliRun r = Annotate({}, mb + " 1.0.0.1\n" + "8.8.8.8 " + huge + "\r\n" + huge + " 1.0.0.1\nlast 9.0.0.1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mb + " 1.0.0.1\t中国\t北京\n" + "8.8.8.8 " + huge + "\t美国\tGoogle LLC\r\n" + huge +
                         " 1.0.0.1\t\t\nlast 9.0.0.1\t美国\t\n");

    // The three bytes at the end are 中 in UTF-8, beyond the 4 MiB mark, and must come through
    // unbroken. JSON keeps the tab of the Area as an escape, unlike the text output.
    test::CliRun json = Annotate({"--json"}, "8.8.8.8 " + huge + "\xE4\xB8\xAD\n");
    EXPECT_EQ(json.out, "{\"line\":\"8.8.8.8 " + huge +
                            "中\",\"address\":\"8.8.8.8\",\"start\":\"8.8.8.0\",\"end\":\"8.8.8.255\",\"country\":"
                            "\"美国\",\"area\":\"Google\\tLLC\",\"found\":true,\"status\":\"found\"}\n");

    // A child's peak counts this process's memory at its start: the same in both runs.
    const std::string bigInput = std::string(24u << 20, 'z') + "\n1.0.0.1\n";
    test::CliRun big = Annotate({"--count"}, bigInput);
    test::CliRun small = Annotate({"--count"}, "1.0.0.1\n");
    EXPECT_EQ(big.out, "1\t中国\n1\t-\n");
    // The allowance of 16 MiB is less than the 24 MiB line, so holding that line whole would fail
    // the test.
    EXPECT_LT(big.maxResidentKb - small.maxResidentKb, 16 * 1024) << big.maxResidentKb << " KiB";
}

}  // namespace
}  // namespace jorvip
