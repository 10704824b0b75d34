// The command line of jorvip-cli on CLI11: global options before or after
// the command, the command's own arguments and options, help and version.
// Only the command being run is put together, so that start-up stays lean.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "database/file_limits.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

constexpr const char kProgram[] = "jorvip-cli";
constexpr std::size_t kHelpColumn = 22;  // where the help of a list's entries starts
constexpr std::size_t kHelpWidth = 80;
// ParseArguments printed the help: not a status to exit with.
constexpr int kHelpShown = -1;

// The command whose help a usage error points at; empty for the program's.
std::string currentCommand;

std::string HelpHint() {
    return "try '" + std::string(kProgram) + (currentCommand.empty() ? "" : " " + currentCommand) + " --help'";
}

// Columns a UTF-8 text takes on a terminal: two for East Asian wide characters.
std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC0) n = 2, cp = c & 0x1F;
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
        width += wide ? 2 : 1;
        i += n;
    }
    return width;
}

// One entry of a list: the left column, then the help, wrapped at word
// boundaries to the width and indented to the column; a line break in the
// help is kept.
void AppendHelpLine(std::string& out, const std::string& left, const char* help, std::size_t column = kHelpColumn) {
    std::string line = "  " + left;
    if (line.size() + 2 > column) {
        out += line;
        out += '\n';
        line.clear();
    }
    line.append(column - line.size(), ' ');
    std::size_t used = column;
    std::string_view rest = help;
    bool lineEmpty = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(" \n");
        const std::string_view word = rest.substr(0, end);
        const std::size_t width = DisplayWidth(word);
        if (!lineEmpty && used + 1 + width > kHelpWidth) {
            out += line + '\n';
            line.assign(column, ' ');
            used = column;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            line += ' ';
            ++used;
        }
        line.append(word);
        used += width;
        lineEmpty = false;
        if (end == std::string_view::npos) break;
        if (rest[end] == '\n') {
            out += line + '\n';
            line.assign(column, ' ');
            used = column;
            lineEmpty = true;
        }
        rest.remove_prefix(end + 1);
    }
    out += line;
    out += '\n';
}

// Each line of `text` behind `indent`.
void AppendIndented(std::string& out, const char* text, const char* indent) {
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (n > 0) out += indent;
        out.append(p, n);
        out += '\n';
        if (!end) break;
        p = end + 1;
    }
}

struct OptionLine {
    std::string Name;
    std::string Left;
    const char* Help;
};

// Declarations of a command on a CLI11 subcommand, remembered for its help
// and its messages.
class CliSyntax final : public Syntax {
public:
    explicit CliSyntax(CLI::App& app) : app_(app) {}

    void Flag(const char* name, bool& value, const char* help) override {
        app_.add_flag(name, value);
        lines_.push_back({name, name, help});
    }
    void Option(const char* name, const char* valueName, std::optional<std::string>& value,
                const char* help) override {
        app_.add_option_function<std::string>(name, [&value](const std::string& v) { value = v; })
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        lines_.push_back({name, std::string(name) + " " + valueName, help});
    }
    void Repeated(const char* name, const char* valueName, std::vector<std::string>& values,
                  const char* help) override {
        app_.add_option(name, values)->allow_extra_args(false);
        lines_.push_back({name, std::string(name) + " " + valueName, help});
    }
    void Arguments(std::vector<std::string>& values, std::size_t most,
                   std::initializer_list<ArgumentHelp> help) override {
        app_.add_option("ARGUMENTS", values);
        arguments_ = &values;
        most_ = most;
        argumentHelp_.assign(help.begin(), help.end());
    }

    const std::vector<OptionLine>& Lines() const { return lines_; }
    const std::vector<ArgumentHelp>& ArgumentLines() const { return argumentHelp_; }
    const std::vector<std::string>* Given() const { return arguments_; }
    std::size_t Most() const { return most_; }

    // The value an option takes, for a message when it is missing.
    std::string ValueOf(const std::string& name) const {
        for (const OptionLine& l : lines_)
            if (l.Name == name && l.Left.size() > name.size()) return l.Left.substr(name.size() + 1);
        return "a value";
    }

private:
    CLI::App& app_;
    std::vector<OptionLine> lines_;
    std::vector<ArgumentHelp> argumentHelp_;
    std::vector<std::string>* arguments_ = nullptr;
    std::size_t most_ = 0;
};

struct GlobalOptionHelp {
    const char* Name;
    const char* Left;
    const char* Help;
};

constexpr GlobalOptionHelp kGlobalOptions[] = {
    {"--db", "--db FILE", "use FILE as the database: no search, no retry"},
    {"--gbk", "--gbk", "write texts as the database's GBK bytes instead of UTF-8"},
    {"--json", "--json", "write JSON for scripts, in UTF-8: one object per result"},
};

// The global options, read by the command's parser wherever they stand.
void DeclareGlobalOptions(CLI::App& app, Options& options) {
    app.add_option_function<std::string>("--db", [&options](const std::string& v) { options.DatabasePath = v; })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--gbk", options.Gbk);
    app.add_flag("--json", options.Json);
}

std::string CommandHelpText(const Command& command, const CliSyntax& syntax) {
    const CommandHelp help = command.Help();
    std::string out;
    bool first = true;
    const char* p = help.Usage;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        out += first ? "Usage: " : "       ";
        out += kProgram;
        out += ' ';
        out.append(p, n);
        out += '\n';
        first = false;
        if (!end) break;
        p = end + 1;
    }
    out += '\n';
    AppendIndented(out, help.Description, "");
    if (!syntax.ArgumentLines().empty()) {
        out += "\nArguments:\n";
        for (const ArgumentHelp& a : syntax.ArgumentLines()) AppendHelpLine(out, a.Name, a.Help);
    }
    out += "\nOptions:\n";
    for (const OptionLine& l : syntax.Lines()) AppendHelpLine(out, l.Left, l.Help);
    AppendHelpLine(out, "-h, --help", "this help");
    out += "\nGlobal options (before or after the command):\n";
    for (const GlobalOptionHelp& g : kGlobalOptions) {
        if (std::strcmp(g.Name, "--db") == 0 && !command.UsesDatabase()) continue;
        if (std::strcmp(g.Name, "--json") == 0 && !command.TakesJson()) continue;
        AppendHelpLine(out, g.Left, g.Help);
    }
    out += "\nExamples:\n";
    AppendIndented(out, help.Examples, "  ");
    return out;
}

void AppendExitLine(std::string& out, const char* status, const char* help) { AppendHelpLine(out, status, help, 8); }

std::string ProgramHelpText(std::span<const CommandEntry> commands) {
    std::string out =
        "Usage: jorvip-cli [--db FILE] [--gbk] [--json] COMMAND [ARGUMENTS]\n"
        "       jorvip-cli COMMAND --help\n"
        "       jorvip-cli --help | --version\n"
        "\n"
        "Looks up IPv4 addresses in a database file of address ranges with two GBK\n"
        "location texts each (a country and an area), as the JorvIP window does, and\n"
        "lists, exports, updates, builds and compares such files. Answers go to\n"
        "standard output, in UTF-8 unless --gbk is given; messages go to standard\n"
        "error.\n"
        "\n"
        "Commands:\n";
    for (const CommandEntry& c : commands) AppendHelpLine(out, c.Name, c.Summary, 14);
    out += "\nGlobal options (before or after the command):\n";
    for (const GlobalOptionHelp& g : kGlobalOptions) AppendHelpLine(out, g.Left, g.Help);
    AppendHelpLine(out, "-h, --help", "this help; after a command, that command's help and examples");
    AppendHelpLine(out, "--version", "the version and the database format it reads");
    out +=
        "\n"
        "Without --db or JORVIP_DB the database is found as the window finds it:\n"
        "ip.dat, ZuvOdav.dat or Zelnor.dat in the current directory, else Ovelt.DAT\n"
        "there, then in ~/.local/share/jorvip ($XDG_DATA_HOME/jorvip), then beside the\n"
        "program. 'jorvip-cli info' names the file in use.\n"
        "\n"
        "Exit status:\n";
    AppendExitLine(out, "0", "success");
    AppendExitLine(out, "1", "an error, said once on standard error (a query that is no address, no usable database, ...)");
    AppendExitLine(out, "2", "a usage error");
    AppendExitLine(out, "3", "diff: the files differ");
    AppendExitLine(out, "100", "update --check: a newer database is offered");
    AppendExitLine(out, "130", "update: stopped by Ctrl-C, the database file unchanged");
    return out;
}

std::string VersionText() {
    return std::string(kProgram) + " " + JORVIP_VERSION +
           "\n"
           "database: Ovelt.DAT files (IPv4 ranges with GBK location texts, 3-byte offsets), up to " +
           std::to_string(kMaxDatabaseFileSize >> 20) + " MiB\n";
}

void Print(const std::string& text, std::FILE* to) { std::fwrite(text.data(), 1, text.size(), to); }

// A one-line message for what CLI11 refused.
std::string ParseProblem(const CLI::ParseError& e, const CliSyntax* syntax) {
    std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "--name: 1 required TEXT missing"
        const std::size_t colon = what.find(':');
        const std::string name = what.substr(0, colon);
        if (colon != std::string::npos && name.rfind("--", 0) == 0) {
            if (name == "--db") return "--db needs FILE";
            return name + " needs " + (syntax ? syntax->ValueOf(name) : std::string("a value"));
        }
    }
    return what;
}

// After parsing: what was left over, too many arguments, options that mean
// nothing to the command. 0 when all is well, else the usage error's status.
int CheckLeftOvers(const char* name, const CLI::App& app, const CliSyntax& syntax) {
    for (const std::string& extra : app.remaining(true)) {
        if (extra == "--") continue;
        if (extra.size() > 1 && extra[0] == '-') return UsageError("unknown " + std::string(name) + " option " + extra);
        return UsageError(std::string(name) + ": unexpected argument '" + extra + "'");
    }
    const std::vector<std::string>* given = syntax.Given();
    if (given && given->size() > syntax.Most()) {
        const std::string& extra = (*given)[syntax.Most()];
        if (syntax.Most() == 0) return UsageError(std::string(name) + " takes no arguments, but was given '" + extra + "'");
        return UsageError(std::string(name) + ": unexpected argument '" + extra + "'");
    }
    return 0;
}

int CheckGlobalOptions(const char* name, const Command& command, const Options& options) {
    if (options.Json && !command.TakesJson()) {
        std::string message = std::string(name) + " has no --json form";
        if (const char* hint = command.JsonHint()) message += std::string("; ") + hint;
        return UsageError(message);
    }
    if (options.DatabasePath && !command.UsesDatabase())
        return UsageError(std::string(name) + " takes its files as arguments, not --db");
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
    std::fflush(stdout);
    const std::string line = std::string(kProgram) + ": " + message + "; " + HelpHint() + "\n";
    Print(line, stderr);
    return kExitUsage;
}

namespace {

// Parses `args` (what follows the command's name) into what `command`
// declared, and into `globals` when given. 0 when it may run, else the
// status to exit with (help printed, or a usage error).
int ParseArguments(const char* name, Command& command, const Arguments& args, Options* globals) {
    currentCommand = name;
    CLI::App app(name, std::string(kProgram) + " " + name);
    app.set_help_flag("-h,--help");
    app.allow_extras();
    if (globals) DeclareGlobalOptions(app, *globals);
    CliSyntax syntax(app);
    command.Declare(syntax);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        Print(CommandHelpText(command, syntax), stdout);
        return kHelpShown;
    } catch (const CLI::ParseError& e) {
        return UsageError(ParseProblem(e, &syntax));
    }
    if (int status = CheckLeftOvers(name, app, syntax)) return status;
    if (globals) return CheckGlobalOptions(name, command, *globals);
    return 0;
}

}  // namespace

int RunCommand(Context& context, const char* name, Command& command, const Arguments& args) {
    const int status = ParseArguments(name, command, args, nullptr);
    if (status == kHelpShown) return kExitOk;
    if (status != 0) return status;
    return RunParsed(context, command);
}

int Main(int argc, char** argv, std::span<const CommandEntry> commands) {
    // The command is the first argument that is neither a global option nor
    // the file behind --db. Only it is put together, and its parser reads
    // the global options before it and behind it.
    int at = 1;
    const CommandEntry* entry = nullptr;
    for (; at < argc && !entry; ++at) {
        const std::string a = argv[at];
        if (a == "--db") {
            if (++at == argc) return UsageError("--db needs FILE");
        } else if (a == "-h" || a == "--help") {
            Print(ProgramHelpText(commands), stdout);
            return kExitOk;
        } else if (a == "--version") {
            Print(VersionText(), stdout);
            return kExitOk;
        } else if (a == "--gbk" || a == "--json" || a.rfind("--db=", 0) == 0) {
            continue;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else {
            for (const CommandEntry& c : commands)
                if (a == c.Name) entry = &c;
            if (!entry) return UsageError("unknown command '" + a + "'");
        }
    }
    if (!entry) return UsageError("no command given");
    Arguments args(argv + 1, argv + argc);
    args.erase(args.begin() + (at - 2));
    Options options;
    std::unique_ptr<Command> command = entry->Make();
    const int status = ParseArguments(entry->Name, *command, args, &options);
    if (status == kHelpShown) return kExitOk;
    if (status != 0) return status;
    Context context(options);
    return RunParsed(context, *command);
}

}  // namespace jorvip::cli
