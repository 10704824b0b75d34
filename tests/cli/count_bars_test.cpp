// annotate --count on a terminal (a pseudo-terminal of a given width): bars
// beside the counts; elsewhere the plain summary.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

struct TerminalRun {
    int status = -1;
    std::string screen;  // standard output and standard error, as the terminal got them
};

// jorvip-cli with `args` on a pseudo-terminal `columns` wide (0: the size
// unknown), COLUMNS set to `columnsVariable` or unset. The terminal is raw,
// so that its bytes are the program's.
TerminalRun OnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd, unsigned short columns,
                       std::optional<std::string> columnsVariable) {
    std::vector<std::string> argv = {JORVIP_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string dir = cwd.string();

    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return {};
    if (pid == 0) {
        termios raw{};
        ::tcgetattr(STDOUT_FILENO, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
        if (columnsVariable) ::setenv("COLUMNS", columnsVariable->c_str(), 1);
        else ::unsetenv("COLUMNS");
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    TerminalRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                break;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the program has closed the terminal
        run.screen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class CountBarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFile(dir.Path() / "test.dat",
                        BuildDatabase({{Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("中国"), G("北京"), {}},
                                       {Ip(8, 8, 8, 0), Ip(8, 8, 8, 255), G("美国"), "Google", {}},
                                       {Ip(9, 0, 0, 0), Ip(9, 0, 0, 255), G("美国"), "", {}},
                                       {Ip(9, 9, 0, 0), Ip(9, 9, 0, 255), "A\x1b[2JB", "", {}}},
                                      VersionRecord{Ip(255, 255, 255, 0), 0xFFFFFFFFu, G("2026年6月25日数据")}));
        // 8 in 美国, 4 in 中国, 2 without an address, 1 in a text with an
        // escape sequence, 1 in no range.
        std::string log;
        for (int i = 0; i < 4; ++i) log += "8.8.8." + std::to_string(i) + " GET /\n9.0.0." + std::to_string(i) + "\n";
        for (int i = 0; i < 4; ++i) log += "[1.0.0." + std::to_string(i) + "]:80\n";
        log += "no address\nnor here 1.2.3.4.5\n9.9.0.1\n10.0.0.1\n";
        test::WriteFile(dir.Path() / "access.log", log);
    }
    TerminalRun Count(unsigned short columns, std::optional<std::string> variable, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--db", "test.dat", "annotate", "--count", "access.log"};
        args.insert(args.end(), more.begin(), more.end());
        return OnTerminal(args, dir.Path(), columns, std::move(variable));
    }
    std::string Piped(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--db", "test.dat", "annotate", "--count", "access.log"};
        args.insert(args.end(), more.begin(), more.end());
        return test::RunCli(args, dir.Path()).out;
    }
    test::TempDir dir;
};

// The lines of the count with bars `width` columns long at the largest: the
// texts lined up (未找到该IP的地址 takes 16 columns), the bar of a count of
// n in n * width eighths of a column.
std::string Bars(int width) {
    struct Row {
        int count;
        const char* text;
        std::size_t columns;
    };
    // The escape character shows as U+FFFD.
    const Row rows[] = {{8, "美国", 4},
                        {4, "中国", 4},
                        {2, "-", 1},
                        {1, "A\xEF\xBF\xBD[2JB", 6},
                        {1, "未找到该IP的地址", 16}};
    const char* parts[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    std::string out;
    for (const Row& r : rows) {
        const int eighths = r.count * width;
        out += std::to_string(r.count) + "  " + r.text + std::string(16 - r.columns + 2, ' ') +
               Repeat("█", eighths / 8) + parts[eighths % 8] + "\n";
    }
    return out;
}

TEST_F(CountBarsTest, ATerminalGetsBarsScaledToTheLargestInItsWidth) {
    struct Case {
        const char* name;
        unsigned short columns;
        std::optional<std::string> variable;
        std::vector<std::string> more;
        std::string expected;
    };
    // The count, the text and their gaps take 1 + 2 + 16 + 2 columns, and the
    // last column stays free.
    const std::vector<Case> cases = {
        {"60 columns: bars of 38", 60, std::nullopt, {}, Bars(38)},
        {"the terminal's size wins over COLUMNS", 60, "200", {}, Bars(38)},
        {"no size: COLUMNS", 0, "40", {}, Bars(18)},
        {"neither: 80", 0, std::nullopt, {}, Bars(58)},
        {"GBK bytes with --gbk", 60, std::nullopt, {"--gbk"}, G(Bars(38))},
        {"room for a bar of 10", 32, std::nullopt, {}, Bars(10)},
        // Too narrow for that: the summary as piped.
        {"31 columns", 31, std::nullopt, {}, Piped()},
        {"--json", 60, std::nullopt, {"--json"}, Piped({"--json"})},
    };
    for (const Case& c : cases) {
        const TerminalRun run = Count(c.columns, c.variable, c.more);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.screen, c.expected) << c.name;
    }
    // Piped, as it always was.
    EXPECT_EQ(Piped(), "8\t美国\n4\t中国\n2\t-\n1\tA\x1b[2JB\n1\t未找到该IP的地址\n");
}

TEST_F(CountBarsTest, ASmallCountShowsAnEighthAtLeast) {
    std::string log;
    for (int i = 0; i < 1000; ++i) log += "8.8.8.8\n";
    log += "1.0.0.1\n";
    test::WriteFile(dir.Path() / "access.log", log);
    const TerminalRun run = Count(40, std::nullopt);
    // 40 - (4 + 2 + 4 + 2 + 1) leaves 27 columns.
    EXPECT_EQ(run.screen, "1000  美国  " + Repeat("█", 27) + "\n   1  中国  ▏\n");
}

}  // namespace
}  // namespace jorvip
