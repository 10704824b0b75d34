// Range lines written straight into a caller's buffer, for the passes that
// write every record: the same bytes as AppendRangeLine, without a string
// that checks and grows on every append.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jorvip {

namespace range_line_detail {

// "0." to "255.", each in four bytes, and its length with the dot.
struct Octet {
    char Text[4];
    std::uint8_t Length;
};

constexpr std::array<Octet, 256> MakeOctets() {
    std::array<Octet, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        Octet& o = table[v];
        unsigned n = 0;
        if (v >= 100) o.Text[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) o.Text[n++] = static_cast<char>('0' + v / 10 % 10);
        o.Text[n++] = static_cast<char>('0' + v % 10);
        if (n < 4) o.Text[n] = '.';
        o.Length = static_cast<std::uint8_t>(n + 1);
    }
    return table;
}

inline constexpr std::array<Octet, 256> kOctets = MakeOctets();

// The dotted text of `address` at `p`; returns its end. May write up to 3
// bytes of scratch behind the end.
inline char* WriteDotted(char* p, std::uint32_t address) {
    for (int shift = 24; shift > 0; shift -= 8) {
        const Octet& o = kOctets[(address >> shift) & 0xFFu];
        std::memcpy(p, o.Text, 4);
        p += o.Length;
    }
    const Octet& last = kOctets[address & 0xFFu];
    std::memcpy(p, last.Text, 4);
    return p + last.Length - 1;
}

}  // namespace range_line_detail

// Room that WriteRangeHead needs at `line`.
inline constexpr std::size_t kRangeHeadRoom = 48;

// The start address at byte 0, the end address at byte 16 and, when a
// Country follows, the spaces up to byte 32. Returns where the line goes on
// (the Country's place, or the end of the line). Bytes behind the returned
// position up to line + kRangeHeadRoom may hold scratch.
inline char* WriteRangeHead(char* line, std::uint32_t startIp, std::uint32_t endIp, bool countryFollows) {
    char* p = range_line_detail::WriteDotted(line, startIp);
    std::memset(p, ' ', 16);  // p is at most line + 15
    p = range_line_detail::WriteDotted(line + 16, endIp);
    if (!countryFollows) return p;
    std::memset(p, ' ', 16);  // p is at most line + 31
    return line + 32;
}

}  // namespace jorvip
