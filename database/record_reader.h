// Reading every record of an image in one pass (the export, the location
// search, the range listing): ReadRecordView, but a location block that many
// records share is decoded once, and long texts without a NUL are searched
// in bounded time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "database/ip_database.h"
#include "database/nul_finder.h"

namespace jorvip {

class RecordReader {
public:
    RecordReader(const std::uint8_t* image, std::size_t size) : image_(image), size_(size), nuls_(image, size) {}
    explicit RecordReader(const IpDatabase& db) : RecordReader(db.Data(), db.Size()) {}

    // The same view of record `index` as ReadRecordView gives.
    void Read(std::uint32_t index, RecordView& record) {
        const std::uint64_t location = ReadRangeAndLocation(image_, size_, index, record.StartIp, record.EndIp);
        // Records with one location position have the same texts. A small
        // table of recent positions holds most locations of the usual
        // database and stays in the fastest cache.
        Slot& slot = slots_[(location * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
        if (slot.Location != location) {
            slot.Location = location;
            ReadLocation(image_, size_, location, slot.Country, slot.Area, &nuls_);
        }
        record.Country = slot.Country;
        record.Area = slot.Area;
    }

private:
    static constexpr unsigned kSlotBits = 10;
    struct Slot {
        std::uint64_t Location = kUnused;
        std::string_view Country;
        std::string_view Area;
    };
    // No location lies here: kNoLocation is a position of its own (empty texts).
    static constexpr std::uint64_t kUnused = kNoLocation - 1;

    const std::uint8_t* image_;
    std::size_t size_;
    NulFinder nuls_;
    std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << kSlotBits);
};

}  // namespace jorvip
