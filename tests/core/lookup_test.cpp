#include "database/lookup.h"

#include <gtest/gtest.h>

#include <vector>

#include "database/writer.h"

namespace jorvip {
namespace {

constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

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
    for (std::uint32_t a = 0; a < 10010; a += 3) {
        std::uint32_t v = a;
        bool found = FindRecordIndex(image.data(), image.size(), v);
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

}  // namespace
}  // namespace jorvip
