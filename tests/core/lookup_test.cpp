/*
 * Builds small database images in memory and checks which record index the search finds for an
 * address, or that it finds none. FindRecordIndex takes the address in its last argument and
 * writes the index over it, so each call here gets a fresh copy. Check runs tables of known
 * answers and also requires that a miss leave the copy unchanged. The last test has no table: it
 * compares the search with PlainSearch on random images whose ranges may be disordered, backwards
 * or cut off.
 */
#include "database/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "database/writer.h"
#include "tests/common/image_bytes.h"

namespace jorvip {
namespace {

// Host order, first part highest, so numeric order is address order: Ip(1, 0, 2, 0) is 0x01000200.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The tests take a range's place in this list as its record index. The texts are the same
// throughout because only the ranges matter to the search.
std::vector<std::uint8_t> Image(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
    std::vector<WriterRecord> records;
    for (auto [s, e] : ranges) records.push_back({s, e, "C", "A", {}});
    return BuildDatabase(records);
}

struct Probe {
    std::uint32_t address;
    bool found;
    std::uint32_t index;
};

void Check(const std::vector<std::uint8_t>& image, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        std::uint32_t value = p.address;
        EXPECT_EQ(FindRecordIndex(image.data(), image.size(), value), p.found) << std::hex << p.address;
        EXPECT_EQ(value, p.found ? p.index : p.address) << std::hex << p.address;
    }
}

TEST(FindRecordIndex, EndsGapsAndBothSidesOf128) {
    auto image = Image({{Ip(1, 0, 0, 0), Ip(1, 0, 0, 255)},
                        {Ip(1, 0, 2, 0), Ip(1, 0, 3, 255)},
                        {Ip(100, 0, 0, 0), Ip(127, 255, 255, 255)},
                        {Ip(128, 0, 0, 0), Ip(200, 0, 0, 0)},
                        {Ip(220, 0, 0, 0), Ip(220, 0, 0, 0)}});
    Check(image, {{Ip(1, 0, 0, 0), true, 0},
                  {Ip(1, 0, 0, 255), true, 0},
                  {Ip(1, 0, 1, 0), false, 0},  // gap
                  {Ip(1, 0, 3, 255), true, 1},
                  {Ip(0, 255, 255, 255), false, 0},  // below the first
                  {0, false, 0},
                  {Ip(127, 255, 255, 255), true, 2},
                  {Ip(128, 0, 0, 0), true, 3},
                  {Ip(199, 1, 2, 3), true, 3},
                  {Ip(220, 0, 0, 0), true, 4},
                  {Ip(220, 0, 0, 1), false, 0},  // above the last
                  {0xFFFFFFFFu, false, 0}});
}

TEST(FindRecordIndex, FullCoverageAndOneRecord) {
    auto full = Image({{0, Ip(127, 255, 255, 255)}, {Ip(128, 0, 0, 0), 0xFFFFFFFFu}});
    Check(full, {{0, true, 0}, {0xFFFFFFFFu, true, 1}, {Ip(128, 0, 0, 0), true, 1}});
    auto one = Image({{Ip(10, 0, 0, 0), Ip(10, 0, 0, 9)}});
    Check(one, {{Ip(10, 0, 0, 5), true, 0}, {Ip(9, 0, 0, 0), false, 0}, {Ip(10, 0, 0, 10), false, 0}});
}

TEST(FindRecordIndex, AnswersEveryAddressOfALargerDatabase) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (std::uint32_t i = 0; i < 1000; ++i) ranges.push_back({i * 10 + 5, i * 10 + 9});
    auto image = Image(ranges);
    // A step of 3 shares no factor with 10, so every last digit comes up, inside and outside the
    // ranges.
    for (std::uint32_t a = 0; a < 10010; a += 3) {
        std::uint32_t v = a;
        bool found = FindRecordIndex(image.data(), image.size(), v);
        // Record i covers i * 10 + 5 to i * 10 + 9: address 27 lies in record 2, 23 in the gap
        // before it, and 10005 past the last record.
        bool inside = a >= 5 && a % 10 >= 5 && a / 10 < 1000;
        ASSERT_EQ(found, inside) << a;
        if (found) {
            ASSERT_EQ(v, a / 10) << a;
        }
    }
    std::vector<std::uint8_t> empty = {8, 0, 0, 0, 9, 0, 0, 0};
    empty.resize(4, 0);
    std::uint32_t v = 1;
    EXPECT_FALSE(FindRecordIndex(empty.data(), empty.size(), v));
}

// The search written out as plainly as possible: each probe decodes the whole
// record. The real one reads less and must answer the same on any image.
bool PlainSearch(const std::vector<std::uint8_t>& image, std::uint32_t& address) {
    std::uint32_t n = RecordCount(image.data(), image.size());
    // Signed and 64 bits wide: with no records hi is -1 and the loop does not run, and a step
    // below record 0 cannot wrap.
    std::int64_t lo = 0, hi = std::int64_t{n} - 1;
    while (lo <= hi) {
        // On disordered ranges the answer depends on which records are probed, so the choice of
        // midpoint is part of what is compared.
        std::uint32_t mid = static_cast<std::uint32_t>((lo + hi) / 2);
        IpRecord r;
        ReadRecord(image.data(), image.size(), mid, r);
        if (r.StartIp <= address && address <= r.EndIp) {
            address = mid;
            return true;
        }
        // Only the start decides the side. A backwards record 50 to 40 holds no address: 45 goes
        // left, 60 goes right.
        if (address < r.StartIp)
            hi = std::int64_t{mid} - 1;
        else
            lo = std::int64_t{mid} + 1;
    }
    return false;
}

TEST(FindRecordIndex, AnswersAsAFullDecodeOnDisorderedAndDamagedImages) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Ranges in any order, overlapping or backwards; some records and
        // index entries outside the image.
        test::ImageBytes b;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        std::vector<std::uint32_t> interesting = {0, 0xFFFFFFFFu};
        std::uint32_t n = 1 + random() % 40;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t start = random() % 1000, end = start + random() % 100;
            if (random() % 10 == 0) std::swap(start, end);
            std::uint32_t at = b.Here();
            b.U32(end).Text("C").Text("A");
            // The largest offsets an index entry can hold are three bytes long; this one fits and
            // lies far past the end of so small an image.
            if (random() % 10 == 0) at = 0xFFFFF0u;
            entries.push_back({start, at});
            // Answers change at the ends of ranges, so each end is asked with its neighbours;
            // start - 1 wraps to 0xFFFFFFFF when start is 0.
            for (std::uint32_t a : {start - 1, start, start + 1, end - 1, end, end + 1}) interesting.push_back(a);
        }
        if (round % 2) std::sort(entries.begin(), entries.end());  // ordered, but may still overlap
        std::vector<std::uint8_t> image = b.WithIndex(entries);
        // Takes off 1 to 7 bytes, part or all of the last 7-byte entry, while the header still
        // counts it.
        if (random() % 5 == 0) image.resize(image.size() - 1 - random() % 7);  // last entry cut short
        for (std::uint32_t a : interesting) {
            std::uint32_t expected = a, actual = a;
            bool found = PlainSearch(image, expected);
            ASSERT_EQ(FindRecordIndex(image.data(), image.size(), actual), found) << round << ' ' << a;
            ASSERT_EQ(actual, expected) << round << ' ' << a;
        }
    }
}

}  // namespace
}  // namespace jorvip
