// jorvip-cli diff: what a new database version changes, address by address.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/file_io.h"
#include "cli/json_output.h"
#include "maintain/address_text.h"
#include "maintain/diff.h"

namespace jorvip::cli {
namespace {

constexpr int kExitDiffer = 3;
constexpr std::size_t kFlushAt = 1 << 16;

constexpr const char kDiffUsage[] =
    "usage: jorvip-cli diff [--json] [--by-location] OLD NEW\n"
    "\n"
    "Writes every span of addresses whose location differs between the database\n"
    "files OLD and NEW as START<TAB>END<TAB>OLD-LOCATION<TAB>NEW-LOCATION (- where a\n"
    "file has no range), then a summary line. The version records take no part.\n"
    "Exit status: 0 the files agree, 3 they differ, 1 an error.\n"
    "\n"
    "  --json         one JSON object per span, then {\"summary\":{...}}\n"
    "  --by-location  addresses gained and lost per location, largest first\n";

class Output {
public:
    explicit Output(bool gbk) : gbk_(gbk) {}
    ~Output() { Flush(); }
    std::string& Buffer() { return buffer_; }
    bool Gbk() const { return gbk_; }
    void EndLine() {
        buffer_ += '\n';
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

}  // namespace

int RunDiff(Context& context, const Arguments& args) {
    bool json = context.Opts().Json, byLocation = false;
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else if (a == "--by-location")
            byLocation = true;
        else if (a == "--help") {
            std::fputs(kDiffUsage, stdout);
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-')
            return UsageError("unknown diff option " + a);
        else
            files.push_back(a);
    }
    if (files.size() != 2) return UsageError("diff needs OLD and NEW");

    IpDatabase images[2];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        if (!ReadWholeFile(files[i], images[i], error)) {
            std::fprintf(stderr, "jorvip-cli: cannot read %s: %s\n", files[i].c_str(), error.c_str());
            return kExitError;
        }
    }

    Output out(context.Opts().Gbk);
    maintain::LocationTally tally;
    maintain::DiffSummary summary;
    try {
        summary = maintain::DiffDatabases(images[0], images[1], [&](const maintain::DiffSpan& span) {
            if (byLocation) {
                tally.Add(span);
                return;
            }
            std::string& b = out.Buffer();
            if (json) {
                b += "{\"start\":\"" + maintain::Dotted(span.Start) + "\",\"end\":\"" + maintain::Dotted(span.End) +
                     "\",\"old\":";
                AppendJsonLocation(b, span.Old);
                b += ",\"new\":";
                AppendJsonLocation(b, span.New);
                b += '}';
            } else {
                b += maintain::Dotted(span.Start) + '\t' + maintain::Dotted(span.End) + '\t';
                AppendLocation(out, span.Old);
                b += '\t';
                AppendLocation(out, span.New);
            }
            out.EndLine();
        });
    } catch (const maintain::DiffError& e) {
        out.Buffer().clear();
        std::string which = e.what();
        // Name the file the core calls OLD or NEW.
        if (which.rfind("OLD", 0) == 0) which.replace(0, 3, files[0]);
        if (which.rfind("NEW", 0) == 0) which.replace(0, 3, files[1]);
        std::fprintf(stderr, "jorvip-cli: %s\n", which.c_str());
        return kExitError;
    }

    if (byLocation) {
        for (const maintain::LocationTally::Entry& e : tally.Sorted()) {
            std::string& b = out.Buffer();
            std::optional<maintain::DiffLocation> l;
            if (e.Location) l = maintain::DiffLocation{e.Location->first, e.Location->second};
            if (json) {
                b += "{\"location\":";
                AppendJsonLocation(b, l);
                b += ",\"gained\":" + std::to_string(e.Gained) + ",\"lost\":" + std::to_string(e.Lost) + '}';
            } else {
                b += '+' + std::to_string(e.Gained) + "\t-" + std::to_string(e.Lost) + '\t';
                AppendLocation(out, l);
            }
            out.EndLine();
        }
    }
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
    out.Flush();
    return summary.Same() ? kExitOk : kExitDiffer;
}

}  // namespace jorvip::cli
