// One command of jorvip-cli: what it takes, its help, and its run. The
// command line (command_line.cpp) makes a CLI11 subcommand of each command;
// a command declares its arguments and options on it, with their types and
// checks, and runs with what CLI11 filled in.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace jorvip {
class LinePattern;
}

namespace jorvip::cli {

// What one of a command's arguments is, for its help.
struct ArgumentHelp {
    const char* Name;  // such as "FILE" or "TEXT..."
    const char* Help;
};

// The help of a command beyond its options, which CLI11 knows from their
// declarations.
struct CommandHelp {
    const char* Usage;        // the forms, one per line, each behind "jorvip-cli "
    const char* Description;  // what it does, in lines of at most 80 columns
    const char* Examples;     // command lines, one per line
    std::vector<ArgumentHelp> Arguments = {};
};

class Command {
public:
    virtual ~Command() = default;
    // Declares the command's arguments and options on its subcommand.
    virtual void Declare(CLI::App& app) = 0;
    virtual CommandHelp Help() const = 0;
    // Runs with what the command line filled in; returns the exit status.
    virtual int Run(Context& context) = 0;

    // Whether --json gives this command a JSON form; when not, a hint that
    // follows the refusal (or null).
    virtual bool TakesJson() const { return false; }
    virtual const char* JsonHint() const { return nullptr; }
    // Whether --db means anything: false for commands that are given files.
    virtual bool UsesDatabase() const { return true; }
    // Whether --gbk means anything: false where the output is JSON alone.
    virtual bool TakesGbk() const { return true; }
};

struct CommandEntry {
    const char* Name;
    const char* Summary;  // one line in `jorvip-cli --help`
    // Null for a command that the full program runs (see Main).
    std::unique_ptr<Command> (*Make)();
};

// The commands, one file each.
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeCheckCommand();
std::unique_ptr<Command> MakeBuildCommand();
std::unique_ptr<Command> MakeLookupCommand();
std::unique_ptr<Command> MakeSearchCommand();
std::unique_ptr<Command> MakeRangeCommand();
std::unique_ptr<Command> MakeLocalCommand();
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeAnnotateCommand();
std::unique_ptr<Command> MakeUpdateCommand();
std::unique_ptr<Command> MakePackCommand();
std::unique_ptr<Command> MakeImportCommand();
std::unique_ptr<Command> MakeDiffCommand();
std::unique_ptr<Command> MakeServeCommand();

// The whole program: global options, then the command named on the command
// line with its arguments and options (global options among them). A
// command whose entry has no Make is handed to the full program, which is
// the same command line with every part in it.
int Main(int argc, char** argv, std::span<const CommandEntry> commands, const ProgramParts& parts);

// Parses `args` (what follows the command's name) for `command` and runs it
// with `context`, whose options stand; global options among `args` are
// refused. For running a command in process.
int RunCommand(Context& context, const char* name, Command& command, const Arguments& args);

// Replaces this process by the full program with the same command line;
// returns only when that program cannot be started (after saying why).
int RunInFullProgram();

}  // namespace jorvip::cli
