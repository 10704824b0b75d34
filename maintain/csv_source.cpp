#include "maintain/csv_source.h"

#include <string>
#include <vector>

#include "maintain/source_error.h"
#include "query/address_text.h"

namespace jorvip::maintain {
namespace {

enum class Shape { None, Range, Network };

std::string_view WithoutBom(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Splits one record that starts at `pos`; advances `pos` past its line end.
// A quoted field may hold commas, doubled quotes and line breaks; `lines`
// counts the line breaks consumed.
bool NextRecord(std::string_view text, std::size_t& pos, std::vector<std::string>& fields, std::size_t& lines,
                std::size_t firstLine) {
    fields.clear();
    if (pos >= text.size()) return false;
    std::string field;
    bool quoted = false, wasQuoted = false;
    while (pos < text.size()) {
        char c = text[pos++];
        if (quoted) {
            if (c == '"') {
                if (pos < text.size() && text[pos] == '"') {
                    field += '"';
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n') ++lines;
                field += c;
            }
            continue;
        }
        if (c == '"' && field.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            wasQuoted = false;
        } else if (c == '\n') {
            ++lines;
            break;
        } else if (c == '\r' && (pos == text.size() || text[pos] == '\n')) {
            // the CR of CR LF
        } else {
            if (wasQuoted) throw SourceLineError(firstLine, "text behind a closing quote");
            field += c;
        }
    }
    if (quoted) throw SourceLineError(firstLine, "a quoted field that never ends");
    fields.push_back(std::move(field));
    return true;
}

std::string Lower(std::string_view s) {
    std::string out(Trim(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Shape HeaderShape(const std::vector<std::string>& fields) {
    std::vector<std::string> names;
    for (const std::string& f : fields) names.push_back(Lower(f));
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
    std::size_t eol = text.find('\n');
    std::string_view first = text.substr(0, eol);
    if (first.size() > 200) return Shape::None;
    std::vector<std::string> fields;
    std::size_t pos = 0, lines = 0;
    try {
        NextRecord(first, pos, fields, lines, 1);
    } catch (const SourceLineError&) {
        return Shape::None;
    }
    return HeaderShape(fields);
}

}  // namespace

bool LooksLikeCsv(std::string_view text) { return FirstLineShape(text) != Shape::None; }

CsvCounts ReadCsv(std::string_view text, const std::function<void(const CsvRow&)>& onRow) {
    text = WithoutBom(text);
    std::vector<std::string> fields;
    std::size_t pos = 0, lines = 0;
    NextRecord(text, pos, fields, lines, 1);
    Shape shape = HeaderShape(fields);
    if (shape == Shape::None)
        throw SourceLineError(1, "the header must be start,end,country,area or network,country,area");
    const std::size_t columns = fields.size();
    const std::size_t textColumn = shape == Shape::Range ? 2 : 1;

    CsvCounts counts;
    while (true) {
        std::size_t line = lines + 1;
        if (!NextRecord(text, pos, fields, lines, line)) break;
        if (fields.size() == 1 && Trim(fields[0]).empty()) continue;  // an empty line
        if (fields.size() != columns)
            throw SourceLineError(line, std::to_string(fields.size()) + " fields where the header has " +
                                            std::to_string(columns));
        CsvRow row;
        BlockStatus status = BlockStatus::Ok;
        if (shape == Shape::Range) {
            std::string_view a = Trim(fields[0]), b = Trim(fields[1]);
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
            throw SourceLineError(line, "\"" + std::string(fields[0]) + (shape == Shape::Range ? "," + fields[1] : "") +
                                            "\" is " + BlockProblem(status));
        row.Country = fields[textColumn];
        if (columns > textColumn + 1) row.Area = fields[textColumn + 1];
        onRow(row);
        ++counts.Rows;
    }
    return counts;
}

}  // namespace jorvip::maintain
