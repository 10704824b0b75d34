// jorvip-cli lookup, search, range, local and export, run as a child process
// on small databases built by the writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "database/writer.h"
#include "query/export.h"
#include "support/sockets.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

namespace fs = std::filesystem;
using test::G;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs jorvip-cli with `args` in `cwd`, feeding `input` on standard input.
Result RunCli(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input = "") {
    const fs::path in = cwd / ".stdin";
    const fs::path out = cwd / ".stdout";
    const fs::path err = cwd / ".stderr";
    test::WriteFile(in, input);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        int fdIn = ::open(in.c_str(), O_RDONLY);
        int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0) ::_exit(127);
        ::dup2(fdIn, 0);
        ::dup2(fdOut, 1);
        ::dup2(fdErr, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(JORVIP_CLI_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(JORVIP_CLI_PATH, argv.data());
        ::_exit(127);
    }
    Result r;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = test::ReadFile(out);
    r.err = test::ReadFile(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return r;
}

constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

class CliQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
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
        args.insert(args.begin(), {"--db", Db()});
        return RunCli(dir.Path(), args, input);
    }
    test::TempDir dir;
    std::vector<std::uint8_t> bytes;
};

const std::string kRule = std::string(41, '-');

TEST_F(CliQueryTest, LookupWritesTheAddressQueryLinesOfEachText) {
    Result r = Cli({"lookup", "1.0.0.7", "1.0.5.1", "  1.0.2.9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\n IP ： 1.0.0.7\n地址： 中国 北京\n"
              "\n IP ： 1.0.5.1\n地址： 未找到该IP的地址\n"
              "\n IP ： 1.0.2.9\n地址： 中国 \n");
    EXPECT_EQ(r.err, "");

    Result gbk = Cli({"--gbk", "lookup", "1.0.0.7"});
    EXPECT_EQ(gbk.out, "\n" + G(" IP ： 1.0.0.7") + "\n" + G("地址： 中国 北京") + "\n");

    Result empty = Cli({"lookup", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "请输入IP数据！\n");
}

TEST_F(CliQueryTest, LookupBatchWritesOneLinePerQuery) {
    const std::string input = "1.0.0.7\r\n\n1.0.5.1\n-1\nnothing.invalid.com\n1.0.2.9";
    Result r = Cli({"lookup", "-"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1.0.0.7\t1.0.0.7\t中国 北京\n"
              "1.0.5.1\t1.0.5.1\t未找到该IP的地址\n"
              "-1\t255.255.255.255\tJorv网络 2026年6月25日数据\n"
              "nothing.invalid.com\t255.255.255.255\tJorv网络 2026年6月25日数据\n"
              "1.0.2.9\t1.0.2.9\t中国 \n");

    Result json = Cli({"--json", "lookup", "-"}, "1.0.0.7\n1.0.5.1\n");
    EXPECT_EQ(json.out,
              "{\"query\":\"1.0.0.7\",\"address\":\"1.0.0.7\",\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
              "\"country\":\"中国\",\"area\":\"北京\",\"found\":true}\n"
              "{\"query\":\"1.0.5.1\",\"address\":\"1.0.5.1\",\"start\":null,\"end\":null,\"country\":null,"
              "\"area\":null,\"found\":false}\n");

    // The batch answers exactly as the single form does, also for many repeats.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "218." + std::to_string(i % 12) + ".1.1\n";
    Result big = Cli({"lookup", "-"}, many);
    std::size_t lines = 0;
    for (char c : big.out) lines += c == '\n';
    EXPECT_EQ(lines, 20000u);
    EXPECT_NE(big.out.find("218.11.1.1\t218.11.1.1\t未找到该IP的地址\n"), std::string::npos);
    EXPECT_NE(big.out.find("218.6.1.1\t218.6.1.1\t中国 \xEF\xBF\xBD" "bad\n"), std::string::npos);
}

TEST_F(CliQueryTest, JsonIsEscapedUtf8) {
    Result r = Cli({"--json", "lookup", "1.0.9.9", "218.7.0.0", "x\"y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"query\":\"1.0.9.9\",\"address\":\"1.0.9.9\",\"start\":\"1.0.8.0\",\"end\":\"1.0.15.255\","
              "\"country\":\"美国\",\"area\":\"Quote\\\"Back\\\\slash\\u0001\",\"found\":true}\n"
              "{\"query\":\"218.7.0.0\",\"address\":\"218.7.0.0\",\"start\":\"218.6.0.0\",\"end\":\"218.10.255.255\","
              "\"country\":\"中国\",\"area\":\"\xEF\xBF\xBD" "bad\",\"found\":true}\n"
              "{\"query\":\"x\\\"y\",\"address\":\"0.0.0.0\",\"start\":\"0.0.0.0\",\"end\":\"0.255.255.255\","
              "\"country\":\"保留地址\",\"area\":\"\",\"found\":true}\n");
}

TEST_F(CliQueryTest, SearchLines) {
    Result r = Cli({"search", "上海"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "218.0.0.0       218.5.255.255   中国 上海\n\n" + kRule +
                         "\n数据库记录总数： 7  匹配记录： 1\n");

    // A character that GBK lacks can never match.
    Result none = Cli({"search", "\xF0\x9F\x98\x80"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "\n" + kRule + "\n数据库记录总数： 7  匹配记录： 0\n");

    Result json = Cli({"--json", "search", "北京"});
    EXPECT_EQ(json.out,
              "{\"query\":\"北京\",\"address\":null,\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
              "\"country\":\"中国\",\"area\":\"北京\",\"found\":true}\n");

    Result empty = Cli({"search", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "请输入地址数据！\n");
}

TEST_F(CliQueryTest, RangeLines) {
    const std::string listed = "218.0.0.0       218.5.255.255   中国 上海\n"
                               "218.6.0.0       218.10.255.255  中国 \xEF\xBF\xBD" "bad\n\n" +
                               kRule + "\n数据库记录总数： 7  匹配记录： 2\n";
    EXPECT_EQ(Cli({"range", "218.0.0.0-218.10.0.0"}).out, listed);
    EXPECT_EQ(Cli({"range", "218.0.0.0", "-", "218.10.0.0"}).out, listed);  // unquoted
    EXPECT_EQ(Cli({"range", "5.6.7.8-1.2.3.4"}).out, "错误：开始IP(5.6.7.8)大于结束IP(1.2.3.4)\n");
    EXPECT_EQ(Cli({"range", "218.0.0.0-218.11.0.0"}).out, "获取IP段数据错误！\n");

    Result json = Cli({"--json", "range", "1.0.0.0-1.0.2.0"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"query\":\"1.0.0.0-1.0.2.0\",\"address\":null,\"start\":\"1.0.0.0\",\"end\":\"1.0.0.255\","
              "\"country\":\"中国\",\"area\":\"北京\",\"found\":true}\n"
              "{\"query\":\"1.0.0.0-1.0.2.0\",\"address\":null,\"start\":\"1.0.1.0\",\"end\":\"1.0.3.255\","
              "\"country\":\"中国\",\"area\":\"\",\"found\":true}\n");

    Result backward = Cli({"--json", "range", "5.6.7.8-1.2.3.4"});
    EXPECT_EQ(backward.status, 1);
    EXPECT_EQ(backward.out, "");
    EXPECT_EQ(backward.err, "错误：开始IP(5.6.7.8)大于结束IP(1.2.3.4)\n");
}

TEST_F(CliQueryTest, LocalLines) {
    Result r = Cli({"local"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "\n        本机当前IP\n" + std::string(27, '-') + "\n IP ： " +
                             AddressToText(LocalHostAddress()) + "\n地址： ";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
}

TEST_F(CliQueryTest, ExportFileAndStandardOutputAreTheExportBytes) {
    IpDatabase db(bytes.data(), bytes.size());
    const std::string expected = BuildExportText(db);

    const fs::path file = dir.Path() / "out.txt";
    test::WriteFile(file, "old content");
    Result r = Cli({"export", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "解压完成\n");
    EXPECT_EQ(test::ReadFile(file), expected);

    Result out = Cli({"--gbk", "export", "-"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, expected);

    Result failed = Cli({"export", (dir.Path() / "no-such-dir" / "x.txt").string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Cannot create file " + (dir.Path() / "no-such-dir" / "x.txt").string()),
              std::string::npos)
        << failed.err;
}

TEST_F(CliQueryTest, ExportThenBuildGivesBackTheDatabase) {
    const fs::path text = dir.Path() / "export.txt";
    const fs::path rebuilt = dir.Path() / "rebuilt.dat";
    // Texts the writer shares through redirects, as the sample does.
    ASSERT_EQ(Cli({"export", text.string()}).status, 0);
    Result build = RunCli(dir.Path(), {"build", text.string(), rebuilt.string()});
    if (build.status == 2 && build.err.find("not available") != std::string::npos)
        GTEST_SKIP() << "jorvip-cli build is not available in this build";
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(test::ReadFile(rebuilt), test::ReadFile(Db()));
}

TEST_F(CliQueryTest, NoDatabaseAndUsageErrors) {
    const std::string missing = (dir.Path() / "missing.dat").string();
    Result search = RunCli(dir.Path(), {"--db", missing, "search", "x"});
    EXPECT_EQ(search.status, 1);
    EXPECT_EQ(search.out, "\n打开IP数据库" + missing + "错误！\n请把本程序和IP数据库" + missing + "放置在同一个目录下。\n");
    EXPECT_EQ(search.err, "打开IP数据库" + missing + "错误！\n");

    Result exportNoDb = RunCli(dir.Path(), {"--db", missing, "export", "-"});
    EXPECT_EQ(exportNoDb.status, 1);
    EXPECT_EQ(exportNoDb.err, "打开IP数据库" + missing + "错误！\n打开Vemko IP数据库错误！\n");

    Result local = RunCli(dir.Path(), {"--db", missing, "local"});
    EXPECT_EQ(local.status, 1);
    EXPECT_EQ(local.out, "\n打开IP数据库" + missing + "错误！\n请把本程序和IP数据库" + missing +
                             "放置在同一个目录下。\n地址： 打开IP数据库错误，不能获取IP地址。\n");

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
