/*
 * Answers a question from the last run crossed, else by a short scan, else from a table of blocks.
 * The table is built once, by the first question whose short scan finds no NUL before the image
 * ends, and replaces the short scan from then on. Answers are kept, so the image must not change
 * meanwhile.
 */
#include "database/nul_finder.h"

#include <cstring>

namespace jorvip {
namespace {
thread_local std::uint64_t scannedBytes = 0;
}  // namespace

std::uint64_t NulFinder::ScannedBytes() { return scannedBytes; }

namespace {
std::size_t ScanFor(const std::uint8_t* image, std::size_t from, std::size_t to) {
    const void* nul = std::memchr(image + from, 0, to - from);
    if (!nul) {
        scannedBytes += to - from;
        return to;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - image);
    scannedBytes += at - from + 1;
    return at;
}
}  // namespace

std::size_t NulFinder::Scan(std::size_t from, std::size_t to) const { return ScanFor(image_, from, to); }

std::size_t NulFinder::Once(const std::uint8_t* image, std::size_t size, std::size_t pos) {
    return pos >= size ? size : ScanFor(image, pos, size);
}

void NulFinder::BuildBlocks() {
    const std::size_t count = (size_ + kBlock - 1) / kBlock;
    blocks_.resize(count);
    std::size_t next = size_;
    // Backwards, so that a block without a NUL inherits the answer of the one after it: 300 bytes
    // with their only NUL at 200 give 200, 200, 300.
    for (std::size_t k = count; k-- > 0;) {
        const std::size_t from = k * kBlock;
        const std::size_t to = size_ - from < kBlock ? size_ : from + kBlock;
        const std::size_t nul = Scan(from, to);
        if (nul < to) next = nul;
        blocks_[k] = next;
    }
}

std::size_t NulFinder::After(std::size_t pos) {
    if (pos >= size_) return size_;
    // The initial run, 1 to 0, matches no position.
    if (runStart_ <= pos && pos <= runNul_) return runNul_;
    std::size_t nul;
    std::size_t from = pos;
    if (blocks_.empty()) {
        const std::size_t to = size_ - pos < kShortScan ? size_ : pos + kShortScan;
        nul = Scan(pos, to);
        if (nul < to || to == size_) {
            runStart_ = pos;
            runNul_ = nul;
            return nul;
        }
        BuildBlocks();
        from = to;
    }
    // The rest of the block that holds `from`, then the table.
    const std::size_t block = from / kBlock;
    const std::size_t blockEnd = size_ - block * kBlock <= kBlock ? size_ : (block + 1) * kBlock;
    nul = Scan(from, blockEnd);
    // Scan returns blockEnd when this block has no NUL left; the next entry then answers, or size_
    // after the last block.
    if (nul == blockEnd) nul = block + 1 < blocks_.size() ? blocks_[block + 1] : size_;
    runStart_ = pos;
    runNul_ = nul;
    return nul;
}

}  // namespace jorvip
