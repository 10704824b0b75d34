#include "database/lookup.h"

namespace jorvip {

bool FindRecordIndex(const std::uint8_t* image, std::size_t size, std::uint32_t& address) {
    std::uint32_t n = RecordCount(image, size);
    if (n == 0) return false;
    const std::uint32_t first = LoadU32(image);
    // Signed 64-bit bounds so that hi can fall below lo = 0 without wrapping.
    std::int64_t lo = 0;
    std::int64_t hi = std::int64_t{n} - 1;
    while (lo <= hi) {
        std::uint32_t mid = static_cast<std::uint32_t>((lo + hi) / 2);
        // The probe decides on the range of record mid exactly as a full decode
        // would (parts outside the image read as 0), but reads the end address
        // only when the start does not settle it already.
        std::uint32_t entry = first + 7u * mid;
        bool inside = std::uint64_t{entry} + kIndexEntrySize <= size;
        std::uint32_t start = inside ? LoadU32(image + entry) : 0;
        if (address < start) {
            hi = std::int64_t{mid} - 1;
            continue;
        }
        std::uint32_t end = 0;
        if (inside) {
            std::uint32_t record = LoadU24(image + entry + 4);
            if (std::uint64_t{record} + 4 <= size) end = LoadU32(image + record);
        }
        if (address <= end) {
            address = mid;
            return true;
        }
        lo = std::int64_t{mid} + 1;
    }
    return false;
}

}  // namespace jorvip
