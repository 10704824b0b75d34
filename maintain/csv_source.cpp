/*
 * Reads address ranges from CSV text, with or without a header. CsvRecords splits the text into
 * records on demand, and its fields are views that last only until the next call of Next. ReadCsv
 * takes its layout from the header, while ReadIntegerCsv and ReadRangeCsv share ReadHeaderless,
 * which fixes the layout by the first row and holds later rows to the same length. The readers
 * throw SourceLineError on malformed input and count IPv6 rows instead of passing them on; the two
 * functions that only recognise a format turn such errors into a plain no.
 */
#include "maintain/csv_source.h"

#include <algorithm>
#include <string>
#include <vector>

#include "maintain/source_error.h"
#include "query/address_text.h"

namespace jorvip::maintain {
namespace {

enum class Shape { None, Range, Network };

// Fields of a line without a header, before its first row sets the count.
constexpr std::size_t kMaxHeaderlessFields = 64;
// Wider than any accepted header, so that a slightly too long one is still split and gets the
// message that names the right columns.
constexpr std::size_t kMaxHeaderFields = 16;

std::string_view WithoutBom(std::string_view text) {
    // The mark would otherwise become part of the first field, and a header name such as "start"
    // would not match.
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Trims and lowers ASCII letters only, independent of the locale.
std::string Lower(std::string_view s) {
    std::string out(Trim(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names must match in number and order, but not in case or surrounding spaces: "Start, End,
// Country" is a Range. Only the area column may be absent.
Shape HeaderShape(const std::vector<std::string_view>& fields) {
    std::vector<std::string> names;
    for (std::string_view f : fields) names.push_back(Lower(f));
    auto is = [&](std::initializer_list<const char*> want) {
        if (names.size() != want.size()) return false;
        std::size_t i = 0;
        for (const char* w : want)
            if (names[i++] != w) return false;
        return true;
    };
    if (is({"start", "end", "country", "area"}) || is({"start", "end", "country"})) return Shape::Range;
    if (is({"network", "country", "area"}) || is({"network", "country"})) return Shape::Network;
    return Shape::None;
}

Shape FirstLineShape(std::string_view text) {
    text = WithoutBom(text);
    std::string_view first = text.substr(0, text.find('\n'));
    // No accepted header comes near this length, so a long line is refused without being split.
    if (first.size() > 200) return Shape::None;
    try {
        CsvRecords records(first, kMaxHeaderFields, "a header has at most");
        if (!records.Next()) return Shape::None;
        return HeaderShape(records.Fields());
    } catch (const SourceLineError&) {
        // Too many fields or broken quoting just means that the text is something else.
        return Shape::None;
    }
}

bool IsLetters(std::string_view s, std::size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// An empty line arrives as one empty field, whereas a line holding only a comma has two and is not
// blank.
bool IsBlank(const std::vector<std::string_view>& f) { return f.size() == 1 && Trim(f[0]).empty(); }

// The range of a row's first two fields; false for an IPv6 row.
bool RowRange(const std::vector<std::string_view>& f, std::size_t line, std::uint32_t& start, std::uint32_t& end) {
    AddressKind a = ReadAddressField(f[0], start), b = ReadAddressField(f[1], end);
    // Tested before Invalid, so a row with one IPv6 address is skipped even when its other field
    // is unreadable.
    if (a == AddressKind::Ipv6 || b == AddressKind::Ipv6) return false;
    auto shown = [&] { return Quoted(std::string(Trim(f[0])) + "," + std::string(Trim(f[1]))); };
    if (a == AddressKind::Invalid || b == AddressKind::Invalid)
        throw SourceLineError(line, shown() + " is no address range");
    if (start > end) throw SourceLineError(line, shown() + " is " + BlockProblem(BlockStatus::Backward));
    return true;
}

// The rows of a CSV text without a header: comment lines and a first line
// that is no row skipped, every row as long as the first.
template <typename OnFirst, typename OnRow>
void ReadHeaderless(std::string_view text, OnFirst onFirst, OnRow onRow) {
    CsvRecords records(WithoutBom(text), kMaxHeaderlessFields, "a row of this format has at most", true);
    std::size_t columns = 0;
    bool first = true;
    while (records.Next()) {
        const std::vector<std::string_view>& f = records.Fields();
        if (IsBlank(f)) continue;
        std::uint32_t ignored = 0;
        // Tolerates one header at most: `first` is cleared by whichever record comes first after
        // comments and blank lines. A second unreadable line is treated as a row and ends in an
        // exception.
        if (first && (f.size() < 2 || ReadAddressField(f[0], ignored) == AddressKind::Invalid)) {
            first = false;  // a header
            continue;
        }
        first = false;
        if (columns == 0) {
            // onFirst must throw for a row too short for onRow, which indexes its columns without
            // checking. Since later rows must have the same length, that one test covers them too.
            onFirst(f, records.Line());
            columns = f.size();
            records.Limit(columns, "the first row has");
        } else if (f.size() != columns) {
            // Only shorter rows get here; Next itself throws for longer ones once the limit is set
            // to `columns`.
            throw SourceLineError(records.Line(), std::to_string(f.size()) + " fields where the first row has " +
                                                      std::to_string(columns));
        }
        onRow(f, records.Line(), records.At());
    }
}

}  // namespace

// unescaped_ has one buffer per possible field, made up front, because fields may be views into
// these strings and must stay valid while the rest of the record is read.
CsvRecords::CsvRecords(std::string_view text, std::size_t maxFields, std::string limitText, bool comments)
    : text_(text), maxFields_(maxFields), limitText_(std::move(limitText)), comments_(comments),
      unescaped_(maxFields) {}

void CsvRecords::Limit(std::size_t maxFields, std::string limitText) {
    maxFields_ = maxFields;
    limitText_ = std::move(limitText);
    // The buffers are never reduced, and the callers here only keep or lower the limit. The
    // current record thus stays usable: ReadHeaderless passes its first row to onRow after this
    // call.
    unescaped_.resize(std::max(unescaped_.size(), maxFields));
}

bool CsvRecords::Next() {
    fields_.clear();
    const std::size_t size = text_.size();
    // Comment lines are skipped only where a record begins, so a line starting with # inside a
    // quoted field is kept.
    while (comments_ && pos_ < size && text_[pos_] == '#') {
        std::size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? size : eol + 1;
        ++lines_;
    }
    if (pos_ >= size) return false;
    // The line where the record begins, which errors report even if a quoted field runs over
    // several lines.
    line_ = lines_ + 1;
    at_ = pos_;
    while (true) {
        // Checked when another field is about to begin, so with a limit of 3 the text "a,b,c"
        // passes and "a,b,c," throws for its empty fourth field.
        if (fields_.size() == maxFields_)
            throw SourceLineError(line_, "more than " + std::to_string(maxFields_) + " fields where " + limitText_ +
                                             " " + std::to_string(maxFields_));
        const std::size_t begin = pos_;
        // Limits how far one field is searched, so an unclosed quote does not cause a scan of the
        // whole remaining text. The two extra bytes leave room for the enclosing quotes.
        const std::size_t reach = std::min(size, begin + kMaxCsvFieldBytes + 2);
        auto tooLong = [&] {
            return SourceLineError(line_, "a field longer than " + std::to_string(kMaxCsvFieldBytes) + " bytes");
        };
        if (pos_ < size && text_[pos_] == '"') {
            const std::size_t from = pos_ + 1;
            std::size_t p = from;
            bool doubled = false;
            while (true) {
                std::size_t q = text_.substr(0, reach).find('"', p);
                if (q == std::string_view::npos) {
                    // If the search stopped short of the end of the text, the field is too long;
                    // otherwise the text ran out before the closing quote.
                    if (reach < size) throw tooLong();
                    throw SourceLineError(line_, "a quoted field that never ends");
                }
                // Two quotes in a row stand for one quote inside the field, and the search goes on
                // behind them.
                if (q + 1 < size && text_[q + 1] == '"') {
                    doubled = true;
                    p = q + 2;
                    continue;
                }
                p = q;
                break;
            }
            std::string_view field = text_.substr(from, p - from);
            // Line breaks inside quotes belong to the field but still count, or the line numbers
            // of later records would be too low.
            lines_ += static_cast<std::size_t>(std::count(field.begin(), field.end(), '\n'));
            // Only a field with doubled quotes is copied; others remain views into the text.
            if (doubled) {
                std::string& u = unescaped_[fields_.size()];
                u.clear();
                for (std::size_t i = 0; i < field.size(); ++i) {
                    u += field[i];
                    // Every quote within the field is the first of a pair, so its twin is skipped:
                    // a""b becomes a"b.
                    if (field[i] == '"') ++i;
                }
                field = u;
            }
            fields_.push_back(field);
            pos_ = p + 1;
            // Drops the carriage return of a Windows line end; anywhere else it is refused as text
            // behind the quote.
            if (pos_ < size && text_[pos_] == '\r' && (pos_ + 1 == size || text_[pos_ + 1] == '\n')) ++pos_;
            if (pos_ < size && text_[pos_] != ',' && text_[pos_] != '\n')
                throw SourceLineError(line_, "text behind a closing quote");
        } else {
            std::size_t p = begin;
            while (p < reach && text_[p] != ',' && text_[p] != '\n') ++p;
            if (p == reach && p < size) throw tooLong();
            std::size_t end = p;
            // A carriage return is removed only at the end of the line or text, and is kept in
            // front of a comma.
            if (end > begin && text_[end - 1] == '\r' && (end == size || text_[end] == '\n')) --end;
            fields_.push_back(text_.substr(begin, end - begin));
            pos_ = p;
        }
        // The end of the text completes the last record without a line break. A comma as the last
        // byte does not get here at once: the loop runs again and adds an empty field first.
        if (pos_ >= size) return true;
        if (text_[pos_++] == '\n') {
            ++lines_;
            return true;
        }
        // A comma: another field follows, an empty one at the end of the text.
    }
}

bool LooksLikeCsv(std::string_view text) { return FirstLineShape(text) != Shape::None; }

CsvCounts ReadCsv(std::string_view text, const std::function<void(const CsvRow&)>& onRow) {
    CsvRecords records(WithoutBom(text), kMaxHeaderFields, "a header has at most");
    // An empty text has no record and is reported as a wrong header, too.
    Shape shape = records.Next() ? HeaderShape(records.Fields()) : Shape::None;
    if (shape == Shape::None)
        throw SourceLineError(1, "the header must be start,end,country,area or network,country,area");
    const std::size_t columns = records.Fields().size();
    // The country follows the two address columns of a Range or the single column of a Network,
    // and the area, if there is one, comes right after it.
    const std::size_t textColumn = shape == Shape::Range ? 2 : 1;
    records.Limit(columns, "the header has");

    CsvCounts counts;
    while (records.Next()) {
        const std::vector<std::string_view>& fields = records.Fields();
        const std::size_t line = records.Line();
        if (IsBlank(fields)) continue;  // an empty line
        if (fields.size() != columns)
            throw SourceLineError(line, std::to_string(fields.size()) + " fields where the header has " +
                                            std::to_string(columns));
        CsvRow row;
        row.At = records.At();
        BlockStatus status = BlockStatus::Ok;
        if (shape == Shape::Range) {
            std::string_view a = Trim(fields[0]), b = Trim(fields[1]);
            // Looked for before the dotted parse, which would otherwise make an IPv6 row an error
            // instead of a counted one.
            if (a.find(':') != std::string_view::npos || b.find(':') != std::string_view::npos)
                status = BlockStatus::Ipv6;
            else if (!ParseDotted(a, row.Start) || !ParseDotted(b, row.End))
                status = BlockStatus::Invalid;
            else if (row.Start > row.End)
                status = BlockStatus::Backward;
        } else {
            status = ParseBlock(fields[0], row.Start, row.End, false);
        }
        if (status == BlockStatus::Ipv6) {
            ++counts.Ipv6Rows;
            continue;
        }
        if (status != BlockStatus::Ok)
            throw SourceLineError(line, Quoted(std::string(fields[0]) +
                                               (shape == Shape::Range ? "," + std::string(fields[1]) : "")) +
                                            " is " + BlockProblem(status));
        row.Country = fields[textColumn];
        if (columns > textColumn + 1) row.Area = fields[textColumn + 1];
        onRow(row);
        ++counts.Rows;
    }
    return counts;
}

HeaderlessCsv HeaderlessCsvShape(std::string_view line) {
    try {
        CsvRecords records(WithoutBom(line), kMaxHeaderlessFields, "a row of this format has at most", true);
        if (!records.Next()) return HeaderlessCsv::None;
        const std::vector<std::string_view>& f = records.Fields();
        std::uint32_t a = 0, b = 0;
        if (f.size() < 3 || ReadAddressField(f[0], a) == AddressKind::Invalid ||
            ReadAddressField(f[1], b) == AddressKind::Invalid)
            return HeaderlessCsv::None;
        return Trim(f[0]).find_first_not_of("0123456789") == std::string_view::npos ? HeaderlessCsv::Integer
                                                                                     : HeaderlessCsv::Range;
    } catch (const SourceLineError&) {
        return HeaderlessCsv::None;
    }
}

TextCounts ReadIntegerCsv(std::string_view text, const TextRowSink& onRow) {
    TextCounts counts;
    auto first = [](const std::vector<std::string_view>& f, std::size_t line) {
        if (f.size() < 3)
            throw SourceLineError(line, "a row needs at least start,end,country; this one has " +
                                            std::to_string(f.size()) + " fields");
    };
    ReadHeaderless(text, first, [&](const std::vector<std::string_view>& f, std::size_t line, std::size_t at) {
        TextRow row;
        // The range is checked before the country, so a backward or unreadable one throws even in
        // a row that would be left out for having no country.
        if (!RowRange(f, line, row.Start, row.End)) {
            ++counts.Ipv6Rows;
            return;
        }
        row.Code = Trim(f[2]);
        if (IsNoCountryCode(row.Code)) {
            ++counts.NoCountry;
            return;
        }
        // Columns behind the country code are optional, and those after the sixth are ignored.
        if (f.size() > 3) row.Country = Trim(f[3]);
        if (f.size() > 4) row.Region = Trim(f[4]);
        if (f.size() > 5) row.City = Trim(f[5]);
        row.At = at;
        onRow(row);
        ++counts.Rows;
    });
    return counts;
}

TextCounts ReadRangeCsv(std::string_view text, const TextRowSink& onRow) {
    TextCounts counts;
    bool city = false;
    auto first = [&](const std::vector<std::string_view>& f, std::size_t line) {
        if (f.size() == 3) return;
        // The first row settles the layout for the whole text. Two letters in the third field and
        // a country code, or a mark for none, in the fourth select the city layout; rows of 4 or 5
        // fields fit neither and are refused.
        if (f.size() >= 6 && IsLetters(Trim(f[2]), 2) && (IsLetters(Trim(f[3]), 2) || IsNoCountryCode(f[3]))) {
            city = true;
            return;
        }
        throw SourceLineError(line, "a row of " + std::to_string(f.size()) +
                                        " fields is neither start,end,country nor "
                                        "start,end,continent,country,region,city,...");
    };
    ReadHeaderless(text, first, [&](const std::vector<std::string_view>& f, std::size_t line, std::size_t at) {
        TextRow row;
        if (!RowRange(f, line, row.Start, row.End)) {
            ++counts.Ipv6Rows;
            return;
        }
        // `city` is already set here, because ReadHeaderless calls `first` before it passes on any
        // row.
        row.Code = Trim(f[city ? 3 : 2]);
        if (IsNoCountryCode(row.Code)) {
            ++counts.NoCountry;
            return;
        }
        if (city) {
            row.Region = Trim(f[4]);
            row.City = Trim(f[5]);
        }
        row.At = at;
        onRow(row);
        ++counts.Rows;
    });
    return counts;
}

}  // namespace jorvip::maintain
