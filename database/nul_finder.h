// Where a text of the image ends, in bounded time however far its NUL lies.
//
// A pass over every record asks for the end of many texts. In a sound file
// each ends within 256 bytes; a damaged or hostile one may hold long runs
// without a NUL that many records point into, and a plain search from every
// such start would read the run again for each of them. The finder remembers
// the last run it crossed and, from the first long run on, keeps the first
// NUL at or after every 128-byte block of the image: no question then reads
// more than one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jorvip {

class NulFinder {
public:
    NulFinder(const std::uint8_t* image, std::size_t size) : image_(image), size_(size) {}

    // Position of the first NUL at or after `pos`; `size` when none follows
    // (also for pos >= size).
    std::size_t After(std::size_t pos);

    // The same for a single question, without memory between questions:
    // for reading one record.
    static std::size_t Once(const std::uint8_t* image, std::size_t size, std::size_t pos);

    // Bytes examined for NULs on this thread so far, by finders and single
    // questions alike (tests count them).
    static std::uint64_t ScannedBytes();

private:
    static constexpr std::size_t kBlock = 128;
    // A text longer than this is rare enough to warrant the block table.
    static constexpr std::size_t kShortScan = 256;

    std::size_t Scan(std::size_t from, std::size_t to) const;  // first NUL in [from, to), or to
    void BuildBlocks();

    const std::uint8_t* image_;
    std::size_t size_;
    // No NUL in [runStart_, runNul_): every question in that run has the answer runNul_.
    std::size_t runStart_ = 1;
    std::size_t runNul_ = 0;
    std::vector<std::size_t> blocks_;  // first NUL at or after block k's start, or size_
};

}  // namespace jorvip
