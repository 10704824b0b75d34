// The fast lookup of an image: every record's range and location number in
// flat arrays, built once in one pass, searched through a table of /16
// prefixes. For the batch lookup, the library, the service and whatever else
// answers many addresses; the window keeps FindRecordIndex.
//
// The prefix search is used only when the pass has verified that the ranges
// are in order and do not overlap; it then gives exactly the record that
// FindRecordIndex gives. Any other image is searched by FindRecordIndex.
//
// Once built the table never changes: every member is const and may be
// called from any number of threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "database/ip_database.h"
#include "database/large_buffer.h"

namespace jorvip {

class LookupTable {
public:
    // The texts of one location: views into the image, at most 255 bytes
    // each, equal to what ReadRecordView gives for its records.
    struct Location {
        std::string_view Country;
        std::string_view Area;
    };

    // Reads every record of `image` (null or empty: a table of no records).
    // The table keeps the image alive.
    explicit LookupTable(std::shared_ptr<const IpDatabase> image);
    LookupTable(const LookupTable&) = delete;
    LookupTable& operator=(const LookupTable&) = delete;

    std::uint32_t Records() const { return records_; }
    // True when the ranges are ordered and do not overlap, and Find uses the
    // prefix table.
    bool Ordered() const { return prefix_ != nullptr; }

    // The index of the record whose range holds `address` (host order); the
    // same answer as FindRecordIndex on the image.
    bool Find(std::uint32_t address, std::uint32_t& index) const {
        if (!prefix_) return FindUnordered(address, index);
        const std::uint32_t* prefixes = prefix_.get();
        const std::uint32_t* starts = starts_;
        const std::uint32_t prefix = address >> 16;
        // Records that start below the prefix all start below the address;
        // count those of the prefix that start at or below it.
        std::uint32_t above = prefixes[prefix];
        std::uint32_t length = prefixes[prefix + 1] - above;
        if (length) {
            const std::uint32_t* base = starts + above;
            while (length > 1) {
                const std::uint32_t half = length / 2;
                base = base[half] <= address ? base + half : base;
                length -= half;
            }
            above = static_cast<std::uint32_t>(base - starts) + (*base <= address ? 1u : 0u);
        }
        if (above == 0 || ends_[above - 1].End < address) return false;
        index = above - 1;
        return true;
    }

    // For loops over many addresses, to overlap their cache misses: asks the
    // processor to fetch what Find(address) reads first, and, some steps
    // later when that has arrived, the records it reads then. Find answers
    // the same with or without them.
    void PrefetchPrefix(std::uint32_t address) const {
        if (prefix_) __builtin_prefetch(prefix_.get() + (address >> 16));
    }
    void PrefetchRecords(std::uint32_t address) const {
        if (!prefix_) return;
        // The prefix's records, up to a few cache lines of each array: most
        // prefixes hold only a handful.
        const std::uint32_t first = prefix_[address >> 16];
        const std::uint32_t last = std::min(prefix_[(address >> 16) + 1], first + 64);
        for (std::uint32_t i = first; i < last; i += 16) __builtin_prefetch(starts_ + i);
        for (std::uint32_t i = first ? first - 1 : 0; i < last; i += 8) __builtin_prefetch(ends_ + i);
    }

    // Range of record `index` as FindRecordIndex reads it (index < Records()).
    std::uint32_t Start(std::uint32_t index) const { return starts_[index]; }
    std::uint32_t End(std::uint32_t index) const { return ends_[index].End; }

    // Location number of record `index`: records whose texts are equal byte
    // for byte share one, numbered from 0 in the order first met. A caller
    // that converts texts keeps its results by this number.
    std::uint32_t LocationOf(std::uint32_t index) const { return ends_[index].Location; }
    std::uint32_t Locations() const { return static_cast<std::uint32_t>(locations_.size()); }
    const Location& LocationAt(std::uint32_t location) const { return locations_[location]; }

    const std::shared_ptr<const IpDatabase>& Image() const { return image_; }

    // Heap bytes the table holds beside the image.
    std::size_t MemoryBytes() const;

private:
    bool FindUnordered(std::uint32_t address, std::uint32_t& index) const;

    struct EndAndLocation {
        std::uint32_t End;
        std::uint32_t Location;
    };

    std::shared_ptr<const IpDatabase> image_;
    std::uint32_t records_ = 0;
    // One block for both arrays per record, in 2 MiB pages when large.
    LargeBuffer<std::uint8_t> block_;
    EndAndLocation* ends_ = nullptr;
    std::uint32_t* starts_ = nullptr;
    // Per /16 prefix p, the first record that starts at or above p << 16;
    // 65,537 entries when ordered, else none.
    LargeBuffer<std::uint32_t> prefix_;
    std::vector<Location> locations_;
};

}  // namespace jorvip
