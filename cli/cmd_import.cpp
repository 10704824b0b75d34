// jorvip-cli import: a database from MaxMind DB, CSV, export text and lists.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/file_io.h"
#include "cli/progress_line.h"
#include "maintain/import.h"
#include "support/gbk.h"

namespace jorvip::cli {
namespace {

// Cuts at each separator and keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty part, so the result has at least one element. Callers decide what an empty part
// means: Languages drops it, ParseRecordPath refuses it.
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

// The languages of a --lang list, in order.
std::vector<std::string> Languages(const std::string& list) {
    // Empty entries are dropped, so "zh-CN,,en" gives two languages and "," gives none. The check
    // on --lang calls this same function and refuses a list that comes out empty.
    std::vector<std::string> languages;
    for (const std::string& l : SplitOn(list, ','))
        if (!l.empty()) languages.push_back(l);
    return languages;
}

// Path stays as it was typed, while the two texts go through the utf8 conversion in Run. Either
// text may be empty, but Run refuses an overlay in which both are.
struct Overlay {
    std::string Path, Country, Area;  // texts UTF-8
};

// The stage and how far it is, on standard error once the import has run
// for a second, at most ten times a second within one stage.
class ImportProgress {
public:
    // The clock starts here, so the quiet first second counts from construction in Run, not from
    // the first call of Show.
    explicit ImportProgress(bool enabled) : line_(stderr, enabled), begun_(Clock::now()) {}

    void Show(std::string_view stage, std::uint64_t done, std::uint64_t total) {
        if (!line_.Enabled()) return;
        const auto now = Clock::now();
        // Three conditions must hold to skip a redraw after the first second: something was drawn,
        // under 100 ms ago, for the same stage. A new stage is therefore drawn at once, and last_
        // is not consulted before it has been set.
        if (now - begun_ < std::chrono::seconds(1) || (drawn_ && now - last_ < std::chrono::milliseconds(100) &&
                                                       stage == stage_))
            return;
        last_ = now;
        // The stage is copied into a string, since the view passed in need not outlive the call
        // and the next call compares against it.
        stage_ = stage;
        drawn_ = true;
        std::string text(stage);
        // With a known total the share is a whole percentage, rounded down: 2 of 3 shows as 66%.
        // Without a total the bare count is shown, and a count of zero leaves just the stage name.
        if (total > 0) text += " " + std::to_string(done * 100 / total) + "%";
        else if (done > 0) text += " " + std::to_string(done);
        line_.Show(text);
    }
    void Clear() { line_.End(false); }

private:
    using Clock = std::chrono::steady_clock;
    ProgressLine line_;
    Clock::time_point begun_, last_;
    std::string stage_;
    bool drawn_ = false;
};

std::string DayText(std::chrono::year_month_day d) { return IsoDateText(d); }

// The names are the ones --level accepts, so a level named in the summary can be typed back as an
// option.
const char* LevelName(maintain::NameLevel level) {
    switch (level) {
    case maintain::NameLevel::Country: return "country";
    case maintain::NameLevel::Subdivision: return "subdivision";
    case maintain::NameLevel::City: return "city";
    case maintain::NameLevel::Auto: return "auto";
    }
    // Reached by a value outside the enumerators; the empty text keeps the function defined for
    // it.
    return "";
}

std::string Counted(std::uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

// Builds one summary line from left to right: path, kind, build date if known, the count read,
// then what was left out or lacks a text. The switch chooses just the wording of the units, and
// the counts are appended afterwards in the same way for all kinds.
std::string SourceLine(const maintain::SourceReport& r, bool gbk) {
    using maintain::SourceKind;
    std::string line = r.Path + ": " + maintain::SourceKindName(r.Kind);
    const char* unit = "rows";
    const char* ipv6 = "IPv6 rows";
    switch (r.Kind) {
    case SourceKind::Mmdb:
        if (!r.DatabaseType.empty()) line += " " + r.DatabaseType;
        unit = "IPv4 networks";
        ipv6 = "IPv6-only networks";
        break;
    case SourceKind::List:
        // The overlay's two texts are joined by a space when there is an Area, so the line shows
        // what the list laid over its ranges. ForTerminal gets the --gbk setting because these
        // texts, unlike the path, are converted for display.
        line += " for \"" + ForTerminal(r.OverlayCountry + (r.OverlayArea.empty() ? "" : " " + r.OverlayArea), gbk) + "\"";
        unit = "ranges";
        ipv6 = "IPv6 lines";
        break;
    case SourceKind::ExportText:
        unit = "ranges";
        ipv6 = "IPv6 lines";
        break;
    default: break;
    }
    if (r.BuildDate) line += " of " + DayText(*r.BuildDate);
    line += ": " + Counted(r.RangesRead, unit) + " read";
    // For a MaxMind DB the IPv6 count is printed even when it is zero; for other kinds it appears
    // when rows were really left out.
    if (r.Ipv6LeftOut > 0 || r.Kind == SourceKind::Mmdb) line += ", " + Counted(r.Ipv6LeftOut, ipv6) + " left out";
    if (r.NoCountryLeftOut > 0) line += ", " + Counted(r.NoCountryLeftOut, "rows of no country") + " left out";
    if (r.OtherRowsLeftOut > 0) line += ", " + Counted(r.OtherRowsLeftOut, "rows of AS numbers") + " left out";
    if (r.WithoutCountry > 0) line += ", " + std::to_string(r.WithoutCountry) + " without a Country text";
    // Missing Area texts are counted in the line just when an Area was asked for; otherwise their
    // absence is expected and would be noise.
    if (r.AreaAsked && r.WithoutArea > 0) line += ", " + std::to_string(r.WithoutArea) + " without an Area text";
    return line;
}

// Record paths for a message: a map of names as NAMES.*, at most 20.
std::string PathList(const std::vector<std::string>& paths) {
    std::vector<std::string> shown;
    for (const std::string& p : paths) {
        std::string s = p;
        std::size_t names = s.rfind("names.");
        // "names" must be a whole path component with a single component behind it.
        // "country.names.en" becomes "country.names.*", while "surnames.en" or "names.en.short"
        // stays as it is.
        if (names != std::string::npos && (names == 0 || s[names - 1] == '.') &&
            s.find('.', names + 6) == std::string::npos)
            s = s.substr(0, names + 6) + "*";
        // Names in several languages fold to the same text and are listed once, in the order first
        // met. The limit of 20 below counts these folded entries, not the raw paths.
        if (std::find(shown.begin(), shown.end(), s) == shown.end()) shown.push_back(s);
    }
    std::string text;
    for (std::size_t i = 0; i < shown.size() && i < 20; ++i) text += (i ? ", " : "") + shown[i];
    if (shown.size() > 20) text += ", ...";
    return text;
}

// A path worth naming in an example: one of a country, as a name.
std::string ExamplePath(const std::vector<std::string>& paths) {
    // The first path that holds "country" but not "names" is taken, and one that also holds "code"
    // gets :name, so "country.iso_code" is suggested as "country.iso_code:name". Without such a
    // path the first one serves, or the word PATH if there are none.
    for (const std::string& p : paths)
        if (p.find("country") != std::string::npos && p.find("names") == std::string::npos)
            return p + (p.find("code") != std::string::npos ? ":name" : "");
    return paths.empty() ? "PATH" : paths[0];
}

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
}

// A record path with an optional :name behind it.
std::optional<maintain::RecordPath> ParseRecordPath(const std::string& text) {
    maintain::RecordPath path;
    std::string p = text;
    constexpr std::string_view kName = ":name";
    // The suffix is removed before splitting, so it never becomes part of the last component:
    // "country_code:name" gives the single part "country_code" with IsCode set.
    if (p.size() >= kName.size() && p.compare(p.size() - kName.size(), kName.size(), kName) == 0) {
        path.IsCode = true;
        p.resize(p.size() - kName.size());
    }
    path.Parts = SplitOn(p, '.');
    // An empty component makes the whole path invalid. This covers an empty text, "a..b", a dot at
    // either end, and ":name" with nothing before it.
    for (const std::string& part : path.Parts)
        if (part.empty()) return std::nullopt;
    return path;
}

// Declare binds the options to the fields below, parsing fills them, and Run reads them. Checks
// that need one value sit on the option itself; those that compare options, files or split texts
// are made in Run.
class ImportCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddRepeated(app, "--overlay", "FILE=COUNTRY[,AREA]", overlays_,
                        "lay the ranges listed in FILE (a CIDR block, START-END or an "
                        "address per line, # comments) over the sources with these "
                        "texts; repeatable, applied in order after all sources");
        AddOption(app, "--lang", "LIST", lang_,
                  "languages of MaxMind DB names and of country names from codes, first found wins "
                  "(default zh-CN,en)")
            ->check(CLI::Validator(
                [](std::string& list) {
                    return Languages(list).empty() ? std::string("needs at least one language, such as zh-CN,en")
                                                   : std::string();
                },
                std::string()));
        AddOption(app, "--level", "LEVEL", level_,
                  "auto (default), country, subdivision or city: how much of a location goes into Country; "
                  "auto takes the finest that fits the format")
            ->check(checks::OneOf({"country", "subdivision", "city", "auto"}, "is country, subdivision, city or auto",
                                  false));
        AddOption(app, "--country-from", "PATH[,PATH...]", countryFrom_,
                      "Country from these MaxMind DB record paths (such as country_code,city), joined by a space; "
                      "PATH:name turns an ISO 3166-1 code into the country's name");
        AddOption(app, "--asn", "FILE", asn_,
                      "Area from this MaxMind DB file of the ASN layout: autonomous_system_organization");
        AddOption(app, "--area-from", "FIELD", areaFrom_,
                      "Area from this record path (such as location.time_zone), of the --asn file when one is "
                      "given; FIELD:name turns a country code into a name");
        AddRepeated(app, "--source-format", "FILE=FORMAT", formats_,
                        "read SOURCE FILE as FORMAT where its content cannot tell: mmdb, csv, export, delegated, "
                        "integer-csv, range-csv or ip2asn");
        AddOption(app, "--date", "YYYY-MM-DD", date_,
                  "date of the version record (default: the newest source's build date, else today)")
            ->check(checks::Date("needs a date YYYY-MM-DD that exists"));
        AddOption(app, "--version-text", "TEXT", versionText_, "text behind the date in the version record");
        // Any number of files is accepted here; Run demands at least two and takes the first as
        // OUTPUT.
        AddArguments(app, files_, kAnyNumber);
    }
    CommandHelp Help() const override {
        return {"import [OPTIONS] OUTPUT SOURCE...",
                "Builds the database OUTPUT from the SOURCE files, in order; a later source wins\n"
                "for the addresses it covers. Options may stand before or after the files. Texts\n"
                "are converted to GBK: a character GBK cannot hold becomes '?', a text longer\n"
                "than 255 bytes is cut; texts on the command line are UTF-8, or GBK with --gbk.\n"
                "Country codes become names through Debian's iso-codes in the --lang languages.\n"
                "An import in which no range gets a Country text writes nothing and says what\n"
                "the files hold. OUTPUT is verified as check does, and a summary is written.",
                "jorvip-cli import new.DAT GeoLite2-City.mmdb\n"
                "jorvip-cli import --overlay telecom.txt=中国,电信 new.DAT GeoLite2-City.mmdb\n"
                "jorvip-cli import --country-from country_code:name,city new.DAT flat.mmdb\n"
                "jorvip-cli import new.DAT delegated-apnic-latest ip2asn-v4.tsv\n"
                "jorvip-cli import --date 2027-01-01 new.DAT ranges.csv",
                {{"OUTPUT", "the database file to write; replaced only once complete"},
                          {"SOURCE...", "MaxMind DB files (.mmdb), CSV in UTF-8 with the header "
                                        "start,end,country,area or network,country,area, the registries' "
                                        "delegated statistics, CSV of integer or dotted ranges without a header, "
                                        "the IP-to-ASN table, or export texts of this program; the kind is told "
                                        "by the content"}}};
    }
    // Run takes nothing but the option settings from the context; the database it deals with is
    // the one it builds.
    bool UsesDatabase() const override { return false; }
    int Run(Context& context) override;

private:
    std::vector<std::string> overlays_, formats_, files_;
    // An unset optional means the option was not given, which leaves the importer's default in
    // place. An option given with an empty text is set, and goes through the checks in Run.
    std::optional<std::string> lang_, level_, countryFrom_, asn_, areaFrom_, date_, versionText_;
};

// Sources are mapped, not read whole: one that another program cuts short
// while it is read raises SIGBUS where its pages are gone. That is said as
// the failure it is; the output is written only after every source was read
// and renamed into place, so it stays as it was.
class CutSourceGuard {
public:
    CutSourceGuard() {
        struct sigaction action {};
        // The action starts out zeroed, so no flags are set, and the previous one is kept in old_
        // for the destructor to put back.
        action.sa_handler = OnBusError;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &old_);
    }
    ~CutSourceGuard() { ::sigaction(SIGBUS, &old_, nullptr); }
    CutSourceGuard(const CutSourceGuard&) = delete;
    CutSourceGuard& operator=(const CutSourceGuard&) = delete;

private:
    static void OnBusError(int) {
        // The message is a constant array because the handler may interrupt code at any point,
        // where allocating or using stdio could deadlock or corrupt state. It restricts itself to
        // write and _exit, which POSIX allows in a signal handler.
        static const char kMessage[] =
            "jorvip-cli: import: a source file was cut short while it was read; the output is unchanged\n";
        // The size is reduced by one to leave out the closing NUL. The result is ignored, as the
        // process ends next in either case; returning instead would repeat the faulting read.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        ::_exit(kExitError);
    }
    struct sigaction old_ {};
};

// Works in four steps: turn the options into ImportOptions, let the importer read sources and
// overlays and build the image in memory, replace the output, print the summary. Nothing is
// written to the output before the third step, so a usage error or a failed import leaves an
// existing database as it was.
int ImportCommand::Run(Context& context) {
    const bool gbk = context.Opts().Gbk;
    maintain::ImportOptions options;
    const std::vector<std::string>& files = files_;
    std::vector<Overlay> overlays;
    // Texts of the command line are UTF-8, or GBK with --gbk.
    auto utf8 = [&](const std::string& text) { return gbk ? GbkToUtf8(text) : text; };
    for (const std::string& v : overlays_) {
        // The first '=' ends the file name, so the texts may hold further ones but the name may
        // not. With "a.txt=中国,电信" the path is "a.txt", Country "中国" and Area "电信"; later commas
        // stay in the Area.
        std::size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) return UsageError("--overlay needs FILE=COUNTRY[,AREA]");
        // The split is made on the raw bytes, before conversion. That cannot cut a GBK character
        // in two, since its second byte is 0x40 or above and both '=' and ',' lie below that.
        std::string texts = v.substr(eq + 1);
        std::size_t comma = texts.find(',');
        Overlay o{v.substr(0, eq), utf8(texts.substr(0, comma)),
                  comma == std::string::npos ? std::string() : utf8(texts.substr(comma + 1))};
        // Ranges without a text would answer their lookups with nothing.
        if (o.Country.empty() && o.Area.empty())
            return UsageError("--overlay " + o.Path + "= gives no text: it needs FILE=COUNTRY[,AREA]");
        overlays.push_back(std::move(o));
    }
    if (lang_) {
        options.Languages = Languages(*lang_);
        // Lets the importer tell a list that was asked for from its default languages.
        options.LanguagesGiven = true;
    }
    if (level_) {
        const std::pair<const char*, maintain::NameLevel> levels[] = {{"auto", maintain::NameLevel::Auto},
                                                                      {"country", maintain::NameLevel::Country},
                                                                      {"subdivision", maintain::NameLevel::Subdivision},
                                                                      {"city", maintain::NameLevel::City}};
        // The comparison is of text, as one side is a std::string. The option's check has already
        // limited the value to these four names.
        for (const auto& [name, level] : levels)
            if (*level_ == name) options.Level = level;
    }
    if (countryFrom_) {
        // The order typed is kept, because the values are joined in it. An empty entry, as in
        // "country_code,,city", fails in ParseRecordPath and ends the command.
        for (const std::string& p : SplitOn(*countryFrom_, ',')) {
            std::optional<maintain::RecordPath> path = ParseRecordPath(p);
            if (!path) return UsageError("--country-from needs record paths such as country_code,city");
            options.CountryFrom.push_back(std::move(*path));
        }
    }
    if (asn_) options.AsnPath = *asn_;
    if (areaFrom_) {
        std::optional<maintain::RecordPath> path = ParseRecordPath(*areaFrom_);
        if (!path) return UsageError("--area-from needs a record path such as location.time_zone");
        options.AreaField = path->Parts;
        options.AreaFieldIsCode = path->IsCode;
    }
    std::vector<std::pair<std::string, maintain::SourceKind>> formats;
    for (const std::string& v : formats_) {
        // Here the last '=' is the separator, unlike for --overlay: format names hold none, so
        // "a=b.csv=csv" names the file "a=b.csv".
        std::size_t eq = v.rfind('=');
        std::optional<maintain::SourceKind> kind =
            eq == std::string::npos ? std::nullopt : maintain::SourceKindOfName(v.substr(eq + 1));
        if (eq == std::string::npos || eq == 0 || !kind)
            return UsageError("--source-format needs FILE=FORMAT, FORMAT being mmdb, csv, export, delegated, "
                              "integer-csv, range-csv or ip2asn");
        formats.emplace_back(v.substr(0, eq), *kind);
    }
    // The option's check has established that the date exists, so the parsed value is taken
    // without a further test.
    if (date_) options.Date = ParseIsoDate(*date_);
    if (versionText_) {
        std::uint64_t replaced = 0;
        // With --gbk the bytes are taken as they are and replaced stays 0. Otherwise a character
        // without a GBK form is an error here, while in source texts it turns into '?' and is
        // counted in the summary.
        std::string text = gbk ? *versionText_ : maintain::ConvertToGbk(*versionText_, replaced);
        if (replaced > 0 || text.find('\0') != std::string::npos)
            return UsageError("--version-text holds characters that GBK cannot hold");
        options.VersionText = text;
    }
    // The lines below depend on this test: files[0] is read as the output, and the search for a
    // named source starts at the second element.
    if (files.size() < 2) return UsageError("import needs OUTPUT and at least one SOURCE");
    const std::string output = files[0];
    // File names are compared as typed, so "./a.csv" does not match a source given as "a.csv". The
    // output is not searched, as it is no source.
    for (const auto& [file, kind] : formats)
        if (std::find(files.begin() + 1, files.end(), file) == files.end())
            return UsageError("--source-format names " + file + ", which is no SOURCE");
    std::error_code ec;
    // Asked before the import, so a directory is refused without reading any source. An error in
    // asking counts as "no directory", and a real obstacle then shows when the file is written.
    if (std::filesystem::is_directory(output, ec)) {
        Report("cannot write " + output + ": it is a directory");
        return kExitError;
    }

    // Progress is drawn just when standard error is a terminal, which keeps it out of logs and
    // pipes. The object stands before the importer because the importer's callback refers to it.
    ImportProgress progress(::isatty(STDERR_FILENO) == 1);
    maintain::ImportResult result;
    // Declared outside the try block so that warnings gathered before a failure outlive the
    // importer and can be reported by the handlers.
    std::vector<std::string> warnings;
    auto warn = [&](const std::vector<std::string>& list) {
        for (const std::string& w : list) Report("warning: " + w);
    };
    const CutSourceGuard cutSources;
    try {
        maintain::Importer importer(options, [&](std::string_view stage, std::uint64_t done, std::uint64_t total) {
            progress.Show(stage, done, total);
        });
        try {
            for (std::size_t i = 1; i < files.size(); ++i) {
                std::optional<maintain::SourceKind> kind;
                // The loop does not stop at a match, so the last --source-format for a file wins.
                // With none, kind stays empty and the content decides.
                for (const auto& [file, k] : formats)
                    if (file == files[i]) kind = k;
                importer.AddSource(files[i], kind);
            }
            // Overlays come after the last source because later ranges win; added earlier, they
            // would be covered by the sources.
            for (const Overlay& o : overlays) importer.AddOverlay(o.Path, o.Country, o.Area);
            result = importer.Finish();
        } catch (const maintain::ImportError&) {
            // Leaving the outer try block destroys the importer, so its warnings are copied here
            // before the same exception goes on to the handler that explains it.
            warnings = importer.Warnings();
            throw;
        }
    } catch (const maintain::CapacityError& e) {
        // The progress line is ended first in each handler, or the messages would run into it on
        // the terminal.
        progress.Clear();
        warn(warnings);
        const maintain::Layout& need = e.Needed();
        // The advice follows the level that failed: from city both coarser levels are offered,
        // from another level just country. Where a coarser level would not help, it asks for fewer
        // or coarser sources instead.
        std::string hint = !e.CoarserLevelHelps()                           ? "fewer or coarser sources"
                           : e.Level() == maintain::NameLevel::City        ? "--level subdivision or --level country"
                                                                           : "--level country";
        if (e.FromMmdb() && options.AsnPath) hint += ", or leave out --asn";
        // Said just in automatic mode, where coarser levels were tried without being asked for;
        // with an explicit --level the user knows which one failed.
        std::string tried = options.Level == maintain::NameLevel::Auto && e.Levelled() ? " even at --level country" : "";
        Report(output + " not written: its " + std::to_string(need.Records) + " records reach byte " +
               std::to_string(need.LastOffset) + ", but 3-byte offsets end at byte " + std::to_string(e.Limit()) +
               ": " + std::to_string(e.ExcessBytes()) + " bytes, about " + std::to_string(e.ExcessRecords()) +
               " records, too many" + tried + ". Fewer, larger ranges fit: try " + hint);
        return kExitError;
    } catch (const maintain::NoCountryError& e) {
        progress.Clear();
        warn(warnings);
        Report(output + " not written: no range got a Country text");
        // The hints concern record paths and languages, which MaxMind DB files have, so other
        // kinds are passed over. A source may get both hints, one or none, depending on what was
        // found in it.
        for (const maintain::SourceReport& r : e.Sources()) {
            if (r.Kind != maintain::SourceKind::Mmdb) continue;
            if (!r.RecordPaths.empty())
                Report(r.Path + ": its first records hold " + PathList(r.RecordPaths) +
                       "; --country-from PATH[,PATH...] takes them, such as --country-from " +
                       ExamplePath(r.RecordPaths));
            if (!r.Languages.empty())
                Report(r.Path + ": its metadata lists the languages " + Joined(r.Languages) +
                       "; --lang takes them, such as --lang " + r.Languages[0]);
        }
        return kExitError;
    } catch (const maintain::PathNotHeldError& e) {
        progress.Clear();
        warn(warnings);
        // The option to blame is named from the exception, and the paths found are added when
        // there are any, so the user can pick one that exists.
        Report(e.File() + ": no record holds the path " + e.Path() + " of " +
               (e.OfCountry() ? "--country-from" : "--area-from") +
               (e.Held().empty() ? std::string() : "; its first records hold " + PathList(e.Held())));
        return kExitError;
    } catch (const maintain::ImportError& e) {
        // The general handler must stay last: handlers are tried in order, and placed first it
        // would take the more specific errors derived from ImportError and lose their hints.
        progress.Clear();
        warn(warnings);
        Report(e.what());
        return kExitError;
    }
    progress.Clear();
    warn(result.Warnings);

    std::string error;
    // A view of the image, not a copy; result must stay unchanged until the file is written.
    std::string_view bytes(reinterpret_cast<const char*>(result.Image.data()), result.Image.size());
    if (!ReplaceFileContents(output, bytes, error)) {
        Report("cannot write " + output + ": " + error);
        return kExitError;
    }

    // The summary is collected in one string and begun after the file was replaced, so standard
    // output reports no import that did not take place.
    std::string text;
    for (const maintain::SourceReport& r : result.Sources) text += SourceLine(r, gbk) + "\n";
    // Filled when finer levels were tried and were too large. If city and subdivision both failed,
    // the line reads "level: city and subdivision did not fit: country used", in the order of the
    // list.
    if (!result.LevelsNotFitting.empty()) {
        std::string finer;
        for (maintain::NameLevel l : result.LevelsNotFitting)
            finer += std::string(finer.empty() ? "" : " and ") + LevelName(l);
        text += "level: " + finer + " did not fit: " + LevelName(result.Level) + " used\n";
    }
    text += output + ": " + std::to_string(result.RangesWritten) + " ranges and the version record \"" +
            ForTerminal(result.VersionArea, gbk) + "\" written, " + std::to_string(result.AddressesCovered) +
            " addresses covered, " + std::to_string(result.Image.size()) + " bytes, verified\n";
    const maintain::TextStats& t = result.Texts;
    text += "texts: " + std::to_string(t.CharactersReplaced) + " characters that GBK cannot hold became '?' in " +
            std::to_string(t.TextsWithReplacements) + " texts, " + std::to_string(t.TextsCut) +
            " texts cut to 255 bytes\n";
    // The notes appear just when they apply, and do not affect the exit status.
    if (result.AddressesUnderVersion > 0)
        text += "note: " + std::to_string(result.AddressesUnderVersion) +
                " addresses of 255.255.255.0/24 left out, where the version record lies\n";
    if (result.DateOverAYearOld)
        text += "note: the version date " + DayText(result.Date) +
                " is more than a year old: a client whose database is newer never installs this one; --date "
                "sets a later one\n";
    // Written by length, so a NUL byte inside a text would not end the output early.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

}  // namespace

// The class is in the unnamed namespace, so other code gets the command through this function and
// sees it as a Command.
std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace jorvip::cli
