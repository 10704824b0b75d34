// One command of jorvip-cli: what it takes, its help, and its run. The
// parser (command_line.cpp) fills what a command declares, then runs it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace jorvip::cli {

// What a command's arguments are, for its help.
struct ArgumentHelp {
    const char* Name;  // such as "FILE" or "TEXT..."
    const char* Help;
};

// The arguments and options of a command. The parser fills the variables
// named here; a help text may hold line breaks.
class Syntax {
public:
    virtual ~Syntax() = default;
    // --name, without a value.
    virtual void Flag(const char* name, bool& value, const char* help) = 0;
    // --name VALUE or --name=VALUE; the last one given counts.
    virtual void Option(const char* name, const char* valueName, std::optional<std::string>& value,
                        const char* help) = 0;
    // --name VALUE, as often as wanted, in order.
    virtual void Repeated(const char* name, const char* valueName, std::vector<std::string>& values,
                          const char* help) = 0;
    // The arguments that are no options, in order; at most `most` of them
    // (none when 0). "--" ends the options: what follows is an argument.
    virtual void Arguments(std::vector<std::string>& values, std::size_t most,
                           std::initializer_list<ArgumentHelp> help) = 0;
};

// The help of a command beyond its options.
struct CommandHelp {
    const char* Usage;        // the forms, one per line, each behind "jorvip-cli "
    const char* Description;  // what it does, in lines of at most 80 columns
    const char* Examples;     // command lines, one per line
};

class Command {
public:
    virtual ~Command() = default;
    virtual void Declare(Syntax& syntax) = 0;
    virtual CommandHelp Help() const = 0;
    // Runs with what the parser filled in; returns the exit status.
    virtual int Run(Context& context) = 0;

    // Whether --json gives this command a JSON form; when not, a hint that
    // follows the refusal (or null).
    virtual bool TakesJson() const { return false; }
    virtual const char* JsonHint() const { return nullptr; }
    // Whether --db means anything: false for commands that are given files.
    virtual bool UsesDatabase() const { return true; }
};

struct CommandEntry {
    const char* Name;
    const char* Summary;  // one line in `jorvip-cli --help`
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

// Any number of arguments, for Syntax::Arguments.
inline constexpr std::size_t kAnyNumber = static_cast<std::size_t>(-1);

// The whole program: global options, then the command named on the command
// line, its arguments and options (with global options among them).
int Main(int argc, char** argv, std::span<const CommandEntry> commands);

// Parses `args` (what follows the command's name) for `command` and runs it
// with `context`; global options among `args` are refused.
int RunCommand(Context& context, const char* name, Command& command, const Arguments& args);

}  // namespace jorvip::cli
