// Strict address texts: dotted a.b.c.d, CIDR blocks and START-END ranges, as
// the import sources, jorvip-cli and the log annotation read them. Host order
// throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jorvip {

// The length of the dotted address at the start of `text`: four decimal
// parts of 1 to 3 digits, each at most 255, joined by dots; 0 when there is
// none. What follows it is not looked at. Inline: log lines call it for
// every line.
inline std::size_t ReadDottedPrefix(std::string_view text, std::uint32_t& address) {
    std::uint32_t value = 0;
    std::size_t p = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p >= text.size() || text[p] != '.') return 0;
            ++p;
        }
        const std::size_t begin = p;
        unsigned n = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - begin < 3)
            n = n * 10 + static_cast<unsigned>(text[p++] - '0');
        if (p == begin || n > 255) return 0;
        value = value << 8 | n;
    }
    address = value;
    return p;
}

// Exactly such an address and nothing else.
bool ParseDotted(std::string_view text, std::uint32_t& address);

std::string Dotted(std::uint32_t address);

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
