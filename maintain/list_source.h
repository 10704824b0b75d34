// Plain lists of addresses: one CIDR block, START-END range or address per
// line; '#' begins a comment; empty lines are skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace jorvip::maintain {

struct ListCounts {
    std::uint64_t Ranges = 0;
    std::uint64_t Ipv6Lines = 0;  // left out
};

// Calls `onRange(start, end)` per line in file order. Throws SourceLineError.
ListCounts ReadList(std::string_view text, const std::function<void(std::uint32_t, std::uint32_t)>& onRange);

}  // namespace jorvip::maintain
