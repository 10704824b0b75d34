#include "maintain/import.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "database/export_text.h"
#include "database/verify.h"
#include "database/writer.h"
#include "maintain/csv_source.h"
#include "maintain/list_source.h"
#include "maintain/source_error.h"
#include "query/address_text.h"
#include "support/gbk.h"

namespace jorvip::maintain {
namespace {

const std::uint32_t kVersionStart = VersionRecord{}.StartIp;
constexpr std::uint64_t kTickEvery = 1 << 16;
constexpr std::size_t kMetadataReach = 128 * 1024;  // the metadata lies in a file's last 128 KiB

// Only regular files: a FIFO or device under the name would stall or never end.
void RequireRegularFile(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec) throw ImportError("cannot read " + path + ": " + ec.message());
    if (!std::filesystem::is_regular_file(status))
        throw ImportError("cannot read " + path + ": " +
                          (std::filesystem::is_directory(status) ? "it is a directory" : "it is not a regular file"));
}

// The file at `path`, or its last `tail` bytes.
std::string ReadFileBytes(const std::string& path, std::size_t tail = 0) {
    RequireRegularFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError("cannot read " + path);
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uint64_t>(in.tellg());
    std::uint64_t from = tail && size > tail ? size - tail : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string bytes(size - from, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uint64_t>(in.gcount()) != bytes.size()) throw ImportError("cannot read " + path + " whole");
    return bytes;
}

// What `path` holds, judged by content: a MaxMind DB by its metadata marker,
// CSV by its header line, else the export text.
SourceKind DetectKind(const std::string& path, std::string_view head) {
    if (LooksLikeMmdb(ReadFileBytes(path, kMetadataReach))) return SourceKind::Mmdb;
    if (LooksLikeCsv(head)) return SourceKind::Csv;
    std::uint32_t start = 0;
    std::string_view first = head.substr(0, head.find(' '));
    if (ParseDotted(first, start)) return SourceKind::ExportText;
    throw ImportError(path + ": not a MaxMind DB file, no CSV header (start,end,country,area or "
                             "network,country,area) and no export text");
}

}  // namespace

std::uint64_t CapacityError::ExcessRecords() const {
    if (layout_.Records == 0) return 0;
    std::uint64_t perRecord = std::max<std::uint64_t>(1, layout_.DataEnd / layout_.Records);
    return (ExcessBytes() + perRecord - 1) / perRecord;
}

const char* SourceKindName(SourceKind kind) {
    switch (kind) {
    case SourceKind::Mmdb: return "MaxMind DB";
    case SourceKind::Csv: return "CSV";
    case SourceKind::ExportText: return "export text";
    case SourceKind::List: return "list";
    }
    return "";
}

Importer::Importer(ImportOptions options, ImportProgress progress)
    : options_(std::move(options)), progress_(std::move(progress)) {}

Importer::~Importer() = default;

void Importer::Tick(std::string_view stage, std::uint64_t done, std::uint64_t total) {
    if (progress_) progress_(stage, done, total);
}

void Importer::AddSource(const std::string& path) {
    SourceReport report;
    report.Path = path;
    // The first line decides between CSV and export text.
    RequireRegularFile(path);
    std::string head(4096, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    head.resize(std::min(head.size(), head.find('\n')));
    report.Kind = DetectKind(path, head);
    std::string whole;
    Tick("reading " + path, 0, 0);
    try {
        if (report.Kind == SourceKind::Mmdb) {
            AddMmdb(path, report);
        } else {
            whole = ReadFileBytes(path);
            if (report.Kind == SourceKind::Csv)
                AddCsv(whole, report);
            else
                AddExportText(whole, report);
        }
    } catch (const SourceLineError& e) {
        throw ImportError(path + ": " + e.what());
    } catch (const ExportTextError& e) {
        throw ImportError(path + ": " + e.what());
    } catch (const MmdbError& e) {
        throw ImportError(path + ": " + e.what());
    }
    reports_.push_back(std::move(report));
}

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
    report.OverlayCountry = texts_.Text(texts_.CountryOf(pair));
    report.OverlayArea = texts_.Text(texts_.AreaOf(pair));
    std::string text = ReadFileBytes(path);
    Tick("reading " + path, 0, 0);
    try {
        std::vector<Span> layer;
        ListCounts counts = ReadList(text, [&](std::uint32_t start, std::uint32_t end) {
            layer.push_back({start, end, pair});
        });
        report.RangesRead = counts.Ranges;
        report.Ipv6LeftOut = counts.Ipv6Lines;
        Lay(layer);
    } catch (const SourceLineError& e) {
        throw ImportError(path + ": " + e.what());
    }
    reports_.push_back(std::move(report));
}

const std::vector<Span>& Importer::AsnAreas() {
    if (asn_) return *asn_;
    const std::string& path = *options_.AsnPath;
    try {
        MmdbFile file(path);
        Tick("reading " + path, 0, 0);
        std::vector<MmdbNetwork> nets =
            file.Ipv4Networks(nullptr, [&](std::uint64_t d, std::uint64_t t) { Tick("reading " + path, d, t); });
        std::vector<std::string> field = options_.AreaField;
        if (field.empty()) field = {"autonomous_system_organization"};
        std::unordered_map<std::uint32_t, std::uint32_t> byData;
        std::vector<Span> spans;
        spans.reserve(nets.size());
        for (const MmdbNetwork& n : nets) {
            auto [it, fresh] = byData.emplace(n.Data, 0);
            if (fresh) it->second = texts_.FromUtf8(file.FieldText(n.Data, field, options_.Languages));
            spans.push_back({n.Start, n.End, it->second});
        }
        asn_ = std::move(spans);
    } catch (const MmdbError& e) {
        throw ImportError(path + ": " + e.what());
    }
    return *asn_;
}

void Importer::AddMmdb(const std::string& path, SourceReport& report) {
    MmdbFile file(path);
    report.DatabaseType = file.DatabaseType();
    if (file.BuildEpoch() != 0 && file.BuildEpoch() < (std::uint64_t{1} << 40))
        report.BuildDate = DateOfUnixTime(static_cast<std::int64_t>(file.BuildEpoch()));
    const std::string stage = "reading " + path;
    auto tick = [&](std::uint64_t d, std::uint64_t t) { Tick(stage, d, t); };
    std::vector<MmdbNetwork> nets = file.Ipv4Networks(&report.RangesRead, tick);
    report.Ipv6LeftOut = file.Ipv6OnlyNetworks(tick);

    // Texts once per data record: many networks share one.
    const bool areaFromRecord = !options_.AsnPath && !options_.AreaField.empty();
    std::unordered_map<std::uint32_t, std::uint32_t> byData;
    byData.reserve(nets.size() / 4);
    auto textOf = [&](std::uint32_t data) {
        auto [it, fresh] = byData.emplace(data, 0);
        if (fresh) {
            MmdbTexts t = file.Texts(data, options_.Languages, options_.Level,
                                     areaFromRecord ? &options_.AreaField : nullptr);
            std::uint32_t country = texts_.FromUtf8(t.Location);
            std::uint32_t area = areaFromRecord ? texts_.FromUtf8(t.Area) : TextTable::kEmpty;
            // Without --asn the value is a pair; with it, the Country text alone.
            it->second = options_.AsnPath ? country : texts_.Pair(country, area);
        }
        return it->second;
    };

    const std::string paint = "building ranges from " + path;
    std::vector<Span> layer;
    layer.reserve(nets.size());
    if (!options_.AsnPath) {
        for (std::size_t i = 0; i < nets.size(); ++i) {
            if (i % kTickEvery == 0) Tick(paint, i, nets.size());
            layer.push_back({nets[i].Start, nets[i].End, textOf(nets[i].Data)});
        }
        Lay(layer);
        return;
    }
    // Each network cut where the ASN file's networks begin and end.
    const std::vector<Span>& areas = AsnAreas();
    std::size_t j = 0;
    for (std::size_t i = 0; i < nets.size(); ++i) {
        if (i % kTickEvery == 0) Tick(paint, i, nets.size());
        const MmdbNetwork& n = nets[i];
        std::uint32_t country = textOf(n.Data);
        std::uint32_t at = n.Start;
        while (true) {
            while (j < areas.size() && areas[j].End < at) ++j;
            std::uint32_t end = n.End, area = TextTable::kEmpty;
            if (j < areas.size() && areas[j].Start <= at) {
                end = std::min(end, areas[j].End);
                area = areas[j].Text;
            } else if (j < areas.size()) {
                end = std::min<std::uint32_t>(end, areas[j].Start - 1);
            }
            layer.push_back({at, end, texts_.Pair(country, area)});
            if (end == n.End) break;
            at = end + 1;
        }
    }
    Lay(layer);
}

void Importer::AddCsv(std::string_view text, SourceReport& report) {
    const std::string stage = "reading " + report.Path;
    std::vector<Span> layer;
    CsvCounts counts = ReadCsv(text, [&](const CsvRow& row) {
        layer.push_back(
            {row.Start, row.End, texts_.Pair(texts_.FromUtf8(Trim(row.Country)), texts_.FromUtf8(Trim(row.Area)))});
        if (layer.size() % kTickEvery == 0) Tick(stage, layer.size(), 0);
    });
    report.RangesRead = counts.Rows;
    report.Ipv6LeftOut = counts.Ipv6Rows;
    Lay(layer);
}

void Importer::AddExportText(std::string_view text, SourceReport& report) {
    std::vector<WriterRecord> records = ParseExportText(text);
    // The version record closing an export is the file's date, not a range.
    if (records.back().Country == VersionCountry()) {
        report.BuildDate = ParseVersionDate(records.back().Area);
        records.pop_back();
    }
    std::vector<Span> layer;
    layer.reserve(records.size());
    for (const WriterRecord& r : records)
        layer.push_back({r.StartIp, r.EndIp, texts_.Pair(texts_.FromGbk(r.Country), texts_.FromGbk(r.Area))});
    report.RangesRead = records.size();
    Lay(layer);
}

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
    for (const Span& s : spans) result.AddressesCovered += std::uint64_t{s.End} - s.Start + 1;
    result.RangesWritten = spans.size();

    std::vector<std::string> types;
    std::optional<std::chrono::year_month_day> newest;
    for (const SourceReport& r : reports_) {
        if (r.BuildDate && (!newest || *r.BuildDate > *newest)) newest = r.BuildDate;
        if (!r.DatabaseType.empty() && std::find(types.begin(), types.end(), r.DatabaseType) == types.end())
            types.push_back(r.DatabaseType);
    }
    result.Date = options_.Date ? *options_.Date : newest ? *newest : Today();
    std::string suffix;
    if (options_.VersionText) {
        suffix = *options_.VersionText;
    } else {
        std::string joined;
        for (const std::string& t : types) joined += (joined.empty() ? "" : "+") + t;
        suffix = joined.empty() ? JORVIP_GBK("导入数据") : Utf8ToGbk(joined) + JORVIP_GBK("数据");
    }
    result.VersionArea = VersionDateText(result.Date, suffix.empty() ? "" : " " + suffix);
    if (result.VersionArea.size() > kMaxTextBytes)
        throw ImportError("the version text is " + std::to_string(result.VersionArea.size()) +
                          " bytes long with its date; at most 255 fit");

    // Will it fit? Ask before building anything.
    const std::uint32_t versionPair =
        texts_.Pair(texts_.FromGbk(VersionCountry()), texts_.FromGbk(result.VersionArea));
    spans.push_back({kVersionStart, 0xFFFFFFFFu, versionPair});
    Layout layout = PlanLayout(spans, texts_);
    if (layout.LastOffset > options_.OffsetLimit) {
        bool fromMmdb = std::any_of(reports_.begin(), reports_.end(),
                                    [](const SourceReport& r) { return r.Kind == SourceKind::Mmdb; });
        throw CapacityError("the result does not fit the file format", layout, options_.OffsetLimit, fromMmdb);
    }

    // The version record goes in as the last record, as the writer would
    // append it, without the writer copying the whole list to do so.
    Tick("writing", 0, 0);
    std::vector<WriterRecord> records;
    records.reserve(spans.size());
    for (const Span& s : spans)
        records.push_back({s.Start, s.End, texts_.Text(texts_.CountryOf(s.Text)), texts_.Text(texts_.AreaOf(s.Text)),
                           std::nullopt});
    spans.clear();
    spans.shrink_to_fit();
    try {
        result.Image = BuildDatabase(records);
    } catch (const DatabaseWriteError& e) {
        throw ImportError(std::string("cannot write the database: ") + e.what());
    }
    records.clear();
    records.shrink_to_fit();

    Tick("verifying", 0, 0);
    VerifyResult verdict = VerifyDatabase(result.Image.data(), result.Image.size(), 1);
    if (!verdict.Ok())
        throw ImportError("the written database fails verification: " +
                          (verdict.Problems.empty() ? std::string("?") : verdict.Problems[0].Message));
    result.Sources = reports_;
    result.Texts = texts_.Stats();
    return result;
}

}  // namespace jorvip::maintain
