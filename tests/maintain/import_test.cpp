// The import core on real files: MaxMind DB files written from the tables
// below, CSV, export text and lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "database/ip_database.h"
#include "database/writer.h"
#include "maintain/import.h"
#include "query/address_text.h"
#include "query/export.h"
#include "tests/common/fakes.h"
#include "tests/maintain/mmdb_fixture.h"

namespace jorvip::maintain {
namespace {

namespace fs = std::filesystem;
using test::G;

// Holds decoded text instead of numbers and GBK bytes, so that expected tables read like the
// sources and a mismatch prints legibly.
struct Range {
    std::string Start, End, Country, Area;  // dotted, UTF-8
    bool operator==(const Range&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Range.
// Without it a failed comparison would not show the ranges in this short form.
void PrintTo(const Range& r, std::ostream* os) {
    *os << r.Start << "-" << r.End << " [" << r.Country << "|" << r.Area << "]";
}

// The ranges of an image, the version record apart.
std::vector<Range> Ranges(const std::vector<std::uint8_t>& image, std::string* version = nullptr) {
    std::vector<Range> out;
    // The count includes the version record, which is expected to be the last one. The loop leaves
    // there, so the returned ranges number one less than the records.
    std::uint32_t n = RecordCount(image.data(), image.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        RecordView r;
        ReadRecordView(image.data(), image.size(), i, r);
        if (i + 1 == n) {
            EXPECT_EQ(r.Country, VersionCountry());
            EXPECT_EQ(Dotted(r.StartIp) + "-" + Dotted(r.EndIp), "255.255.255.0-255.255.255.255");
            // The version text is in the Area of the last record. The out-parameter stays
            // untouched for an image with no records.
            if (version) *version = GbkToUtf8(r.Area);
            break;
        }
        out.push_back({Dotted(r.StartIp), Dotted(r.EndIp), GbkToUtf8(r.Country), GbkToUtf8(r.Area)});
    }
    return out;
}

// One City-layout table for most tests: full names, English only, missing
// parts, repeated names, and the fallbacks of Country.
constexpr const char kCityTable[] = R"({
 "ip_version": 4, "database_type": "GeoLite2-City", "build_epoch": 1700000000,
 "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "China", "zh-CN": "中国"}},
                  "subdivisions": [{"names": {"en": "Fujian", "zh-CN": "福建省"}}],
                  "city": {"names": {"en": "Fuzhou", "zh-CN": "福州"}}}],
  ["1.0.1.0/24", {"country": {"names": {"en": "Germany", "zh-CN": "德国"}},
                  "subdivisions": [{"names": {"en": "Bavaria"}}],
                  "city": {"names": {"en": "Munich"}}}],
  ["1.0.2.0/24", {"country": {"names": {"en": "Iceland"}},
                  "city": {"names": {"en": "Reykjavik"}}}],
  ["1.0.3.0/24", {"country": {"names": {"en": "Singapore", "zh-CN": "新加坡"}},
                  "subdivisions": [{"names": {"en": "Central"}}],
                  "city": {"names": {"en": "Singapore", "zh-CN": "新加坡"}}}],
  ["1.0.4.0/24", {"registered_country": {"names": {"en": "Japan", "zh-CN": "日本"}}}],
  ["1.0.5.0/24", {"continent": {"names": {"en": "Europe", "zh-CN": "欧洲"}}}],
  ["1.0.6.0/23", {"country": {"names": {"en": "China", "zh-CN": "中国"}},
                  "subdivisions": [{"names": {"en": "Fujian", "zh-CN": "福建省"}}],
                  "city": {"names": {"en": "Xiamen", "zh-CN": "厦门"}},
                  "location": {"time_zone": "Asia/Shanghai"}}],
  ["1.0.8.0/24", {"country": {"names": {"en": "China", "zh-CN": "中国"}},
                  "subdivisions": [{"names": {"en": "Fujian", "zh-CN": "福建省"}}],
                  "city": {"names": {"en": "Xiamen", "zh-CN": "厦门"}},
                  "location": {"time_zone": "Asia/Shanghai", "accuracy_radius": 50}}]
 ]})";

// Each test gets a directory of its own. Mmdb and Text write a source there and return its path,
// and Run puts such paths through a complete import, so a test mostly states sources, options and
// expected ranges.
class ImportTest : public ::testing::Test {
protected:
    fs::path Mmdb(const std::string& name, const std::string& table) {
        fs::path p = dir.Path() / name;
        test::WriteMmdb(p, table);
        return p;
    }
    fs::path Text(const std::string& name, std::string_view content) {
        fs::path p = dir.Path() / name;
        test::WriteFile(p, content);
        return p;
    }
    // Uses a new Importer for every call, so nothing carries over between two runs in one test.
    // Sources are added in list order, then overlays as file, Country and Area, and Finish comes
    // last; this order decides which text wins. An ImportError from any step passes through to the
    // caller.
    static ImportResult Run(const ImportOptions& options, const std::vector<fs::path>& sources,
                            const std::vector<std::array<std::string, 3>>& overlays = {}) {
        Importer importer(options);
        for (const fs::path& s : sources) importer.AddSource(s.string());
        for (const auto& o : overlays) importer.AddOverlay(o[0], o[1], o[2]);
        return importer.Finish();
    }
    test::TempDir dir;
};

TEST_F(ImportTest, CityLayoutNamesAtEachLevel) {
    fs::path city = Mmdb("city.mmdb", kCityTable);
    std::string version;
    ImportResult r = Run({}, {city});
    EXPECT_EQ(Ranges(r.Image, &version),
              (std::vector<Range>{
                  {"1.0.0.0", "1.0.0.255", "中国 福建省 福州", ""},
                  {"1.0.1.0", "1.0.1.255", "德国 Bavaria Munich", ""},  // names in the first language present
                  {"1.0.2.0", "1.0.2.255", "Iceland Reykjavik", ""},   // English only, no subdivision
                  {"1.0.3.0", "1.0.3.255", "新加坡 Central", ""},       // the city repeats the country
                  {"1.0.4.0", "1.0.4.255", "日本", ""},                 // registered country
                  {"1.0.5.0", "1.0.5.255", "欧洲", ""},                 // continent
                  {"1.0.6.0", "1.0.8.255", "中国 福建省 厦门", ""},     // two records, one text: joined
              }));
    // The epoch 1700000000 is 22:13:20 UTC on 14 November 2023, so the expected day is the UTC
    // one; a clock at UTC+8 would already show the 15th.
    EXPECT_EQ(version, "2023年11月14日 GeoLite2-City数据");
    ASSERT_EQ(r.Sources.size(), 1u);
    EXPECT_EQ(r.Sources[0].Kind, SourceKind::Mmdb);
    EXPECT_EQ(r.Sources[0].RangesRead, 8u);
    EXPECT_EQ(r.Sources[0].Ipv6LeftOut, 0u);
    EXPECT_EQ(r.RangesWritten, 7u);
    EXPECT_EQ(r.AddressesCovered, 9u * 256);

    ImportOptions o;
    o.Level = NameLevel::Country;
    o.Languages = {"en"};
    std::vector<Range> countries = Ranges(Run(o, {city}).Image);
    EXPECT_EQ(countries.front(), (Range{"1.0.0.0", "1.0.0.255", "China", ""}));
    // China stands at both ends of the table with other countries between, so its two ranges are
    // not joined and seven remain at this level too.
    EXPECT_EQ(countries.size(), 7u);
    o.Level = NameLevel::Subdivision;
    // AreaField is a path into the record, one element for each nested key. A record without that
    // path gets an empty Area, as the Bavaria row shows.
    o.AreaField = {"location", "time_zone"};
    std::vector<Range> subdivisions = Ranges(Run(o, {city}).Image);
    EXPECT_EQ(subdivisions[1], (Range{"1.0.1.0", "1.0.1.255", "Germany Bavaria", ""}));
    // The city is dropped at this level, and both networks name the same time zone, so they still
    // join.
    EXPECT_EQ(subdivisions.back(), (Range{"1.0.6.0", "1.0.8.255", "China Fujian", "Asia/Shanghai"}));
}

TEST_F(ImportTest, CountryLayoutAndAnIpv6FileWithItsIpv4Subtree) {
    fs::path country = Mmdb("country.mmdb", R"({
 "ip_version": 6, "alias_ipv6_to_ipv4": 1, "database_type": "GeoLite2-Country", "build_epoch": 1600000000,
 "networks": [
  ["2001:db8::/32", {"country": {"names": {"en": "Nowhere"}}}],
  ["2400:cb00::/32", {"country": {"names": {"en": "Nowhere"}}}],
  ["::1.0.0.0/120", {"country": {"names": {"en": "Australia", "zh-CN": "澳大利亚"}}}],
  ["8.8.8.0/24", {"country": {"names": {"en": "United States", "zh-CN": "美国"}}}]
 ]})");
    std::string version;
    ImportResult r = Run({}, {country});
    EXPECT_EQ(Ranges(r.Image, &version), (std::vector<Range>{{"1.0.0.0", "1.0.0.255", "澳大利亚", ""},
                                                             {"8.8.8.0", "8.8.8.255", "美国", ""}}));
    // The two blocks under 2001:db8:: and 2400:cb00:: have no IPv4 form, so they are counted as
    // left out and not reported as errors.
    EXPECT_EQ(r.Sources[0].Ipv6LeftOut, 2u);
    EXPECT_EQ(r.Sources[0].RangesRead, 2u);
    EXPECT_EQ(version, "2020年9月13日 GeoLite2-Country数据");
}

TEST_F(ImportTest, LaterSourcesWinAndOverlaysSplitRanges) {
    fs::path city = Mmdb("city.mmdb", kCityTable);
    // Puts several CSV rules into one file: a byte order mark before the header, capitalised
    // column names, CRLF line ends, a quoted field with a comma and doubled quotes, an IPv6 row
    // and a blank line.
    fs::path csv = Text("fix.csv",
                        "\xEF\xBB\xBFStart,End,Country,Area\r\n"
                        "1.0.2.0,1.0.2.127,冰岛,\"Reykjavik, \"\"old town\"\"\"\r\n"
                        "2001:db8::,2001:db8::ff,x,y\r\n"
                        "\r\n");
    // Without an area column the Area is empty. The block lies far from the others, so only the
    // overlay can cut it.
    fs::path networks = Text("nets.csv", "network,country\n9.0.0.0/8,美国\n");
    fs::path list = Text("telecom.txt", "# 电信\n1.0.0.64/26   # inside the Fuzhou range\n\n  1.0.5.0 - 1.0.5.9\n"
                                        "2400::/12\n9.1.0.0\n");
    ImportResult r = Run({}, {city, csv, networks}, {{list.string(), "中国", "电信"}});
    std::vector<Range> ranges = Ranges(r.Image);
    std::vector<Range> expected = {
        {"1.0.0.0", "1.0.0.63", "中国 福建省 福州", ""},
        {"1.0.0.64", "1.0.0.127", "中国", "电信"},
        {"1.0.0.128", "1.0.0.255", "中国 福建省 福州", ""},
        {"1.0.1.0", "1.0.1.255", "德国 Bavaria Munich", ""},
        {"1.0.2.0", "1.0.2.127", "冰岛", "Reykjavik, \"old town\""},
        {"1.0.2.128", "1.0.2.255", "Iceland Reykjavik", ""},
        {"1.0.3.0", "1.0.3.255", "新加坡 Central", ""},
        {"1.0.4.0", "1.0.4.255", "日本", ""},
        {"1.0.5.0", "1.0.5.9", "中国", "电信"},
        {"1.0.5.10", "1.0.5.255", "欧洲", ""},
        {"1.0.6.0", "1.0.8.255", "中国 福建省 厦门", ""},
        {"9.0.0.0", "9.0.255.255", "美国", ""},
        {"9.1.0.0", "9.1.0.0", "中国", "电信"},
        {"9.1.0.1", "9.255.255.255", "美国", ""},
    };
    EXPECT_EQ(ranges, expected);
    // Reports follow the order of adding, with overlays after the sources, so index 3 is the list.
    ASSERT_EQ(r.Sources.size(), 4u);
    // The CSV has one IPv4 row and one IPv6 row. The blank line counts as neither.
    EXPECT_EQ(r.Sources[1].RangesRead, 1u);
    EXPECT_EQ(r.Sources[1].Ipv6LeftOut, 1u);
    EXPECT_EQ(r.Sources[3].Kind, SourceKind::List);
    // Counts the block, the range and the single address. The comment and the blank line are
    // skipped, and 2400::/12 goes to the IPv6 count.
    EXPECT_EQ(r.Sources[3].RangesRead, 3u);
    EXPECT_EQ(r.Sources[3].Ipv6LeftOut, 1u);
    // The overlay text went in as UTF-8 and is reported in GBK.
    EXPECT_EQ(r.Sources[3].OverlayArea, G("电信"));
}

TEST_F(ImportTest, TextsGbkCannotHoldOrTooLong) {
    std::string han;
    for (int i = 0; i < 150; ++i) han += "长";
    // The raw string is closed in the middle to splice in the long name, 150 characters that take
    // 300 bytes in GBK.
    fs::path file = Mmdb("texts.mmdb", R"({"ip_version": 4, "database_type": "DBIP-City-Lite", "networks": [
  ["2.0.0.0/24", {"country": {"names": {"en": "Việt Nam 😀"}}}],
  ["2.0.1.0/24", {"country": {"names": {"zh-CN": ")" + han + R"("}}}]]})");
    ImportResult r = Run({}, {file});
    std::vector<Range> ranges = Ranges(r.Image);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].Country, "Vi?t Nam ?");
    // Ranges decodes to UTF-8, so the text goes back to GBK before its bytes are counted: 127
    // whole characters of two bytes, since 255 would split one.
    EXPECT_EQ(G(ranges[1].Country).size(), 254u);
    // The accented letter and the emoji each count as one character, both in the same text, hence
    // two characters in one text.
    EXPECT_EQ(r.Texts.CharactersReplaced, 2u);
    EXPECT_EQ(r.Texts.TextsWithReplacements, 1u);
    EXPECT_EQ(r.Texts.TextsCut, 1u);
}

TEST_F(ImportTest, AreaFromAnAsnFileCutsRangesWhereItsNetworksEnd) {
    fs::path city = Mmdb("city.mmdb", kCityTable);
    fs::path asn = Mmdb("asn.mmdb", R"({"ip_version": 4, "database_type": "GeoLite2-ASN", "networks": [
  ["1.0.0.0/25", {"autonomous_system_number": 4134, "autonomous_system_organization": "CHINANET"}],
  ["1.0.1.128", "1.0.2.255", {"autonomous_system_number": 3320, "autonomous_system_organization": "DTAG"}]]})");
    ImportOptions o;
    // With an ASN file given, the Area comes from it while Country still comes from the source, so
    // a range is cut wherever either file changes. Addresses the ASN file lacks keep an empty
    // Area.
    o.AsnPath = asn.string();
    o.Level = NameLevel::Country;
    std::vector<Range> ranges = Ranges(Run(o, {city}).Image);
    std::vector<Range> expected = {
        {"1.0.0.0", "1.0.0.127", "中国", "CHINANET"}, {"1.0.0.128", "1.0.0.255", "中国", ""},
        {"1.0.1.0", "1.0.1.127", "德国", ""},         {"1.0.1.128", "1.0.1.255", "德国", "DTAG"},
        {"1.0.2.0", "1.0.2.255", "Iceland", "DTAG"},  {"1.0.3.0", "1.0.3.255", "新加坡", ""},
    };
    EXPECT_EQ(std::vector<Range>(ranges.begin(), ranges.begin() + 6), expected);
    // AreaField now picks from the ASN record; the city records have no such key. The number is
    // written as decimal text.
    o.AreaField = {"autonomous_system_number"};
    EXPECT_EQ(Ranges(Run(o, {city}).Image)[0], (Range{"1.0.0.0", "1.0.0.127", "中国", "4134"}));
}

TEST_F(ImportTest, VersionRecordDateAndText) {
    fs::path city = Mmdb("city.mmdb", kCityTable);  // built 2023-11-14
    // An export text of a database dated later, and a list without a date.
    std::vector<std::uint8_t> db = BuildDatabase({{0x05000000, 0x050000FF, G("法国"), "France", std::nullopt}},
                                                 VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 2, 29)});
    fs::path text = Text("export.txt", BuildExportText(IpDatabase(db.data(), db.size())));
    std::string version;
    ImportResult r = Run({}, {city, text});
    Ranges(r.Image, &version);
    // Date and name are chosen apart: the date is the latest among the sources, 29 February 2024
    // against 14 November 2023, while the name still comes from the MaxMind file.
    EXPECT_EQ(version, "2024年2月29日 GeoLite2-City数据");
    EXPECT_EQ(r.Sources[1].Kind, SourceKind::ExportText);
    EXPECT_EQ(r.Sources[1].RangesRead, 1u);  // the version record is no range

    ImportOptions o;
    // Explicit options win over what the sources say: the export text is dated 2024, yet the
    // record must show 2030 and the given text.
    o.Date = std::chrono::year{2030} / 1 / 2;
    o.VersionText = G("测试版");
    // Called for the version it stores; the returned ranges are not needed.
    Ranges(Run(o, {text}).Image, &version);
    EXPECT_EQ(version, "2030年1月2日 测试版");
    // The date and a blank put 13 GBK bytes in front, so 250 more would make 263, past the 255 a
    // text can hold. Range texts are cut at that limit, but a version text is refused.
    o.VersionText = std::string(250, 'v');
    EXPECT_THROW(Run(o, {text}), ImportError);

    // Ranges reaching into 255.255.255.0/24 give way to the version record.
    fs::path top = Text("top.csv", "network,country\n255.255.254.0/23,End\n");
    r = Run({}, {top});
    // The /23 holds 512 addresses. Its upper half is the version record's own range, so the source
    // keeps 256 and the other 256 are reported as covered by the version record.
    EXPECT_EQ(Ranges(r.Image), (std::vector<Range>{{"255.255.254.0", "255.255.254.255", "End", ""}}));
    EXPECT_EQ(r.AddressesUnderVersion, 256u);
    // A CSV carries no date and no option gives one, so the current day is used.
    EXPECT_EQ(r.Date, Today());
}

TEST_F(ImportTest, StopsBeforeWritingWhatThreeByteOffsetsCannotReach) {
    std::string csv = "start,end,country,area\n";
    // Every row is one address with a text of its own, so nothing can be joined or shared and the
    // data grows with each row. Row 300 is 3.0.1.44.
    for (int i = 0; i < 1000; ++i)
        csv += "3.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ",3.0." + std::to_string(i / 256) +
               "." + std::to_string(i % 256) + ",C" + std::to_string(i) + ",\n";
    fs::path many = Text("many.csv", csv);
    ImportOptions o;
    // The same table under the default limit succeeds, and the size of its image is the measure
    // for the numbers in the error below.
    ImportResult fits = Run(o, {many});
    o.OffsetLimit = 8000;  // a tiny format, so that a small table overflows it
    try {
        Run(o, {many});
        FAIL() << "no CapacityError";
    } catch (const CapacityError& e) {
        // 1000 rows and the version record.
        EXPECT_EQ(e.Needed().Records, 1001u);
        EXPECT_EQ(e.Limit(), 8000u);
        EXPECT_GT(e.ExcessBytes(), 0u);
        // At least one record has to go, but not all of them.
        EXPECT_GE(e.ExcessRecords(), 1u);
        EXPECT_LT(e.ExcessRecords(), 1001u);
        // The needed size in the error must equal what the unlimited run wrote, data plus 7 index
        // bytes for each record, so the error tells exact numbers and no estimate.
        EXPECT_EQ(e.Needed().DataEnd + 7 * 1001, fits.Image.size());
    }
}

TEST_F(ImportTest, BadSourcesAreNamedWithTheirLine) {
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {"unknown.txt", "hello\n", "no CSV header"},
        {"short.csv", "start,end,country,area\n1.0.0.0,1.0.0.9,x,y\n1.0.1.0,1.0.1.9,x\n", "line 3: 3 fields"},
        {"backward.csv", "start,end,country\n1.0.0.9,1.0.0.0,x\n", "line 2: \"1.0.0.9,1.0.0.0\" is a range whose start"},
        {"hostbits.csv", "network,country\n1.0.0.1/24,x\n", "line 2: \"1.0.0.1/24\" is a CIDR block with bits set"},
        {"quote.csv", "network,country\n1.0.0.0/24,\"x\n", "a quoted field that never ends"},
        {"export.txt", "1.0.0.0         1.0.0.9\n0.0.0.0\n", "line 2"},
        {"damaged.mmdb", std::string("\x00\x01\x02", 3) + "\xAB\xCD\xEFMaxMind.com", "damaged.mmdb: "},
    };
    for (const Case& c : cases) {
        fs::path p = Text(c.name, c.content);
        try {
            Run({}, {p});
            // ADD_FAILURE does not leave the test, so the remaining cases still run and each
            // accepted file is named.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
    fs::path list = Text("bad-list.txt", "1.0.0.0/8\nnonsense\n");
    fs::path good = Text("good.csv", "network,country\n1.0.0.0/24,x\n");
    // One importer is used for all these calls. Each has to throw while the file is being added,
    // without waiting for Finish, and a failed call must leave the importer able to take the next.
    Importer importer({});
    importer.AddSource(good.string());
    EXPECT_THROW(importer.AddOverlay(list.string(), "x", ""), ImportError);
    EXPECT_THROW(importer.AddSource((dir.Path() / "missing").string()), ImportError);
    EXPECT_THROW(importer.AddSource(dir.Path().string()), ImportError);
    // Opening a FIFO for reading normally blocks until a writer appears, so an importer that did
    // not refuse it would hang this test.
    fs::path fifo = dir.Path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(importer.AddSource(fifo.string()), ImportError);
    EXPECT_THROW(Importer({}).Finish(), ImportError);  // nothing to write
}

TEST_F(ImportTest, ADamagedSearchTreeIsAnErrorNotACrash) {
    fs::path good = Mmdb("good.mmdb", kCityTable);
    std::string bytes = test::ReadFile(good);
    // Every byte of the search tree in turn set to 0xFF: an error or a
    // sound database, never anything else.
    for (std::size_t at = 0; at < 120 && at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = '\xFF';
        fs::path p = Text("damaged.mmdb", damaged);
        // There is no assertion because both outcomes are allowed. An exception of another type
        // leaves the test and fails it, and a crash ends the whole run.
        try {
            Run({}, {p});
        } catch (const ImportError&) {
        }
    }
}

}  // namespace
}  // namespace jorvip::maintain
