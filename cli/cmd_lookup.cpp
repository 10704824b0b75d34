// lookup: the window's address query for each text, or a batch on standard input.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/command.h"
#include "cli/json_output.h"
#include "cli/listing_output.h"
#include "cli/lookup_batch.h"
#include "database/lookup.h"
#include "query/operations.h"
#include "query/query_reading.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

// What one query text comes to. The window would show `Address` for it.
struct Answer {
    LookupStatus Status = LookupStatus::Invalid;
    std::uint32_t Address = 0;  // host order
    bool Resolved = false;      // a host name that resolved to Address
    std::uint32_t Record = 0;   // Found: the record that holds Address
    std::string Problem;        // why the text is no address; empty when it is one
};

Answer AnswerOf(const std::string& gbkQuery, const IpDatabase& db, bool forWindowLines) {
    Answer a;
    const QueryReading reading = ReadQueryText(gbkQuery);
    char dotted[16];
    switch (reading.Kind) {
    case QueryKind::Address:
        a.Address = reading.Address;
        break;
    case QueryKind::HostName:
        if (std::optional<std::uint32_t> resolved = ResolveQueryHostName(reading.HostName)) {
            a.Address = *resolved;
            a.Resolved = true;
        } else {
            a.Status = LookupStatus::Unresolved;
            a.Address = NetworkToHostOrder(kInaddrNone);
            a.Problem = NoAddressReason(reading.Kind);
            if (forWindowLines) a.Problem += "; shown as 255.255.255.255";
            return a;
        }
        break;
    case QueryKind::Ipv6:
        a.Address = reading.Address;
        a.Problem = NoAddressReason(reading.Kind);
        return a;
    case QueryKind::Invalid:
        a.Address = reading.Address;
        a.Problem = NoAddressReason(reading.Kind);
        if (forWindowLines) a.Problem += "; read as " + std::string(dotted, FormatDottedHost(a.Address, dotted));
        return a;
    }
    a.Record = a.Address;
    a.Status = FindRecordIndex(db, a.Record) ? LookupStatus::Found : LookupStatus::NotFound;
    return a;
}

class LookupCommand final : public Command {
public:
    void Declare(Syntax& syntax) override {
        syntax.Arguments(texts_, kAnyNumber,
                         {{"TEXT...", "a dotted address (four decimal numbers 0-255) or a host name "
                                      "(a text holding .com, .cn, .net or .org)"},
                          {"-", "read the queries from standard input, one per line"}});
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
                "jorvip-cli lookup - < addresses.txt > answers.tsv"};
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
    BatchLookup batch(context.Window().Database, context.Opts().Json, context.Opts().Gbk);
    if (!batch.Run(STDIN_FILENO, STDOUT_FILENO)) {
        std::fprintf(stderr, "jorvip-cli: lookup -: %s\n", std::strerror(errno));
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
            AppendJsonResult(out, text, std::nullopt, nullptr, LookupStatus::Invalid);
            out += '\n';
            WriteOut(out);
            std::fflush(stdout);
            std::fputs("jorvip-cli: an empty query is no address\n", stderr);
            continue;
        }
        const Answer answer = AnswerOf(query, *window.Database, !json);
        if (json) {
            std::string out;
            const bool isAddress = answer.Problem.empty();
            if (answer.Status == LookupStatus::Found) {
                RecordView record;
                ReadRecordView(window.Database->Data(), window.Database->Size(), answer.Record, record);
                AppendJsonResult(out, text, answer.Address, &record, answer.Status);
            } else {
                AppendJsonResult(out, text, isAddress ? std::optional(answer.Address) : std::nullopt, nullptr,
                                 answer.Status);
            }
            out += '\n';
            WriteOut(out);
        } else {
            // A resolved name is shown through its address, so that it is
            // looked up once.
            char dotted[16];
            ShowAddressLocation(window, answer.Resolved || answer.Status == LookupStatus::Unresolved
                                            ? std::string(dotted, FormatDottedHost(answer.Address, dotted))
                                            : query);
        }
        if (!answer.Problem.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "jorvip-cli: %s: %s\n", text.c_str(), answer.Problem.c_str());
            status = kExitError;
        }
    }
    return context.Status() == kExitOk ? status : kExitError;
}

}  // namespace

std::unique_ptr<Command> MakeLookupCommand() { return std::make_unique<LookupCommand>(); }

}  // namespace jorvip::cli
