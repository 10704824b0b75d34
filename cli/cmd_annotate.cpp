// annotate: each line of a log with the location of the address in it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/command.h"
#include "cli/count_bars.h"
#include "cli/options.h"
#include "cli/input_stream.h"
#include "database/lookup_table.h"
#include "query/log_annotator.h"
#include "support/write_all.h"

namespace jorvip::cli {
namespace {

// Reads logs in blocks of up to this size and writes each line back with the location of its
// address, or a summary of lines per country. Run first turns the options into AnnotateOptions and
// rejects contradictions, then opens the database and passes each input through one LogAnnotator.
// The annotator lends the read buffer, takes the bytes that arrived and collects text in Output,
// which Run writes to the descriptor after each read. One annotator serves all the files, so the
// counts cover them together.
constexpr std::size_t kReadSize = 1u << 20;

class AnnotateCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddOption(app, "--field", "N", field_,
                  "take the address from field N (1 is the first): the first "
                  "address standing on its own in it")
            ->check(checks::Count(1, 9999999, "needs a field number from 1 to 9999999"));
        AddOption(app, "--delimiter", "D", delimiter_,
                  "fields are separated by the text D (\\t for a tab), each "
                  "one a separator; by default by runs of spaces and tabs")
            ->check(checks::NotEmpty("needs a text"));
        AddOption(app, "--regex", "RE", regex_,
                      "take the address from the first group of the regular "
                      "expression RE (PCRE2; the whole match when it has no group); "
                      "it must be a complete dotted address");
        AddOption(app, "--format", "FORMAT", format_,
                  "tsv (the default): the line, then TAB country TAB area; "
                  "json: one object per line (as --json)")
            ->check(checks::OneOf({"tsv", "json"}, "is tsv or json"));
        AddFlag(app, "--range", range_, "two more columns: the start and end of the range");
        AddFlag(app, "--count", count_,
                    "instead of the lines, how many lines fall on each country "
                    "text, largest first: COUNT<TAB>COUNTRY (on a terminal, "
                    "lined up with a bar beside each count)");
        AddArguments(app, files_, kAnyNumber);
    }
    CommandHelp Help() const override {
        return {"annotate [OPTIONS] [FILE...]",
                "Writes each line of the logs unchanged, followed by the location of the IPv4\n"
                "address in it as TAB-separated columns: country and area (tabs and line ends in\n"
                "them become spaces), and with --range the range's start and end. A line ending\n"
                "in CR LF keeps it behind the columns. A line without an address, or with one\n"
                "that no range holds, gets empty columns.\n"
                "\n"
                "By default the address is the first dotted address in the line that stands on\n"
                "its own: four decimal numbers 0-255 with no letter, digit, '_' or dotted part\n"
                "next to it, so that 1.2.3.4.5, 10.0.0.256 and v1.2.3.4 give none, while\n"
                "[1.2.3.4]:80 and http://1.2.3.4/ give 1.2.3.4.\n"
                "\n"
                "With --json (or --format json), one object per line: line (invalid UTF-8\n"
                "becomes U+FFFD), address, start, end, country, area, found and status (found,\n"
                "not_found, or invalid for a line without an address). With --count, one line\n"
                "per country text, the most frequent first; lines whose address no range holds\n"
                "count as 未找到该IP的地址, lines without an address as -; with --json\n"
                "{\"country\",\"lines\",\"status\"}. On a terminal, --count without --json\n"
                "lines the counts up and draws a bar beside each, scaled to the largest.\n"
                "\n"
                "Memory stays bounded: a line longer than 4 MiB is passed through whole, but its\n"
                "address is looked for in its first 4 MiB only.",
                "jorvip-cli annotate /var/log/nginx/access.log\n"
                "zcat access.log.*.gz | jorvip-cli annotate --count\n"
                "jorvip-cli annotate --count access.log.2.gz access.log.1 access.log\n"
                "jorvip-cli annotate --field 3 --delimiter , --range connections.csv\n"
                "jorvip-cli annotate --regex 'client=([0-9.]+)' --json mail.log",
                {{"FILE...", "the logs to read, in order; gzip files are inflated; - or no "
                                      "FILE reads standard input"}}};
    }
    bool TakesJson() const override { return true; }
    int Run(Context& context) override;

private:
    // An empty optional means the option was not given, which is how Run finds contradictions such
    // as --delimiter without --field.
    std::optional<std::size_t> field_;
    std::optional<std::string> delimiter_, regex_, format_;
    bool range_ = false, count_ = false;
    std::vector<std::string> files_;
};

// Usage errors are found before the database is opened or any input is read. A file that can't be
// read only sets the exit status and the next one is tried, while a failed write ends the command
// at once.
int AnnotateCommand::Run(Context& context) {
    AnnotateOptions options;
    options.Gbk = context.Opts().Gbk;
    options.Json = context.Opts().Json;
    options.Range = range_;
    options.Count = count_;
    if (format_) {
        // --json together with --format json agrees and passes; only tsv contradicts it.
        if (options.Json && *format_ == "tsv") return UsageError("--json and --format tsv contradict each other");
        options.Json = *format_ == "json";
    }
    if (field_ && regex_) return UsageError("give either --field or --regex");
    if (field_) options.Field = *field_;
    if (delimiter_) {
        if (!field_) return UsageError("--delimiter separates the fields of --field");
        // Just the two characters backslash and t, as the whole argument, become a tab. A longer
        // text such as a\tb keeps its backslash.
        options.Delimiter = *delimiter_ == "\\t" ? std::string("\t") : *delimiter_;
    }
    if (range_ && count_) return UsageError("--range and --count do not go together");
    // Owns the compiled expression, while options.Pattern is a plain pointer to it. It has to stay
    // declared ahead of the annotator, so that it is destroyed after it.
    std::unique_ptr<LinePattern> pattern;
    if (regex_) {
        // Regular expressions are a part of the full program.
        if (!context.Parts().CompilePattern) return RunInFullProgram();
        std::string error;
        // A null result means the expression did not compile, and error then holds the reason
        // shown to the user.
        pattern = context.Parts().CompilePattern(*regex_, error);
        if (!pattern) return UsageError("--regex: " + error);
        options.Pattern = pattern.get();
    }

    if (!context.OpenDatabase()) return kExitError;
    // From here on output goes straight to the descriptor, past stdio's buffer. Text still waiting
    // in stdout would otherwise come out after the annotated lines.
    std::fflush(stdout);
    // The table, the search and the annotator are each built on the one before. Keep this order,
    // so that each is destroyed before what it was built on.
    const LookupTable table(context.Window().Database);
    const RecordSearch search(table);
    LogAnnotator annotator(search, options, kReadSize);
    std::vector<std::string> files = files_;
    // No FILE is treated as a single "-", so standard input takes the same path through the loop
    // as a named file.
    if (files.empty()) files.push_back("-");
    int status = kExitOk;
    auto flush = [&annotator] {
        std::string& out = annotator.Output();
        // On failure cannotWrite reports the errno left behind here, so nothing that may change
        // errno belongs between the two.
        const bool ok = WriteAll(STDOUT_FILENO, out.data(), out.size());
        out.clear();
        return ok;
    };
    auto cannotWrite = [] {
        Report(std::string("annotate: cannot write: ") + std::strerror(errno));
        return kExitError;
    };
    for (const std::string& file : files) {
        const std::string name = file == "-" ? std::string("standard input") : file;
        InputStream input;
        if (!input.Open(file)) {
            Report("cannot read " + name + ": " + input.Error());
            // The failure is remembered in the exit status, and the remaining files are still
            // annotated.
            status = kExitError;
            continue;
        }
        // Output goes out after every read, so that tail -f shows each line as it comes.
        for (;;) {
            // The read goes directly into the annotator's own buffer. Commit below then says how
            // much of it was filled: when 300 bytes arrive in a larger space, only those 300
            // count.
            const std::span<char> space = annotator.Space();
            const std::ptrdiff_t got = input.Read(space.data(), space.size());
            // Zero is the end of the input and a negative value a read error. End and Abandon tell
            // the annotator which it was, and both paths flush before the next file, so one file's
            // output is out before another's begins.
            if (got <= 0) {
                if (got == 0) {
                    annotator.End();
                } else {
                    annotator.Abandon();
                    Report("cannot read " + name + ": " + input.Error());
                    status = kExitError;
                }
                if (!flush()) return cannotWrite();
                break;
            }
            annotator.Commit(static_cast<std::size_t>(got));
            if (!flush()) return cannotWrite();
        }
    }
    // The bars need a terminal; a pipe or a file gets the plain summary, and so does --json even
    // on a terminal.
    if (options.Count && !options.Json && ::isatty(STDOUT_FILENO)) {
        // Drawn for a person; piped, the summary stays plain text.
        const std::string bars =
            DrawCountBars(annotator.FinishCounts(), options.Gbk, TerminalColumns(STDOUT_FILENO));
        // Replacing Output loses no lines, because the loop flushed it after every read. When no
        // bars could be drawn, Finish supplies the ordinary summary instead.
        if (!bars.empty()) annotator.Output() = bars;
        else annotator.Finish();
    } else {
        annotator.Finish();
    }
    if (!flush()) return cannotWrite();
    // Reported once with a total rather than line by line. The exit status becomes an error
    // although the output was written, so that a script notices the addresses that were not looked
    // for.
    if (annotator.PatternFailures() > 0) {
        Report("annotate: the regular expression gave up on " + std::to_string(annotator.PatternFailures()) +
               " lines (too much backtracking); they have no address");
        status = kExitError;
    }
    return status;
}

}  // namespace

std::unique_ptr<Command> MakeAnnotateCommand() { return std::make_unique<AnnotateCommand>(); }

}  // namespace jorvip::cli
