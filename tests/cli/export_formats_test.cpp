// jorvip-cli export in every format, read back by Python's own csv and json
// modules (and the text formats by their columns): the same ranges and
// texts as the database.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

// The first part goes into the highest byte: Ip(1, 0, 1, 0) is 0x01000100. A part above 255 would
// spill into its neighbour.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// Reads FORMAT FILE EXPECTED; EXPECTED holds START<TAB>END<TAB>hex of the
// Country's UTF-8<TAB>hex of the Area's, one line per record.
constexpr const char kReadBack[] = R"PY(
import csv, json, sys
fmt, path, expected_path = sys.argv[1:4]
cidr = fmt.endswith("-cidr")
fmt = fmt.replace("-cidr", "")
rows = []
if fmt in ("text", "utf8"):
    end = "\r\n" if fmt == "text" else "\n"
    lines = open(path, "rb").read().decode("gbk" if fmt == "text" else "utf-8").split(end)
    assert lines[-1] == "", "the last line has its end"
    if not cidr:
        assert lines[-4] == lines[-3] == "" and lines[-2] == "IP数据库共有数据 ： %d 条" % (len(lines) - 4), lines[-4:]
        lines = lines[:-4]
    else:
        lines = lines[:-1]
    for line in lines:
        if cidr:
            network, location = line.split("\t")
            country, _, area = location.partition(" ")
            rows.append([network, country, area])
        else:
            country, _, area = line[32:].partition(" ")
            rows.append([line[:16].strip(), line[16:32].strip(), country, area])
elif fmt == "csv":
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f, strict=True)
        assert next(reader) == (["network", "country", "area"] if cidr else ["start", "end", "country", "area"])
        rows = [row for row in reader]
    assert open(path, "rb").read().endswith(b"\r\n")
else:
    with open(path, encoding="utf-8") as f:
        objects = json.load(f) if fmt == "json" else [json.loads(line) for line in f]
    keys = ["network"] if cidr else ["start", "end"]
    for o in objects:
        assert sorted(o) == sorted(keys + ["country", "area"]), o
        rows.append([o[k] for k in keys] + [o["country"], o["area"]])
expected = []
for line in open(expected_path, encoding="ascii").read().splitlines():
    *addresses, country, area = line.split("\t")
    expected.append(addresses + [bytes.fromhex(country).decode(), bytes.fromhex(area).decode()])
if rows != expected:
    for got, want in zip(rows + [None] * len(expected), expected + [None] * len(rows)):
        if got != want:
            sys.exit("first difference: got %r, want %r" % (got, want))
)PY";

// Two lowercase digits for each byte, so "A\n" becomes "410a". Tabs and line ends inside a text
// thus cannot be mistaken for the separators of the expected files.
std::string Hex(const std::string& bytes) {
    std::string out;
    // Two digits and the zero that snprintf puts behind them.
    char two[3];
    // The bytes are taken as unsigned: a negative char would be widened with leading ones, and
    // 0xE4 would come out as "ff".
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// One range of the database and, at the same time, one expected row of an export without --cidr.
struct Row {
    std::string Start, End;
    std::string Country, Area;  // UTF-8
};

// One expected row of an export with --cidr. The tests spell the blocks out instead of computing
// them from the ranges, so the splitting is checked against an independent answer.
struct Block {
    std::string Network;
    std::string Country, Area;
};

// Database() must run first: it leaves the database, both expected files and the Python script in
// the directory, where ExpectReadBack() finds them by relative name.
class ExportFormatsTest : public ::testing::Test {
protected:
    // Writes the database and the rows every format must give back.
    void Database(const std::vector<Row>& ranges, const std::vector<Block>& blocks) {
        std::vector<WriterRecord> records;
        for (const Row& r : ranges) {
            std::uint32_t s = 0, e = 0;
            unsigned a, b, c, d;
            // Start and End must be full dotted addresses with four numbers, since all four
            // variables are used afterwards.
            std::sscanf(r.Start.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            s = Ip(a, b, c, d);
            std::sscanf(r.End.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            e = Ip(a, b, c, d);
            records.push_back({s, e, G(r.Country), G(r.Area), {}});
        }
        // No version record is passed, so the exports hold just the given ranges; a test that
        // wants one at the end lists it as an ordinary row.
        test::WriteFile(dir.Path() / "test.dat", BuildDatabase(records));
        std::string expected;
        for (const Row& r : ranges) expected += r.Start + "\t" + r.End + "\t" + Hex(r.Country) + "\t" + Hex(r.Area) + "\n";
        test::WriteFile(dir.Path() / "ranges.expected", expected);
        expected.clear();
        for (const Block& b : blocks) expected += b.Network + "\t" + Hex(b.Country) + "\t" + Hex(b.Area) + "\n";
        test::WriteFile(dir.Path() / "blocks.expected", expected);
        test::WriteFile(dir.Path() / "read_back.py", kReadBack);
    }

    // Exports in `format` to a file and to standard output; both are read back.
    void ExpectReadBack(const std::string& format, bool cidr) {
        // The output name has to stay the last argument, because the second run replaces it with
        // "-".
        std::vector<std::string> args = {"--db", "test.dat", "export", "--format", format};
        if (cidr) args.push_back("--cidr");
        // The plain and the --cidr export of a format share this name; the first has been read
        // back before the second replaces it.
        args.push_back("out." + format);
        test::CliRun r = test::RunCli(args, dir.Path());
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_EQ(r.err, "解压完成\n");
        args.back() = "-";
        test::CliRun out = test::RunCli(args, dir.Path());
        // Standard output must equal the file byte for byte, so reading back the file covers both.
        EXPECT_EQ(out.out, test::ReadFile(dir.Path() / ("out." + format))) << format;
        // The "-cidr" suffix tells the script which columns to expect; it is no part of the file
        // name.
        test::CliRun check = test::RunProgram({"/usr/bin/python3", "read_back.py", format + (cidr ? "-cidr" : ""),
                                               "out." + format, cidr ? "blocks.expected" : "ranges.expected"},
                                              dir.Path());
        // A failed assert or a difference ends the script with a nonzero status, and its standard
        // error then shows the first row that differs.
        EXPECT_EQ(check.status, 0) << format << (cidr ? " --cidr: " : ": ") << check.err;
    }

    test::TempDir dir;
};

const char* const kFormats[] = {"text", "utf8", "csv", "json", "jsonl"};

TEST_F(ExportFormatsTest, EveryFormatReadsBackAsTheDatabase) {
    Database({{"0.0.0.0", "0.255.255.255", "保留地址", ""},
              {"1.0.0.0", "1.0.0.255", "中国", "北京"},
              {"1.0.1.0", "1.0.3.255", "Quote\"d,comma", "a\\b 空格 后"},
              {"1.0.4.0", "1.0.4.0", "日本", ""},
              {"255.255.255.0", "255.255.255.255", "Jorv网络", "2026年6月25日数据"}},
             {{"0.0.0.0/8", "保留地址", ""},
              {"1.0.0.0/24", "中国", "北京"},
              {"1.0.1.0/24", "Quote\"d,comma", "a\\b 空格 后"},
              {"1.0.2.0/23", "Quote\"d,comma", "a\\b 空格 后"},
              {"1.0.4.0/32", "日本", ""},
              {"255.255.255.0/24", "Jorv网络", "2026年6月25日数据"}});
    for (const char* format : kFormats) {
        ExpectReadBack(format, false);
        ExpectReadBack(format, true);
    }
}

// Texts with line ends, tabs and control bytes survive CSV and JSON.
TEST_F(ExportFormatsTest, ControlCharactersInCsvAndJson) {
    Database({{"1.0.0.0", "1.0.0.255", "two\nlines", "tab\there\r\x01"}, {"2.0.0.0", "2.0.0.0", "", "only area"}},
             {{"1.0.0.0/24", "two\nlines", "tab\there\r\x01"}, {"2.0.0.0/32", "", "only area"}});
    // The text formats are left out because their rows are read line by line, and a line break
    // inside a Country would cut a row in two.
    for (const char* format : {"csv", "json", "jsonl"}) {
        ExpectReadBack(format, false);
        ExpectReadBack(format, true);
    }
}

TEST_F(ExportFormatsTest, JsonDocumentAndTheTerminalWarning) {
    // A single record shows the frame of the document: the brackets stand on lines of their own
    // and no comma follows the last object.
    Database({{"1.0.0.0", "1.0.0.255", "中国", ""}}, {{"1.0.0.0/24", "中国", ""}});
    test::CliRun json = test::RunCli({"--db", "test.dat", "export", "--format", "json", "-"}, dir.Path());
    EXPECT_EQ(json.out, "[\n{\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\",\"country\":\"中国\",\"area\":\"\"}\n]\n");
    // Standard output is a file here: no warning that it is GBK.
    test::CliRun text = test::RunCli({"--db", "test.dat", "export", "-"}, dir.Path());
    EXPECT_EQ(text.err, "");
    // The warning needs a terminal as standard output, so Python opens a pseudo-terminal, gives
    // the child one end and passes on what it wrote to standard error. Nothing reads the other
    // end, so the export has to be small enough for the terminal's buffer, or the child would
    // block.
    test::CliRun script = test::RunProgram(
        {"/usr/bin/python3", "-c",
         "import os, pty, subprocess, sys\n"
         "leader, follower = pty.openpty()\n"
         "p = subprocess.run(sys.argv[1:], stdout=follower, stderr=subprocess.PIPE)\n"
         "os.close(follower)\n"
         "sys.stderr.write(p.stderr.decode())\n",
         JORVIP_CLI_PATH, "--db", "test.dat", "export", "-"},
        dir.Path());
    EXPECT_EQ(script.err, "jorvip-cli: warning: the export text is GBK; --format utf8 writes UTF-8\n");
}

}  // namespace
}  // namespace jorvip
