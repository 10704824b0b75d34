// jorvip-cli import: a database from MaxMind DB, CSV, export text and lists.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/file_io.h"
#include "maintain/import.h"
#include "support/gbk.h"

namespace jorvip::cli {
namespace {

std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

struct Overlay {
    std::string Path, Country, Area;  // texts UTF-8
};

// Redraws one line on standard error, once the import has run for a second.
class TerminalProgress {
public:
    explicit TerminalProgress(bool enabled) : enabled_(enabled), begun_(Clock::now()) {}
    ~TerminalProgress() { Clear(); }

    void Show(std::string_view stage, std::uint64_t done, std::uint64_t total) {
        if (!enabled_) return;
        auto now = Clock::now();
        if (now - begun_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100) &&
                                                       stage == stage_))
            return;
        last_ = now;
        stage_ = stage;
        std::string line = "\r" + std::string(stage);
        if (total > 0)
            line += " " + std::to_string(done * 100 / total) + "%";
        else if (done > 0)
            line += " " + std::to_string(done);
        line += "\x1b[K";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }

    void Clear() {
        if (!shown_) return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point begun_, last_;
    std::string stage_;
    bool shown_ = false;
};

std::string DayText(std::chrono::year_month_day d) { return IsoDateText(d); }

std::string SourceLine(const maintain::SourceReport& r, bool gbk) {
    using maintain::SourceKind;
    std::string line = r.Path + ": " + maintain::SourceKindName(r.Kind);
    const char* unit = "ranges";
    const char* ipv6 = "IPv6 lines";
    switch (r.Kind) {
    case SourceKind::Mmdb:
        if (!r.DatabaseType.empty()) line += " " + r.DatabaseType;
        unit = "IPv4 networks";
        ipv6 = "IPv6-only networks";
        break;
    case SourceKind::Csv:
        unit = "rows";
        ipv6 = "IPv6 rows";
        break;
    case SourceKind::List:
        line += " for \"" + ForTerminal(r.OverlayCountry + (r.OverlayArea.empty() ? "" : " " + r.OverlayArea), gbk) + "\"";
        break;
    case SourceKind::ExportText: break;
    }
    if (r.BuildDate) line += " of " + DayText(*r.BuildDate);
    line += ": " + std::to_string(r.RangesRead) + " " + unit + " read";
    if (r.Ipv6LeftOut > 0 || r.Kind == SourceKind::Mmdb)
        line += ", " + std::to_string(r.Ipv6LeftOut) + " " + ipv6 + " left out";
    return line;
}

void Report(const std::string& text) {
    std::string line = "jorvip-cli: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

class ImportCommand final : public Command {
public:
    void Declare(Syntax& syntax) override {
        syntax.Repeated("--overlay", "FILE=COUNTRY[,AREA]", overlays_,
                        "lay the ranges listed in FILE (a CIDR block, START-END or an "
                        "address per line, # comments) over the sources with these "
                        "texts; repeatable, applied in order after all sources");
        syntax.Option("--lang", "LIST", lang_, "languages of MaxMind DB names, first found wins (default zh-CN,en)");
        syntax.Option("--level", "LEVEL", level_,
                      "country, subdivision or city (default): how much of a MaxMind DB location goes into Country");
        syntax.Option("--asn", "FILE", asn_, "Area from this MaxMind DB file of the ASN layout: autonomous_system_organization");
        syntax.Option("--area-from", "FIELD", areaFrom_,
                      "Area from this record path (such as location.time_zone), of the --asn file when one is given");
        syntax.Option("--date", "YYYY-MM-DD", date_,
                      "date of the version record (default: the newest source's build date, else today)");
        syntax.Option("--version-text", "TEXT", versionText_, "text behind the date in the version record");
        syntax.Arguments(files_, kAnyNumber,
                         {{"OUTPUT", "the database file to write; replaced only once complete"},
                          {"SOURCE...", "MaxMind DB files (.mmdb), CSV in UTF-8 with the header "
                                        "start,end,country,area or network,country,area, or export "
                                        "texts of this program; the kind is told by the content"}});
    }
    CommandHelp Help() const override {
        return {"import [OPTIONS] OUTPUT SOURCE...",
                "Builds the database OUTPUT from the SOURCE files, in order; a later source wins\n"
                "for the addresses it covers. Options may stand before or after the files. Texts\n"
                "are converted to GBK: a character GBK cannot hold becomes '?', a text longer\n"
                "than 255 bytes is cut; texts on the command line are UTF-8, or GBK with --gbk.\n"
                "OUTPUT is verified as check does, and a summary is written.",
                "jorvip-cli import new.DAT GeoLite2-City.mmdb\n"
                "jorvip-cli import --overlay telecom.txt=中国,电信 new.DAT GeoLite2-City.mmdb\n"
                "jorvip-cli import --date 2027-01-01 new.DAT ranges.csv"};
    }
    bool UsesDatabase() const override { return false; }
    int Run(Context& context) override;

private:
    std::vector<std::string> overlays_, files_;
    std::optional<std::string> lang_, level_, asn_, areaFrom_, date_, versionText_;
};

int ImportCommand::Run(Context& context) {
    const bool gbk = context.Opts().Gbk;
    maintain::ImportOptions options;
    const std::vector<std::string>& files = files_;
    std::vector<Overlay> overlays;
    // Texts of the command line are UTF-8, or GBK with --gbk.
    auto utf8 = [&](const std::string& text) { return gbk ? GbkToUtf8(text) : text; };
    for (const std::string& v : overlays_) {
        std::size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) return UsageError("--overlay needs FILE=COUNTRY[,AREA]");
        std::string texts = v.substr(eq + 1);
        std::size_t comma = texts.find(',');
        overlays.push_back({v.substr(0, eq), utf8(texts.substr(0, comma)),
                            comma == std::string::npos ? std::string() : utf8(texts.substr(comma + 1))});
    }
    if (lang_) {
        options.Languages.clear();
        for (const std::string& l : SplitOn(*lang_, ','))
            if (!l.empty()) options.Languages.push_back(l);
        if (options.Languages.empty()) return UsageError("--lang needs at least one language, such as zh-CN,en");
    }
    if (level_) {
        if (*level_ == "country")
            options.Level = maintain::NameLevel::Country;
        else if (*level_ == "subdivision")
            options.Level = maintain::NameLevel::Subdivision;
        else if (*level_ == "city")
            options.Level = maintain::NameLevel::City;
        else
            return UsageError("--level is country, subdivision or city");
    }
    if (asn_) options.AsnPath = *asn_;
    if (areaFrom_) {
        std::vector<std::string> path = SplitOn(*areaFrom_, '.');
        for (const std::string& p : path)
            if (p.empty()) return UsageError("--area-from needs a record path such as location.time_zone");
        options.AreaField = path;
    }
    if (date_) {
        std::optional<std::chrono::year_month_day> day = ParseIsoDate(*date_);
        if (!day) return UsageError("--date needs a date YYYY-MM-DD that exists");
        options.Date = day;
    }
    if (versionText_) {
        std::uint64_t replaced = 0;
        std::string text = gbk ? *versionText_ : maintain::ConvertToGbk(*versionText_, replaced);
        if (replaced > 0 || text.find('\0') != std::string::npos)
            return UsageError("--version-text holds characters that GBK cannot hold");
        options.VersionText = text;
    }
    if (files.size() < 2) return UsageError("import needs OUTPUT and at least one SOURCE");
    const std::string output = files[0];

    TerminalProgress progress(::isatty(STDERR_FILENO) == 1);
    maintain::ImportResult result;
    try {
        maintain::Importer importer(options, [&](std::string_view stage, std::uint64_t done, std::uint64_t total) {
            progress.Show(stage, done, total);
        });
        for (std::size_t i = 1; i < files.size(); ++i) importer.AddSource(files[i]);
        for (const Overlay& o : overlays) importer.AddOverlay(o.Path, o.Country, o.Area);
        result = importer.Finish();
    } catch (const maintain::CapacityError& e) {
        progress.Clear();
        const maintain::Layout& need = e.Needed();
        std::string hint = !e.FromMmdb()                                      ? "fewer or coarser sources"
                           : options.Level == maintain::NameLevel::City        ? "--level subdivision or --level country"
                           : options.Level == maintain::NameLevel::Subdivision ? "--level country"
                                                                               : "fewer or coarser sources";
        if (e.FromMmdb() && options.AsnPath) hint += ", or leave out --asn";
        Report(output + " not written: its " + std::to_string(need.Records) + " records reach byte " +
               std::to_string(need.LastOffset) + ", but 3-byte offsets end at byte " + std::to_string(e.Limit()) +
               ": " + std::to_string(e.ExcessBytes()) + " bytes, about " + std::to_string(e.ExcessRecords()) +
               " records, too many. Fewer, larger ranges fit: try " + hint);
        return kExitError;
    } catch (const maintain::ImportError& e) {
        progress.Clear();
        Report(e.what());
        return kExitError;
    }
    progress.Clear();

    std::string error;
    std::string_view bytes(reinterpret_cast<const char*>(result.Image.data()), result.Image.size());
    if (!ReplaceFileContents(output, bytes, error)) {
        Report("cannot write " + output + ": " + error);
        return kExitError;
    }

    std::string text;
    for (const maintain::SourceReport& r : result.Sources) text += SourceLine(r, gbk) + "\n";
    text += output + ": " + std::to_string(result.RangesWritten) + " ranges and the version record \"" +
            ForTerminal(result.VersionArea, gbk) + "\" written, " + std::to_string(result.AddressesCovered) +
            " addresses covered, " + std::to_string(result.Image.size()) + " bytes, verified\n";
    const maintain::TextStats& t = result.Texts;
    text += "texts: " + std::to_string(t.CharactersReplaced) + " characters that GBK cannot hold became '?' in " +
            std::to_string(t.TextsWithReplacements) + " texts, " + std::to_string(t.TextsCut) +
            " texts cut to 255 bytes\n";
    if (result.AddressesUnderVersion > 0)
        text += "note: " + std::to_string(result.AddressesUnderVersion) +
                " addresses of 255.255.255.0/24 left out, where the version record lies\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

}  // namespace

std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace jorvip::cli
