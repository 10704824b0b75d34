/*
 * Builds database images from WriterRecord lists and reads them back, to show that the writer and
 * the reader agree on addresses and texts. ExpectRoundTrip is the meeting point of the two. Other
 * tests check that repeated texts are shared, that the version record lands last, and that input
 * the format cannot hold ends in a DatabaseWriteError whose message names the reason.
 */
#include "database/writer.h"

#include <gtest/gtest.h>

#include "database/ip_database.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

void ExpectRoundTrip(const std::vector<WriterRecord>& records, const std::vector<std::uint8_t>& image) {
    ASSERT_EQ(RecordCount(image.data(), image.size()), records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        IpRecord r;
        ReadRecord(image.data(), image.size(), i, r);
        EXPECT_EQ(r.StartIp, records[i].StartIp) << i;
        EXPECT_EQ(r.EndIp, records[i].EndIp) << i;
        EXPECT_EQ(std::string(r.Country), records[i].Country) << i;
        EXPECT_EQ(std::string(r.Area), records[i].Area) << i;
    }
}

TEST(Writer, RoundTripsEveryForm) {
    std::vector<WriterRecord> records;
    std::uint32_t ip = 0;
    const LocationForm forms[] = {{false, false, false}, {false, true, false}, {false, false, true},
                                  {false, true, true},   {true, false, false}, {true, true, false},
                                  {true, false, true},   {true, true, true}};
    // Edge texts: empty, the longest allowed at 255 bytes, and ones starting with byte 1 or 2,
    // which must come back as plain text.
    const std::string texts[] = {"", "X", G("中国"), G("北京市"), std::string(255, 'z'), "\x01lead", "\x02lead"};
    for (const LocationForm& f : forms)
        for (const std::string& c : texts)
            for (const std::string& a : {std::string(), G("电信"), std::string("\x02x"), std::string("\x01y")}) {
                // Each range covers two addresses and the step of 3 leaves one free, keeping the
                // list ascending without overlap.
                records.push_back({ip, ip + 1, c, a, f});
                ip += 3;
            }
    // And the same texts shared through redirects.
    for (const std::string& c : texts)
        for (const std::string& a : {std::string(), G("电信"), std::string("\x02x")}) {
            // No form is given, and each pair repeats its texts, so the second record can refer to
            // the first.
            records.push_back({ip, ip, c, a, {}});
            records.push_back({ip + 1, ip + 1, c, a, {}});
            ip += 2;
        }
    ExpectRoundTrip(records, BuildDatabase(records));
}

TEST(Writer, SharesRepeatedLocationsAndAddsTheVersionRecord) {
    std::vector<WriterRecord> shared, inPlace;
    for (std::uint32_t i = 0; i < 100; ++i) {
        shared.push_back({i * 2, i * 2, G("中华人民共和国"), G(i % 2 ? "北京市海淀区" : "上海市"), {}});
        inPlace.push_back(shared.back());
        // An explicit form with all flags off makes each record carry its own texts; an unset one
        // leaves sharing to the writer.
        inPlace.back().Form = LocationForm{};
    }
    auto a = BuildDatabase(shared);
    auto b = BuildDatabase(inPlace);
    ExpectRoundTrip(shared, a);
    EXPECT_LT(a.size() * 2, b.size());

    auto v = BuildDatabase(shared, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25, G("IP数据"))});
    ASSERT_EQ(RecordCount(v.data(), v.size()), 101u);
    IpRecord last;
    ReadRecord(v.data(), v.size(), 100, last);
    EXPECT_EQ(std::string(last.Country), G("Jorv网络"));
    EXPECT_EQ(std::string(last.Area), G("2026年6月25日IP数据"));
    EXPECT_EQ(last.StartIp, 0xFFFFFF00u);
}

TEST(Writer, RefusesBadInput) {
    // Limits are missed by one: ranges 10-20 and 20-30 share address 20, and 256 bytes is one
    // over. The NUL text needs its length of 3, or the string would end at "a".
    struct Case {
        const char* what;
        std::vector<WriterRecord> records;
        const char* message;
    } cases[] = {
        {"empty", {}, "at least one record"},
        {"start above end", {{5, 4, "", "", {}}}, "start address above end address"},
        {"unsorted", {{10, 20, "", "", {}}, {1, 2, "", "", {}}}, "ascending order"},
        {"overlap", {{10, 20, "", "", {}}, {20, 30, "", "", {}}}, "overlaps"},
        {"long text", {{1, 2, std::string(256, 'x'), "", {}}}, "longer than 255"},
        {"nul", {{1, 2, "", std::string("a\0b", 3), {}}}, "NUL"},
    };
    for (const Case& c : cases) {
        try {
            BuildDatabase(c.records);
            ADD_FAILURE() << c.what;
        } catch (const DatabaseWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(Writer, RefusesOffsetsBeyondThreeBytes) {
    // 70,000 records of distinct 250-byte texts need more than 16 MiB.
    std::vector<WriterRecord> records;
    // The leading number makes each text distinct, so none can be shared: 70000 * 2 * 241 is at
    // least 33,740,000 bytes, against the 16,777,216 that three bytes can address.
    for (std::uint32_t i = 0; i < 70000; ++i) {
        std::string t = std::to_string(i);
        records.push_back({i, i, t + std::string(240, 'c'), t + std::string(240, 'a'), {}});
    }
    try {
        BuildDatabase(records);
        FAIL() << "no error";
    } catch (const DatabaseWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("16 MiB"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace jorvip
