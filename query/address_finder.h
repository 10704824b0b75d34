// The IPv4 address in a line of free text, such as a web server's log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jorvip {

struct FoundAddress {
    std::size_t Offset = 0;  // where its text starts
    std::size_t Length = 0;
    std::uint32_t Address = 0;  // host order
};

// The first dotted address in `text` that stands on its own: four decimal
// parts of 1 to 3 digits, each at most 255, with neither a letter, digit or
// '_' nor a dot followed (or, before it, preceded) by one of those next to
// it. So "[1.2.3.4]:80", "http://1.2.3.4/x" and "from 1.2.3.4." give
// 1.2.3.4, while 1.2.3.4.5, 10.0.0.256, v1.2.3.4 and 1.2.3.4a give none.
// Bytes from 0x80 up (any non-ASCII text) stand apart as spaces do.
bool FindAddress(std::string_view text, FoundAddress& found);

}  // namespace jorvip
