/*
 * Builds the help and version texts. CLI11 calls the formatter with an app; the lookup given at
 * construction decides between one command's help and the program's. Both are assembled in a
 * string from the same two helpers, one that lays out an entry as a left part with wrapped help
 * beside it, and one that copies a text line by line behind an indent. A command's options come
 * from its CLI11 declarations, while its usage, arguments and examples come from the command
 * itself.
 */
#include "cli/help_formatter.h"

#include <cstring>

#include "cli/command.h"
#include "database/file_limits.h"

namespace jorvip::cli {
namespace {

constexpr std::size_t kHelpColumn = 22;  // where the help of a list's entries starts
// Counted from the start of the line, so the indent before the help is part of it.
constexpr std::size_t kHelpWidth = 80;

// Columns a UTF-8 text takes on a terminal: two for East Asian wide characters.
std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        // The lead byte gives the length and the top bits of the code point, the loop below adds
        // six bits a byte: E4 B8 AD starts as 4, becomes 0x138 and then 0x4E2D, which is in a wide
        // range and takes two columns.
        if (c >= 0xF0) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC0) n = 2, cp = c & 0x1F;
        // A sequence cut off by the end of the text is decoded from the bytes it has; i then
        // passes the end and the outer loop stops.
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
void AppendHelpLine(std::string& out, const std::string& left, std::string_view help,
                    std::size_t column = kHelpColumn) {
    std::string line = "  " + left;
    // At least two spaces must separate the left part from the help. With column 22, a left part
    // of 18 bytes still shares the line; one of 19 gets a line of its own and the help starts
    // below it. This also keeps the subtraction in the padding from going below zero.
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
        // The 1 is the space before the word. At 70 columns used, a word of 9 ends exactly at 80
        // and stays, one of 10 moves down. A word too wide for any line is put on an empty one and
        // runs over, since an empty line is not broken again.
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
        // The last word has no separator behind it to remove, and end + 1 would wrap to 0.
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
        // Empty lines get no indent, so the help has no trailing blanks there. A line break at the
        // very end of the text adds no empty line.
        if (n > 0) out += indent;
        out.append(p, n);
        out += '\n';
        if (!end) break;
        p = end + 1;
    }
}

// Name is the key that Takes compares; Left is what the help shows, with the placeholder of a
// value.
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

// Anything but the two names tested is taken for --json, so another entry in kGlobalOptions needs
// a test of its own here.
bool Takes(const Command& command, const char* global) {
    if (std::strcmp(global, "--db") == 0) return command.UsesDatabase();
    if (std::strcmp(global, "--gbk") == 0) return command.TakesGbk();
    return command.TakesJson();
}

std::string CommandHelpText(const CLI::App& app, const Command& command) {
    const CommandHelp help = command.Help();
    std::string out;
    bool first = true;
    const char* p = help.Usage;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        // Each line of the usage text is one form of the call; later ones are aligned under the
        // first.
        out += first ? "Usage: jorvip-cli " : "       jorvip-cli ";
        out.append(p, n);
        out += '\n';
        first = false;
        if (!end) break;
        p = end + 1;
    }
    out += '\n';
    AppendIndented(out, help.Description, "");
    if (!help.Arguments.empty()) {
        out += "\nArguments:\n";
        for (const ArgumentHelp& a : help.Arguments) AppendHelpLine(out, a.Name, a.Help);
    }
    out += "\nOptions:\n";
    for (const CLI::Option* option : app.get_options()) {
        // The help option gets a fixed line after the loop, and positionals belong to the argument
        // list above.
        if (option == app.get_help_ptr() || option->get_positional()) continue;
        std::string left = option->get_name();
        // An option that takes a value shows its type name; a flag has size 0 and shows its name
        // alone.
        if (option->get_type_size_max() > 0) left += " " + option->get_type_name();
        AppendHelpLine(out, left, option->get_description());
    }
    AppendHelpLine(out, "-h, --help", "this help");
    out += "\nGlobal options (before or after the command):\n";
    for (const GlobalOptionHelp& g : kGlobalOptions)
        if (Takes(command, g.Name)) AppendHelpLine(out, g.Left, g.Help);
    out += "\nExamples:\n";
    AppendIndented(out, help.Examples, "  ");
    return out;
}

std::string ProgramHelpText(const CLI::App& app) {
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
    // The empty filter asks for all declared subcommands; without an argument the call would give
    // only those parsed from the command line.
    for (const CLI::App* command : app.get_subcommands({}))
        AppendHelpLine(out, command->get_name(), command->get_description(), 14);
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
    const std::pair<const char*, const char*> statuses[] = {
        {"0", "success"},
        {"1", "an error, said once on standard error (a query that is no address, no usable database, ...)"},
        {"2", "a usage error"},
        {"3", "diff: the files differ"},
        {"100", "update --check: a newer database is offered"},
        {"130", "update: stopped by Ctrl-C, the database file unchanged"},
    };
    for (const auto& [status, help] : statuses) AppendHelpLine(out, status, help, 8);
    return out;
}

}  // namespace

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
    // The name and the mode that CLI11 passes do not affect the text.
    if (const Command* command = commandOf_(app)) return CommandHelpText(*app, *command);
    return ProgramHelpText(*app);
}

std::string VersionText() {
    return std::string("jorvip-cli ") + JORVIP_VERSION +
           "\n"
           "database: Ovelt.DAT files (IPv4 ranges with GBK location texts, 3-byte offsets), up to " +
           std::to_string(kMaxDatabaseFileSize >> 20) + " MiB\n";
}

}  // namespace jorvip::cli
