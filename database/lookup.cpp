#include "database/lookup.h"

namespace jorvip {

bool FindRecordIndex(const std::uint8_t* image, std::size_t size, std::uint32_t& address) {
    std::uint32_t n = RecordCount(image, size);
    if (n == 0) return false;
    // Signed 64-bit bounds so that hi can fall below lo = 0 without wrapping.
    std::int64_t lo = 0;
    std::int64_t hi = std::int64_t{n} - 1;
    while (lo <= hi) {
        std::uint32_t mid = static_cast<std::uint32_t>((lo + hi) / 2);
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        ReadRange(image, size, mid, start, end);
        if (start <= address && address <= end) {
            address = mid;
            return true;
        }
        if (address < start)
            hi = std::int64_t{mid} - 1;
        else
            lo = std::int64_t{mid} + 1;
    }
    return false;
}

}  // namespace jorvip
