// lookup, search, range and local: the lines of the window's queries.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/lookup_batch.h"
#include "database/lookup.h"
#include "query/listing_writer.h"
#include "query/operations.h"
#include "query/parse_address.h"
#include "support/gbk.h"
#include "support/message_box.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

// An argument in the terminal's UTF-8 as GBK. `ok` is false when some
// character has no GBK form; the text then holds '?' in its place.
std::string ArgumentToGbk(const std::string& utf8, bool& ok) {
    std::string gbk = Utf8ToGbk(utf8, &ok);
    if (!ok) gbk = Utf8ToGbk(utf8);
    return gbk;
}

void WriteOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Collects lines as Memo1 holds them, for a command whose lines may be
// cleared half-way; printed once at the end.
class MemoBuffer final : public LineSink {
public:
    void Clear() override { lines_.clear(); }
    void Append(std::string_view line) override { lines_.emplace_back(line); }
    std::size_t Count() const override { return lines_.size(); }
    void PrintTo(LineSink& terminal) const {
        for (const std::string& line : lines_) terminal.Append(line);
    }

private:
    std::vector<std::string> lines_;
};

// The window's listing on standard output, written in large blocks.
int RunListing(Context& context, const ModeButtons& modes, const std::string& query) {
    ListingWriter lines(!context.Opts().Gbk,
                        [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); });
    MainWindowCore window(lines, context.Boxes());
    window.Database = context.Window().Database;
    NullPump pump;
    BitBtn3Click(window, modes, query, pump);
    lines.Flush();
    return context.Status();
}

int RunLookupBatch(Context& context) {
    if (!context.OpenDatabase()) return kExitError;
    std::fflush(stdout);
    BatchLookup batch(context.Window().Database, context.Opts().Json, context.Opts().Gbk);
    if (!batch.Run(STDIN_FILENO, STDOUT_FILENO)) {
        std::fprintf(stderr, "jorvip-cli: lookup -: %s\n", std::strerror(errno));
        return kExitError;
    }
    return context.Status();
}

}  // namespace

int RunLookup(Context& context, const Arguments& args) {
    if (args.empty()) return UsageError("lookup needs a query text, or - to read queries from standard input");
    if (args.size() == 1 && args[0] == "-") return RunLookupBatch(context);
    for (const std::string& a : args)
        if (a == "-") return UsageError("lookup - reads standard input and takes no other query");
    if (!context.OpenDatabase()) return kExitError;
    MainWindowCore& window = context.Window();
    for (const std::string& text : args) {
        bool ok = true;
        std::string query = ArgumentToGbk(text, ok);
        if (!context.Opts().Json) {
            ShowAddressLocation(window, query);
            continue;
        }
        if (query.empty()) {
            // The same box as the window's for an empty query.
            ShowAddressLocation(window, query);
            continue;
        }
        std::uint32_t host = NetworkToHostOrder(ParseQueryAddress(query.c_str()));
        std::uint32_t index = host;
        std::string out;
        if (FindRecordIndex(*window.Database, index)) {
            RecordView record;
            ReadRecordView(window.Database->Data(), window.Database->Size(), index, record);
            AppendJsonResult(out, text, host, &record);
        } else {
            AppendJsonResult(out, text, host, nullptr);
        }
        out += '\n';
        WriteOut(out);
    }
    return context.Status();
}

int RunSearch(Context& context, const Arguments& args) {
    if (args.size() != 1) return UsageError("search needs one location text");
    bool ok = true;
    const std::string query = ArgumentToGbk(args[0], ok);
    context.LoadOnly();
    MainWindowCore& window = context.Window();
    NullPump pump;
    if (!context.Opts().Json && ok) return RunListing(context, ModeButtons{false, true, false}, query);
    if (!CheckDatabaseOpen(window)) return kExitError;
    if (query.empty()) {
        SearchLocation(window, query, pump);  // its box for an empty text
        return context.Status();
    }
    std::shared_ptr<const IpDatabase> db = window.Database;
    if (!context.Opts().Json) {
        // No database text holds a character that GBK lacks: no match.
        window.Memo1.Clear();
        AppendListingSummary(window.Memo1, RecordCount(*db));
        return context.Status();
    }
    if (!ok) return context.Status();
    std::string out;
    ForEachLocationMatch(*db, query, pump, [&](const RecordView& r) {
        out.clear();
        AppendJsonResult(out, args[0], std::nullopt, &r);
        out += '\n';
        WriteOut(out);
    });
    return context.Status();
}

int RunRange(Context& context, const Arguments& args) {
    if (args.empty()) return UsageError("range needs a range text such as 1.0.0.0-1.255.255.255");
    // Unquoted "A - B" arrives as three arguments.
    std::string joined;
    for (const std::string& a : args) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    bool ok = true;
    const std::string query = ArgumentToGbk(joined, ok);
    context.LoadOnly();
    MainWindowCore& window = context.Window();
    NullPump pump;
    if (!context.Opts().Json) return RunListing(context, ModeButtons{false, false, true}, query);
    if (!CheckDatabaseOpen(window)) return kExitError;
    if (query.empty()) {
        ListAddressRange(window, query, pump);
        return context.Status();
    }
    std::shared_ptr<const IpDatabase> db = window.Database;
    const RangeQuery range = ParseRangeQuery(query);
    std::string out;
    RangeStatus status = ForEachRangeRecord(*db, range, pump, [&](const RecordView& r) {
        out.clear();
        AppendJsonResult(out, joined, std::nullopt, &r);
        out += '\n';
        WriteOut(out);
    });
    if (status == RangeStatus::Listed) return context.Status();
    // The window's line for the failure; a script sees no objects and status 1.
    MemoBuffer lines;
    MainWindowCore quiet(lines, context.Boxes());
    quiet.Database = window.Database;
    ListAddressRange(quiet, query, pump);
    TerminalLineSink err(stderr, context.Opts().Gbk);
    lines.PrintTo(err);
    return kExitError;
}

int RunLocal(Context& context, const Arguments& args) {
    if (!args.empty()) return UsageError("local takes no arguments");
    if (context.Opts().Json) return UsageError("local has no --json form");
    context.LoadOnly();
    // The display clears Memo1 when the open check fails; only what stays is shown.
    MemoBuffer lines;
    MainWindowCore window(lines, context.Boxes());
    window.Database = context.Window().Database;
    BitBtn5Click(window);
    lines.PrintTo(context.Memo());
    return context.Status();
}

}  // namespace jorvip::cli
