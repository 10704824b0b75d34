/*
 * Recognises and reads tab-separated address rows, one line at a time. Both entry points split a
 * line the same way and judge it with the same row test, so a recognised line also passes as a row
 * in the reader. The reader gives each row one outcome: counted as IPv6, counted as without a
 * country, or handed to the sink and counted. A malformed row ends the reading with an exception.
 */
#include "maintain/asn_table_source.h"

#include <string>
#include <vector>

#include "maintain/source_error.h"
#include "query/address_text.h"

namespace jorvip::maintain {
namespace {

constexpr std::size_t kFields = 5;

bool IsRow(const std::vector<std::string_view>& f) {
    std::uint32_t a = 0, b = 0;
    std::string_view asn = Trim(f[2]);
    return f.size() == kFields && ReadAddressField(f[0], a) != AddressKind::Invalid &&
           ReadAddressField(f[1], b) != AddressKind::Invalid && !asn.empty() &&
           asn.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool LooksLikeAsnTable(std::string_view line) {
    std::vector<std::string_view> f;
    SplitFields(line, '\t', kFields + 1, f);
    return f.size() == kFields && IsRow(f);
}

TextCounts ReadAsnTable(std::string_view text, const TextRowSink& onRow) {
    TextCounts counts;
    std::vector<std::string_view> f;
    std::size_t pos = 0, number = 0;
    std::string_view line;
    bool first = true;
    while (true) {
        // Taken before NextLine moves pos, so that row.At is the offset where the row's own line
        // begins.
        const std::size_t at = pos;
        if (!NextLine(text, pos, number, line)) break;
        if (Trim(line).empty() || line[0] == '#') continue;
        SplitFields(line, '\t', kFields + 1, f);
        if (f.size() != kFields)
            throw SourceLineError(number, std::to_string(f.size() > kFields ? kFields + 1 : f.size()) +
                                              (f.size() > kFields ? " or more" : "") +
                                              " tab-separated fields where a row has 5");
        if (!IsRow(f)) {
            // Only the first line that is neither blank nor a comment may fail the row test, and
            // even that one needs five fields, since the count is checked before this.
            if (first) {  // a header
                first = false;
                continue;
            }
            throw SourceLineError(number, Quoted(line) + " is no row of start, end, AS number, country, description");
        }
        first = false;
        TextRow row;
        AddressKind a = ReadAddressField(f[0], row.Start), b = ReadAddressField(f[1], row.End);
        // One IPv6 field is enough to skip the row, and this comes before the order check because
        // only IPv4 bounds are compared.
        if (a == AddressKind::Ipv6 || b == AddressKind::Ipv6) {
            ++counts.Ipv6Rows;
            continue;
        }
        if (row.Start > row.End)
            throw SourceLineError(number, Quoted(std::string(Trim(f[0])) + "\t" + std::string(Trim(f[1]))) + " is " +
                                              BlockProblem(BlockStatus::Backward));
        row.Code = Trim(f[3]);
        if (IsNoCountryCode(row.Code)) {
            ++counts.NoCountry;
            continue;
        }
        row.Area = Trim(f[4]);
        row.At = at;
        onRow(row);
        ++counts.Rows;
    }
    return counts;
}

}  // namespace jorvip::maintain
