// Strict address blocks: CIDR blocks and START-END ranges, as the import
// sources and jorvip-cli read them. Host order throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/dotted_address.h"

namespace jorvip {

enum class BlockStatus {
    Ok,
    Invalid,   // not an IPv4 address, block or range
    Ipv6,      // an IPv6 address or network (holds a colon)
    HostBits,  // a CIDR block whose address has bits behind the prefix
    Backward,  // a range whose start lies above its end
};

// "a.b.c.d/n", "a.b.c.d-e.f.g.h" (spaces around the hyphen allowed) or one
// address "a.b.c.d"; `allowRange` false accepts only the first form.
BlockStatus ParseBlock(std::string_view text, std::uint32_t& start, std::uint32_t& end, bool allowRange = true);

// What a BlockStatus other than Ok means, for error messages.
const char* BlockProblem(BlockStatus status);

// Leading and trailing spaces and tabs (and a CR) removed.
std::string_view Trim(std::string_view text);

}  // namespace jorvip
