// Comparing two databases: the cases a maintainer meets, and a brute-force
// check of the spans on random addresses.
#include <gtest/gtest.h>

#include <random>

#include "database/lookup.h"
#include "database/writer.h"
#include "maintain/diff.h"
#include "query/address_text.h"
#include "tests/common/fakes.h"

namespace jorvip::maintain {
namespace {

using test::G;

// Writes pairs of small databases, runs DiffDatabases over them and compares the reported spans
// with expected text or with independent lookups. Db and R build the input from UTF-8 literals,
// and Lines and Side turn each span into one readable line. Db appends a version record unless
// told otherwise, so expected range counts leave it out and the random test treats the last record
// as no location. The later tests cover refused input, a brute-force comparison and the tally per
// location.
IpDatabase Db(const std::vector<WriterRecord>& records, bool version = true) {
    std::vector<std::uint8_t> image =
        BuildDatabase(records, version ? std::optional<VersionRecord>(VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu,
                                                                                    VersionDateText(2024, 1, 1)})
                                       : std::nullopt);
    return IpDatabase(image.data(), image.size());
}

WriterRecord R(std::uint32_t start, std::uint32_t end, const char* country, const char* area = "") {
    return {start, end, G(country), G(area), std::nullopt};
}

std::string Side(const std::optional<DiffLocation>& l) {
    // The space stays even when the area is empty, so 日本 alone prints with a trailing space, and
    // expected lines show two spaces before the arrow. A lone dash means that no range covers the
    // addresses.
    return l ? GbkToUtf8(std::string(l->Country) + " " + std::string(l->Area)) : "-";
}

std::vector<std::string> Lines(const IpDatabase& a, const IpDatabase& b, DiffSummary* summary = nullptr) {
    std::vector<std::string> lines;
    DiffSummary s = DiffDatabases(a, b, [&](const DiffSpan& d) {
        lines.push_back(Dotted(d.Start) + " " + Dotted(d.End) + " " + Side(d.Old) + " > " + Side(d.New));
    });
    if (summary) *summary = s;
    return lines;
}

TEST(DiffTest, TheCasesOfANewVersion) {
    const std::vector<WriterRecord> base = {R(0x01000000, 0x010000FF, "中国", "电信"),
                                            R(0x01000100, 0x010001FF, "中国", "联通"),
                                            R(0x01000200, 0x010002FF, "日本"), R(0x01000400, 0x010004FF, "韩国")};
    struct Case {
        const char* name;
        std::vector<WriterRecord> next;
        std::vector<std::string> lines;
    };
    // Spans follow locations and not index entries: a split with equal texts on both sides gives
    // no line, and one changed half gives only that half. The last case moves the area into the
    // country, which reads alike but for the trailing space and still counts as a change, so the
    // two fields are compared separately.
    const Case cases[] = {
        {"identical", base, {}},
        {"one text changed",
         {base[0], R(0x01000100, 0x010001FF, "中国", "移动"), base[2], base[3]},
         {"1.0.1.0 1.0.1.255 中国 联通 > 中国 移动"}},
        {"a range split",
         {base[0], R(0x01000100, 0x0100017F, "中国", "联通"), R(0x01000180, 0x010001FF, "中国", "铁通"), base[2], base[3]},
         {"1.0.1.128 1.0.1.255 中国 联通 > 中国 铁通"}},
        {"a split that changes nothing", {base[0], R(0x01000100, 0x0100017F, "中国", "联通"),
                                          R(0x01000180, 0x010001FF, "中国", "联通"), base[2], base[3]}, {}},
        {"a range removed", {base[0], base[1], base[3]}, {"1.0.2.0 1.0.2.255 日本  > -"}},
        {"a gap filled", {base[0], base[1], base[2], R(0x01000300, 0x010003FF, "日本"), base[3]},
         {"1.0.3.0 1.0.3.255 - > 日本 "}},
        {"adjacent ranges changed alike, joined",
         {R(0x01000000, 0x010001FF, "中国", "教育网"), base[2], base[3]},
         {"1.0.0.0 1.0.0.255 中国 电信 > 中国 教育网", "1.0.1.0 1.0.1.255 中国 联通 > 中国 教育网"}},
        {"a range widened over a gap and its neighbour",
         {base[0], base[1], R(0x01000200, 0x010004FF, "韩国")},
         {"1.0.2.0 1.0.2.255 日本  > 韩国 ", "1.0.3.0 1.0.3.255 - > 韩国 "}},
        {"only the area differs", {R(0x01000000, 0x010000FF, "中国 电信"), base[1], base[2], base[3]},
         {"1.0.0.0 1.0.0.255 中国 电信 > 中国 电信 "}},
    };
    for (const Case& c : cases) {
        DiffSummary s;
        EXPECT_EQ(Lines(Db(base), Db(c.next), &s), c.lines) << c.name;
        EXPECT_EQ(s.Spans, c.lines.size()) << c.name;
        // Base has four ranges and Db adds a version record, which must not be counted.
        EXPECT_EQ(s.OldRanges, base.size()) << c.name;
        EXPECT_EQ(s.NewRanges, c.next.size()) << c.name;
    }

    // Spans of the same change that touch come as one.
    std::vector<WriterRecord> joined = {R(0x01000000, 0x010001FF, "中国", "教育网"), base[2], base[3]};
    // Here both old ranges have the same text, unlike in the case above, so old and new agree
    // across the border and the two spans of 256 addresses become one of 512.
    std::vector<WriterRecord> from = {R(0x01000000, 0x010000FF, "中国", "电信"), R(0x01000100, 0x010001FF, "中国", "电信"),
                                      base[2], base[3]};
    DiffSummary s;
    EXPECT_EQ(Lines(Db(from), Db(joined), &s), std::vector<std::string>{"1.0.0.0 1.0.1.255 中国 电信 > 中国 教育网"});
    EXPECT_EQ(s.Addresses, 512u);
}

TEST(DiffTest, VersionRecordsTakeNoPart) {
    std::vector<WriterRecord> records = {R(1, 2, "甲")};
    IpDatabase dated = Db(records);
    // Without a version record the last record is an ordinary range, so it has to be compared and
    // counted; treating the last one as the version by position would lose it.
    IpDatabase undated = Db(records, false);
    DiffSummary s;
    EXPECT_TRUE(Lines(dated, undated, &s).empty());
    EXPECT_EQ(s.OldRanges, 1u);
    EXPECT_EQ(s.NewRanges, 1u);
}

TEST(DiffTest, RefusesWhatIsNoSoundDatabase) {
    IpDatabase good = Db({R(1, 2, "甲")});
    IpDatabase empty;
    EXPECT_THROW(DiffDatabases(good, empty, [](const DiffSpan&) {}), DiffError);
    // Out of order: the writer refuses, so turn two index entries around.
    std::vector<std::uint8_t> image = BuildDatabase({R(10, 20, "甲"), R(30, 40, "乙")});
    // The index is the end of the image, with 7 bytes per entry. Exchanging the last two makes
    // record 0 start at 30 and record 1 at 10, so record 1 is the first one out of order.
    std::swap_ranges(image.end() - 14, image.end() - 7, image.end() - 7);
    IpDatabase swapped(image.data(), image.size());
    try {
        DiffDatabases(good, swapped, [](const DiffSpan&) {});
        FAIL();
    } catch (const DiffError& e) {
        // The message has to tell which of the two databases is unsound, and at which record.
        EXPECT_NE(std::string(e.what()).find("NEW: record 1"), std::string::npos) << e.what();
    }
}

// Two random databases over the whole address space; every address sampled
// (at random and at every boundary) must be in a span exactly when its
// locations differ, and that span must name both locations.
TEST(DiffTest, AgreesWithLookupsOnRandomAddresses) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(11);
    const char* names[] = {"甲", "乙", "丙"};
    auto randomDb = [&](std::vector<std::uint32_t>& cuts) {
        std::vector<std::uint32_t> points;
        // The mask clears bits 16 to 19, so 0x12345678 becomes 0x12305678. No point can exceed
        // 0xFFF0FFFF, which keeps the ranges clear of the version record at 0xFFFFFF00.
        for (int i = 0; i < 300; ++i) points.push_back(static_cast<std::uint32_t>(rng()) & 0xFFF0FFFFu);
        std::sort(points.begin(), points.end());
        // Duplicates have to go: two equal points would give a range that ends before it starts.
        points.erase(std::unique(points.begin(), points.end()), points.end());
        std::vector<WriterRecord> records;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            if (rng() % 4 == 0) continue;  // a gap
            // Three countries and two areas make only six locations, so neighbouring ranges and
            // the two databases often agree, and the joining of spans gets exercised.
            records.push_back(R(points[i], points[i + 1] - 1, names[rng() % 3], names[rng() % 2]));
            cuts.push_back(points[i]);
            cuts.push_back(points[i + 1] - 1);
        }
        return Db(records);
    };
    std::vector<std::uint32_t> probes;
    // Both calls add their boundaries to the same list, so each database is also probed at the
    // other's edges.
    IpDatabase a = randomDb(probes), b = randomDb(probes);
    for (int i = 0; i < 20000; ++i) probes.push_back(static_cast<std::uint32_t>(rng()));

    std::vector<DiffSpan> spans;
    std::vector<std::pair<std::string, std::string>> texts;
    DiffDatabases(a, b, [&](const DiffSpan& d) {
        if (!spans.empty()) {
            const DiffSpan& last = spans.back();
            // Two touching spans with the same old and new location should have been reported as
            // one.
            bool touches = last.End + 1 == d.Start;
            EXPECT_FALSE(touches && Side(last.Old) == Side(d.Old) && Side(last.New) == Side(d.New)) << "not joined";
        }
        spans.push_back(d);
        // Kept in step with spans, so that the same index finds the text of a span later.
        texts.emplace_back(Side(d.Old), Side(d.New));
    });
    auto at = [](const IpDatabase& db, std::uint32_t address) {
        std::uint32_t index = address;
        // The index goes in as the address and comes out as the record number. The last record is
        // the version that Db added, so it counts as no location.
        if (!FindRecordIndex(db, index) || index + 1 == RecordCount(db)) return std::string("-");
        RecordView r;
        ReadRecordView(db.Data(), db.Size(), index, r);
        return GbkToUtf8(std::string(r.Country) + " " + std::string(r.Area));
    };
    for (std::uint32_t p : probes) {
        if (p >= 0xFFFFFF00u) continue;
        std::string o = at(a, p), n = at(b, p);
        // Finds the first span that starts after p, so the one before it is the only candidate.
        // With spans 10-20 and 30-40, p = 25 gives the second; its predecessor ends at 20, so 25
        // is in no span. This relies on spans arriving in ascending order.
        auto it = std::upper_bound(spans.begin(), spans.end(), p,
                                   [](std::uint32_t v, const DiffSpan& s) { return v < s.Start; });
        bool inSpan = it != spans.begin() && std::prev(it)->End >= p;
        // Checks both directions: no change is missed, and no unchanged address is reported.
        ASSERT_EQ(inSpan, o != n) << Dotted(p);
        if (inSpan) {
            const auto& t = texts[static_cast<std::size_t>(std::prev(it) - spans.begin())];
            ASSERT_EQ(t, std::make_pair(o, n)) << Dotted(p);
        }
    }
}

// The spans are 100-149 from 乙 to 甲, 150-199 from 乙 to nothing, and 200-209 from nothing to 丙. So
// 乙 loses 50 + 50, 甲 gains 50, the dash gains 50 and loses 10, and 丙 gains 10.
TEST(DiffTest, TalliesAddressesPerLocation) {
    IpDatabase a = Db({R(0, 99, "甲"), R(100, 199, "乙")});
    IpDatabase b = Db({R(0, 149, "甲"), R(200, 209, "丙")});
    LocationTally tally;
    DiffDatabases(a, b, [&](const DiffSpan& d) { tally.Add(d); });
    std::vector<std::string> rows;
    for (const auto& e : tally.Sorted())
        rows.push_back((e.Location ? GbkToUtf8(e.Location->first) : "-") + " +" + std::to_string(e.Gained) + " -" +
                       std::to_string(e.Lost));
    // The rows come with the largest sum of gained and lost first: 100, 60, 50, 10.
    EXPECT_EQ(rows, (std::vector<std::string>{"乙 +0 -100", "- +50 -10", "甲 +50 -0", "丙 +10 -0"}));
}

}  // namespace
}  // namespace jorvip::maintain
