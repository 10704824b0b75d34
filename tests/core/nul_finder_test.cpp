#include "database/nul_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace jorvip {
namespace {

std::size_t PlainAfter(const std::vector<std::uint8_t>& image, std::size_t pos) {
    if (pos >= image.size()) return image.size();
    const void* nul = std::memchr(image.data() + pos, 0, image.size() - pos);
    return nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - image.data()) : image.size();
}

// Images with short texts, runs of thousands of bytes without a NUL, and a
// tail without any; asked in order, backwards and at random.
TEST(NulFinder, AnswersAsAPlainSearchFromEveryPosition) {
    std::mt19937 random(5);
    for (std::size_t size : {0u, 1u, 127u, 128u, 129u, 1000u, 20000u}) {
        std::vector<std::uint8_t> image(size);
        for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(1 + random() % 255);
        for (std::size_t i = 0; i + 600 < size; i += 1 + random() % 1500) image[i] = 0;  // short texts here and there
        if (size >= 2) image[size / 2] = 0;
        std::vector<std::size_t> order(size + 2);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 1) std::reverse(order.begin(), order.end());
            if (pass == 2) std::shuffle(order.begin(), order.end(), random);
            NulFinder finder(image.data(), image.size());
            for (std::size_t pos : order) ASSERT_EQ(finder.After(pos), PlainAfter(image, pos)) << size << ' ' << pos;
        }
    }
}

// However the questions fall on a long run, each byte is read a bounded
// number of times: here 2,000 questions inside one 256 KiB run, alternating
// with a second run, read about the image once or twice instead of 2,000 times.
TEST(NulFinder, QuestionsInsideLongRunsReadTheImageABoundedNumberOfTimes) {
    const std::size_t run = 256 * 1024;
    std::vector<std::uint8_t> image(2 * run + 2, 'x');
    image[run] = 0;
    image[2 * run + 1] = 0;
    NulFinder finder(image.data(), image.size());
    const std::uint64_t before = NulFinder::ScannedBytes();
    for (std::size_t i = 0; i < 2000; ++i) {
        const std::size_t pos = i % 2 ? run + 1 + i * 7 : i * 13;
        ASSERT_EQ(finder.After(pos), PlainAfter(image, pos));
    }
    EXPECT_LE(NulFinder::ScannedBytes() - before, 2 * image.size());
}

}  // namespace
}  // namespace jorvip
