// The commands of jorvip-cli. Each returns the exit status: 0 success,
// 1 a reported error, 2 a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "database/location.h"

namespace jorvip::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    std::optional<std::string> DatabasePath;  // --db FILE
    bool Gbk = false;                          // --gbk
    bool Json = false;                         // --json
};

// Shared state of one command: the sinks and the window's core.
class Context {
public:
    explicit Context(const Options& options);
    const Options& Opts() const { return options_; }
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
    TerminalLineSink memo_;
    TerminalMessageSink boxes_;
    MainWindowCore window_;
    std::string path_;
    bool failed_ = false;
};

using Arguments = std::vector<std::string>;

int RunInfo(Context& context, const Arguments& args);
int RunCheck(Context& context, const Arguments& args);
int RunBuild(Context& context, const Arguments& args);
int RunLookup(Context& context, const Arguments& args);
int RunSearch(Context& context, const Arguments& args);
int RunRange(Context& context, const Arguments& args);
int RunLocal(Context& context, const Arguments& args);
int RunExport(Context& context, const Arguments& args);
int RunUpdate(Context& context, const Arguments& args);
int RunPack(Context& context, const Arguments& args);
int RunImport(Context& context, const Arguments& args);
int RunDiff(Context& context, const Arguments& args);
int RunServe(Context& context, const Arguments& args);

// Prints `message` and the usage text to standard error; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace jorvip::cli
