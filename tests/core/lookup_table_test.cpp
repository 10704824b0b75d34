// The lookup table answers exactly as FindRecordIndex does, and numbers
// locations by their texts.
#include "database/lookup_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "database/lookup.h"
#include "database/writer.h"
#include "tests/common/fakes.h"
#include "tests/common/image_bytes.h"

namespace jorvip {
namespace {

using test::G;

// Wraps the bytes in the shared const form that LookupTable takes.
std::shared_ptr<const IpDatabase> Image(const std::vector<std::uint8_t>& bytes) {
    return std::make_shared<IpDatabase>(bytes.data(), bytes.size());
}

// Random ordered ranges: widths from one address to millions, gaps or none,
// many within one /16 and many spanning several; optionally from 0.0.0.0
// and to 255.255.255.255.
std::vector<WriterRecord> RandomRanges(std::mt19937& random, std::size_t count, bool fromZero, bool toTop) {
    const char* countries[] = {"中国", "美国", "日本", "", "Australia"};
    const char* areas[] = {"北京", "", "Sydney", "东京"};
    std::vector<WriterRecord> records;
    std::uint64_t at = fromZero ? 0 : 1 + random() % 5000;
    for (std::size_t i = 0; i < count && at <= 0xFFFFFFFFull; ++i) {
        std::uint64_t width;
        switch (random() % 4) {
        case 0: width = 1; break;
        case 1: width = 1 + random() % 256; break;
        // Up to 70000 addresses can cross a /16 border, as a /16 has 65536; the widest case below
        // can span more than 45 of them.
        case 2: width = 1 + random() % 70000; break;
        default: width = 1 + random() % 3000000; break;
        }
        // The end is inclusive: a width of 1 at 5000 ends at 5000. Ranges that would run over the
        // top are cut there.
        std::uint64_t end = std::min<std::uint64_t>(at + width - 1, 0xFFFFFFFFull);
        // If the ranges reach the top before the last one, the cut above has already ended them at
        // this address.
        if (toTop && i + 1 == count) end = 0xFFFFFFFFull;
        records.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end),
                           G(countries[random() % 5]), G(areas[random() % 4]), {}});
        // About one range in three is followed by a gap; the others are met directly by the next
        // one.
        at = end + 1 + (random() % 3 == 0 ? random() % 100000 : 0);
    }
    return records;
}

// The table against FindRecordIndex on the edges of every range and on
// random addresses; its ranges and texts against the record decoder.
void ExpectSameAsTheImage(const std::shared_ptr<const IpDatabase>& db, std::mt19937& random) {
    const LookupTable table(db);
    const std::uint32_t n = RecordCount(*db);
    ASSERT_EQ(table.Records(), n);
    std::vector<std::uint32_t> probes = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (std::uint32_t i = 0; i < n; ++i) {
        RecordView r;
        ReadRecordView(db->Data(), db->Size(), i, r);
        ASSERT_EQ(table.Start(i), r.StartIp) << i;
        ASSERT_EQ(table.End(i), r.EndIp) << i;
        const LookupTable::Location& l = table.LocationAt(table.LocationOf(i));
        ASSERT_EQ(l.Country, r.Country) << i;
        ASSERT_EQ(l.Area, r.Area) << i;
        // At the ends of the address space the unsigned arithmetic wraps, 0 - 1 giving 0xFFFFFFFF,
        // which is simply one more valid probe.
        for (std::uint32_t a : {r.StartIp - 1, r.StartIp, r.StartIp + 1, r.EndIp - 1, r.EndIp, r.EndIp + 1})
            probes.push_back(a);
    }
    for (int i = 0; i < 20000; ++i) probes.push_back(static_cast<std::uint32_t>(random()));
    for (std::uint32_t a : probes) {
        // FindRecordIndex takes the address and returns the index in the same variable. The odd
        // start value of actual exposes a Find that reports a hit without storing an index.
        std::uint32_t expected = a, actual = 0xDEADBEEFu;
        const bool found = FindRecordIndex(*db, expected);
        ASSERT_EQ(table.Find(a, actual), found) << std::hex << a;
        // After a miss there is no index to compare; only the two results must agree.
        if (found) {
            ASSERT_EQ(actual, expected) << std::hex << a;
        }
    }
}

TEST(LookupTable, OrderedImagesAnswerAsFindRecordIndex) {
    // A fixed seed makes a failing shape come back on the next run.
    std::mt19937 random(11);
    struct Shape {
        std::size_t count;
        bool fromZero, toTop;
    };
    // The second shape is a single record over the whole address space, from 0 to 0xFFFFFFFF.
    for (Shape s : {Shape{1, false, false}, Shape{1, true, true}, Shape{2, true, false}, Shape{50, false, true},
                    Shape{3000, false, false}, Shape{3000, true, true}}) {
        for (int round = 0; round < 3; ++round) {
            auto db = Image(BuildDatabase(RandomRanges(random, s.count, s.fromZero, s.toTop)));
            EXPECT_TRUE(LookupTable(db).Ordered());
            ExpectSameAsTheImage(db, random);
        }
    }
}

TEST(LookupTable, DisorderedAndDamagedImagesFallBackToTheBinarySearch) {
    std::mt19937 random(12);
    auto ordered = BuildDatabase(RandomRanges(random, 400, false, false));
    const std::uint32_t first = LoadU32(ordered.data());
    // An index entry is 7 bytes, a 4-byte start address and a 3-byte record offset, so entry 10
    // lies 70 bytes after the first.
    auto entry = [&](std::vector<std::uint8_t>& b, std::uint32_t i) { return b.data() + first + 7 * i; };

    std::vector<std::vector<std::uint8_t>> images;
    {  // two index entries swapped
        auto b = ordered;
        std::uint8_t tmp[7];
        std::memcpy(tmp, entry(b, 10), 7);
        std::memcpy(entry(b, 10), entry(b, 300), 7);
        std::memcpy(entry(b, 300), tmp, 7);
        images.push_back(b);
    }
    {  // a range that starts where the one before it starts: an overlap
        auto b = ordered;
        // Only the start address is copied; entry 200 keeps its own record and therefore its own
        // end.
        std::memcpy(entry(b, 200), entry(b, 199), 4);
        images.push_back(b);
    }
    {  // a record pointer past the end: its range reads as 0-0
        auto b = ordered;
        entry(b, 5)[4] = entry(b, 5)[5] = entry(b, 5)[6] = 0xFF;
        images.push_back(b);
    }
    {  // a backward range by hand
        test::ImageBytes h;
        std::uint32_t r0 = h.Here();
        h.U32(0x00000FFFu).Text("A").Text("");
        std::uint32_t r1 = h.Here();
        h.U32(0x00000100u).Text("B").Text("");
        // The second range starts at 0x200 but ends at 0x100, and its start also lies inside the
        // first range.
        images.push_back(h.WithIndex({{0x00000010u, r0}, {0x00000200u, r1}}));
    }
    for (const auto& bytes : images) {
        auto db = Image(bytes);
        // Losing the order may only change how the table searches: the answers must still match,
        // disorder included.
        EXPECT_FALSE(LookupTable(db).Ordered());
        ExpectSameAsTheImage(db, random);
    }
}

TEST(LookupTable, NoImageOrNoRecordsFindsNothing) {
    // A null pointer and an image without bytes must behave alike.
    for (const auto& db : {std::shared_ptr<const IpDatabase>(), std::make_shared<const IpDatabase>()}) {
        const LookupTable table(db);
        // A miss must leave the caller's value alone, checked at the end.
        std::uint32_t index = 7;
        EXPECT_EQ(table.Records(), 0u);
        EXPECT_FALSE(table.Find(0, index));
        EXPECT_FALSE(table.Find(0xFFFFFFFFu, index));
        EXPECT_EQ(index, 7u);
    }
}

// Equal texts share a number wherever the file keeps them: shared blocks,
// redirected texts, and the same texts written twice in place.
TEST(LookupTable, LocationsAreNumberedByTheirTexts) {
    // Three ways to store the same pair of texts, so equal numbers cannot come from equal file
    // offsets alone.
    const LocationForm inPlace{}, viaBlock{true, false, false}, viaTexts{false, true, true};
    std::vector<WriterRecord> records = {
        {0x01000000u, 0x010000FFu, G("中国"), G("北京"), inPlace},
        {0x01000100u, 0x010001FFu, G("中国"), G("北京"), viaBlock},
        {0x01000200u, 0x010002FFu, G("中国"), G("北京"), viaTexts},
        {0x01000300u, 0x010003FFu, G("中国"), G("北京"), std::nullopt},
        {0x01000400u, 0x010004FFu, G("中国"), G("上海"), std::nullopt},
        {0x01000500u, 0x010005FFu, G("中国北京"), "", std::nullopt},
        {0x01000600u, 0x010006FFu, G("中国"), G("北京"), inPlace},
        {0x01000700u, 0x010007FFu, "", G("中国"), std::nullopt},
        {0x01000800u, 0x010008FFu, G("中国"), "", std::nullopt},
    };
    auto db = Image(BuildDatabase(records));
    const LookupTable table(db);
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 0; i < table.Records(); ++i) numbers.push_back(table.LocationOf(i));
    // Numbers follow first appearance. Record 5 has both words in Country and gets its own number,
    // and so do records 7 and 8, which hold the same word in different fields: the border between
    // Country and Area counts.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 2, 0, 3, 4}));
    EXPECT_EQ(table.Locations(), 5u);
    EXPECT_EQ(table.LocationAt(1).Area, G("上海"));
    EXPECT_GT(table.MemoryBytes(), 0u);
}

// One table, many threads, no locks: every thread gets the answers one
// thread gets.
TEST(LookupTable, ConstLookupsFromManyThreads) {
    std::mt19937 random(13);
    auto db = Image(BuildDatabase(RandomRanges(random, 2000, true, true)));
    const LookupTable table(db);
    std::vector<std::uint32_t> addresses(20000);
    for (std::uint32_t& a : addresses) a = static_cast<std::uint32_t>(random());
    auto answers = [&] {
        std::vector<std::int64_t> out;
        for (std::uint32_t a : addresses) {
            std::uint32_t index = 0;
            // Packs the location into the upper half and the index into the lower. Location
            // numbers are small here, so a hit is never negative and cannot be taken for the -1 of
            // a miss.
            out.push_back(table.Find(a, index) ? std::int64_t{table.LocationOf(index)} << 32 | index : -1);
        }
        return out;
    };
    // Worked out on one thread before the others start, as the measure for their results.
    const std::vector<std::int64_t> expected = answers();
    std::vector<std::vector<std::int64_t>> results(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and results has its full size already, so the
    // references stay valid.
    for (auto& r : results) threads.emplace_back([&r, &answers] { r = answers(); });
    // The results may be read only after all threads have been joined.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace jorvip
