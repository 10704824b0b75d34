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
#include "query/query_reading.h"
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

// Passes listing lines on, but holds the first back until more follows: a
// range that fails writes a single line, which is its error.
class HeldFirstLine final : public RecordLineSink {
public:
    explicit HeldFirstLine(ListingWriter& out) : out_(out) {}
    void Clear() override {
        held_.reset();
        more_ = false;
        out_.Clear();
    }
    void Append(std::string_view line) override {
        if (!more_ && !held_) {
            held_ = std::string(line);
            return;
        }
        Release();
        out_.Append(line);
    }
    bool AppendRecords(const std::shared_ptr<const IpDatabase>& db, std::uint32_t first, std::uint32_t last,
                       Pump& pump) override {
        Release();
        return out_.AppendRecords(db, first, last, pump);
    }
    std::size_t Count() const override { return out_.Count() + (held_ ? 1 : 0); }
    // The only line written, when there was exactly one.
    const std::optional<std::string>& Single() const { return held_; }

private:
    void Release() {
        more_ = true;
        if (held_) out_.Append(*held_);
        held_.reset();
    }
    ListingWriter& out_;
    std::optional<std::string> held_;
    bool more_ = false;
};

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
    const bool json = context.Opts().Json;
    int status = kExitOk;
    for (const std::string& text : args) {
        bool ok = true;
        std::string query = ArgumentToGbk(text, ok);
        if (std::string_view(query.c_str()).empty()) {
            ShowAddressLocation(window, query);  // the window's box for an empty query
            status = kExitError;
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

int RunSearch(Context& context, const Arguments& args) {
    if (args.size() != 1) return UsageError("search needs one location text");
    bool ok = true;
    const std::string query = ArgumentToGbk(args[0], ok);
    if (!context.OpenDatabase()) return kExitError;
    MainWindowCore& window = context.Window();
    NullPump pump;
    if (!context.Opts().Json && ok) return RunListing(context, ModeButtons{false, true, false}, query);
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
        AppendJsonResult(out, args[0], std::nullopt, &r, LookupStatus::Found);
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
    if (!context.OpenDatabase()) return kExitError;
    MainWindowCore& window = context.Window();
    NullPump pump;
    TerminalLineSink err(stderr, context.Opts().Gbk);
    if (!context.Opts().Json) {
        ListingWriter writer(!context.Opts().Gbk,
                             [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); });
        HeldFirstLine lines(writer);
        MainWindowCore held(lines, context.Boxes());
        held.Database = window.Database;
        BitBtn3Click(held, ModeButtons{false, false, true}, query, pump);
        writer.Flush();
        if (!lines.Single()) return context.Status();
        // Backward, or an end in no range: the window's line, as an error.
        std::fflush(stdout);
        err.Append(*lines.Single());
        return kExitError;
    }
    if (query.empty()) {
        ListAddressRange(window, query, pump);
        return context.Status();
    }
    std::shared_ptr<const IpDatabase> db = window.Database;
    const RangeQuery range = ParseRangeQuery(query);
    std::string out;
    RangeStatus status = ForEachRangeRecord(*db, range, pump, [&](const RecordView& r) {
        out.clear();
        AppendJsonResult(out, joined, std::nullopt, &r, LookupStatus::Found);
        out += '\n';
        WriteOut(out);
    });
    if (status == RangeStatus::Listed) return context.Status();
    // The window's line for the failure; a script sees no objects and status 1.
    MemoBuffer lines;
    MainWindowCore quiet(lines, context.Boxes());
    quiet.Database = window.Database;
    ListAddressRange(quiet, query, pump);
    lines.PrintTo(err);
    return kExitError;
}

int RunLocal(Context& context, const Arguments& args) {
    if (!args.empty()) return UsageError("local takes no arguments");
    if (context.Opts().Json) return UsageError("local has no --json form");
    if (!context.OpenDatabase()) return kExitError;
    // The display clears Memo1 when the open check fails; only what stays is shown.
    MemoBuffer lines;
    MainWindowCore window(lines, context.Boxes());
    window.Database = context.Window().Database;
    BitBtn5Click(window);
    lines.PrintTo(context.Memo());
    return context.Status();
}

}  // namespace jorvip::cli
