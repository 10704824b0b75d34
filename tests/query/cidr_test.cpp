// CIDR blocks of a range against a brute-force reference, and the address
// found in free text.
#include "query/cidr.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "query/address_finder.h"
#include "query/address_text.h"

namespace jorvip {
namespace {

// Every block of the prefix tree that lies inside start..end and whose
// parent does not: the shortest cover, found the slow way.
void ReferenceBlocks(std::uint64_t base, unsigned prefix, std::uint32_t start, std::uint32_t end,
                     std::vector<CidrBlock>& out) {
    // Worked in 64 bits because the root block, prefix 0, spans 2^32 addresses, which 32 bits
    // cannot hold.
    const std::uint64_t last = base + (std::uint64_t{1} << (32 - prefix)) - 1;
    if (last < start || base > end) return;
    // Stopping at the first block that fits keeps its halves out of the cover. A /32 is a single
    // address, either outside or inside the range, so the recursion never reaches prefix 33.
    if (base >= start && last <= end) {
        out.push_back({static_cast<std::uint32_t>(base), prefix});
        return;
    }
    // Lower half first, so blocks come out in ascending order, which the vector comparison relies
    // on. Range 1 to 4 gives 1/32, 2/31, 4/32.
    ReferenceBlocks(base, prefix + 1, start, end, out);
    ReferenceBlocks(base + (std::uint64_t{1} << (31 - prefix)), prefix + 1, start, end, out);
}

std::vector<CidrBlock> Blocks(std::uint32_t start, std::uint32_t end) {
    std::vector<CidrBlock> blocks;
    ForEachCidrBlock(start, end, [&](CidrBlock b) { blocks.push_back(b); });
    return blocks;
}

TEST(CidrBlocks, AreTheShortestCoverOfEveryRange) {
    std::mt19937 rng(20260625);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
        {0, 0xFFFFFFFFu}, {0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 0xFFFFFFFEu}, {0, 0x7FFFFFFFu},
        {0x80000000u, 0xFFFFFFFFu}, {0x01000000u, 0x010000FFu}, {0x01000001u, 0x01000100u},
    };
    for (int i = 0; i < 3000; ++i) {
        std::uint32_t a = rng(), b = rng();
        if (i % 3 == 1) b = a + (rng() & 0xFFFFu);  // short ranges, of every alignment
        if (i % 3 == 2) b = a + (rng() >> (rng() & 31));
        // The sums above can wrap past 2^32 and leave b below a; swapping turns those into valid,
        // long ranges.
        if (b < a) std::swap(a, b);
        ranges.emplace_back(a, b);
    }
    for (const auto& [start, end] : ranges) {
        std::vector<CidrBlock> expected;
        ReferenceBlocks(0, 0, start, end, expected);
        ASSERT_EQ(Blocks(start, end), expected) << Dotted(start) << "-" << Dotted(end);
        // The worst case is 1 to 0xFFFFFFFE, listed above: 31 blocks grow from /32 to /2 up to the
        // middle, and 31 shrink again after it.
        ASSERT_LE(expected.size(), 62u);
    }
}

TEST(CidrBlocks, Text) {
    EXPECT_EQ(CidrText({0, 0}), "0.0.0.0/0");
    EXPECT_EQ(CidrText({0x01000400u, 22}), "1.0.4.0/22");
    EXPECT_EQ(CidrText({0xFFFFFFFFu, 32}), "255.255.255.255/32");
    EXPECT_EQ((CidrBlock{0x0A000000u, 8}.Last()), 0x0AFFFFFFu);
    // The whole space has one address more than a 32-bit count can hold, so prefix 0 is the edge
    // case for Last.
    EXPECT_EQ((CidrBlock{0, 0}.Last()), 0xFFFFFFFFu);
}

// A letter, an underscore or a further dotted number touching the address rules it out, and the
// search goes on behind it. A hyphen, bracket, slash or sentence-ending dot does not.
TEST(AddressFinder, TakesTheFirstAddressThatStandsOnItsOwn) {
    struct Case {
        const char* text;
        const char* address;  // null: none
        std::size_t offset;
    } cases[] = {
        {"1.2.3.4 - - [10/Oct/2023] \"GET / HTTP/1.1\" 200", "1.2.3.4", 0},
        {"no address here", nullptr, 0},
        {"from 8.8.8.8 to 1.1.1.1", "8.8.8.8", 5},
        {"version 1.2.3.4.5", nullptr, 0},
        {"10.0.0.256", nullptr, 0},
        {"1.2.3.4.5 then 8.8.4.4.", "8.8.4.4", 15},
        {"GET http://1.2.3.4/index.html", "1.2.3.4", 11},
        {"[1.2.3.4]:8080", "1.2.3.4", 1},
        {"v1.2.3.4 1.2.3.4a a.1.2.3.4 1.2.3.4_x 9.9.9.9", "9.9.9.9", 38},
        {"...1.2.3.4", "1.2.3.4", 3},
        {"1234.1.1.1 999.1.1.1 1.2.3", nullptr, 0},
        {"01.002.3.4", "1.2.3.4", 0},
        {"addr=1.2.3.4,5.6.7.8", "1.2.3.4", 5},
        {"地址1.2.3.4。", "1.2.3.4", 6},
        {"a-1.2.3.4", "1.2.3.4", 2},
    };
    for (const Case& c : cases) {
        FoundAddress found;
        const bool ok = FindAddress(c.text, found);
        ASSERT_EQ(ok, c.address != nullptr) << c.text;
        if (!ok) continue;
        EXPECT_EQ(Dotted(found.Address), c.address) << c.text;
        // Offsets count bytes, not characters: the two Chinese characters before an address in the
        // table take six bytes in UTF-8.
        EXPECT_EQ(found.Offset, c.offset) << c.text;
        // substr cuts at the end of the text, so the sizes match only if the found span lies
        // wholly inside it.
        EXPECT_EQ(std::string_view(c.text).substr(found.Offset, found.Length).size(), found.Length);
    }
}

}  // namespace
}  // namespace jorvip
