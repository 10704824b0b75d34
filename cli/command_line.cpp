// The command line of jorvip-cli on CLI11: one application whose
// subcommands are the commands, the global options on it (before or after
// the command, as CLI11's fallthrough lets them), help through one
// formatter. Only the command being run declares its options, when CLI11
// meets its name, so that start-up stays lean.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/help_formatter.h"
#include "cli/options.h"
#include "support/program_path.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

constexpr const char kProgram[] = "jorvip-cli";
// The program with every part in it, which this one hands commands to.
constexpr const char kFullProgram[] = "jorvip-cli-full";
constexpr const char kProgramDirectoryVariable[] = "JORVIP_PROGRAM_DIRECTORY";

// The command whose help a usage error points at; empty for the program's.
std::string currentCommand;
// The command line as given, for handing it to the full program.
std::vector<std::string> givenArguments;

std::string HelpHint() {
    return "try '" + std::string(kProgram) + (currentCommand.empty() ? "" : " " + currentCommand) + " --help'";
}

void Print(const std::string& text, std::FILE* to) { std::fwrite(text.data(), 1, text.size(), to); }

void DeclareGlobalOptions(CLI::App& app, Options& options) {
    AddOption(app, "--db", "FILE", options.DatabasePath, "use FILE as the database: no search, no retry");
    AddFlag(app, "--gbk", options.Gbk, "write texts as the database's GBK bytes instead of UTF-8");
    AddFlag(app, "--json", options.Json, "write JSON for scripts, in UTF-8: one object per result");
}

// A one-line message for what CLI11 refused: a check's message follows the
// option's name; a missing value names what the option takes.
std::string ParseProblem(const CLI::ParseError& e, const CLI::App* app) {
    std::string what = e.what();
    const std::size_t colon = what.find(": ");
    if (dynamic_cast<const CLI::ValidationError*>(&e) && colon != std::string::npos)
        return what.substr(0, colon) + " " + what.substr(colon + 2);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos) {
        // "--name: 1 required TYPE missing"
        const std::string name = what.substr(0, colon);
        if (name.rfind("--", 0) == 0) {
            for (const CLI::App* a = app; a; a = a->get_parent())
                if (const CLI::Option* option = a->get_option_no_throw(name))
                    return name + " needs " + option->get_type_name();
            return name + " needs a value";
        }
    }
    return what;
}

// Whether `extra` stands behind the command's name on the command line.
bool BehindCommand(const std::string& extra, const std::string& command) {
    bool behind = false;
    for (std::size_t i = 1; i < givenArguments.size(); ++i) {
        if (!behind && givenArguments[i] == command) behind = true;
        else if (givenArguments[i] == extra) return behind;
    }
    return behind;
}

// After parsing: what no option took, too many arguments, global options
// that mean nothing to the command. 0 when all is well, else the usage
// error's status.
int CheckLeftOvers(const CLI::App& app, const CLI::App& sub, const Command& command, const Options& options) {
    const std::string name = sub.get_name();
    const std::optional<std::size_t> most = ArgumentsLimit(sub);
    for (const std::string& extra : app.remaining(true)) {
        if (extra == "--") continue;
        if (extra.size() > 1 && extra[0] == '-') {
            if (BehindCommand(extra, name)) return UsageError("unknown " + name + " option " + extra);
            currentCommand.clear();  // the program's option: its help
            return UsageError("unknown option " + extra);
        }
        if (most == std::size_t{0}) return UsageError(name + " takes no arguments, but was given '" + extra + "'");
        return UsageError(name + ": unexpected argument '" + extra + "'");
    }
    if (most) {
        const std::vector<std::string> given = ArgumentsGiven(sub);
        if (given.size() > *most) {
            if (*most == 0) return UsageError(name + " takes no arguments, but was given '" + given[0] + "'");
            return UsageError(name + ": unexpected argument '" + given[*most] + "'");
        }
    }
    if (options.Json && !command.TakesJson()) {
        std::string message = name + " has no --json form";
        if (const char* hint = command.JsonHint()) message += std::string("; ") + hint;
        return UsageError(message);
    }
    if (options.Gbk && !command.TakesGbk()) return UsageError(name + " writes UTF-8 alone, so --gbk means nothing to it");
    if (options.DatabasePath && !command.UsesDatabase()) return UsageError(name + " takes its files as arguments, not --db");
    return 0;
}

int RunParsed(Context& context, Command& command) {
    StartSockets();
    const int status = command.Run(context);
    StopSockets();
    std::fflush(stdout);
    return status;
}

}  // namespace

int UsageError(const std::string& message) {
    Report(message + "; " + HelpHint());
    return kExitUsage;
}

void Report(std::string_view message) {
    std::fflush(stdout);
    std::string line = std::string(kProgram) + ": ";
    line.append(message);
    line += '\n';
    Print(line, stderr);
}

int Main(int argc, char** argv, std::span<const CommandEntry> commands, const ProgramParts& parts) {
    givenArguments.assign(argv, argv + argc);
    // The full program looks for its files beside the program it was handed over from.
    if (const char* directory = std::getenv(kProgramDirectoryVariable)) {
        OverrideProgramDirectory(directory);
        ::unsetenv(kProgramDirectoryVariable);
    }

    Options options;
    std::map<const CLI::App*, Command*> declared;
    CLI::App app("", kProgram);
    app.formatter(std::make_shared<HelpFormatter>([&declared](const CLI::App* a) -> const Command* {
        const auto it = declared.find(a);
        return it == declared.end() ? nullptr : it->second;
    }));
    app.set_help_flag("-h,--help", "this help");
    app.set_version_flag("--version", VersionText());
    app.allow_extras();
    app.require_subcommand(0, 1);
    DeclareGlobalOptions(app, options);

    const CommandEntry* chosen = nullptr;
    CLI::App* chosenApp = nullptr;
    std::unique_ptr<Command> command;
    for (const CommandEntry& entry : commands) {
        CLI::App* sub = app.add_subcommand(entry.Name, entry.Summary);
        sub->fallthrough();
        sub->allow_extras();
        if (!entry.Make) {
            // The full program reads the rest: this one takes nothing of it.
            sub->set_help_flag();
            sub->prefix_command();
        }
        sub->preparse_callback([&, sub, e = &entry](std::size_t) {
            chosen = e;
            chosenApp = sub;
            currentCommand = e->Name;
            if (!e->Make) return;
            command = e->Make();
            command->Declare(*sub);
            declared[sub] = command.get();
        });
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        if (chosen && !chosen->Make) return RunInFullProgram();
        Print(app.help(), stdout);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        Print(e.what(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        return UsageError(ParseProblem(e, chosenApp));
    }
    if (!chosen) {
        const std::vector<std::string> extras = app.remaining();
        if (extras.empty()) return UsageError("no command given");
        if (extras[0].size() > 1 && extras[0][0] == '-') return UsageError("unknown option " + extras[0]);
        return UsageError("unknown command '" + extras[0] + "'");
    }
    if (!command) return RunInFullProgram();
    if (int status = CheckLeftOvers(app, *chosenApp, *command, options)) return status;
    Context context(options, parts);
    return RunParsed(context, *command);
}

int RunCommand(Context& context, const char* name, Command& command, const Arguments& args) {
    currentCommand = name;
    givenArguments = {kProgram, name};
    givenArguments.insert(givenArguments.end(), args.begin(), args.end());
    CLI::App app(name, std::string(kProgram) + " " + name);
    std::map<const CLI::App*, Command*> declared = {{&app, &command}};
    app.formatter(std::make_shared<HelpFormatter>([&declared](const CLI::App* a) -> const Command* {
        const auto it = declared.find(a);
        return it == declared.end() ? nullptr : it->second;
    }));
    app.set_help_flag("-h,--help", "this help");
    app.allow_extras();
    command.Declare(app);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        Print(app.help(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        return UsageError(ParseProblem(e, &app));
    }
    // The context's own options stand; none is read here.
    if (int status = CheckLeftOvers(app, app, command, Options{})) return status;
    return RunParsed(context, command);
}

int RunInFullProgram() {
    std::string tried;
    for (const std::string& path : CompanionPaths(kFullProgram)) {
        if (::access(path.c_str(), X_OK) != 0) {
            tried += (tried.empty() ? " " : ", ") + path;
            continue;
        }
        std::vector<char*> argv;
        for (std::string& a : givenArguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv(kProgramDirectoryVariable, ProgramDirectory().c_str(), 1);
        std::fflush(nullptr);
        ::execv(path.c_str(), argv.data());
        Report("cannot start " + path + ": " + std::strerror(errno));
        return kExitError;
    }
    Report(currentCommand + " runs in " + kFullProgram + ", which is missing; it was looked for as" + tried);
    return kExitError;
}

}  // namespace jorvip::cli
