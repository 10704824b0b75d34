// Building a database from the formats public data comes in: MaxMind DB
// files, CSV, the window's export text and plain lists of addresses laid
// over them. Sources apply in the order given; a later one wins for the
// addresses it covers. The result is a verified image with a version record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database/version_record.h"
#include "maintain/capacity.h"
#include "maintain/mmdb_source.h"
#include "maintain/range_map.h"
#include "maintain/text_table.h"

namespace jorvip::maintain {

class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The result would not fit the file format; nothing was built.
class CapacityError : public ImportError {
public:
    CapacityError(const std::string& message, const Layout& layout, std::uint64_t limit, bool fromMmdb)
        : ImportError(message), layout_(layout), limit_(limit), fromMmdb_(fromMmdb) {}
    // Whether a MaxMind DB file was among the sources, where --level helps.
    bool FromMmdb() const { return fromMmdb_; }
    const Layout& Needed() const { return layout_; }
    std::uint64_t Limit() const { return limit_; }
    std::uint64_t ExcessBytes() const { return layout_.LastOffset - limit_; }
    // About how many records fewer would fit, at the result's average size.
    std::uint64_t ExcessRecords() const;

private:
    Layout layout_;
    std::uint64_t limit_;
    bool fromMmdb_;
};

struct ImportOptions {
    std::vector<std::string> Languages{"zh-CN", "en"};
    NameLevel Level = NameLevel::City;
    std::optional<std::string> AsnPath;    // Area from this file's networks
    std::vector<std::string> AreaField;    // record path of Area; empty: none, or the ASN organisation
    std::optional<std::chrono::year_month_day> Date;  // else the newest source's, else today
    std::optional<std::string> VersionText;  // GBK, behind the date; else named after the sources
    std::uint64_t OffsetLimit = kOffsetLimit;  // lower only in tests
};

enum class SourceKind { Mmdb, Csv, ExportText, List };

struct SourceReport {
    std::string Path;
    SourceKind Kind = SourceKind::Csv;
    std::string DatabaseType;          // of a MaxMind DB file
    std::uint64_t RangesRead = 0;      // networks, rows, lines or records
    std::uint64_t Ipv6LeftOut = 0;     // IPv6-only networks or IPv6 rows/lines
    std::optional<std::chrono::year_month_day> BuildDate;
    std::string OverlayCountry, OverlayArea;  // GBK, for a list
};

struct ImportResult {
    std::vector<std::uint8_t> Image;
    std::vector<SourceReport> Sources;
    std::uint64_t RangesWritten = 0;     // without the version record
    std::uint64_t AddressesCovered = 0;  // by those ranges
    std::uint64_t AddressesUnderVersion = 0;  // left out: 255.255.255.0/24 holds the version record
    TextStats Texts;
    std::chrono::year_month_day Date{};
    std::string VersionArea;  // GBK
};

// Reports stages and, during long ones, how far they are.
using ImportProgress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

class Importer {
public:
    explicit Importer(ImportOptions options, ImportProgress progress = {});
    ~Importer();

    // Reads the file and lays its ranges over what is there. The kind is
    // told by the content. Throws ImportError naming the file.
    void AddSource(const std::string& path);
    // A plain list, every range with the given texts (UTF-8).
    void AddOverlay(const std::string& path, std::string_view country, std::string_view area);

    // Joins, checks the size, writes and verifies. Throws ImportError or
    // CapacityError.
    ImportResult Finish();

private:
    void AddMmdb(const std::string& path, SourceReport& report);
    void AddCsv(std::string_view text, SourceReport& report);
    void AddExportText(std::string_view text, SourceReport& report);
    const std::vector<Span>& AsnAreas();
    // Lays one source's ranges, in the source's order, over what is there.
    void Lay(std::vector<Span>& layer);
    void Tick(std::string_view stage, std::uint64_t done, std::uint64_t total);

    ImportOptions options_;
    ImportProgress progress_;
    std::vector<Span> base_;  // ascending, disjoint
    TextTable texts_;
    std::vector<SourceReport> reports_;
    std::optional<std::vector<Span>> asn_;  // Text: a text number, not a pair
};

// "MaxMind DB", "CSV", "export text", "list".
const char* SourceKindName(SourceKind kind);

}  // namespace jorvip::maintain
