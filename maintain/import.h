// Building a database from the formats public data comes in: MaxMind DB
// files, CSV, the registries' delegated statistics, the IP-to-ASN table, the
// window's export text and plain lists of addresses laid over them. Sources
// apply in the order given; a later one wins for the addresses it covers.
// The result is a verified image with a version record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/version_record.h"
#include "maintain/capacity.h"
#include "maintain/country_names.h"
#include "maintain/mmdb_source.h"
#include "maintain/range_map.h"
#include "maintain/text_row.h"
#include "maintain/text_table.h"

namespace jorvip::maintain {

class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The result would not fit the file format; nothing was built.
class CapacityError : public ImportError {
public:
    CapacityError(const std::string& message, const Layout& layout, std::uint64_t limit, bool fromMmdb,
                  NameLevel level = NameLevel::City, bool levelled = false)
        : ImportError(message), layout_(layout), limit_(limit), fromMmdb_(fromMmdb), level_(level),
          levelled_(levelled) {}
    // Whether a MaxMind DB file was among the sources.
    bool FromMmdb() const { return fromMmdb_; }
    const Layout& Needed() const { return layout_; }
    std::uint64_t Limit() const { return limit_; }
    std::uint64_t ExcessBytes() const { return layout_.LastOffset - limit_; }
    // About how many records fewer would fit, at the result's average size.
    std::uint64_t ExcessRecords() const;
    // The (coarsest) level that was tried, and whether a coarser one differs.
    NameLevel Level() const { return level_; }
    bool Levelled() const { return levelled_; }
    bool CoarserLevelHelps() const { return levelled_ && level_ != NameLevel::Country; }

private:
    Layout layout_;
    std::uint64_t limit_;
    bool fromMmdb_;
    NameLevel level_;
    bool levelled_;
};

// A record path such as country.iso_code; with IsCode its value is an ISO
// 3166-1 code that becomes the country's name.
struct RecordPath {
    std::vector<std::string> Parts;
    bool IsCode = false;
    std::string Text() const;  // the parts joined by '.'
};

enum class SourceKind { Mmdb, Csv, ExportText, List, Delegated, IntegerCsv, RangeCsv, AsnTable };

struct ImportOptions {
    std::vector<std::string> Languages{"zh-CN", "en"};
    bool LanguagesGiven = false;  // warn of each language a file does not list, not only of none listed
    NameLevel Level = NameLevel::Auto;
    std::optional<std::string> AsnPath;    // Area from this file's networks
    std::vector<std::string> AreaField;    // record path of Area; empty: none, or the ASN organisation
    bool AreaFieldIsCode = false;          // its value is a country code that becomes a name
    std::vector<RecordPath> CountryFrom;   // record paths of Country; empty: the names rule
    std::optional<std::chrono::year_month_day> Date;       // else the newest source's, else today
    std::optional<std::string> VersionText;  // GBK, behind the date; else named after the sources
    std::uint64_t OffsetLimit = kOffsetLimit;  // lower only in tests
    std::uint64_t RecordValueLimit = kMmdbRecordValueLimit;  // lower only in tests
};

struct SourceReport {
    std::string Path;
    SourceKind Kind = SourceKind::Csv;
    std::string DatabaseType;          // of a MaxMind DB file
    std::uint64_t RangesRead = 0;      // networks, rows, lines or records
    std::uint64_t Ipv6LeftOut = 0;     // IPv6-only networks or IPv6 rows/lines
    std::uint64_t NoCountryLeftOut = 0;  // rows that name no country
    std::uint64_t OtherRowsLeftOut = 0;  // rows of AS numbers
    std::uint64_t WithoutCountry = 0;  // networks read that got no Country text
    std::uint64_t WithoutArea = 0;     // networks read that got no Area text, when one was asked for
    bool AreaAsked = false;
    std::optional<std::chrono::year_month_day> BuildDate;
    std::string OverlayCountry, OverlayArea;  // GBK, for a list
    std::vector<std::string> Languages;    // of a MaxMind DB file's metadata
    std::vector<std::string> RecordPaths;  // held by its first records
};

// No range got a Country text: nothing was built. The reports say what the
// MaxMind DB files hold.
class NoCountryError : public ImportError {
public:
    NoCountryError(const std::string& message, std::vector<SourceReport> sources)
        : ImportError(message), sources_(std::move(sources)) {}
    const std::vector<SourceReport>& Sources() const { return sources_; }

private:
    std::vector<SourceReport> sources_;
};

// A record path of Country or Area that no record of a file holds.
class PathNotHeldError : public ImportError {
public:
    PathNotHeldError(const std::string& message, std::string file, std::string path, bool country,
                     std::vector<std::string> held)
        : ImportError(message), file_(std::move(file)), path_(std::move(path)), country_(country),
          held_(std::move(held)) {}
    const std::string& File() const { return file_; }
    const std::string& Path() const { return path_; }
    bool OfCountry() const { return country_; }
    const std::vector<std::string>& Held() const { return held_; }  // paths of the file's first records

private:
    std::string file_, path_;
    bool country_;
    std::vector<std::string> held_;
};

struct ImportResult {
    std::vector<std::uint8_t> Image;
    std::vector<SourceReport> Sources;
    std::uint64_t RangesWritten = 0;     // without the version record
    std::uint64_t AddressesCovered = 0;  // by those ranges
    std::uint64_t AddressesUnderVersion = 0;  // left out: 255.255.255.0/24 holds the version record
    TextStats Texts;
    std::chrono::year_month_day Date{};
    bool DateOverAYearOld = false;  // a source's date, before a year ago: clients with a newer database never take it
    std::string VersionArea;  // GBK
    NameLevel Level = NameLevel::City;  // the level written
    std::vector<NameLevel> LevelsNotFitting;  // finer levels that auto tried first
    std::vector<std::string> Warnings;
};

// Reports stages and, during long ones, how far they are.
using ImportProgress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

class Importer {
public:
    explicit Importer(ImportOptions options, ImportProgress progress = {});
    ~Importer();

    // Reads the file and lays its ranges over what is there. The kind is
    // told by the content unless given. Throws ImportError naming the file.
    void AddSource(const std::string& path, std::optional<SourceKind> kind = std::nullopt);
    // A plain list, every range with the given texts (UTF-8).
    void AddOverlay(const std::string& path, std::string_view country, std::string_view area);

    // Joins, checks the size, writes and verifies. Throws ImportError,
    // CapacityError or NoCountryError.
    ImportResult Finish();

    // What deserves a word but stops nothing: languages a file lacks.
    const std::vector<std::string>& Warnings() const { return warnings_; }

private:
    using LevelPairs = std::array<std::uint32_t, kNameLevels>;
    struct LevelPairsHash {
        std::size_t operator()(const LevelPairs& p) const;
    };

    void AddMmdb(const std::string& path, SourceReport& report);
    void AddCsv(std::string_view text, SourceReport& report, const std::function<void(std::size_t)>& passed);
    void AddExportText(std::string_view text, SourceReport& report);
    void AddTextRows(SourceKind kind, std::string_view text, SourceReport& report,
                     const std::function<void(std::size_t)>& passed);
    const std::vector<Span>& AsnAreas();
    const CountryNames& Names();
    // A text per level, with `area` behind each (or already pairs).
    std::uint32_t Location(const std::array<std::uint32_t, kNameLevels>& country, std::uint32_t area,
                           bool paired = false);
    std::uint32_t Location(std::uint32_t pair) { return Location({pair, pair, pair}, TextTable::kEmpty, true); }
    // Lays one source's ranges, in the source's order, over what is there.
    void Lay(std::vector<Span>& layer);
    void Tick(std::string_view stage, std::uint64_t done, std::uint64_t total);

    ImportOptions options_;
    ImportProgress progress_;
    std::vector<Span> base_;  // ascending, disjoint; Text: a location
    TextTable texts_;
    std::vector<LevelPairs> locations_;  // a text pair per level
    std::unordered_map<LevelPairs, std::uint32_t, LevelPairsHash> locationIds_;
    bool levelled_ = false;  // some location differs between levels
    std::vector<SourceReport> reports_;
    std::optional<std::vector<Span>> asn_;  // Text: a text number, not a pair
    std::unique_ptr<CountryNames> names_;
    std::vector<std::string> warnings_;
};

// "MaxMind DB", "CSV", "export text", "list", ...
const char* SourceKindName(SourceKind kind);
// The names --source-format takes: "mmdb", "csv", "export", "delegated",
// "integer-csv", "range-csv", "ip2asn"; none for another.
std::optional<SourceKind> SourceKindOfName(std::string_view name);
const char* SourceKindOptionName(SourceKind kind);

}  // namespace jorvip::maintain
