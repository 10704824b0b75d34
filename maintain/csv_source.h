// CSV sources in UTF-8. With a header line of one of two shapes:
// start,end,country,area (dotted addresses) or network,country,area (CIDR),
// the area column optional. Without a header, as the free country and city
// files ship them: integer ranges ("16777216","16777471","US","United States
// of America"[,region,city,...]) or dotted ones (start,end,country or
// start,end,continent,country,region,city,...). Fields may be quoted as RFC
// 4180 says. The fields of a line are counted while it is read: a line with
// more than its header or first row has is refused at the first field too
// many.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "maintain/text_row.h"

namespace jorvip::maintain {

// A field longer than this is refused: no address or location comes close.
inline constexpr std::size_t kMaxCsvFieldBytes = 64 * 1024;

// The records of a CSV text one at a time; the fields are valid until the
// next record is read.
class CsvRecords {
public:
    // `limitText` says what set the field limit, for the message: "the
    // header has". With `comments`, lines beginning with '#' are skipped.
    CsvRecords(std::string_view text, std::size_t maxFields, std::string limitText, bool comments = false);
    // False at the end of the text. Throws SourceLineError.
    bool Next();
    const std::vector<std::string_view>& Fields() const { return fields_; }
    std::size_t Line() const { return line_; }  // where the record began
    std::size_t At() const { return at_; }
    void Limit(std::size_t maxFields, std::string limitText);

private:
    std::string_view text_;
    std::size_t pos_ = 0, lines_ = 0, line_ = 0, at_ = 0;
    std::size_t maxFields_;
    std::string limitText_;
    bool comments_;
    std::vector<std::string_view> fields_;
    std::vector<std::string> unescaped_;  // quoted fields with doubled quotes
};

// True when the first line of `text` is one of the two headers.
bool LooksLikeCsv(std::string_view text);

struct CsvRow {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::string_view Country;  // UTF-8, valid during the call
    std::string_view Area;
    std::size_t At = 0;
};

struct CsvCounts {
    std::uint64_t Rows = 0;
    std::uint64_t Ipv6Rows = 0;  // left out
};

// Calls `onRow` for every IPv4 row in file order. Throws SourceLineError.
CsvCounts ReadCsv(std::string_view text, const std::function<void(const CsvRow&)>& onRow);

enum class HeaderlessCsv { None, Integer, Range };
// The shape of a CSV line without a header, judged by its first two fields.
HeaderlessCsv HeaderlessCsvShape(std::string_view line);

// Integer ranges: code in the third field, the country's name in the fourth,
// region and city in the fifth and sixth when present. A first line that is
// no row (a header) is skipped, and so are lines beginning with '#'.
TextCounts ReadIntegerCsv(std::string_view text, const TextRowSink& onRow);
// Dotted ranges: start,end,country, or start,end,continent,country,region,city,...
TextCounts ReadRangeCsv(std::string_view text, const TextRowSink& onRow);

}  // namespace jorvip::maintain
