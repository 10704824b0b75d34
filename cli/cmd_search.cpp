// search: every range whose location texts hold a text.
#include "cli/command.h"
#include "cli/options.h"
#include "query/json_output.h"
#include "cli/listing_output.h"
#include "query/operations.h"

namespace jorvip::cli {
namespace {

// Run converts the text to GBK and then picks one of three ways: the window's listing, one JSON
// object per match, or an empty result when the text has no full GBK form.
class SearchCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddFlag(app, "--cidr", cidr_, "each range as the CIDR blocks it covers, one line each: NETWORK<TAB>LOCATION, with no summary");
        AddArguments(app, texts_, 1);
    }
    CommandHelp Help() const override {
        return {"search [OPTIONS] TEXT",
                "Every range whose Country text, or else its Area text, contains TEXT, in the\n"
                "database's order, as the window lists them: START, END, the location, then an\n"
                "empty line, a rule and the count of ranges found. With --json, one object per\n"
                "range (as lookup --json writes them, with \"address\":null).",
                "jorvip-cli search 冰岛\n"
                "jorvip-cli search --cidr 冰岛 > iceland.txt\n"
                "jorvip-cli search --json 电信",
                {{"TEXT", "the text to look for: the bytes of its GBK form; case matters"}}};
    }
    bool TakesJson() const override { return true; }
    int Run(Context& context) override;

private:
    bool cidr_ = false;
    std::vector<std::string> texts_;
};

int SearchCommand::Run(Context& context) {
    // A text with spaces has to be quoted, since the arguments are not joined here as range joins
    // them.
    if (texts_.size() != 1) return UsageError("search needs one location text");
    bool ok = true;
    const std::string query = ArgumentToGbk(texts_[0], ok);
    if (!context.OpenDatabase()) return kExitError;
    MainWindowCore& window = context.Window();
    NullPump pump;
    // Needs a full conversion: the '?' put in place of a missing character could otherwise match a
    // real '?' in the database.
    if (!context.Opts().Json && ok) return RunListing(context, ModeButtons{false, true, false}, query, cidr_);
    // Reached only with --json, as an empty text converts without loss and the plain listing has
    // returned above.
    if (query.empty()) {
        SearchLocation(window, query, pump);  // its box for an empty text
        return context.Status();
    }
    std::shared_ptr<const IpDatabase> db = window.Database;
    if (!context.Opts().Json) {
        // No database text holds a character that GBK lacks: no match.
        if (cidr_) return context.Status();
        // Leaves what a search without matches shows: no range lines, just the summary.
        window.Memo1.Clear();
        AppendListingSummary(window.Memo1, RecordCount(*db));
        return context.Status();
    }
    // Only --json gets here, and no match means no objects at all.
    if (!ok) return context.Status();
    std::string out;
    ForEachLocationMatch(*db, query, pump, [&](const RecordView& r) {
        out.clear();
        // Each object carries the argument as typed, while the comparison used its GBK form.
        AppendJsonListed(out, texts_[0], r, cidr_);
        WriteOut(out);
    });
    return context.Status();
}

}  // namespace

std::unique_ptr<Command> MakeSearchCommand() { return std::make_unique<SearchCommand>(); }

}  // namespace jorvip::cli
