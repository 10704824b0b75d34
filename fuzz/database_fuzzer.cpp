// Any bytes as a database image: count, decode every record (one by one and
// in a pass), export and list them, search (the binary search and the lookup
// table).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "database/ip_database.h"
#include "database/lookup.h"
#include "database/lookup_table.h"
#include "database/record_reader.h"
#include "query/export.h"
#include "query/listing_writer.h"
#include "query/operations.h"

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
    RecordReader reader(data, size);
    for (std::uint32_t i = 0; i < walk; ++i) {
        RecordView expected, actual;
        ReadRecordView(data, size, i, expected);
        reader.Read(i, actual);
        if (actual.StartIp != expected.StartIp || actual.EndIp != expected.EndIp ||
            actual.Country.data() != expected.Country.data() || actual.Country != expected.Country ||
            actual.Area.data() != expected.Area.data() || actual.Area != expected.Area)
            __builtin_trap();
    }
    // The export and the listing writer give the lines of single reads.
    auto db = std::make_shared<const IpDatabase>(data, size);
    if (n <= 4096) {
        std::string lines, exported;
        for (std::uint32_t i = 0; i < n; ++i) {
            RecordView view;
            ReadRecordView(data, size, i, view);
            AppendRangeLine(lines, view.StartIp, view.EndIp, view.Country, view.Area);
            lines += '\n';
            AppendRangeLine(exported, view.StartIp, view.EndIp, view.Country, view.Area);
            exported += "\r\n";
        }
        const std::string text = BuildExportText(*db);
        if (text.compare(0, exported.size(), exported) != 0) __builtin_trap();
        std::string listed;
        {
            ListingWriter writer(false, [&listed](std::string_view bytes) { listed.append(bytes); });
            NullPump pump;
            if (n && !writer.AppendRecords(db, 0, n - 1, pump)) __builtin_trap();
        }
        if (listed != lines) __builtin_trap();
    }
    // The lookup table answers as the binary search, ordered image or not.
    std::unique_ptr<LookupTable> table;
    if (n <= 4096) table = std::make_unique<LookupTable>(db);
    for (std::uint32_t probe : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, size >= 4 ? std::uint32_t{data[size - 1]} << 24 : 1u,
                                size >= 8 ? LoadU32(data + size - 8) : 2u, size >= 8 ? LoadU32(data + size - 8) + 1 : 3u}) {
        std::uint32_t value = probe;
        const bool found = FindRecordIndex(data, size, value);
        if (found && value >= n) __builtin_trap();
        std::uint32_t index = 0;
        if (table && (table->Find(probe, index) != found || (found && index != value))) __builtin_trap();
    }
    return 0;
}
