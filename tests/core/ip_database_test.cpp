#include "database/ip_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/common/fakes.h"
#include "tests/common/image_bytes.h"

namespace jorvip {
namespace {

using test::ImageBytes;

std::uint32_t Count(const std::vector<std::uint8_t>& image) { return RecordCount(image.data(), image.size()); }

IpRecord Read(const std::vector<std::uint8_t>& image, std::uint32_t index) {
    IpRecord r;
    ReadRecord(image.data(), image.size(), index, r);
    return r;
}

std::vector<std::uint8_t> Header(std::uint32_t first, std::uint32_t last, std::size_t size) {
    ImageBytes b;
    b.SetHeader(first, last);
    b.Bytes().resize(size, 0);
    return b.Bytes();
}

TEST(RecordCount, FromTheHeaderAlone) {
    struct Case {
        std::uint32_t first, last;
        std::size_t size;
        std::uint32_t count;
    } cases[] = {
        {8, 8, 40, 1},     {8, 22, 40, 3},   {8, 21, 40, 2},   {41, 8, 40, 0},  // F past the end
        {8, 41, 40, 0},    {40, 40, 40, 1},  {30, 8, 40, 0},  // L below F counts as no records
        {0, 0, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Count(Header(c.first, c.last, c.size)), c.count) << c.first << ' ' << c.last << ' ' << c.size;
    std::vector<std::uint8_t> shortImage(7, 0);
    EXPECT_EQ(Count(shortImage), 0u);
    EXPECT_EQ(RecordCount(nullptr, 0), 0u);
}

TEST(ReadRecord, AddressesAreLittleEndianHostOrder) {
    ImageBytes b;
    std::uint32_t r0 = b.Here();
    b.U32(0x01FFFFFF).Text("A").Text("a");
    std::uint32_t r1 = b.Here();
    b.U32(0x80FFFFFF).Text("B").Text("b");
    auto image = b.WithIndex({{0x01000000, r0}, {0x80000000, r1}});
    // The entry's bytes 00 00 00 01 are 1.0.0.0, 00 00 00 80 are 128.0.0.0.
    EXPECT_EQ(image[image.size() - 14 + 3], 0x01);
    EXPECT_EQ(Read(image, 0).StartIp, 0x01000000u);
    EXPECT_EQ(Read(image, 1).StartIp, 0x80000000u);
    EXPECT_EQ(Read(image, 1).EndIp, 0x80FFFFFFu);
}

TEST(ReadRecord, EveryLocationForm) {
    ImageBytes b;
    // 0: Country and Area in place.
    std::uint32_t r0 = b.Here();
    b.U32(10).Text("C0").Text("A0");
    // 1: Country through 0x02; Area read at RecordOffset + 8.
    std::uint32_t t1 = b.Here();
    b.Text("C1");
    std::uint32_t r1 = b.Here();
    b.U32(20).U8(0x02).U24(t1).Text("A1");
    // 2: 0x01 to a block whose Country is a 0x02 redirect; Area 4 bytes after that 0x02.
    std::uint32_t block2 = b.Here();
    b.U8(0x02).U24(t1).Text("A2");
    std::uint32_t r2 = b.Here();
    b.U32(30).U8(0x01).U24(block2);
    // 3: 0x01 to a block that begins with 0x01: not followed, the text starts with that byte.
    std::uint32_t block3 = b.Here();
    b.Raw("\x01X").U8(0).Text("A3");
    std::uint32_t r3 = b.Here();
    b.U32(40).U8(0x01).U24(block3);
    // 4: Area position starting with 0x01 is plain text; 0x02 redirects it.
    std::uint32_t r4 = b.Here();
    b.U32(50).Text("C4").Raw("\x01Y").U8(0);
    std::uint32_t t5 = b.Here();
    b.Text("A5");
    std::uint32_t r5 = b.Here();
    b.U32(60).Text("").U8(0x02).U24(t5);
    // 6: empty Country in place: Area begins right behind its NUL.
    std::uint32_t r6 = b.Here();
    b.U32(70).Text("").Text("A6");
    auto image = b.WithIndex({{1, r0}, {11, r1}, {21, r2}, {31, r3}, {41, r4}, {51, r5}, {61, r6}});

    struct Expect {
        std::uint32_t start, end;
        std::string country, area;
    } expected[] = {
        {1, 10, "C0", "A0"},  {11, 20, "C1", "A1"},    {21, 30, "C1", "A2"}, {31, 40, "\x01X", "A3"},
        {41, 50, "C4", "\x01Y"}, {51, 60, "", "A5"}, {61, 70, "", "A6"},
    };
    ASSERT_EQ(Count(image), 7u);
    for (std::uint32_t i = 0; i < 7; ++i) {
        IpRecord r = Read(image, i);
        EXPECT_EQ(r.StartIp, expected[i].start) << i;
        EXPECT_EQ(r.EndIp, expected[i].end) << i;
        EXPECT_EQ(std::string(r.Country), expected[i].country) << i;
        EXPECT_EQ(std::string(r.Area), expected[i].area) << i;
    }
}

TEST(ReadRecord, LongTextsAreCutTo255AndTheAreaStillFollows) {
    ImageBytes b;
    std::uint32_t r0 = b.Here();
    b.U32(5).Text(std::string(300, 'c')).Text(std::string(256, 'a'));
    auto image = b.WithIndex({{0, r0}});
    IpRecord r = Read(image, 0);
    EXPECT_EQ(std::string(r.Country), std::string(255, 'c'));
    EXPECT_EQ(std::string(r.Area), std::string(255, 'a'));
}

TEST(ReadRecord, DamagedImagesNeverReadOutside) {
    // Each image is cut or pointed so that one part lies beyond the end; under
    // the sanitizers any read outside would fail the test.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        std::uint32_t start, end;
        std::string country, area;
    };
    std::vector<Case> cases;
    {
        ImageBytes b;  // index entry cut short: header says two entries, one fits
        std::uint32_t r0 = b.Here();
        b.U32(9).Text("C").Text("A");
        auto img = b.WithIndex({{1, r0}});
        img[4] += 7;  // L one entry further
        img.resize(img.size() + 3);
        cases.push_back({"entry past the end", img, 0, 0, "", ""});
    }
    {
        ImageBytes b;  // record offset beyond the image
        auto img = b.WithIndex({{1, 0xFFFFF0}});
        cases.push_back({"record past the end", img, 1, 0, "", ""});
    }
    {
        ImageBytes b;  // location redirect beyond the image
        std::uint32_t r0 = b.Here();
        b.U32(9).U8(0x01).U24(0xFFFFF0);
        cases.push_back({"location redirect past the end", b.WithIndex({{1, r0}}), 1, 9, "", ""});
    }
    {
        ImageBytes b;  // text redirects beyond the image
        std::uint32_t r0 = b.Here();
        b.U32(9).U8(0x02).U24(0xFFFFF0).U8(0x02).U24(0xFFFFF1);
        cases.push_back({"text redirects past the end", b.WithIndex({{1, r0}}), 1, 9, "", ""});
    }
    {
        ImageBytes b;  // the Area redirect alone is damaged
        std::uint32_t r0 = b.Here();
        b.U32(9).Text("C").U8(0x02).U24(0xFFFFF0);
        cases.push_back({"area redirect past the end", b.WithIndex({{1, r0}}), 1, 9, "C", ""});
    }
    {
        // An unterminated text at the very end: index first, record last.
        std::vector<std::uint8_t> img = {8, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 9, 0, 0, 0, 'C', 0, 'A', 'A'};
        cases.push_back({"unterminated area", img, 1, 9, "C", ""});
        std::vector<std::uint8_t> img2 = {8, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 9, 0, 0, 0, 'C', 'C'};
        cases.push_back({"unterminated country", img2, 1, 9, "", ""});
        std::vector<std::uint8_t> img3 = {8, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 9, 0, 0, 0, 0x01, 0};
        cases.push_back({"redirect cut short", img3, 1, 9, "", ""});
    }
    for (const Case& c : cases) {
        ASSERT_GE(Count(c.image), 1u) << c.what;
        IpRecord r;
        std::memset(r.Country, 'x', sizeof r.Country);
        // Copy into an exactly sized heap buffer so that the sanitizer sees the end.
        std::vector<std::uint8_t> exact(c.image);
        exact.shrink_to_fit();
        ReadRecord(exact.data(), exact.size(), Count(c.image) - 1, r);
        EXPECT_EQ(r.StartIp, c.start) << c.what;
        EXPECT_EQ(r.EndIp, c.end) << c.what;
        EXPECT_EQ(std::string(r.Country), c.country) << c.what;
        EXPECT_EQ(std::string(r.Area), c.area) << c.what;
    }
}

TEST(ReadRecord, AViewEqualsTheCopy) {
    std::vector<WriterRecord> records = {{1, 2, test::G("中国"), test::G("北京"), {}},
                                         {3, 4, test::G("中国"), test::G("北京"), {}},
                                         {5, 6, test::G("美国"), "", {}}};
    auto image = BuildDatabase(records);
    for (std::uint32_t i = 0; i < 3; ++i) {
        IpRecord r = Read(image, i);
        RecordView v;
        ReadRecordView(image.data(), image.size(), i, v);
        EXPECT_EQ(v.Country, std::string_view(r.Country));
        EXPECT_EQ(v.Area, std::string_view(r.Area));
        EXPECT_EQ(v.StartIp, r.StartIp);
        EXPECT_EQ(v.EndIp, r.EndIp);
    }
}

}  // namespace
}  // namespace jorvip
