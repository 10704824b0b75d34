/*
 * Builds one database image from address sources of several formats. AddSource finds out a file's
 * kind and has the matching reader deliver ranges; their texts become ids in a shared table, the
 * ids become location numbers, and Lay puts the finished layer over what earlier calls laid, so
 * the order of the calls matters. AddOverlay does the same for a plain list with one fixed
 * location. Finish comes last and once: it takes the ranges away, makes room for the version
 * record, chooses date and name level, then builds and verifies the image. Errors of the readers
 * surface as ImportError.
 */
#include "maintain/import.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "database/export_text.h"
#include "database/verify.h"
#include "database/writer.h"
#include "maintain/asn_table_source.h"
#include "maintain/csv_source.h"
#include "maintain/delegated_source.h"
#include "maintain/list_source.h"
#include "maintain/mapped_file.h"
#include "maintain/source_error.h"
#include "query/address_text.h"
#include "support/gbk.h"

namespace jorvip::maintain {
namespace {

const std::uint32_t kVersionStart = VersionRecord{}.StartIp;
constexpr std::uint64_t kTickEvery = 1 << 16;
constexpr std::size_t kMetadataReach = 128 * 1024;  // the metadata lies in a file's last 128 KiB
constexpr std::size_t kHeadBytes = 4096;            // what tells a text format
constexpr std::size_t kReleaseEvery = 4 << 20;      // bytes of a text read between giving pages back
constexpr std::size_t kSampleRecords = 3;           // first records whose paths messages list
constexpr std::size_t kCity = static_cast<std::size_t>(NameLevel::City);

// Only regular files: a FIFO or device under the name would stall or never end.
void RequireRegularFile(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec) throw ImportError("cannot read " + path + ": " + ec.message());
    if (!std::filesystem::is_regular_file(status))
        throw ImportError("cannot read " + path + ": " +
                          (std::filesystem::is_directory(status) ? "it is a directory" : "it is not a regular file"));
}

// The first `head` bytes of the file at `path`, or its last `tail` bytes.
std::string ReadFileBytes(const std::string& path, std::size_t head, std::size_t tail) {
    RequireRegularFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError("cannot read " + path);
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uint64_t>(in.tellg());
    // Without `tail` reading begins at the start, and a file shorter than asked for comes back
    // whole: a head of 4096 from a file of 100 bytes gives 100 bytes, from which AddSource
    // concludes that it has seen everything.
    std::uint64_t from = tail && size > tail ? size - tail : 0;
    std::uint64_t length = head ? std::min<std::uint64_t>(head, size) : size - from;
    in.seekg(static_cast<std::streamoff>(from));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uint64_t>(in.gcount()) != bytes.size()) throw ImportError("cannot read " + path + " whole");
    return bytes;
}

// The first `n` lines of `head` that are neither empty nor comments; a last
// line cut off by the end of `head` only when `head` is the whole file.
std::vector<std::string_view> FirstLines(std::string_view head, bool whole, std::size_t n) {
    // A byte order mark would otherwise stick to the first field and keep the line from being
    // recognised.
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < head.size() && lines.size() < n) {
        std::size_t eol = head.find('\n', pos);
        if (eol == std::string_view::npos && !whole) break;
        std::string_view line = head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? head.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (Trim(line).empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

std::optional<SourceKind> TextKindOf(std::string_view line) {
    // The first shape that matches wins, so the order of these tests is part of the result.
    if (LooksLikeDelegated(line)) return SourceKind::Delegated;
    if (LooksLikeAsnTable(line)) return SourceKind::AsnTable;
    switch (HeaderlessCsvShape(line)) {
    case HeaderlessCsv::Integer: return SourceKind::IntegerCsv;
    case HeaderlessCsv::Range: return SourceKind::RangeCsv;
    case HeaderlessCsv::None: break;
    }
    return std::nullopt;
}

// What `path` holds, judged by content: a MaxMind DB by its metadata marker,
// CSV by its header line, the public text formats by their first row (or
// the row behind a header), else the export text.
SourceKind DetectKind(const std::string& path, std::string_view head, bool whole) {
    // Asked first, since this marker sits near the end of the file, where the head does not show
    // it.
    if (LooksLikeMmdb(ReadFileBytes(path, 0, kMetadataReach))) return SourceKind::Mmdb;
    if (LooksLikeCsv(head)) return SourceKind::Csv;
    std::vector<std::string_view> lines = FirstLines(head, whole, 2);
    if (!lines.empty())
        if (std::optional<SourceKind> kind = TextKindOf(lines[0])) return *kind;
    // Export text is told by a dotted address before the first space. This comes ahead of the
    // second line, which therefore counts only when the first has no known shape.
    std::string_view first = head.substr(0, head.find('\n'));
    std::uint32_t start = 0;
    if (ParseDotted(first.substr(0, first.find(' ')), start)) return SourceKind::ExportText;
    if (lines.size() > 1)
        if (std::optional<SourceKind> kind = TextKindOf(lines[1])) return *kind;
    throw ImportError(path + ": not a MaxMind DB file, no CSV header (start,end,country,area or "
                             "network,country,area), no delegated statistics, IP-to-ASN table or CSV of address "
                             "ranges, and no export text");
}

// A network as a CIDR block where it is one.
std::string NetworkText(std::uint32_t start, std::uint32_t end) {
    // 64 bits, because the whole address space has 4294967296 addresses.
    std::uint64_t size = std::uint64_t{end} - start + 1;
    if ((size & (size - 1)) == 0 && (start & (size - 1)) == 0) {
        int bits = 32;
        while (size > 1) {
            size >>= 1;
            --bits;
        }
        return Dotted(start) + "/" + std::to_string(bits);
    }
    return Dotted(start) + "-" + Dotted(end);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass
// untouched.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Names joined by one space, each only once.
class Parts {
public:
    // A lone dash counts as absent. Whole parts are compared, not words: Singapore as country,
    // region and city gives the name once, while "New York" and "York" are both kept.
    void Add(std::string_view part) {
        if (part.empty() || part == "-") return;
        for (const std::string& p : parts_)
            if (p == part) return;
        if (!text_.empty()) text_ += ' ';
        text_ += part;
        parts_.emplace_back(part);
    }
    const std::string& Text() const { return text_; }

private:
    std::vector<std::string> parts_;
    std::string text_;
};

}  // namespace

// The parts country and iso_code give "country.iso_code".
std::string RecordPath::Text() const {
    std::string text;
    for (const std::string& p : Parts) text += (text.empty() ? "" : ".") + p;
    return text;
}

// An estimate from the average record, which is rounded down while the result is rounded up. With
// 1000 bytes of data in 40 records, 25 each, an excess of 60 bytes gives (60 + 24) / 25 = 3
// records.
std::uint64_t CapacityError::ExcessRecords() const {
    if (layout_.Records == 0) return 0;
    std::uint64_t perRecord = std::max<std::uint64_t>(1, layout_.DataEnd / layout_.Records);
    return (ExcessBytes() + perRecord - 1) / perRecord;
}

const char* SourceKindName(SourceKind kind) {
    // Without a default label, compilers that check enum switches can warn when a new kind has no
    // name here.
    switch (kind) {
    case SourceKind::Mmdb: return "MaxMind DB";
    case SourceKind::Csv: return "CSV";
    case SourceKind::ExportText: return "export text";
    case SourceKind::List: return "list";
    case SourceKind::Delegated: return "delegated statistics";
    case SourceKind::IntegerCsv: return "CSV of integer ranges";
    case SourceKind::RangeCsv: return "CSV of address ranges";
    case SourceKind::AsnTable: return "IP-to-ASN table";
    }
    return "";
}

namespace {

// The kinds that SourceKindOfName accepts. List is not among them, so the name "list" yields
// nothing there.
constexpr SourceKind kNamedKinds[] = {SourceKind::Mmdb,       SourceKind::Csv,      SourceKind::ExportText,
                                      SourceKind::Delegated,  SourceKind::IntegerCsv, SourceKind::RangeCsv,
                                      SourceKind::AsnTable};

}  // namespace

// SourceKindOfName compares against these words, so changing one changes what is accepted as well
// as what is shown.
const char* SourceKindOptionName(SourceKind kind) {
    switch (kind) {
    case SourceKind::Mmdb: return "mmdb";
    case SourceKind::Csv: return "csv";
    case SourceKind::ExportText: return "export";
    case SourceKind::List: return "list";
    case SourceKind::Delegated: return "delegated";
    case SourceKind::IntegerCsv: return "integer-csv";
    case SourceKind::RangeCsv: return "range-csv";
    case SourceKind::AsnTable: return "ip2asn";
    }
    return "";
}

std::optional<SourceKind> SourceKindOfName(std::string_view name) {
    for (SourceKind kind : kNamedKinds)
        if (name == SourceKindOptionName(kind)) return kind;
    return std::nullopt;
}

// FNV-style mixing that takes a whole 32-bit id per step instead of a byte. The last shift folds
// high bits into the low ones, which helps tables that pick buckets by the low bits.
std::size_t Importer::LevelPairsHash::operator()(const LevelPairs& p) const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint32_t v : p) h = (h ^ v) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

Importer::Importer(ImportOptions options, ImportProgress progress)
    : options_(std::move(options)), progress_(std::move(progress)) {}

Importer::~Importer() = default;

// A total of 0 announces a stage whose amount of work is not given.
void Importer::Tick(std::string_view stage, std::uint64_t done, std::uint64_t total) {
    if (progress_) progress_(stage, done, total);
}

// Gives equal locations the same number, which is an index into locations_. Unless `paired`,
// `country` holds one text id per name level and each is paired with `area`; when `paired`, it
// holds finished pairs and `area` is not used.
std::uint32_t Importer::Location(const std::array<std::uint32_t, kNameLevels>& country, std::uint32_t area,
                                 bool paired) {
    LevelPairs pairs = country;
    if (!paired)
        for (std::size_t l = 0; l < kNameLevels; ++l) pairs[l] = texts_.Pair(country[l], area);
    auto [it, fresh] = locationIds_.try_emplace(pairs, static_cast<std::uint32_t>(locations_.size()));
    if (fresh) {
        locations_.push_back(pairs);
        // Stays false while all levels of every location agree. Finish then knows that a coarser
        // level could save nothing.
        if (pairs[0] != pairs[1] || pairs[1] != pairs[2]) levelled_ = true;
    }
    return it->second;
}

// Loaded on first need and kept. After a failure an empty table is kept as well, so later calls
// neither try again nor repeat the warning.
const CountryNames& Importer::Names() {
    if (names_) return *names_;
    try {
        names_ = std::make_unique<CountryNames>(options_.Languages);
    } catch (const std::runtime_error& e) {
        // Codes are still worth importing; the word says how to get names.
        names_ = std::make_unique<CountryNames>();
        warnings_.push_back(std::string("country codes stay codes: their names come from Debian's iso-codes: ") +
                            e.what());
        return *names_;
    }
    const std::vector<std::string>& missing = names_->Missing();
    // Languages that were asked for deserve a warning as soon as one is missing; the default ones
    // only when all are.
    if (!missing.empty() && (options_.LanguagesGiven || missing.size() == options_.Languages.size())) {
        std::string list;
        for (const std::string& l : missing) list += (list.empty() ? "" : ", ") + l;
        warnings_.push_back("iso-codes holds no country names in " + list);
    }
    return *names_;
}

// A given kind skips detection. The base layer changes only in Lay, the last step of each reader,
// and the report is stored after that, so a source refused by its reader leaves neither ranges nor
// a report behind, though texts and warnings may stay.
void Importer::AddSource(const std::string& path, std::optional<SourceKind> kind) {
    SourceReport report;
    report.Path = path;
    RequireRegularFile(path);
    if (!kind) {
        std::string head = ReadFileBytes(path, kHeadBytes, 0);
        // A short head is the whole file. One of exactly 4096 bytes counts as cut off, and
        // FirstLines then skips a last line without a newline.
        kind = DetectKind(path, head, head.size() < kHeadBytes);
    }
    report.Kind = *kind;
    const std::string stage = "reading " + path;
    Tick(stage, 0, 0);
    try {
        if (report.Kind == SourceKind::Mmdb) {
            AddMmdb(path, report);
        } else {
            MappedFile file(path);
            const std::string_view text = file.Text();
            std::size_t released = 0;
            // Readers call this with the offset of the row just handled. Acting only after another
            // 4 MiB keeps both the release of pages and the progress calls rare.
            auto passed = [&](std::size_t at) {
                if (at < released + kReleaseEvery) return;
                file.Release(at);
                released = at;
                Tick(stage, at, text.size());
            };
            switch (report.Kind) {
            case SourceKind::Csv: AddCsv(text, report, passed); break;
            case SourceKind::ExportText: AddExportText(text, report); break;
            default: AddTextRows(report.Kind, text, report, passed); break;
            }
        }
    } catch (const SourceLineError& e) {
        // The readers know the line but not the file, so the path is put in front here.
        throw ImportError(path + ": " + e.what());
    } catch (const ExportTextError& e) {
        throw ImportError(path + ": " + e.what());
    } catch (const MmdbError& e) {
        throw ImportError(path + ": " + e.what());
    } catch (const MappedFileError& e) {
        throw ImportError(e.what());
    }
    reports_.push_back(std::move(report));
}

// Ranges that ascend without overlapping go straight on. Others are painted one after another
// first: 10-20 with A, then 15-30 with B, becomes 10-14 A and 15-30 B.
void Importer::Lay(std::vector<Span>& layer) {
    if (!SortedAndDisjoint(layer)) {
        // Later lines of the source win over earlier ones too.
        RangeMap map;
        for (const Span& s : layer) map.Paint(s.Start, s.End, s.Text);
        layer = map.Merged();
    }
    base_ = Overlay(std::move(base_), layer);
}

void Importer::AddOverlay(const std::string& path, std::string_view country, std::string_view area) {
    SourceReport report;
    report.Path = path;
    report.Kind = SourceKind::List;
    std::uint32_t pair = texts_.Pair(texts_.FromUtf8(country), texts_.FromUtf8(area));
    // Read back from the table, so the report shows the texts as they are stored and not as they
    // were passed in.
    report.OverlayCountry = texts_.Text(texts_.CountryOf(pair));
    report.OverlayArea = texts_.Text(texts_.AreaOf(pair));
    // One location serves every range of the list.
    const std::uint32_t location = Location(pair);
    Tick("reading " + path, 0, 0);
    try {
        MappedFile file(path);
        std::vector<Span> layer;
        ListCounts counts = ReadList(file.Text(), [&](std::uint32_t start, std::uint32_t end) {
            layer.push_back({start, end, location});
        });
        report.RangesRead = counts.Ranges;
        report.Ipv6LeftOut = counts.Ipv6Lines;
        Lay(layer);
    } catch (const SourceLineError& e) {
        throw ImportError(path + ": " + e.what());
    } catch (const MappedFileError& e) {
        throw ImportError(e.what());
    }
    reports_.push_back(std::move(report));
}

namespace {

// The languages of `wanted` that a file does not list, when worth a word:
// all of them, or with `given` any of them.
std::optional<std::string> LanguageWarning(const std::string& path, const std::vector<std::string>& wanted,
                                           const std::vector<std::string>& listed, bool given) {
    // A file that lists no languages gives nothing to compare with, so it draws no warning.
    if (listed.empty()) return std::nullopt;
    std::vector<std::string> missing;
    for (const std::string& l : wanted)
        if (std::find(listed.begin(), listed.end(), l) == listed.end()) missing.push_back(l);
    // With zh-CN and en wanted and only en listed, the default languages stay silent, while
    // languages that were given draw a warning about zh-CN.
    if (missing.empty() || (!given && missing.size() < wanted.size())) return std::nullopt;
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
        return s;
    };
    return path + " lists no names in " + join(missing) + "; it lists " + join(listed);
}

}  // namespace

// Read once, when the first MaxMind DB source needs it, and stored only after it was read in full.
// Text in these spans is the id of an area text, not a location number as in the layers. AsnPath
// must be set.
const std::vector<Span>& Importer::AsnAreas() {
    if (asn_) return *asn_;
    const std::string& path = *options_.AsnPath;
    try {
        MmdbFile file(path);
        Tick("reading " + path, 0, 0);
        std::vector<MmdbNetwork> nets =
            file.Ipv4Networks(nullptr, [&](std::uint64_t d, std::uint64_t t) { Tick("reading " + path, d, t); });
        RecordPath field{options_.AreaField, options_.AreaFieldIsCode};
        // Without an area field the name of the organisation is taken.
        if (field.Parts.empty()) field.Parts = {"autonomous_system_organization"};
        MmdbRecordRequest request;
        request.Languages = options_.Languages;
        request.Names = false;
        request.Paths = {field.Parts};
        request.ValueLimit = options_.RecordValueLimit;
        std::unordered_map<std::uint32_t, std::uint32_t> byData;
        std::vector<Span> spans;
        spans.reserve(nets.size());
        std::uint64_t held = 0;
        std::vector<std::string> samples;
        for (const MmdbNetwork& n : nets) {
            // Many networks share a data record, which is decoded at its first network only. The 0
            // is a placeholder until the text id is known further down.
            auto [it, fresh] = byData.emplace(n.Data, 0);
            if (fresh) {
                MmdbRecordTexts t;
                try {
                    t = file.Texts(n.Data, request);
                } catch (const MmdbError& e) {
                    throw MmdbError("the record of " + NetworkText(n.Start, n.End) + ": " + e.what());
                }
                if (byData.size() <= kSampleRecords)
                    for (std::string& p : file.RecordPaths(n.Data))
                        if (std::find(samples.begin(), samples.end(), p) == samples.end()) samples.push_back(p);
                std::string text = t.Values[0].value_or("");
                // Counts records that hold the path at all, even with an empty text. Only when
                // none does is the path itself refused.
                held += t.Values[0].has_value();
                if (field.IsCode && !text.empty())
                    if (std::optional<std::string> name = Names().Name(Upper(text))) text = *name;
                it->second = texts_.FromUtf8(text);
            }
            spans.push_back({n.Start, n.End, it->second});
        }
        if (!nets.empty() && held == 0)
            throw PathNotHeldError(path + ": no record holds the path " + field.Text(), path, field.Text(), false,
                                   samples);
        asn_ = std::move(spans);
    } catch (const MmdbError& e) {
        throw ImportError(path + ": " + e.what());
    }
    return *asn_;
}

// Decodes each data record once into an Entry, then walks the networks and lays one span for each,
// or several where areas from the ASN file cut it. Paths that no record holds are refused before
// anything is laid.
void Importer::AddMmdb(const std::string& path, SourceReport& report) {
    MmdbFile file(path);
    report.DatabaseType = file.DatabaseType();
    report.Languages = file.Languages();
    // A build time of 0 or beyond the limit leaves the report without a date, and Finish then
    // looks to the other sources.
    if (file.BuildEpoch() != 0 && file.BuildEpoch() < (std::uint64_t{1} << 40))
        report.BuildDate = DateOfUnixTime(static_cast<std::int64_t>(file.BuildEpoch()));
    if (std::optional<std::string> w =
            LanguageWarning(path, options_.Languages, report.Languages, options_.LanguagesGiven))
        warnings_.push_back(*w);
    const std::string stage = "reading " + path;
    auto tick = [&](std::uint64_t d, std::uint64_t t) { Tick(stage, d, t); };
    std::vector<MmdbNetwork> nets = file.Ipv4Networks(&report.RangesRead, tick);
    report.Ipv6LeftOut = file.Ipv6OnlyNetworks(tick);

    // What is read of each record: the names rule or the --country-from
    // paths, and the area's path.
    const bool areaFromRecord = !options_.AsnPath && !options_.AreaField.empty();
    report.AreaAsked = areaFromRecord || options_.AsnPath.has_value();
    MmdbRecordRequest request;
    request.Languages = options_.Languages;
    request.Names = options_.CountryFrom.empty();
    request.ValueLimit = options_.RecordValueLimit;
    for (const RecordPath& p : options_.CountryFrom) request.Paths.push_back(p.Parts);
    // The area's path goes last: its value is read with Values.back(), and indexes below
    // CountryFrom.size() remain country paths.
    if (areaFromRecord) request.Paths.push_back(options_.AreaField);
    std::vector<std::uint64_t> held(request.Paths.size(), 0);

    // Texts once per data record: many networks share one.
    struct Entry {
        std::array<std::uint32_t, kNameLevels> Country;
        std::uint32_t Area;
        std::uint32_t Location;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::uint32_t, std::uint32_t> byData;
    byData.reserve(nets.size() / 4);
    // A code without a known name stays as the file spells it; only the lookup uses capitals.
    auto codeName = [&](std::string text, bool isCode) {
        if (isCode && !text.empty())
            if (std::optional<std::string> name = Names().Name(Upper(text))) return *name;
        return text;
    };
    auto entryOf = [&](const MmdbNetwork& n) -> std::uint32_t {
        // The number stored is the index that the new entry will get from push_back below, so
        // nothing may be appended to entries in between.
        auto [it, fresh] = byData.emplace(n.Data, static_cast<std::uint32_t>(entries.size()));
        if (!fresh) return it->second;
        MmdbRecordTexts t;
        try {
            t = file.Texts(n.Data, request);
        } catch (const MmdbError& e) {
            throw MmdbError("the record of " + NetworkText(n.Start, n.End) + ": " + e.what());
        }
        for (std::size_t i = 0; i < held.size(); ++i) held[i] += t.Values[i].has_value();
        Entry e{};
        if (request.Names) {
            for (std::size_t l = 0; l < kNameLevels; ++l) e.Country[l] = texts_.FromUtf8(t.Location[l]);
        } else {
            Parts parts;
            for (std::size_t i = 0; i < options_.CountryFrom.size(); ++i)
                parts.Add(codeName(t.Values[i].value_or(""), options_.CountryFrom[i].IsCode));
            // The paths give a single text, used at all levels, so such records offer Finish
            // nothing to shorten.
            e.Country.fill(texts_.FromUtf8(parts.Text()));
        }
        e.Area = areaFromRecord ? texts_.FromUtf8(codeName(t.Values.back().value_or(""), options_.AreaFieldIsCode))
                                : TextTable::kEmpty;
        // With an ASN file the area is not known yet, so the location is made for each cut below
        // and this 0 is not read.
        e.Location = options_.AsnPath ? 0 : Location(e.Country, e.Area);
        entries.push_back(e);
        if (entries.size() <= kSampleRecords)
            for (std::string& p : file.RecordPaths(n.Data))
                if (std::find(report.RecordPaths.begin(), report.RecordPaths.end(), p) == report.RecordPaths.end())
                    report.RecordPaths.push_back(std::move(p));
        return it->second;
    };

    const std::string paint = "building ranges from " + path;
    std::vector<Span> layer;
    layer.reserve(nets.size());
    const std::vector<Span>* areas = options_.AsnPath ? &AsnAreas() : nullptr;
    // Never moves back, not even from one network to the next. That makes a single pass over both
    // lists enough, but it needs both to ascend.
    std::size_t j = 0;
    for (std::size_t i = 0; i < nets.size(); ++i) {
        if (i % kTickEvery == 0) Tick(paint, i, nets.size());
        const MmdbNetwork& n = nets[i];
        const Entry& e = entries[entryOf(n)];
        // Judged by the City level, the fullest text of the three.
        if (e.Country[kCity] == TextTable::kEmpty) report.WithoutCountry += n.Networks;
        if (!areas) {
            if (areaFromRecord && e.Area == TextTable::kEmpty) report.WithoutArea += n.Networks;
            layer.push_back({n.Start, n.End, e.Location});
            continue;
        }
        // Cut where the ASN file's networks begin and end.
        bool anyArea = false;
        std::uint32_t at = n.Start;
        while (true) {
            while (j < areas->size() && (*areas)[j].End < at) ++j;
            std::uint32_t end = n.End, area = TextTable::kEmpty;
            if (j < areas->size() && (*areas)[j].Start <= at) {
                end = std::min(end, (*areas)[j].End);
                area = (*areas)[j].Text;
            } else if (j < areas->size()) {
                // This area starts above `at`, so subtracting 1 cannot wrap.
                end = std::min<std::uint32_t>(end, (*areas)[j].Start - 1);
            }
            anyArea |= area != TextTable::kEmpty;
            layer.push_back({at, end, Location(e.Country, area)});
            if (end == n.End) break;
            at = end + 1;
        }
        // A network that is covered in part is not counted.
        if (!anyArea) report.WithoutArea += n.Networks;
    }
    // Without any record nothing can be said about the paths. Otherwise one that no record holds
    // is an error rather than a column of empty texts.
    if (!entries.empty()) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (held[i] > 0) continue;
            const bool country = i < options_.CountryFrom.size();
            std::string text = country ? options_.CountryFrom[i].Text() : RecordPath{options_.AreaField}.Text();
            throw PathNotHeldError(path + ": no record holds the path " + text, path, text, country,
                                   report.RecordPaths);
        }
    }
    Lay(layer);
}

void Importer::AddCsv(std::string_view text, SourceReport& report, const std::function<void(std::size_t)>& passed) {
    std::vector<Span> layer;
    CsvCounts counts = ReadCsv(text, [&](const CsvRow& row) {
        // CSV has one country text, so its pair with the area serves all name levels.
        std::uint32_t country = texts_.FromUtf8(Trim(row.Country));
        if (country == TextTable::kEmpty) ++report.WithoutCountry;
        layer.push_back({row.Start, row.End, Location(texts_.Pair(country, texts_.FromUtf8(Trim(row.Area))))});
        // Comes last because it may give back pages, and by now the row's texts are in the table.
        passed(row.At);
    });
    report.RangesRead = counts.Rows;
    report.Ipv6LeftOut = counts.Ipv6Rows;
    Lay(layer);
}

void Importer::AddTextRows(SourceKind kind, std::string_view text, SourceReport& report,
                           const std::function<void(std::size_t)>& passed) {
    const CountryNames& names = Names();
    // Most rows repeat what an earlier one said.
    std::unordered_map<std::string, std::uint32_t> cache;
    std::string key;
    std::vector<Span> layer;
    auto onRow = [&](const TextRow& row) {
        // The separators keep the field borders in the key: region "A" with city "BC" must not
        // meet region "AB" with city "C". The buffer is reused from row to row to spare
        // allocations.
        key.assign(row.Code);
        for (std::string_view part : {row.Country, row.Region, row.City, row.Area}) {
            key += '\0';
            key += part;
        }
        auto it = cache.find(key);
        if (it == cache.end()) {
            const std::string code = Upper(row.Code);
            std::optional<std::string> name = names.Name(code);
            Parts parts;
            // The name found for the code wins over the row's own country text, and the bare code
            // is the last resort.
            parts.Add(name ? std::string_view(*name) : !row.Country.empty() ? row.Country : std::string_view(code));
            std::array<std::uint32_t, kNameLevels> country;
            country[static_cast<std::size_t>(NameLevel::Country)] = texts_.FromUtf8(parts.Text());
            // Each level extends the one before. A row with the country name United States, region
            // California and city Los Angeles gives "United States", "United States California"
            // and "United States California Los Angeles". An empty or repeated part leaves the
            // level equal to the one above it.
            parts.Add(row.Region);
            country[static_cast<std::size_t>(NameLevel::Subdivision)] = texts_.FromUtf8(parts.Text());
            parts.Add(row.City);
            country[kCity] = texts_.FromUtf8(parts.Text());
            it = cache.emplace(key, Location(country, texts_.FromUtf8(row.Area))).first;
        }
        layer.push_back({row.Start, row.End, it->second});
        passed(row.At);
    };
    TextCounts counts;
    switch (kind) {
    case SourceKind::Delegated: counts = ReadDelegated(text, onRow); break;
    case SourceKind::IntegerCsv: counts = ReadIntegerCsv(text, onRow); break;
    case SourceKind::RangeCsv: counts = ReadRangeCsv(text, onRow); break;
    default: counts = ReadAsnTable(text, onRow); break;
    }
    report.RangesRead = counts.Rows;
    report.Ipv6LeftOut = counts.Ipv6Rows;
    report.NoCountryLeftOut = counts.NoCountry;
    report.OtherRowsLeftOut = counts.OtherRows;
    Lay(layer);
}

void Importer::AddExportText(std::string_view text, SourceReport& report) {
    std::vector<WriterRecord> records = ParseExportText(text);
    // The version record closing an export is the file's date, not a range.
    if (records.back().Country == VersionCountry()) {
        // Takes part in the choice of the result's date like the build date of a MaxMind DB.
        report.BuildDate = ParseVersionDate(records.back().Area);
        records.pop_back();
    }
    std::vector<Span> layer;
    layer.reserve(records.size());
    for (const WriterRecord& r : records) {
        // Export texts are GBK already, unlike those of the other sources, so they enter the table
        // by another way.
        std::uint32_t country = texts_.FromGbk(r.Country);
        if (country == TextTable::kEmpty) ++report.WithoutCountry;
        layer.push_back({r.StartIp, r.EndIp, Location(texts_.Pair(country, texts_.FromGbk(r.Area)))});
    }
    // Counted without the version record, which was taken off above.
    report.RangesRead = records.size();
    Lay(layer);
}

// Moves the ranges out of the importer, so a second call would find none.
ImportResult Importer::Finish() {
    ImportResult result;
    Tick("joining ranges", 0, 0);
    std::vector<Span> spans = std::move(base_);
    base_.clear();
    JoinEqualNeighbours(spans);
    // 255.255.255.0/24 belongs to the version record.
    while (!spans.empty() && spans.back().End >= kVersionStart) {
        Span& last = spans.back();
        if (last.Start >= kVersionStart) {
            result.AddressesUnderVersion += std::uint64_t{last.End} - last.Start + 1;
            spans.pop_back();
        } else {
            result.AddressesUnderVersion += std::uint64_t{last.End} - kVersionStart + 1;
            last.End = kVersionStart - 1;
        }
    }
    if (spans.empty()) throw ImportError("the sources hold no IPv4 ranges");
    // A database of empty texts would answer every lookup with nothing.
    if (std::none_of(spans.begin(), spans.end(), [&](const Span& s) {
            // One range with a text at the City level is enough to go on.
            return texts_.CountryOf(locations_[s.Text][kCity]) != TextTable::kEmpty;
        }))
        throw NoCountryError("no range got a Country text", reports_);
    // Comes after the cut above, so the addresses under the version record are not part of it.
    for (const Span& s : spans) result.AddressesCovered += std::uint64_t{s.End} - s.Start + 1;

    std::vector<std::string> types;
    std::optional<std::chrono::year_month_day> newest;
    for (const SourceReport& r : reports_) {
        if (r.BuildDate && (!newest || *r.BuildDate > *newest)) newest = r.BuildDate;
        if (!r.DatabaseType.empty() && std::find(types.begin(), types.end(), r.DatabaseType) == types.end())
            types.push_back(r.DatabaseType);
    }
    const std::chrono::year_month_day today = Today();
    // A date asked for comes first, then the newest that a source gave, then today's.
    result.Date = options_.Date ? *options_.Date : newest ? *newest : today;
    // A date a source gave, not one asked for with --date.
    result.DateOverAYearOld =
        !options_.Date && std::chrono::sys_days(result.Date) < std::chrono::sys_days(today - std::chrono::years(1));
    std::string suffix;
    if (options_.VersionText) {
        // Used without conversion, while the names joined below go through Utf8ToGbk. An empty
        // text is respected too and leaves the date alone, without a space behind it.
        suffix = *options_.VersionText;
    } else {
        std::string joined;
        for (const std::string& t : types) joined += (joined.empty() ? "" : "+") + t;
        suffix = joined.empty() ? JORVIP_GBK("导入数据") : Utf8ToGbk(joined) + JORVIP_GBK("数据");
    }
    result.VersionArea = VersionDateText(result.Date, suffix.empty() ? "" : " " + suffix);
    // Checked here, so that a text too long is reported with its length before any layout is
    // planned.
    if (result.VersionArea.size() > kMaxTextBytes)
        throw ImportError("the version text is " + std::to_string(result.VersionArea.size()) +
                          " bytes long with its date; at most 255 fit");

    // Will it fit? Ask before building anything; auto asks level by level.
    const std::uint32_t versionPair =
        texts_.Pair(texts_.FromGbk(VersionCountry()), texts_.FromGbk(result.VersionArea));
    std::vector<NameLevel> tries = {options_.Level};
    // Auto goes from the longest texts to the shortest. When no location differs between levels,
    // all three would give the same layout, so one try is enough.
    if (options_.Level == NameLevel::Auto)
        tries = levelled_ ? std::vector<NameLevel>{NameLevel::City, NameLevel::Subdivision, NameLevel::Country}
                          : std::vector<NameLevel>{NameLevel::City};
    std::vector<Span> pairs;
    for (NameLevel level : tries) {
        pairs.clear();
        pairs.reserve(spans.size() + 1);
        const auto at = static_cast<std::size_t>(level);
        // From here on Text is a pair of country and area texts, no longer a location number.
        for (const Span& s : spans) pairs.push_back({s.Start, s.End, locations_[s.Text][at]});
        // Ranges that differed only in the city become equal at a coarser level and join here.
        // That, besides shorter texts, is what makes the result smaller.
        JoinEqualNeighbours(pairs);
        // Added after the joining, so it stays a record of its own even if its neighbour held the
        // same texts.
        pairs.push_back({kVersionStart, 0xFFFFFFFFu, versionPair});
        Layout layout = PlanLayout(pairs, texts_);
        // Leaving the loop here keeps `pairs` as laid out for this level; the records are made
        // from it below.
        if (layout.LastOffset <= options_.OffsetLimit) {
            result.Level = level;
            break;
        }
        // The last level throws instead of going on, so behind the loop a layout that fits is
        // certain.
        if (level == tries.back()) {
            bool fromMmdb = std::any_of(reports_.begin(), reports_.end(),
                                        [](const SourceReport& r) { return r.Kind == SourceKind::Mmdb; });
            throw CapacityError("the result does not fit the file format", layout, options_.OffsetLimit, fromMmdb,
                                level, levelled_);
        }
        result.LevelsNotFitting.push_back(level);
    }
    // clear alone would keep the memory; it is given back before the records need theirs.
    spans.clear();
    spans.shrink_to_fit();
    // The version record is not one of the ranges.
    result.RangesWritten = pairs.size() - 1;

    // The version record goes in as the last record, as the writer would
    // append it, without the writer copying the whole list to do so.
    Tick("writing", 0, 0);
    std::vector<WriterRecord> records;
    records.reserve(pairs.size());
    for (const Span& s : pairs)
        records.push_back({s.Start, s.End, texts_.Text(texts_.CountryOf(s.Text)), texts_.Text(texts_.AreaOf(s.Text)),
                           std::nullopt});
    pairs.clear();
    pairs.shrink_to_fit();
    try {
        result.Image = BuildDatabase(records);
    } catch (const DatabaseWriteError& e) {
        throw ImportError(std::string("cannot write the database: ") + e.what());
    }
    records.clear();
    records.shrink_to_fit();

    Tick("verifying", 0, 0);
    // One kept problem is enough, as the message names only the first.
    VerifyResult verdict = VerifyDatabase(result.Image.data(), result.Image.size(), 1);
    if (!verdict.Ok())
        throw ImportError("the written database fails verification: " +
                          (verdict.Problems.empty() ? std::string("?") : verdict.Problems[0].Message));
    result.Sources = reports_;
    result.Texts = texts_.Stats();
    result.Warnings = warnings_;
    return result;
}

}  // namespace jorvip::maintain
