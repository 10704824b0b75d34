// lookup: the window's address query for each text, or a batch on standard input.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/listing_output.h"
#include "database/location.h"
#include "database/lookup_table.h"
#include "database/mapped_image.h"
#include "query/batch_lookup.h"
#include "query/json_output.h"
#include "query/operations.h"
#include "query/query_reader.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

constexpr std::size_t kBatchReadSize = 1u << 17;


// What standard error says of a text that is no address. Below the
// window's lines it also says what they show.
std::string Problem(const Answer& a, bool windowLines) {
    std::string problem = NoAddressReason(a);
    if (!windowLines) return problem;
    char dotted[16];
    if (a.Status == AnswerStatus::Unresolved) problem += "; shown as 255.255.255.255";
    else if (a.Kind != QueryKind::Ipv6) problem += "; read as " + std::string(dotted, FormatDottedHost(a.Shown, dotted));
    return problem;
}

class LookupCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddArguments(app, texts_, kAnyNumber);
    }
    CommandHelp Help() const override {
        return {"lookup [OPTIONS] TEXT...\nlookup [OPTIONS] -",
                "The address and location of each TEXT, written as the window writes them. A\n"
                "text that is no address is still answered as the window answers it; standard\n"
                "error then says what was made of it, and the exit status is 1. An address\n"
                "that no range holds is an answer (exit status 0).\n"
                "\n"
                "With -, one query per line of standard input, answered as it arrives:\n"
                "QUERY<TAB>ADDRESS<TAB>LOCATION, or QUERY<TAB>-<TAB>REASON for a line that is\n"
                "no address. Empty lines are skipped; a line longer than 65536 bytes is answered\n"
                "as invalid by its first 64 bytes, and the rest of it is skipped.\n"
                "\n"
                "With --json, one object per query: query, address, start, end, country, area,\n"
                "found and status (found, not_found, unresolved or invalid).",
                "jorvip-cli lookup 8.8.8.8 1.2.3.4\n"
                "jorvip-cli lookup --json 8.8.8.8 example.com\n"
                "printf '8.8.8.8\\n1.2.3\\n' | jorvip-cli lookup -\n"
                "jorvip-cli lookup - < addresses.txt > answers.tsv",
                {{"TEXT...", "a dotted address (four decimal numbers 0-255) or a host name "
                                      "(a text holding .com, .cn, .net or .org)"},
                          {"-", "read the queries from standard input, one per line"}}};
    }
    bool TakesJson() const override { return true; }
    int Run(Context& context) override;

private:
    int RunBatch(Context& context);
    std::vector<std::string> texts_;
};

int LookupCommand::RunBatch(Context& context) {
    if (!context.OpenDatabase()) return kExitError;
    std::fflush(stdout);
    const LookupTable table(context.Window().Database);
    const RecordSearch search(table);
    BatchOptions options;
    options.Json = context.Opts().Json;
    options.Gbk = context.Opts().Gbk;
    BatchLookup batch(search, options, kBatchReadSize);
    if (!batch.Run(STDIN_FILENO, STDOUT_FILENO)) {
        Report(std::string("lookup -: ") + std::strerror(errno));
        return kExitError;
    }
    return context.Status();
}

int LookupCommand::Run(Context& context) {
    const Arguments& args = texts_;
    if (args.empty()) return UsageError("lookup needs a query text, or - to read queries from standard input");
    if (args.size() == 1 && args[0] == "-") return RunBatch(context);
    for (const std::string& a : args)
        if (a == "-") return UsageError("lookup - reads standard input and takes no other query");
    // A few questions read a few pages: the file is mapped, not read whole.
    if (!context.OpenDatabase(ImageHolding::Mapped)) return kExitError;
    MainWindowCore& window = context.Window();
    const bool json = context.Opts().Json;
    // What is written for a query, taken from the image before it is written.
    struct Written {
        Answer Found;
        std::string Text;  // the JSON object, or the window's location text
        std::uint32_t Shown = 0;
    };
    auto answerOf = [&](const std::string& text, const std::string& query) {
        const IpDatabase& image = *window.Database;
        // One question needs no lookup table: the search of the image itself.
        const RecordSearch search(image);
        Written w;
        w.Found = AnswerQuery(search, query, QueryRules{true, true});
        if (json) {
            RecordView record;
            if (w.Found.Status == AnswerStatus::Found) ReadRecordView(image.Data(), image.Size(), w.Found.Record, record);
            AppendJsonAnswer(w.Text, text, w.Found, record.StartIp, record.EndIp, GbkToUtf8(record.Country),
                             GbkToUtf8(record.Area));
            w.Text += '\n';
        } else {
            // What the window shows for the text, from the one reading of it.
            const Answer shown = w.Found.HasAddress() ? w.Found : AnswerAddress(search, w.Found.Shown);
            w.Shown = shown.Shown;
            w.Text = shown.InRecord ? RecordLocationText(image, shown.Record) : NotFoundText();
        }
        return w;
    };
    int status = kExitOk;
    for (const std::string& text : args) {
        bool ok = true;
        std::string query = ArgumentToGbk(text, ok);
        if (std::string_view(query.c_str()).empty()) {
            status = kExitError;
            if (!json) {
                ShowAddressLocation(window, query);  // the window's box for an empty query
                continue;
            }
            // One object per query, so that a script can pair them.
            std::string out;
            AppendJsonAnswer(out, text, Answer{}, 0, 0, {}, {});
            out += '\n';
            WriteOut(out);
            std::fflush(stdout);
            Report("an empty query is no address");
            continue;
        }
        Written w = answerOf(text, query);
        if (MappedImageChanged(*window.Database)) {
            // The file was cut or written while it was read: asked again of a copy read whole.
            auto copy = std::make_shared<IpDatabase>();
            DatabaseFileStatus read;
            if (!LoadDatabaseFile(context.DatabasePath(), *copy, &read) || read.Problem != DatabaseFileProblem::None) {
                Report("cannot read the database " + context.DatabasePath() + " again after it changed: " +
                       DescribeDatabaseProblem(read));
                return kExitError;
            }
            window.Database = std::move(copy);
            w = answerOf(text, query);
        }
        if (json) WriteOut(w.Text);
        else ShowAddressLines(window.Memo1, w.Shown, w.Text);
        if (!w.Found.HasAddress()) {
            Report(text + ": " + Problem(w.Found, !json));
            status = kExitError;
        }
    }
    return context.Status() == kExitOk ? status : kExitError;
}

}  // namespace

std::unique_ptr<Command> MakeLookupCommand() { return std::make_unique<LookupCommand>(); }

}  // namespace jorvip::cli
