// CSV sources in UTF-8 with a header line of one of two shapes:
// start,end,country,area (dotted addresses) or network,country,area (CIDR).
// The area column may be left out. Fields may be quoted as RFC 4180 says.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace jorvip::maintain {

// True when the first line of `text` is one of the two headers.
bool LooksLikeCsv(std::string_view text);

struct CsvRow {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::string_view Country;  // UTF-8, valid during the call
    std::string_view Area;
};

struct CsvCounts {
    std::uint64_t Rows = 0;
    std::uint64_t Ipv6Rows = 0;  // left out
};

// Calls `onRow` for every IPv4 row in file order. Throws SourceLineError.
CsvCounts ReadCsv(std::string_view text, const std::function<void(const CsvRow&)>& onRow);

}  // namespace jorvip::maintain
