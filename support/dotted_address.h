// Strict dotted address texts, a.b.c.d, as every reader of addresses that
// must not guess takes them: the query reader, the handle, the import
// sources, the log annotation. Host order throughout.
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

// Such an address with blanks (tab to carriage return, space) around it
// allowed: a query typed or pasted.
bool ParseCompleteAddress(std::string_view text, std::uint32_t& hostAddress);

}  // namespace jorvip
