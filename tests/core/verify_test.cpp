/*
 * Damages database images in one known way at a time and checks that the verifier reports the
 * right problem, for the right record, with the right kind. Images come either from BuildDatabase,
 * for sound files and files patched afterwards, or from ImageBytes, which writes each byte and
 * offset by hand where the writer would not produce the damage. Nearly all go through Verify,
 * which copies them to an exactly sized buffer first. Structure problems are also counted apart
 * from order, version and text problems, so many tests check both counts.
 */
#include "database/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/ip_database.h"
#include "database/writer.h"
#include "tests/common/fakes.h"
#include "tests/common/image_bytes.h"

namespace jorvip {
namespace {

using test::G;
using test::ImageBytes;

// `keep` limits how many problems are stored in the result, not how many are counted.
VerifyResult Verify(const std::vector<std::uint8_t>& image, std::size_t keep = 100) {
    // An exactly sized copy, so that the sanitizer sees any read past the end.
    std::vector<std::uint8_t> exact(image);
    exact.shrink_to_fit();
    return VerifyDatabase(exact.data(), exact.size(), keep);
}

// The first two ranges touch without overlapping and have the same location. The third has texts
// that begin with bytes 0x01 and 0x02, the marks of a redirect, and must still verify as plain
// text.
std::vector<std::uint8_t> Sound() {
    std::vector<WriterRecord> records = {{1, 10, G("中国"), G("北京"), {}},
                                         {11, 20, G("中国"), G("北京"), {}},
                                         {30, 40, "\x01X", "\x02Y", {}}};
    return BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25, G("IP数据"))});
}

// The version record counts as a record, hence 4. Its Area goes on after the date, but VersionDate
// holds the date alone.
TEST(VerifyDatabase, ASoundDatabaseHasNoProblems) {
    VerifyResult r = Verify(Sound());
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(r.Problems.empty());
    EXPECT_EQ(r.Records, 4u);
    EXPECT_EQ(r.VersionDate, G("2026年6月25日"));
    EXPECT_EQ(r.Size, Sound().size());
}

// Record 0 is the damaged one, record 1 the version record. Record 0 is what
// `write` puts before the index, or the `tail` behind the index, or nothing
// at a far offset.
enum class At { Written, Tail, Far };

// `write` is given the offset where the tail will begin, so that a redirect can point into it.
// `message` need only occur somewhere in the reported text.
struct Damage {
    const char* what;
    At at;
    std::function<void(ImageBytes&, std::uint32_t tailAt)> write;
    std::string tail;
    const char* message;
};

// A redirect into the tail needs the tail's offset, which depends on the length of what is written
// before it. So the layout runs twice: first with 0 to measure, then with the real offset. This
// works because `write` puts down the same number of bytes whatever offset it is given.
std::vector<std::uint8_t> Build(const Damage& d) {
    std::uint32_t versionAt = 0;
    auto layout = [&](ImageBytes& into, std::uint32_t tailAt) {
        std::uint32_t r0 = into.Here();
        if (d.write) d.write(into, tailAt);
        versionAt = into.Here();
        into.U32(0xFFFFFFFFu).Text(G("Jorv网络")).Text(G("2026年1月1日"));
        return r0;
    };
    ImageBytes probe;  // to learn where the tail begins: behind two index entries
    layout(probe, 0);
    // The two index entries of 7 bytes each stand between the data and the tail.
    std::uint32_t tailAt = probe.Here() + 14;
    ImageBytes b;
    std::uint32_t r0 = layout(b, tailAt);
    // The index entry of record 0 then points behind the index, so the record begins with the
    // first byte of the tail and the file ends where the tail does.
    if (d.at == At::Tail) r0 = tailAt;
    if (d.at == At::Far) r0 = 0xFFFFF0u;
    auto image = b.WithIndex({{1, r0}, {0xFFFFFF00u, versionAt}});
    image.insert(image.end(), d.tail.begin(), d.tail.end());
    return image;
}

// Built from a list of characters, so zero bytes are kept: 9 becomes 09 00 00 00. For the same
// reason the tails with a NUL inside are given an explicit length.
std::string Le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

TEST(VerifyDatabase, NamesEachKindOfDamageInARecord) {
    using B = ImageBytes;
    // 0xFFFFF0 is the 16777200 of the messages: it fits the 3-byte offsets and lies past the end
    // of these images.
    const std::uint32_t far = 0xFFFFF0;
    // Record 0 starts at address 1, so an end of 9 keeps the range in order and leaves only the
    // intended damage to report.
    const std::string end9 = Le32(9);
    std::vector<Damage> cases = {
        {"record past the end", At::Far, {}, "", "record at offset 16777200 runs past the end of the file"},
        {"end address cut off", At::Tail, {}, std::string("\x09\x00", 2), "runs past the end of the file"},
        {"location past the end", At::Tail, {}, end9, "location at offset"},
        {"location redirect cut off", At::Tail, {}, end9 + "\x01\x05", "location redirect at offset"},
        {"location redirect past the end", At::Written, [&](B& b, std::uint32_t) { b.U32(9).U8(0x01).U24(far); },
         "", "points to offset 16777200, past the end"},
        {"Country redirect cut off", At::Tail, {}, end9 + "\x02\x05", "Country redirect at offset"},
        {"Country redirect past the end", At::Written,
         [&](B& b, std::uint32_t) { b.U32(9).U8(0x02).U24(far).Text("A"); }, "", "Country redirect at offset"},
        {"Country text without NUL", At::Written, [](B& b, std::uint32_t t) { b.U32(9).U8(0x02).U24(t).Text("A"); },
         "CCC", "runs to the end of the file without a NUL"},
        {"Country longer than 255", At::Written,
         [](B& b, std::uint32_t) { b.U32(9).Text(std::string(256, 'c')).Text("A"); }, "",
         "Country text at offset"},
        {"Area past the end", At::Tail, {}, end9 + std::string("C\0", 2), "Area at offset"},
        {"Area redirect cut off", At::Tail, {}, end9 + std::string("C\0\x02\x01", 4), "Area redirect at offset"},
        {"Area redirect past the end", At::Written, [&](B& b, std::uint32_t) { b.U32(9).Text("C").U8(0x02).U24(far); },
         "", "Area redirect at offset"},
        {"Area longer than 255", At::Written,
         [](B& b, std::uint32_t) { b.U32(9).Text("C").Text(std::string(300, 'a')); }, "",
         "is longer than 255 bytes"},
        {"Area text without NUL", At::Written, [](B& b, std::uint32_t t) { b.U32(9).Text("C").U8(0x02).U24(t); },
         "AAA", "Area text at offset"},
        {"start above end", At::Written, [](B& b, std::uint32_t) { b.U32(0).Text("C").Text("A"); }, "",
         "start address 0.0.0.1 is above end address 0.0.0.0"},
    };
    for (const Damage& d : cases) {
        VerifyResult r = Verify(Build(d));
        // A cut-off Country redirect also leaves its Area outside: two problems.
        ASSERT_EQ(r.ProblemCount, std::string(d.what) == "Country redirect cut off" ? 2u : 1u) << d.what;
        // Naming record 0 in each problem also shows that the damage does not spread to the
        // version record behind it.
        for (const VerifyProblem& p : r.Problems) EXPECT_EQ(p.Record, std::optional<std::uint32_t>(0)) << d.what;
        EXPECT_NE(r.Problems[0].Message.find(d.message), std::string::npos) << d.what << ": " << r.Problems[0].Message;
        // A range that runs backwards is still readable, so it is the one case here that counts as
        // Order and leaves the structure count at 0.
        const bool order = std::string(d.what) == "start above end";
        EXPECT_EQ(r.Problems[0].Kind, order ? VerifyProblemKind::Order : VerifyProblemKind::Structure) << d.what;
        EXPECT_EQ(r.StructureProblemCount, order ? 0u : r.ProblemCount) << d.what;
    }
}

// Only the two index offsets are set; the rest is zeros up to `size`, which lets an offset be
// placed just beyond the end, as 41 is in a file of 40 bytes.
std::vector<std::uint8_t> Header(std::uint32_t first, std::uint32_t last, std::size_t size) {
    ImageBytes b;
    b.SetHeader(first, last);
    b.Bytes().resize(size, 0);
    return b.Bytes();
}

TEST(VerifyDatabase, NamesEachKindOfHeaderDamage) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        const char* message;
    } cases[] = {
        {"short", std::vector<std::uint8_t>(5, 0), "5 bytes long, shorter than the 8-byte header"},
        {"first beyond", Header(41, 8, 40), "first index offset 41 lies beyond the end of the file (40 bytes)"},
        {"last beyond", Header(8, 41, 40), "last index offset 41 lies beyond"},
        {"last below first", Header(22, 8, 40), "last index offset 8 is below the first index offset 22"},
    };
    for (const Case& c : cases) {
        VerifyResult r = Verify(c.image);
        EXPECT_EQ(r.Records, 0u) << c.what;
        ASSERT_FALSE(r.Problems.empty()) << c.what;
        // Damage to the header belongs to the whole file, so the problem names no record.
        EXPECT_FALSE(r.Problems[0].Record.has_value()) << c.what;
        EXPECT_NE(r.Problems[0].Message.find(c.message), std::string::npos) << c.what << ": " << r.Problems[0].Message;
    }
    // A null image of size 0 must give one problem rather than a read through the pointer.
    EXPECT_EQ(VerifyDatabase(nullptr, 0).ProblemCount, 1u);
}

TEST(VerifyDatabase, IndexDamageStillChecksTheRecords) {
    // The index one byte longer than its entries: the count drops the byte,
    // the records are still read and sound.
    auto image = Sound();
    // Bytes 4 to 7 of the header hold the offset of the last index entry. With four records it
    // lies 21 bytes after the first; 22 is no multiple of 7, yet 22 / 7 still gives 3 and so the
    // same four records.
    std::uint32_t last = LoadU32(image.data() + 4) + 1;
    // The extra byte keeps the file long enough for the moved last offset; without it there would
    // be a second kind of damage.
    image.push_back(0);
    for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<std::uint8_t>(last >> (8 * i));
    VerifyResult r = Verify(image);
    ASSERT_EQ(r.ProblemCount, 1u);
    EXPECT_NE(r.Problems[0].Message.find("not a multiple of 7"), std::string::npos) << r.Problems[0].Message;
    EXPECT_EQ(r.VersionDate, G("2026年6月25日"));

    // One entry more than the file holds: the last entry is cut off.
    image = Sound();
    // Moving the last offset on by one entry announces a fifth record, index 4, of which only the
    // three bytes added below exist.
    last = LoadU32(image.data() + 4) + 7;
    image.insert(image.end(), {1, 2, 3});
    for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<std::uint8_t>(last >> (8 * i));
    r = Verify(image);
    ASSERT_EQ(r.ProblemCount, 1u);
    EXPECT_EQ(r.Problems[0].Record, std::optional<std::uint32_t>(4));
    EXPECT_NE(r.Problems[0].Message.find("index entry at offset"), std::string::npos) << r.Problems[0].Message;

    // An index that begins inside the header.
    r = Verify(Header(0, 0, 16));
    ASSERT_FALSE(r.Problems.empty());
    EXPECT_NE(r.Problems[0].Message.find("inside the 8-byte header"), std::string::npos) << r.Problems[0].Message;
}

TEST(VerifyDatabase, OrderAndOverlap) {
    // The ends are fixed at 100 and 300, and the starts come from the index, so the two arguments
    // alone decide order and overlap.
    auto withStarts = [](std::uint32_t s1, std::uint32_t s2) {
        ImageBytes b;
        std::uint32_t r0 = b.Here();
        b.U32(100).Text("C").Text("A");
        std::uint32_t r1 = b.Here();
        b.U32(300).Text("C").Text("A");
        std::uint32_t v = b.Here();
        b.U32(0xFFFFFFFFu).Text(G("Jorv网络")).Text(G("2026年1月1日"));
        return b.WithIndex({{s1, r0}, {s2, r1}, {0xFFFFFF00u, v}});
    };
    struct Case {
        std::uint32_t s1, s2;
        const char* message;
    } cases[] = {
        {50, 20, "ranges out of order: starts at 0.0.0.20, below the start 0.0.0.50 of record 0"},
        {50, 100, "range 0.0.0.100-0.0.1.44 overlaps record 0 (0.0.0.50-0.0.0.100)"},
        {50, 60, "overlaps record 0"},
    };
    for (const Case& c : cases) {
        VerifyResult r = Verify(withStarts(c.s1, c.s2));
        ASSERT_EQ(r.ProblemCount, 1u) << c.message;
        EXPECT_EQ(r.Problems[0].Kind, VerifyProblemKind::Order);
        EXPECT_EQ(r.StructureProblemCount, 0u);
        EXPECT_EQ(r.Problems[0].Record, std::optional<std::uint32_t>(1));
        EXPECT_NE(r.Problems[0].Message.find(c.message), std::string::npos) << r.Problems[0].Message;
    }
    EXPECT_TRUE(Verify(withStarts(50, 101)).Ok());
}

// The Country must match exactly, where even a trailing space fails, and the Area must begin with
// a real date. The year has four digits, the month and day one or two, and leap years count: 29
// February passes in 2024 and fails in 2023. Text after the date is allowed, before it not even a
// space.
TEST(VerifyDatabase, TheVersionRecord) {
    struct Case {
        std::string country, area;
        const char* message;  // nullptr: sound
    } cases[] = {
        {G("Jorv网络"), G("2026年6月25日"), nullptr},
        {G("Jorv网络"), G("2024年2月29日更新"), nullptr},
        {G("Jorv网络"), G("2026年06月05日"), nullptr},
        {G("Jorv"), G("2026年6月25日"), "no version record"},
        {G("中国"), G("北京"), "no version record"},
        {G("Jorv网络") + " ", G("2026年6月25日"), "no version record"},
        {G("Jorv网络"), G("2023年2月29日"), "does not begin with a valid date"},
        {G("Jorv网络"), G("2026年13月1日"), "does not begin with a valid date"},
        {G("Jorv网络"), G("2026年4月31日"), "does not begin with a valid date"},
        {G("Jorv网络"), G("26年6月25日"), "does not begin with a valid date"},
        {G("Jorv网络"), G("20261年6月25日"), "does not begin with a valid date"},
        {G("Jorv网络"), G("2026年6月125日"), "does not begin with a valid date"},
        {G("Jorv网络"), G(" 2026年6月25日"), "does not begin with a valid date"},
        {G("Jorv网络"), G("2026年6月25"), "does not begin with a valid date"},
        {G("Jorv网络"), "", "does not begin with a valid date"},
    };
    for (const Case& c : cases) {
        // The last record has the ordinary range 3 to 4, so the sound cases also show that the
        // version record is known by its text and not by its addresses.
        auto image = BuildDatabase({{1, 2, "C", "A", {}}, {3, 4, c.country, c.area, {}}});
        VerifyResult r = Verify(image);
        if (!c.message) {
            EXPECT_TRUE(r.Ok()) << c.area;
            continue;
        }
        ASSERT_EQ(r.ProblemCount, 1u) << c.area;
        EXPECT_EQ(r.Problems[0].Kind, VerifyProblemKind::Version);
        EXPECT_EQ(r.StructureProblemCount, 0u);
        EXPECT_EQ(r.Problems[0].Record, std::optional<std::uint32_t>(1));
        EXPECT_NE(r.Problems[0].Message.find(c.message), std::string::npos) << r.Problems[0].Message;
        // A date that was refused must not be handed on in part.
        EXPECT_EQ(r.VersionDate, "");
    }
}

// A text that does not decode as GBK would export broken: a Text problem,
// once per text however many records share it, and no Structure problem.
TEST(VerifyDatabase, TextsThatAreNotGbk) {
    std::vector<WriterRecord> records;
    // Five records with the same Area give one problem, reported for record 0, the first that uses
    // the text.
    for (std::uint32_t i = 0; i < 5; ++i) records.push_back({i * 10, i * 10 + 5, G("中国"), "bad\xFF" "text", {}});
    // 0xA1 begins a two-byte GBK character, but the text ends before its second byte.
    records.push_back({100, 110, G("中国") + "\xA1", "", {}});  // cut in the middle of a character
    auto image = BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25)});
    VerifyResult r = Verify(image);
    ASSERT_EQ(r.ProblemCount, 2u);
    EXPECT_EQ(r.StructureProblemCount, 0u);
    // The views point into `image` itself, so a text's address minus the start of the image is its
    // offset in the file. The image must stay unchanged while they are used.
    RecordView shared, cut;
    ReadRecordView(image.data(), image.size(), 0, shared);
    ReadRecordView(image.data(), image.size(), 5, cut);
    auto offset = [&](std::string_view t) { return std::to_string(reinterpret_cast<const std::uint8_t*>(t.data()) - image.data()); };
    EXPECT_EQ(r.Problems[0].Record, std::optional<std::uint32_t>(0));
    EXPECT_EQ(r.Problems[0].Kind, VerifyProblemKind::Text);
    // The bad byte follows the three letters of "bad", hence the text's offset plus 3.
    EXPECT_EQ(r.Problems[0].Message, "Area text at offset " + offset(shared.Area) + " is not valid GBK: byte 0xFF at offset " +
                                         std::to_string(std::stoul(offset(shared.Area)) + 3) + " does not decode");
    EXPECT_EQ(r.Problems[1].Record, std::optional<std::uint32_t>(5));
    EXPECT_EQ(r.Problems[1].Kind, VerifyProblemKind::Text);
    EXPECT_NE(r.Problems[1].Message.find("Country text at offset " + offset(cut.Country) + " is not valid GBK: byte 0xA1"),
              std::string::npos)
        << r.Problems[1].Message;
}

// Records lie between the header and the index, each on its own bytes.
TEST(VerifyDatabase, RecordsWhereRecordsCannotBe) {
    ImageBytes b;
    const std::uint32_t r0 = b.Here();
    b.U32(9).Text(G("中华人民共和国")).Text(G("北京"));
    const std::uint32_t r1 = b.Here();
    // The first 4 bytes of a record are its end address, so r0 + 4 is where record 0's location
    // begins. Sharing that location is allowed; starting a record there or elsewhere inside
    // another is not.
    b.U32(19).U8(0x01).U24(r0 + 4);  // shares record 0's location, as writers do
    const std::uint32_t v = b.Here();
    b.U32(0xFFFFFFFFu).Text(G("Jorv网络")).Text(G("2026年1月1日"));
    // The index begins where the data stops. Three entries take 21 bytes, so its last byte is at
    // index + 20, as the message below says.
    const std::uint32_t index = b.Here();
    auto withRecord1At = [&](std::uint32_t at) {
        // Works on a copy, because `b` is used again for each offset.
        ImageBytes copy = b;
        return copy.WithIndex({{1, r0}, {11, at}, {0xFFFFFF00u, v}});
    };
    EXPECT_TRUE(Verify(withRecord1At(r1)).Ok());
    struct Case {
        std::uint32_t at;
        std::string message;
    } cases[] = {
        {4, "record at offset 4 lies inside the 8-byte header"},
        {index + 7, "record at offset " + std::to_string(index + 7) + " lies inside the index (offsets " +
                        std::to_string(index) + " to " + std::to_string(index + 20) + ")"},
        {r0 + 6, "record at offset " + std::to_string(r0 + 6) + " lies inside another record's data"},
        {r0 + 2, "record at offset " + std::to_string(r0 + 2) + " lies inside another record's data"},  // its end address
        {v + 6, "record at offset " + std::to_string(v + 6) + " lies inside another record's data"},
    };
    // A misplaced record takes its end address and texts from unrelated bytes, which may cause
    // further problems. So the loop looks for the expected message among all problems of record 1
    // and does not check the count.
    for (const Case& c : cases) {
        VerifyResult r = Verify(withRecord1At(c.at));
        bool named = false;
        for (const VerifyProblem& p : r.Problems)
            if (p.Record == std::optional<std::uint32_t>(1) && p.Message.find(c.message) == 0) {
                named = true;
                EXPECT_EQ(p.Kind, VerifyProblemKind::Structure);
            }
        EXPECT_TRUE(named) << c.message << "\n" << (r.Problems.empty() ? "" : r.Problems[0].Message);
    }
}

TEST(VerifyDatabase, KeepsTheFirstProblemsAndCountsAll) {
    ImageBytes b;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    // The starts rise, so these records are in order and each gives exactly one problem.
    for (std::uint32_t i = 0; i < 25; ++i) entries.push_back({i * 10, 0xFFFFF0u});  // records past the end
    std::uint32_t v = b.Here();
    b.U32(0xFFFFFFFFu).Text(G("Jorv网络")).Text(G("2026年1月1日"));
    entries.push_back({0xFFFFFF00u, v});
    VerifyResult r = Verify(b.WithIndex(entries), 20);
    EXPECT_EQ(r.ProblemCount, 25u);
    ASSERT_EQ(r.Problems.size(), 20u);
    // The stored problems are the first 20 in index order; the last five are only counted.
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(r.Problems[i].Record, std::optional<std::uint32_t>(i));
}

}  // namespace
}  // namespace jorvip
