// CIDR blocks: the minimal list of blocks that covers a range of addresses,
// as firewall and router configuration wants it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace jorvip {

struct CidrBlock {
    std::uint32_t Address = 0;  // host order, its host bits clear
    unsigned Prefix = 32;       // 0 to 32
    std::uint32_t Last() const {
        return Prefix == 0 ? 0xFFFFFFFFu : Address | (0xFFFFFFFFu >> Prefix);
    }
    bool operator==(const CidrBlock&) const = default;
};

// Calls onBlock for each block of the shortest list of CIDR blocks whose
// union is exactly start..end (both included, start <= end), in ascending
// order: at most 62 blocks.
template <typename OnBlock>
void ForEachCidrBlock(std::uint32_t start, std::uint32_t end, OnBlock&& onBlock) {
    std::uint64_t at = start;
    const std::uint64_t last = end;
    while (at <= last) {
        // The largest block that starts at `at` (its alignment) and ends in the range.
        const unsigned aligned = at == 0 ? 32u : static_cast<unsigned>(std::countr_zero(at));
        const unsigned fits = static_cast<unsigned>(std::bit_width(last - at + 1)) - 1;
        const unsigned bits = aligned < fits ? aligned : fits;
        onBlock(CidrBlock{static_cast<std::uint32_t>(at), 32 - bits});
        at += std::uint64_t{1} << bits;
    }
}

// Room WriteCidr needs: "255.255.255.255/32" and scratch behind it.
inline constexpr std::size_t kCidrRoom = 24;

// "a.b.c.d/n" at `p`; returns its end.
char* WriteCidr(char* p, CidrBlock block);
std::string CidrText(CidrBlock block);

}  // namespace jorvip
