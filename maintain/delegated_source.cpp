/*
 * Recognises registry statistics and turns their IPv4 rows into address ranges. LooksLikeDelegated
 * judges a single line by its fields, while ReadDelegated walks the whole text, drops or counts
 * what is no IPv4 row with a country, and hands the rest to the sink in file order. A malformed
 * row ends the read with a SourceLineError, by which time the rows above it have already reached
 * the sink.
 */
#include "maintain/delegated_source.h"

#include <string>
#include <vector>

#include "maintain/source_error.h"
#include "query/address_text.h"

namespace jorvip::maintain {
namespace {

constexpr std::size_t kMostFields = 16;

// At most ten digits, so std::stoull cannot overflow on a text that passes; 4294967296, the size
// of the IPv4 space, has ten.
bool IsNumber(std::string_view s) {
    return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "2" or "2.3": the format version that the version line begins with.
bool IsVersion(std::string_view s) {
    return !s.empty() && s.size() <= 8 && s.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

bool LooksLikeDelegated(std::string_view line) {
    std::vector<std::string_view> f;
    SplitFields(line, '|', kMostFields, f);
    if (f.size() < 6) return false;
    if (IsVersion(f[0])) return true;
    return f[2] == "ipv4" || f[2] == "ipv6" || f[2] == "asn";
}

TextCounts ReadDelegated(std::string_view text, const TextRowSink& onRow) {
    TextCounts counts;
    std::vector<std::string_view> f;
    std::size_t pos = 0, number = 0;
    std::string_view line;
    bool first = true;
    while (true) {
        const std::size_t at = pos;
        if (!NextLine(text, pos, number, line)) break;
        if (Trim(line).empty() || line[0] == '#') continue;
        SplitFields(line, '|', kMostFields, f);
        // Only the first line that is neither blank nor a comment can be the version line.
        const bool version = first && f.size() >= 6 && IsVersion(f[0]);
        first = false;
        if (version) continue;
        if (f.size() < 6)
            throw SourceLineError(number, Quoted(line) + " is no registry|cc|type|start|value|date|status row");
        // Summary lines name a type too, so they go before the types are looked at; otherwise
        // those of asn and ipv6 would be counted as rows.
        if (f[1] == "*" || f[5] == "summary") continue;
        if (f[2] == "asn") {
            ++counts.OtherRows;
            continue;
        }
        if (f[2] == "ipv6") {
            ++counts.Ipv6Rows;
            continue;
        }
        if (f[2] != "ipv4") throw SourceLineError(number, "unknown type " + Quoted(f[2]) + ": ipv4, ipv6 or asn");
        TextRow row;
        std::string_view start = Trim(f[3]), value = Trim(f[4]);
        if (!ParseDotted(start, row.Start))
            throw SourceLineError(number, Quoted(start) + " is " + BlockProblem(BlockStatus::Invalid));
        if (!IsNumber(value) || std::stoull(std::string(value)) == 0)
            throw SourceLineError(number, "the count of addresses " + Quoted(value) + " is no number above 0");
        const std::uint64_t end = std::uint64_t{row.Start} + std::stoull(std::string(value)) - 1;
        if (end > 0xFFFFFFFFu)
            throw SourceLineError(number, Quoted(std::string(start) + "|" + std::string(value)) +
                                              " reaches past 255.255.255.255");
        row.End = static_cast<std::uint32_t>(end);
        row.Code = Trim(f[1]);
        if (IsNoCountryCode(row.Code)) {
            ++counts.NoCountry;
            continue;
        }
        row.At = at;
        onRow(row);
        ++counts.Rows;
    }
    return counts;
}

}  // namespace jorvip::maintain
