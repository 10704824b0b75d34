// range: every range from the one holding START to the one holding END, or
// the ranges that a CIDR block touches.
#include <cstdio>

#include "cli/command.h"
#include "cli/options.h"
#include "query/json_output.h"
#include "cli/listing_output.h"
#include "query/address_text.h"
#include "query/cidr.h"
#include "query/operations.h"

namespace jorvip::cli {
namespace {

// Run joins the arguments into one text and lets a '/' decide: a block goes to RunBlock, which
// scans the records for overlaps, and START-END goes to the window's range query. Both paths then
// write either listing lines or JSON, and cidr_ changes the form of each.
class RangeCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddFlag(app, "--cidr", cidr_, "each range as the CIDR blocks it covers, one line each: NETWORK<TAB>LOCATION, with no summary");
        // Any number is accepted because an unquoted range comes in pieces; Run itself answers
        // when there is none.
        AddArguments(app, texts_, kAnyNumber);
    }
    CommandHelp Help() const override {
        return {"range [OPTIONS] START-END\nrange [OPTIONS] A.B.C.D/N",
                "START-END lists every range from the one that holds START to the one that holds\n"
                "END, as the window lists them, then an empty line, a rule and the count. A range\n"
                "typed backwards, or with an end that no range holds, is an error (exit status\n"
                "1, the window's line on standard error).\n"
                "\n"
                "A.B.C.D/N lists every range that shares an address with the block; none is no\n"
                "error. The block's address must have no bits set behind its prefix.\n"
                "\n"
                "With --json, one object per range (as lookup --json writes them, with\n"
                "\"address\":null; with --cidr one per block, with \"network\").",
                "jorvip-cli range 1.0.0.0-1.0.16.0\n"
                "jorvip-cli range 1.0.0.0 - 1.0.16.0\n"
                "jorvip-cli range 218.0.0.0/11\n"
                "jorvip-cli range --cidr 1.0.0.0-1.255.255.255 > blocks.txt\n"
                "jorvip-cli range --json 8.8.0.0/16",
                {{"START-END", "two addresses, read as the window reads them (spaces around "
                                        "the hyphen allowed, also unquoted: START - END)"},
                          {"A.B.C.D/N", "a CIDR block"}}};
    }
    bool TakesJson() const override { return true; }
    int Run(Context& context) override;

private:
    int RunBlock(Context& context, const std::string& text);
    bool cidr_ = false;
    std::vector<std::string> texts_;
};

// Calls onRun(first, last) for each run of consecutive records that share an
// address with start..end, in index order.
template <typename OnRun>
void ForEachOverlappingRun(const IpDatabase& db, std::uint32_t start, std::uint32_t end, OnRun&& onRun) {
    const std::uint32_t n = RecordCount(db);
    bool inRun = false;
    std::uint32_t first = 0;
    // Looks at every record and does not stop early, so it needs no order among them. If records 3
    // to 5 overlap and 6 does not, onRun(3, 5) is called when i reaches 6.
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t s = 0, e = 0;
        ReadRange(db.Data(), db.Size(), i, s, e);
        const bool overlaps = s <= e && s <= end && e >= start;
        if (overlaps && !inRun) first = i;
        // inRun is false at i = 0, so i - 1 cannot wrap.
        if (!overlaps && inRun) onRun(first, i - 1);
        inRun = overlaps;
    }
    // A run that reaches the last record has no record behind it to close it in the loop. inRun
    // also implies that n is at least 1.
    if (inRun) onRun(first, n - 1);
}

// Parses the block before opening the database, so a mistyped block is reported even when no
// database can be opened. A block that no record touches is no error: the listing just holds no
// ranges.
int RangeCommand::RunBlock(Context& context, const std::string& text) {
    std::uint32_t start = 0, end = 0;
    const BlockStatus parsed = ParseBlock(text, start, end, false);
    if (parsed != BlockStatus::Ok) {
        // Only a block comes here (the text holds a '/').
        std::string message =
            text + ": " + (parsed == BlockStatus::Invalid ? "not a CIDR block A.B.C.D/N" : BlockProblem(parsed));
        if (parsed == BlockStatus::HostBits) {
            // Name the block that holds the address typed.
            const std::string_view block = Trim(text);
            // The text is taken apart again without checks, which relies on ParseBlock: it finds
            // host bits only in a text that has the form of a block.
            const std::size_t slash = block.find('/');
            std::uint32_t address = 0;
            unsigned prefix = 0;
            ParseDotted(block.substr(0, slash), address);
            for (char c : block.substr(slash + 1)) prefix = prefix * 10 + static_cast<unsigned>(c - '0');
            const std::uint32_t network = prefix == 0 ? 0 : address & ~(0xFFFFFFFFu >> prefix);
            message += "; " + CidrText({network, prefix}) + " is the block that holds " + Dotted(address);
        }
        Report(message);
        return kExitError;
    }
    if (!context.OpenDatabase()) return kExitError;
    std::shared_ptr<const IpDatabase> db = context.Window().Database;
    NullPump pump;
    if (context.Opts().Json) {
        std::string out;
        ForEachOverlappingRun(*db, start, end, [&](std::uint32_t first, std::uint32_t last) {
            RecordView record;
            // The 64-bit counter can step past any 32-bit value of last, so the loop is sure to
            // end.
            for (std::uint64_t i = first; i <= last; ++i) {
                ReadRecordView(db->Data(), db->Size(), static_cast<std::uint32_t>(i), record);
                out.clear();
                // With --cidr one record can add several objects, one for each block. The text
                // goes in as it was typed.
                AppendJsonListed(out, text, record, cidr_);
                WriteOut(out);
            }
        });
        return context.Status();
    }
    ListingWriter writer = StandardOutputListing(context, cidr_);
    ForEachOverlappingRun(*db, start, end,
                          [&](std::uint32_t first, std::uint32_t last) { writer.AppendRecords(db, first, last, pump); });
    // Added after the last run so that it closes the listing. With --cidr it is left out, so that
    // the output holds nothing but block lines.
    if (!cidr_) AppendListingSummary(writer, RecordCount(*db));
    // The writer collects its output in blocks; without this the last one would not be written
    // before the status is returned.
    writer.Flush();
    return context.Status();
}

int RangeCommand::Run(Context& context) {
    if (texts_.empty()) return UsageError("range needs a range text such as 1.0.0.0-1.255.255.255 or 1.0.0.0/8");
    // Unquoted "A - B" arrives as three arguments.
    std::string joined;
    for (const std::string& a : texts_) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    // Tested before the '-', so a text that holds both is read as a block. The block text is used
    // as typed, without the GBK conversion below.
    if (joined.find('/') != std::string::npos) return RunBlock(context, joined);
    // The window reads a text without '-' as a range that ends at 0.0.0.0.
    if (joined.find('-') == std::string::npos)
        return UsageError("range needs START-END or A.B.C.D/N (one address: A-A, or lookup A)");
    bool ok = true;
    const std::string query = ArgumentToGbk(joined, ok);
    if (!context.OpenDatabase()) return kExitError;
    MainWindowCore& window = context.Window();
    NullPump pump;
    // The third button selects the range query; search sets the second one instead.
    if (!context.Opts().Json) return RunListing(context, ModeButtons{false, false, true}, query, cidr_);
    if (query.empty()) {
        ListAddressRange(window, query, pump);
        return context.Status();
    }
    std::shared_ptr<const IpDatabase> db = window.Database;
    const RangeQuery range = ParseRangeQuery(query);
    std::string out;
    // Each object is written as soon as its record is visited, so a long range is not gathered in
    // memory. It carries the text as typed, not the GBK form used for the query.
    RangeStatus status = ForEachRangeRecord(*db, range, pump, [&](const RecordView& r) {
        out.clear();
        AppendJsonListed(out, joined, r, cidr_);
        WriteOut(out);
    });
    if (status == RangeStatus::Listed) return context.Status();
    // The window's line for the failure; a script sees no objects and status 1.
    MemoBuffer lines;
    // Runs the query a second time, through a window that writes to a buffer, so that the wording
    // of the error comes from ListAddressRange itself. The lines go to standard error and leave
    // standard output without any text between objects.
    MainWindowCore quiet(lines, context.Boxes());
    quiet.Database = window.Database;
    ListAddressRange(quiet, query, pump);
    TerminalLineSink err(stderr, context.Opts().Gbk);
    lines.PrintTo(err);
    return kExitError;
}

}  // namespace

// The caller owns the new command.
std::unique_ptr<Command> MakeRangeCommand() { return std::make_unique<RangeCommand>(); }

}  // namespace jorvip::cli
