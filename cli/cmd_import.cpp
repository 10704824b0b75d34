// jorvip-cli import: a database from MaxMind DB, CSV, export text and lists.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/file_io.h"
#include "maintain/import.h"
#include "support/gbk.h"

namespace jorvip::cli {
namespace {

constexpr const char kImportUsage[] =
    "usage: jorvip-cli import [OPTIONS] OUTPUT SOURCE...\n"
    "\n"
    "Builds the database OUTPUT from the SOURCE files, in order; a later source wins\n"
    "for the addresses it covers. A SOURCE is a MaxMind DB file (.mmdb), CSV in UTF-8\n"
    "with the header start,end,country,area or network,country,area, or an export\n"
    "text of this program; the kind is told by the content.\n"
    "\n"
    "options (before or after the files):\n"
    "  --overlay FILE=COUNTRY[,AREA]  lay the ranges listed in FILE (a CIDR block,\n"
    "                         START-END or an address per line, # comments) over\n"
    "                         the sources with these texts; repeatable, applied in\n"
    "                         order after all sources\n"
    "  --lang LIST            languages of MaxMind DB names, first found wins\n"
    "                         (default zh-CN,en)\n"
    "  --level LEVEL          country, subdivision or city (default): how much of a\n"
    "                         MaxMind DB location goes into Country\n"
    "  --asn FILE             Area from this MaxMind DB file of the ASN layout:\n"
    "                         autonomous_system_organization\n"
    "  --area-from FIELD      Area from this record path (such as location.time_zone),\n"
    "                         of the --asn file when one is given\n"
    "  --date YYYY-MM-DD      date of the version record (default: the newest\n"
    "                         source's build date, else today)\n"
    "  --version-text TEXT    text behind the date in the version record\n";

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

std::string DayText(const maintain::CalendarDay& d) { return maintain::IsoText(d); }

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

}  // namespace

int RunImport(Context& context, const Arguments& args) {
    const bool gbk = context.Opts().Gbk;
    if (context.Opts().Json) return UsageError("import has no --json form");
    maintain::ImportOptions options;
    std::vector<std::string> files;
    std::vector<Overlay> overlays;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (optionsEnd || a.size() < 2 || a[0] != '-' || a[1] != '-') {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        if (a == "--help") {
            std::fputs(kImportUsage, stdout);
            return kExitOk;
        }
        // --name VALUE or --name=VALUE
        std::string value;
        bool hasValue = false;
        if (std::size_t eq = a.find('='); eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
            hasValue = true;
        } else if (i + 1 < args.size()) {
            value = args[i + 1];
            hasValue = true;
        }
        auto take = [&](const char* what) {
            if (!hasValue) throw std::invalid_argument(a + " needs " + what);
            if (args[i].find('=') == std::string::npos) ++i;
            return value;
        };
        // Texts of the command line are UTF-8, or GBK with --gbk.
        auto utf8 = [&](const std::string& text) { return gbk ? GbkToUtf8(text) : text; };
        try {
            if (a == "--overlay") {
                std::string v = take("FILE=COUNTRY[,AREA]");
                std::size_t eq = v.find('=');
                if (eq == std::string::npos || eq == 0) return UsageError("--overlay needs FILE=COUNTRY[,AREA]");
                std::string texts = v.substr(eq + 1);
                std::size_t comma = texts.find(',');
                overlays.push_back({v.substr(0, eq), utf8(texts.substr(0, comma)),
                                    comma == std::string::npos ? std::string() : utf8(texts.substr(comma + 1))});
            } else if (a == "--lang") {
                options.Languages.clear();
                for (const std::string& l : SplitOn(take("a list of languages"), ','))
                    if (!l.empty()) options.Languages.push_back(l);
                if (options.Languages.empty()) return UsageError("--lang needs at least one language, such as zh-CN,en");
            } else if (a == "--level") {
                std::string v = take("country, subdivision or city");
                if (v == "country")
                    options.Level = maintain::NameLevel::Country;
                else if (v == "subdivision")
                    options.Level = maintain::NameLevel::Subdivision;
                else if (v == "city")
                    options.Level = maintain::NameLevel::City;
                else
                    return UsageError("--level is country, subdivision or city");
            } else if (a == "--asn") {
                options.AsnPath = take("a MaxMind DB file");
            } else if (a == "--area-from") {
                std::vector<std::string> path = SplitOn(take("a record path such as location.time_zone"), '.');
                for (const std::string& p : path)
                    if (p.empty()) return UsageError("--area-from needs a record path such as location.time_zone");
                options.AreaField = path;
            } else if (a == "--date") {
                std::optional<maintain::CalendarDay> day = maintain::ParseIsoDay(take("YYYY-MM-DD"));
                if (!day) return UsageError("--date needs a date YYYY-MM-DD that exists");
                options.Date = day;
            } else if (a == "--version-text") {
                std::string v = take("a text");
                std::uint64_t replaced = 0;
                std::string text = gbk ? v : maintain::ConvertToGbk(v, replaced);
                if (replaced > 0 || text.find('\0') != std::string::npos)
                    return UsageError("--version-text holds characters that GBK cannot hold");
                options.VersionText = text;
            } else {
                return UsageError("unknown import option " + a);
            }
        } catch (const std::invalid_argument& e) {
            return UsageError(e.what());
        }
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

}  // namespace jorvip::cli
