// lookup: the window's address query for each text, or a batch on standard input.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/listing_output.h"
#include "database/lookup_table.h"
#include "query/batch_lookup.h"
#include "query/json_output.h"
#include "query/operations.h"
#include "query/query_reader.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

constexpr std::size_t kBatchReadSize = 1u << 20;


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
    if (!context.OpenDatabase()) return kExitError;
    MainWindowCore& window = context.Window();
    const IpDatabase& image = *window.Database;
    // One question needs no lookup table: the search of the image itself.
    const RecordSearch search(image);
    const bool json = context.Opts().Json;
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
        const Answer answer = AnswerQuery(search, query, QueryRules{true, true});
        if (json) {
            std::string out;
            RecordView record;
            if (answer.Status == AnswerStatus::Found) ReadRecordView(image.Data(), image.Size(), answer.Record, record);
            AppendJsonAnswer(out, text, answer, record.StartIp, record.EndIp, GbkToUtf8(record.Country),
                             GbkToUtf8(record.Area));
            out += '\n';
            WriteOut(out);
        } else {
            // What the window shows for the text, from the one reading of it.
            const Answer shown = answer.HasAddress() ? answer : AnswerAddress(search, answer.Shown);
            ShowAddressLines(window.Memo1, shown.Shown,
                             shown.InRecord ? RecordLocationText(image, shown.Record) : NotFoundText());
        }
        if (!answer.HasAddress()) {
            Report(text + ": " + Problem(answer, !json));
            status = kExitError;
        }
    }
    return context.Status() == kExitOk ? status : kExitError;
}

}  // namespace

std::unique_ptr<Command> MakeLookupCommand() { return std::make_unique<LookupCommand>(); }

}  // namespace jorvip::cli
