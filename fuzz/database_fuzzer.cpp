// Any bytes as a database image: count, decode every record, search.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "database/ip_database.h"
#include "database/lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jorvip;
    std::uint32_t n = RecordCount(data, size);
    // A hostile header can claim millions of records; decoding is bounded by
    // the image either way, so cap the walk to keep each run short.
    std::uint32_t walk = n < 4096 ? n : 4096;
    IpRecord record;
    for (std::uint32_t i = 0; i < walk; ++i) {
        ReadRecord(data, size, i, record);
        if (std::strlen(record.Country) > 255 || std::strlen(record.Area) > 255) __builtin_trap();
        RecordView view;
        ReadRecordView(data, size, i, view);
        if (view.Country != record.Country || view.Area != record.Area) __builtin_trap();
    }
    if (n) ReadRecord(data, size, n - 1, record);
    for (std::uint32_t probe : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, size >= 4 ? std::uint32_t{data[size - 1]} << 24 : 1u}) {
        std::uint32_t value = probe;
        if (FindRecordIndex(data, size, value) && value >= n) __builtin_trap();
    }
    return 0;
}
