// What the commands of jorvip-cli share: their options, the sinks and the
// window's core. A command returns the exit status: 0 success, 1 a reported
// error, 2 a usage error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal.h"
#include "database/location.h"

namespace jorvip {
class LinePattern;
}

namespace jorvip::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// What the program running the command line has in it.
struct ProgramParts {
    // The regular expressions of annotate --regex; null where the full
    // program has them.
    std::unique_ptr<LinePattern> (*CompilePattern)(const std::string& pattern, std::string& error) = nullptr;
};

struct Options {
    std::optional<std::string> DatabasePath;  // --db FILE
    bool Gbk = false;                          // --gbk
    bool Json = false;                         // --json
};

// Shared state of one command: the sinks and the window's core.
class Context {
public:
    explicit Context(const Options& options, const ProgramParts& parts = {});
    const Options& Opts() const { return options_; }
    const ProgramParts& Parts() const { return parts_; }
    TerminalLineSink& Memo() { return memo_; }
    TerminalMessageSink& Boxes() { return boxes_; }
    MainWindowCore& Window() { return window_; }

    // Finds and loads the database as the window does (or --db, without
    // retry). When it holds no records, says once on standard error which
    // file was tried and why, instead of the window's open error, and
    // returns false.
    bool OpenDatabase();
    // The same, for commands that run the window's open check themselves:
    // without a database that check stays silent, the reason being given.
    void LoadOnly();

    // The file the database was loaded from, as an absolute path.
    const std::string& DatabasePath() const { return path_; }

    // 1 when an error box was shown or there was no database, else 0.
    int Status() const { return boxes_.ErrorShown() || failed_ ? kExitError : kExitOk; }

private:
    Options options_;
    ProgramParts parts_;
    TerminalLineSink memo_;
    TerminalMessageSink boxes_;
    MainWindowCore window_;
    std::string path_;
    bool failed_ = false;
};

using Arguments = std::vector<std::string>;

// Says on standard error, in one line, `message` and where the help is;
// returns kExitUsage.
int UsageError(const std::string& message);

// Says `message` on standard error as the program's one line
// ("jorvip-cli: MESSAGE"), after what standard output holds so far.
void Report(std::string_view message);

}  // namespace jorvip::cli
