// jorvip-cli diff: what a new database version changes, address by address.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/file_io.h"
#include "query/json_output.h"
#include "maintain/diff.h"
#include "query/address_text.h"

namespace jorvip::cli {
namespace {

// Compares two database files and prints the address spans whose location differs, or the
// addresses gained and lost per location. Run loads both files whole, then DiffDatabases calls
// back for each differing span, and the callback either formats a line or adds the span to a tally
// that is printed afterwards. Lines gather in an Output buffer that is written to stdout in large
// pieces. This status tells scripts that the files differ, apart from the one for errors.
constexpr int kExitDiffer = 3;
constexpr std::size_t kFlushAt = 1 << 16;

// Collects output lines and writes them in pieces of about 64 KiB. The destructor writes what is
// left, so a path that must not print has to empty the buffer first.
class Output {
public:
    explicit Output(bool gbk) : gbk_(gbk) {}
    ~Output() { Flush(); }
    std::string& Buffer() { return buffer_; }
    bool Gbk() const { return gbk_; }
    void EndLine() {
        buffer_ += '\n';
        // The size is looked at only when a line is complete, so a flush from here never cuts a
        // line. The buffer can exceed 65,536 bytes by the rest of the last line.
        if (buffer_.size() >= kFlushAt) Flush();
    }
    void Flush() {
        std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
        buffer_.clear();
    }

private:
    bool gbk_;
    std::string buffer_;
};

// Writes the country, one space and the area, converted for the terminal, or "-" where the file
// has no range for the span.
void AppendLocation(Output& out, const std::optional<maintain::DiffLocation>& l) {
    if (!l) {
        out.Buffer() += '-';
        return;
    }
    std::string gbk(l->Country);
    gbk += ' ';
    gbk += l->Area;
    out.Buffer() += ForTerminal(gbk, out.Gbk());
}

// Appends to a plain string because the terminal's encoding plays no part in JSON. A missing range
// becomes null, which keeps it apart from a location with empty texts.
void AppendJsonLocation(std::string& out, const std::optional<maintain::DiffLocation>& l) {
    if (!l) {
        out += "null";
        return;
    }
    out += "{\"country\":";
    AppendJsonGbk(out, l->Country);
    out += ",\"area\":";
    AppendJsonGbk(out, l->Area);
    out += '}';
}

class DiffCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddFlag(app, "--by-location", byLocation_,
                    "the addresses gained and lost per location instead: "
                    "+GAINED<TAB>-LOST<TAB>LOCATION, largest change first");
        AddArguments(app, files_, 2);
    }
    CommandHelp Help() const override {
        return {"diff [OPTIONS] OLD NEW",
                "Writes every maximal span of addresses whose location differs between the\n"
                "database files OLD and NEW as START<TAB>END<TAB>OLD-LOCATION<TAB>NEW-LOCATION\n"
                "(- where a file has no range), then a summary line. The version records take\n"
                "no part. With --json, one object per span, {start, end, old, new}, then\n"
                "{\"summary\":{spans, addresses, old_ranges, new_ranges}}. Exit status: 0 the\n"
                "files agree, 3 they differ, 1 an error.",
                "jorvip-cli diff old.DAT new.DAT\n"
                "jorvip-cli diff --by-location old.DAT new.DAT | head\n"
                "jorvip-cli diff --json old.DAT new.DAT > changes.jsonl",
                {{"OLD", "the database file before"}, {"NEW", "the database file after"}}};
    }
    bool TakesJson() const override { return true; }
    bool UsesDatabase() const override { return false; }
    int Run(Context& context) override;

private:
    bool byLocation_ = false;
    std::vector<std::string> files_;
};

int DiffCommand::Run(Context& context) {
    const bool json = context.Opts().Json, byLocation = byLocation_;
    const std::vector<std::string>& files = files_;
    if (files.size() != 2) return UsageError("diff needs OLD and NEW");

    // Both files are loaded before anything is compared or printed, so an unreadable one leaves
    // standard output empty.
    IpDatabase images[2];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        if (!ReadWholeFile(files[i], images[i], error)) {
            Report("cannot read " + files[i] + ": " + error);
            return kExitError;
        }
    }

    Output out(context.Opts().Gbk);
    maintain::LocationTally tally;
    maintain::DiffSummary summary;
    try {
        // The callback runs during the comparison, so spans are printed as they are found and
        // don't pile up in memory. With --by-location nothing can be printed yet, since a later
        // span may still change a location's totals.
        summary = maintain::DiffDatabases(images[0], images[1], [&](const maintain::DiffSpan& span) {
            if (byLocation) {
                tally.Add(span);
                return;
            }
            // The same string that AppendLocation reaches through out, so both ways of appending
            // keep their order in the line.
            std::string& b = out.Buffer();
            if (json) {
                b += "{\"start\":\"" + Dotted(span.Start) + "\",\"end\":\"" + Dotted(span.End) +
                     "\",\"old\":";
                AppendJsonLocation(b, span.Old);
                b += ",\"new\":";
                AppendJsonLocation(b, span.New);
                b += '}';
            } else {
                b += Dotted(span.Start) + '\t' + Dotted(span.End) + '\t';
                AppendLocation(out, span.Old);
                b += '\t';
                AppendLocation(out, span.New);
            }
            out.EndLine();
        });
    } catch (const maintain::DiffError& e) {
        // Drops the lines still waiting, which the destructor would otherwise print after the
        // error. Anything flushed earlier has already gone out.
        out.Buffer().clear();
        std::string which = e.what();
        // Name the file the core calls OLD or NEW.
        if (which.rfind("OLD", 0) == 0) which.replace(0, 3, files[0]);
        // rfind with position 0 matches only at the very start, so the word further along in the
        // message is left alone. A text beginning "NEW " would begin with the second file's name
        // instead.
        if (which.rfind("NEW", 0) == 0) which.replace(0, 3, files[1]);
        Report(which);
        return kExitError;
    }

    if (byLocation) {
        // Runs only after the whole comparison, when the totals are final.
        for (const maintain::LocationTally::Entry& e : tally.Sorted()) {
            std::string& b = out.Buffer();
            std::optional<maintain::DiffLocation> l;
            // Puts the entry's pair into the type the spans use, so that both reports share the
            // append functions. An entry without a location stays empty and prints as "-" or null.
            if (e.Location) l = maintain::DiffLocation{e.Location->first, e.Location->second};
            if (json) {
                b += "{\"location\":";
                AppendJsonLocation(b, l);
                b += ",\"gained\":" + std::to_string(e.Gained) + ",\"lost\":" + std::to_string(e.Lost) + '}';
            } else {
                // A location that gained 256 addresses and lost none starts with +256, a tab, -0
                // and another tab.
                b += '+' + std::to_string(e.Gained) + "\t-" + std::to_string(e.Lost) + '\t';
                AppendLocation(out, l);
            }
            out.EndLine();
        }
    }
    // JSON output ends with a summary even when nothing differs, so a reader can count on the last
    // object. In text mode, files that agree print nothing at all.
    if (json) {
        out.Buffer() += "{\"summary\":{\"spans\":" + std::to_string(summary.Spans) +
                        ",\"addresses\":" + std::to_string(summary.Addresses) +
                        ",\"old_ranges\":" + std::to_string(summary.OldRanges) +
                        ",\"new_ranges\":" + std::to_string(summary.NewRanges) + "}}";
        out.EndLine();
    } else if (!summary.Same()) {
        out.Buffer() += std::to_string(summary.Spans) + " spans changed, " + std::to_string(summary.Addresses) +
                        " addresses changed, " + std::to_string(summary.OldRanges) + " ranges in " + files[0] + ", " +
                        std::to_string(summary.NewRanges) + " ranges in " + files[1];
        out.EndLine();
    }
    // Writes the remainder before the status is returned; the destructor then finds an empty
    // buffer.
    out.Flush();
    // 0 for files that agree and 3 for files that differ, while the error paths above return
    // kExitError.
    return summary.Same() ? kExitOk : kExitDiffer;
}

}  // namespace

std::unique_ptr<Command> MakeDiffCommand() { return std::make_unique<DiffCommand>(); }

}  // namespace jorvip::cli
