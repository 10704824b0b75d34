// The command line itself: global options anywhere, help, version, and the
// one-line usage errors, run as a child process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

// The commands that the program's help must list and whose own help must have a usage line,
// examples and options.
const char* const kCommands[] = {"info",   "check",  "build",  "lookup", "search", "range", "local",
                                 "export", "annotate", "update", "pack", "import", "diff"};

// Gives each test a directory of its own with a small database in it. The child runs in that
// directory, so the cases can name the file simply as test.dat.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFile(dir.Path() / "test.dat",
                        BuildDatabase({{0x01000000u, 0x010000FFu, G("中国"), G("北京"), {}},
                                       {0x01000100u, 0x010003FFu, G("日本"), "", {}}},
                                      VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, G("2026年6月25日数据")}));
    }
    test::CliRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
        return test::RunCli(args, dir.Path(), input);
    }
    test::TempDir dir;
};

// The same lookup must give the same bytes wherever the global options stand: before the command,
// after it, between its arguments, or joined to their value with an equals sign.
TEST_F(CommandLineTest, GlobalOptionsStandBeforeOrAfterTheCommand) {
    const std::string lines = "\n IP ： 1.0.0.7\n地址： 中国 北京\n";
    const std::string json = "{\"query\":\"1.0.0.7\",\"address\":\"1.0.0.7\",\"start\":\"1.0.0.0\",\"end\":"
                             "\"1.0.0.255\",\"country\":\"中国\",\"area\":\"北京\",\"found\":true,\"status\":\"found\"}\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--db", "test.dat", "lookup", "1.0.0.7"}, lines},
        {{"lookup", "1.0.0.7", "--db", "test.dat"}, lines},
        {{"lookup", "--db=test.dat", "1.0.0.7"}, lines},
        {{"--json", "lookup", "--db", "test.dat", "1.0.0.7"}, json},
        {{"lookup", "1.0.0.7", "--json", "--db", "test.dat"}, json},
        {{"--db", "test.dat", "lookup", "--gbk", "1.0.0.7"}, G(lines)},
        {{"--db", "test.dat", "lookup", "--", "-1"}, "\n IP ： 255.255.255.255\n地址： Jorv网络 2026年6月25日数据\n"},
    };
    for (const Case& c : cases) {
        test::CliRun r = Cli(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        // The case that ends in "-1" is the one whose query is no proper address: its lines are
        // still printed, but the status is 1.
        EXPECT_EQ(r.status, c.args.back() == "-1" ? 1 : 0) << r.err;
    }
}

TEST_F(CommandLineTest, HelpAndVersionPrintAndExit) {
    test::CliRun help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match at the very start alone, so comparing its result with 0
    // tests for a prefix; the text that follows is left open.
    EXPECT_EQ(help.out.rfind("Usage: jorvip-cli [--db FILE] [--gbk] [--json] COMMAND [ARGUMENTS]\n", 0), 0u);
    for (const char* command : kCommands) {
        // The line break, the two spaces and the space behind the name tie the match to a line of
        // the command list, so a mention of the word inside a sentence does not count.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        // Every command's own help, before or after global options; no database is needed.
        for (const std::vector<std::string>& args : {std::vector<std::string>{command, "--help"},
                                                     std::vector<std::string>{"--gbk", command, "-h"}}) {
            test::CliRun r = Cli(args);
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_EQ(r.err, "") << command;
            EXPECT_EQ(r.out.rfind(std::string("Usage: jorvip-cli ") + command, 0), 0u) << r.out;
            EXPECT_NE(r.out.find("\nExamples:\n  "), std::string::npos) << command;
            EXPECT_NE(r.out.find("\nOptions:\n  "), std::string::npos) << command;
        }
    }
    test::CliRun version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // JORVIP_VERSION is a string literal that the compiler joins with its neighbours. What follows
    // "database: " is not compared.
    EXPECT_EQ(version.out.rfind("jorvip-cli " JORVIP_VERSION "\ndatabase: ", 0), 0u) << version.out;
}

// Every usage error is one line on standard error, pointing at the help;
// nothing goes to standard output; the status is 2.
TEST_F(CommandLineTest, UsageErrorsAreOneLineThatPointsAtTheHelp) {
    // The message is the part between the program's name and the hint. An error found before any
    // command is known points at the program's help, a later one at that command's, even if a
    // global option caused it, as in "--json build a b". Numbers lie just outside their limits: 0
    // and 10000000 for 1 to 9999999, 65 for 1 to 64. 2027-02-30 has the right form but is no day.
    // Files such as x, a and b do not exist; the status is still 2, so the arguments are judged
    // before files are opened.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string help;  // the command whose help is named; empty: the program's
    } cases[] = {
        {{}, "no command given", ""},
        {{"bogus"}, "unknown command 'bogus'", ""},
        {{"--bogus", "info"}, "unknown option --bogus", ""},
        {{"info", "--bogus"}, "unknown info option --bogus", "info"},
        {{"info", "x"}, "info takes no arguments, but was given 'x'", "info"},
        {{"search", "a", "b"}, "search: unexpected argument 'b'", "search"},
        {{"search"}, "search needs one location text", "search"},
        {{"lookup"}, "lookup needs a query text, or - to read queries from standard input", "lookup"},
        {{"lookup", "-", "1.2.3.4"}, "lookup - reads standard input and takes no other query", "lookup"},
        {{"export", "--format"}, "--format needs FORMAT", "export"},
        {{"export", "--format", "xml", "-"}, "--format is text, utf8, csv, json or jsonl, not 'xml'", "export"},
        {{"--gbk", "export", "--format", "csv", "-"}, "--gbk: only the text format is GBK; csv is UTF-8", "export"},
        {{"lookup", "1.2.3.4", "--db"}, "--db needs FILE", "lookup"},
        {{"--json", "export", "-"}, "export has no --json form; --format json or --format jsonl writes JSON", "export"},
        {{"local", "--json"}, "local has no --json form", "local"},
        {{"--json", "build", "a", "b"}, "build has no --json form", "build"},
        {{"--json", "update"}, "update has no --json form", "update"},
        {{"--db", "x", "build", "a", "b"}, "build takes its files as arguments, not --db", "build"},
        {{"diff", "--db", "x", "a", "b"}, "diff takes its files as arguments, not --db", "diff"},
        {{"check", "--db", "test.dat", "other.dat"}, "check takes FILE or --db, not both", "check"},
        {{"annotate", "--field", "0"}, "--field needs a field number from 1 to 9999999", "annotate"},
        {{"annotate", "--field", "10000000"}, "--field needs a field number from 1 to 9999999", "annotate"},
        {{"annotate", "--field", "1", "--regex", "x"}, "give either --field or --regex", "annotate"},
        {{"annotate", "--delimiter", ","}, "--delimiter separates the fields of --field", "annotate"},
        {{"annotate", "--regex", "("}, "--regex: missing closing parenthesis at offset 1", "annotate"},
        {{"annotate", "--count", "--range"}, "--range and --count do not go together", "annotate"},
        {{"--json", "annotate", "--format", "tsv"}, "--json and --format tsv contradict each other", "annotate"},
        {{"--gbk", "serve"}, "serve writes UTF-8 alone, so --gbk means nothing to it", "serve"},
        {{"serve", "--threads", "65"}, "--threads needs a number from 1 to 64", "serve"},
        {{"import", "--level", "street", "a", "b"}, "--level is country, subdivision, city or auto", "import"},
        {{"pack", "--date", "2027-02-30", "a", "b"}, "--date needs YYYY-MM-DD or a day number", "pack"},
    };
    for (const Case& c : cases) {
        test::CliRun r = Cli(c.args);
        // For {"info", "--bogus"} the whole of standard error must be "jorvip-cli: unknown info
        // option --bogus; try 'jorvip-cli info --help'" and a line break.
        const std::string hint = c.help.empty() ? "jorvip-cli --help" : "jorvip-cli " + c.help + " --help";
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
        // Comparing the full text, not a part of it, also catches a second line or a message
        // printed twice.
        EXPECT_EQ(r.err, "jorvip-cli: " + c.message + "; try '" + hint + "'\n");
    }
}

}  // namespace
}  // namespace jorvip
