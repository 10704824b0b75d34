// The pieces under the import: painting ranges, converting texts, and
// telling the written size before writing.
#include <gtest/gtest.h>

#include <random>

#include "database/writer.h"
#include "maintain/capacity.h"
#include "maintain/range_map.h"
#include "maintain/text_table.h"
#include "query/address_text.h"
#include "tests/common/fakes.h"

namespace jorvip::maintain {
namespace {

using test::G;

// Random paints over a small corner of the address space, against a plain
// array of owners; the joined list must name the same owner everywhere.
TEST(RangeMapTest, PaintsLikeAnArrayAndJoinsEqualNeighbours) {
    // The seed is fixed and mt19937 gives the same sequence on every platform, so the round number
    // in a failure message is enough to reproduce it.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        constexpr std::uint32_t kSpace = 64;
        // Owner -1 means never painted. Since seen starts out the same way, a span over an
        // unpainted address fails the final comparison just as a missing span does.
        std::vector<int> owner(kSpace, -1);
        RangeMap map;
        int paints = 1 + static_cast<int>(rng() % 12);
        for (int p = 0; p < paints; ++p) {
            std::uint32_t a = rng() % kSpace, b = rng() % kSpace;
            if (a > b) std::swap(a, b);
            // With only three texts, touching paints often carry the same one, which is what puts
            // the joining to the test.
            auto text = static_cast<std::uint32_t>(rng() % 3);
            // Paint takes both ends inclusive and the later paint wins, as in the array loop
            // below. The swap above keeps a at or below b.
            map.Paint(a, b, text);
            for (std::uint32_t i = a; i <= b; ++i) owner[i] = static_cast<int>(text);
        }
        std::vector<Span> spans = map.Merged();
        std::vector<int> seen(kSpace, -1);
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const Span& s = spans[k];
            ASSERT_LE(s.Start, s.End);
            if (k > 0) {
                ASSERT_GT(s.Start, spans[k - 1].End);
                // Spans may touch if their texts differ, and may share a text if a gap lies
                // between: {0,4,1},{6,9,1} passes, {0,4,1},{5,9,1} does not.
                ASSERT_FALSE(spans[k - 1].End + 1 == s.Start && spans[k - 1].Text == s.Text) << "not joined";
            }
            for (std::uint32_t i = s.Start; i <= s.End; ++i) seen[i] = static_cast<int>(s.Text);
        }
        ASSERT_EQ(seen, owner) << "round " << round;
    }
}

// Laying a sorted layer over a base in one pass must give what painting the
// same ranges one by one gives.
TEST(RangeMapTest, OverlayAgreesWithPainting) {
    std::mt19937 rng(3);
    // Builds one layer in ascending order, which Overlay relies on. A range holds 1 to 20
    // addresses and the next begins 1 to 10 past its end, so some touch and some leave gaps; about
    // a third are dropped.
    auto randomLayer = [&](std::uint32_t text) {
        std::vector<Span> layer;
        auto at = static_cast<std::uint32_t>(rng() % 8);
        while (at < 200) {
            auto end = static_cast<std::uint32_t>(at + rng() % 20);
            if (rng() % 3) layer.push_back({at, end, text + static_cast<std::uint32_t>(rng() % 2)});
            at = static_cast<std::uint32_t>(end + 1 + rng() % 10);
        }
        return layer;
    };
    for (int round = 0; round < 300; ++round) {
        RangeMap painted;
        std::vector<Span> laid;
        for (std::uint32_t l = 0; l < 3; ++l) {
            // Layer l uses the texts 2l and 2l+1, so no two layers share a text and a wrong winner
            // shows in the comparison.
            std::vector<Span> layer = randomLayer(2 * l);
            ASSERT_TRUE(SortedAndDisjoint(layer));
            for (const Span& s : layer) painted.Paint(s.Start, s.End, s.Text);
            // The result of each turn is the base of the next, so Overlay must return a list that
            // it can take again. The first base is empty.
            laid = Overlay(std::move(laid), layer);
        }
        ASSERT_TRUE(SortedAndDisjoint(laid));
        // Merged() joins equal neighbours by itself, so the laid list needs the same joining
        // before the two can be equal.
        JoinEqualNeighbours(laid);
        ASSERT_EQ(laid, painted.Merged()) << "round " << round;
    }
}

// At 0xFFFFFFFF, End + 1 wraps to 0 in 32 bits, so code that steps past the end of a span can go
// wrong only here.
TEST(RangeMapTest, ReachesBothEndsOfTheAddressSpace) {
    RangeMap map;
    map.Paint(0, 0xFFFFFFFFu, 1);
    map.Paint(0, 9, 2);
    map.Paint(0xFFFFFFF0u, 0xFFFFFFFFu, 3);
    map.Paint(100, 199, 2);
    // The first paint covers everything and survives between the later ones, as 10 to 99. Text 2
    // appears twice and stays apart because text 1 lies between.
    const std::vector<Span> expected = {
        {0, 9, 2}, {10, 99, 1}, {100, 199, 2}, {200, 0xFFFFFFEFu, 1}, {0xFFFFFFF0u, 0xFFFFFFFFu, 3}};
    EXPECT_EQ(map.Merged(), expected);
    std::vector<Span> laid = Overlay({{0, 0xFFFFFFFFu, 1}}, {{0, 9, 2}, {100, 199, 2}, {0xFFFFFFF0u, 0xFFFFFFFFu, 3}});
    EXPECT_EQ(laid, expected);
}

TEST(TextTableTest, ReplacesWhatGbkCannotHoldAndCutsAtACharacter) {
    TextTable t;
    EXPECT_EQ(t.Text(t.FromUtf8("中国 电信")), G("中国 电信"));
    // The emoji takes four UTF-8 bytes but becomes one '?', and the stray byte 0xFF becomes
    // another, which makes the two replacements counted below.
    EXPECT_EQ(t.Text(t.FromUtf8("Smile 😀 and \xFF broken")), "Smile ? and ? broken");
    EXPECT_EQ(t.Text(t.FromUtf8("Smile 😀 and \xFF broken")), "Smile ? and ? broken");  // counted once
    EXPECT_EQ(t.Stats().CharactersReplaced, 2u);
    EXPECT_EQ(t.Stats().TextsWithReplacements, 1u);

    std::string han;
    for (int i = 0; i < 150; ++i) han += "汉";  // 300 bytes in GBK
    // A text holds at most 255 bytes. 127 characters take 254, and a 128th would be split, so the
    // cut falls one byte short. With the one-byte "a" in front, 1 + 254 fills the limit exactly.
    std::string even = t.Text(t.FromUtf8(han));
    EXPECT_EQ(even.size(), 254u);
    // substr counts UTF-8 bytes, three for each of these characters, while the sizes are GBK
    // bytes.
    EXPECT_EQ(even, G(han.substr(0, 127 * 3)));
    std::string odd = t.Text(t.FromUtf8("a" + han));
    EXPECT_EQ(odd.size(), 255u);
    EXPECT_EQ(odd, "a" + G(han.substr(0, 127 * 3)));
    EXPECT_EQ(t.Stats().TextsCut, 2u);

    // A text of exactly 255 bytes is within the limit: nothing is cut and the result is false.
    std::string exact(255, 'x');
    EXPECT_FALSE(CutAtCharacter(exact));
    EXPECT_EQ(t.FromUtf8(""), TextTable::kEmpty);
    EXPECT_EQ(t.Pair(1, 2), t.Pair(1, 2));
    // A pair is ordered, Country before Area, so swapping the two ids must give another id.
    EXPECT_NE(t.Pair(1, 2), t.Pair(2, 1));
}

// The plan must match what the writer does, byte for byte: shared blocks,
// shared texts, short texts written twice, texts that need a redirect.
TEST(PlanLayoutTest, MatchesTheWriter) {
    TextTable t;
    std::vector<std::pair<std::string, std::string>> texts = {
        {G("中国"), G("电信")},        {G("中国"), G("联通")},   {"ab", "ab"},
        {std::string("\x01lead"), "x"}, {"y", std::string("\x02lead")}, {G("中国"), G("电信")},
        {"", ""},                       {G("联通"), G("中国")},  {"ab", "cd"},
        {std::string("\x01lead"), std::string("\x02lead")},
    };
    std::vector<Span> spans;
    std::vector<WriterRecord> records;
    std::uint32_t at = 0;
    for (int repeat = 0; repeat < 3; ++repeat)
        for (const auto& [c, a] : texts) {
            // The same ten pairs go in three times, so whole pairs recur as well as single texts.
            // Each range is 6 addresses long with a gap of 4, which keeps all 30 spans separate.
            spans.push_back({at, at + 5, t.Pair(t.FromGbk(c), t.FromGbk(a))});
            records.push_back({at, at + 5, c, a, std::nullopt});
            at += 10;
        }
    Layout plan = PlanLayout(spans, t);
    std::vector<std::uint8_t> image = BuildDatabase(records);
    EXPECT_EQ(plan.Records, records.size());
    // The index follows the data with 7 bytes for each record, here 210 for 30 records, so equal
    // totals mean that the planned data size is exact.
    EXPECT_EQ(plan.DataEnd + 7 * records.size(), image.size());
    EXPECT_LT(plan.LastOffset, plan.DataEnd);
}

TEST(AddressTextTest, ReadsBlocksStrictly) {
    struct Case {
        const char* text;
        BlockStatus status;
        std::uint32_t start, end;
    };
    const Case cases[] = {
        {"1.2.3.0/24", BlockStatus::Ok, 0x01020300, 0x010203FF},
        {"0.0.0.0/0", BlockStatus::Ok, 0, 0xFFFFFFFF},
        {" 9.9.9.9 ", BlockStatus::Ok, 0x09090909, 0x09090909},
        {"1.0.0.0 - 1.0.0.9", BlockStatus::Ok, 0x01000000, 0x01000009},
        {"1.2.3.4/24", BlockStatus::HostBits, 0, 0},
        {"1.0.0.9-1.0.0.0", BlockStatus::Backward, 0, 0},
        {"2001:db8::/32", BlockStatus::Ipv6, 0, 0},
        {"1.2.3/24", BlockStatus::Invalid, 0, 0},
        {"1.2.3.256", BlockStatus::Invalid, 0, 0},
        {"1.2.3.4/33", BlockStatus::Invalid, 0, 0},
        {"1.2.3.4x", BlockStatus::Invalid, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t s = 0, e = 0;
        EXPECT_EQ(ParseBlock(c.text, s, e), c.status) << c.text;
        if (c.status == BlockStatus::Ok) {
            EXPECT_EQ(std::make_pair(s, e), std::make_pair(c.start, c.end)) << c.text;
        }
    }
}

}  // namespace
}  // namespace jorvip::maintain
