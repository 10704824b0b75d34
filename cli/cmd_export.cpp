// export: the whole database as the window's text file, in UTF-8, CSV or JSON.
#include <unistd.h>

#include <cstdio>

#include "cli/command.h"
#include "cli/options.h"
#include "query/export.h"
#include "query/export_formats.h"
#include "support/gbk.h"
#include "support/message_box.h"

namespace jorvip::cli {
namespace {

// Writes the whole database to a file or to standard output in one of five formats. Run settles
// the format, loads the database and checks that it can be exported, then lets WriteExport produce
// the bytes and pass them to a sink. The sink is either stdout or the one WriteFileReplacing
// provides, so the formats know nothing of the destination. Failures on both ways arrive as
// ExportError and are reported in one place.
class ExportCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddOption(app, "--format", "FORMAT", format_,
                      "text (the default): the window's file, GBK with CR LF\n"
                      "utf8: the same lines in UTF-8 with LF\n"
                      "csv: RFC 4180 in UTF-8, the header start,end,country,area\n"
                      "json: one array of objects {start, end, country, area}\n"
                      "jsonl: one such object per line")
            ->check(checks::OneOf({"text", "utf8", "csv", "json", "jsonl"}, "is text, utf8, csv, json or jsonl"));
        AddFlag(app, "--cidr", cidr_,
                    "each range as the CIDR blocks it covers: text and utf8 lines "
                    "NETWORK<TAB>LOCATION with no count line, CSV network,country,area, "
                    "JSON objects with network in place of start and end");
        AddArguments(app, files_, 1);
    }
    CommandHelp Help() const override {
        return {"export [OPTIONS] FILE\nexport [OPTIONS] -",
                "Writes every range of the database, in its order, to FILE or standard output,\n"
                "in constant memory. The text format is the window's 解压 file: the range lines,\n"
                "two empty lines and the count line, GBK with CR LF (on a terminal, export -\n"
                "warns that it is GBK). A FILE is written beside itself and renamed into place,\n"
                "so that a failure leaves an existing file as it was; then 解压完成 is said.",
                "jorvip-cli export ranges.txt\n"
                "jorvip-cli export --format csv ranges.csv\n"
                "jorvip-cli export --format jsonl - | jq -c 'select(.country == \"冰岛\")'\n"
                "jorvip-cli export --format utf8 --cidr - > blocks.txt",
                {{"FILE", "the file to write (replaced only once complete), or - for "
                                              "standard output"}}};
    }
    // JSON is chosen here by --format and not by --json, so the hint names the option to use
    // instead.
    const char* JsonHint() const override { return "--format json or --format jsonl writes JSON"; }
    int Run(Context& context) override;

private:
    std::optional<std::string> format_;
    bool cidr_ = false;
    std::vector<std::string> files_;
};

int ExportCommand::Run(Context& context) {
    if (files_.size() != 1) return UsageError("export needs a file name, or - for standard output");
    ExportFormat format = ExportFormat::Text;
    // The result needs no check, since the option accepts only the five names listed in Declare.
    // Without the option the format stays Text.
    if (format_) ParseExportFormat(*format_, format);
    // Any format other than Text can only have come from the option, so format_ holds a value when
    // the message uses it.
    if (context.Opts().Gbk && format != ExportFormat::Text)
        return UsageError("--gbk: only the text format is GBK; " + *format_ + " is UTF-8");
    context.LoadOnly();
    MainWindowCore& window = context.Window();
    // Must pass before the next line, which dereferences the window's database.
    if (!CheckExportDatabase(window)) return kExitError;
    const IpDatabase& db = *window.Database;
    try {
        if (files_[0] == "-") {
            // Only the GBK format gets the warning, and only on a terminal; a pipe or a redirected
            // file receives the bytes without comment.
            if (format == ExportFormat::Text && ::isatty(STDOUT_FILENO) == 1)
                Report("warning: the export text is GBK; --format utf8 writes UTF-8");
            std::fflush(stdout);
            // Throwing from the sink stops WriteExport at the first failed write, for instance
            // when the reader of a pipe has gone, instead of running through the rest of the
            // database.
            WriteExport(db, format, cidr_, [](std::string_view bytes) {
                if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
                    throw ExportError("cannot write to standard output");
            });
            // The last bytes may still sit in stdio's buffer, and a full disk may show only when
            // they are written. Without this check such an export would count as complete.
            if (std::fflush(stdout) != 0) throw ExportError("cannot write to standard output");
        } else {
            WriteFileReplacing(files_[0], [&](const ByteOutput& write) { WriteExport(db, format, cidr_, write); });
            // Said only once the file is complete, and only for a file, so that standard output
            // carries nothing but the export.
            ShowInfoBox(window.Messages, JORVIP_GBK("解压完成"));
        }
    } catch (const ExportError& e) {
        Report(e.what());
        return kExitError;
    }
    return context.Status();
}

}  // namespace

std::unique_ptr<Command> MakeExportCommand() { return std::make_unique<ExportCommand>(); }

}  // namespace jorvip::cli
