// The free public text formats and MaxMind DB files of other layouts, each
// written at test time from one table of rows and checked against a model of
// the rule: a code becomes its country's name in the first language that
// has one (else the name the file gives, else the code), region and city
// follow as the level allows without repeating a part, rows of no country
// and IPv6 rows are left out and counted, adjacent equal ranges join.
#include <gtest/gtest.h>

#include <map>

#include "database/ip_database.h"
#include "maintain/import.h"
#include "query/address_text.h"
#include "tests/common/fakes.h"
#include "tests/maintain/mmdb_fixture.h"

namespace jorvip::maintain {
namespace {

namespace fs = std::filesystem;

// Addresses are kept as text so that a failed comparison can be read at once.
struct Range {
    std::string Start, End, Country, Area;  // dotted, UTF-8
    bool operator==(const Range&) const = default;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay in the same one as
// Range; without it a failure would print raw bytes.
void PrintTo(const Range& r, std::ostream* os) {
    *os << r.Start << "-" << r.End << " [" << r.Country << "|" << r.Area << "]";
}

// Reads an image back into the form of the model. The last record is the version record and is
// left out; writing the test as i + 1 < n also keeps an image of 0 records from wrapping round.
std::vector<Range> Ranges(const std::vector<std::uint8_t>& image) {
    std::vector<Range> out;
    std::uint32_t n = RecordCount(image.data(), image.size());
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        RecordView r;
        ReadRecordView(image.data(), image.size(), i, r);
        out.push_back({Dotted(r.StartIp), Dotted(r.EndIp), GbkToUtf8(r.Country), GbkToUtf8(r.Area)});
    }
    return out;
}

// One row of every fixture: what the files say.
struct Row {
    // Both ends belong to the range.
    std::uint32_t Start, End;
    const char* Code;  // "" where there is no country
    const char* Name;  // the English name a file may give
    const char* Region;
    const char* City;
    const char* Area;
};

// A text that does not parse marks the test as failed and yields 0, so a typing error in a table
// shows up with its text.
std::uint32_t A(const char* dotted) {
    std::uint32_t a = 0;
    EXPECT_TRUE(ParseDotted(dotted, a)) << dotted;
    return a;
}

const std::vector<Row>& Rows() {
    // The rows must stay in address order without overlaps, because Expected compares a row with
    // the one before it and no other. The first and the last have equal texts but lie apart, so
    // they must remain two ranges.
    static const std::vector<Row> rows = {
        {A("1.0.0.0"), A("1.0.0.255"), "US", "United States of America", "California", "Mountain View", "GOOGLE"},
        // 768 addresses: no power of two, no CIDR block
        {A("1.0.1.0"), A("1.0.3.255"), "JP", "Japan", "Tokyo", "Tokyo", "WIDE"},
        {A("1.0.4.0"), A("1.0.4.99"), "DE", "Germany", "-", "-", "DTAG"},
        {A("1.0.5.0"), A("1.0.5.255"), "", "", "", "", "Not routed"},
        // not in ISO 3166-1
        {A("2.0.0.0"), A("2.0.0.255"), "XK", "Kosovo", "Pristina", "Pristina", "IPKO"},
        {A("2.0.1.0"), A("2.0.1.255"), "US", "United States of America", "California", "Mountain View", "GOOGLE"},
    };
    return rows;
}

// The model: the names iso-codes gives these codes.
const std::map<std::string, std::map<std::string, std::string>>& Names() {
    // XK is missing in every language on purpose: it drives the fallback to the file's name or to
    // the bare code.
    static const std::map<std::string, std::map<std::string, std::string>> names = {
        {"zh-CN", {{"US", "美国"}, {"JP", "日本"}, {"DE", "德国"}}},
        {"en", {{"US", "United States"}, {"JP", "Japan"}, {"DE", "Germany"}}},
        {"de", {{"US", "Vereinigte Staaten"}, {"JP", "Japan"}, {"DE", "Deutschland"}}},
    };
    return names;
}

// What one format can tell, which decides the parts of a row that Expected may use. The defaults
// describe a file that gives codes and nothing more.
struct Model {
    std::vector<std::string> Languages{"zh-CN", "en"};
    bool FileNames = false;  // the file gives English names
    bool Regions = false;    // and region and city
    bool Areas = false;      // and the area
    // Auto has no meaning here; the test puts City in its place.
    NameLevel Level = NameLevel::City;
};

// Works out the ranges from Rows() without calling the importer, so that the two can disagree.
std::vector<Range> Expected(const Model& m) {
    std::vector<Range> out;
    for (const Row& r : Rows()) {
        std::string code = r.Code;
        if (code.empty()) continue;
        std::string country;
        // The languages are tried in order and the first name found stays, as later ones meet a
        // country that is no longer empty. With de before en, US gives "Vereinigte Staaten". A
        // language that Names() lacks makes at() throw.
        for (const std::string& l : m.Languages)
            if (auto it = Names().at(l).find(code); it != Names().at(l).end() && country.empty()) country = it->second;
        // XK ends here: "Kosovo" from a file that gives names, else "XK".
        if (country.empty()) country = m.FileNames ? r.Name : code;
        std::vector<std::string> parts = {country};
        // Leaves out a missing part, written as nothing or "-", and one that is already there. The
        // row of JP with Tokyo as both region and city becomes "日本 Tokyo", and DE with "-" twice
        // stays "德国".
        auto add = [&](const std::string& p) {
            if (p.empty() || p == "-" || std::find(parts.begin(), parts.end(), p) != parts.end()) return;
            parts.push_back(p);
        };
        // The region is used at city and subdivision level, the city at city level alone.
        if (m.Regions && m.Level != NameLevel::Country) add(r.Region);
        if (m.Regions && m.Level == NameLevel::City) add(r.City);
        std::string text;
        for (const std::string& p : parts) text += (text.empty() ? "" : " ") + p;
        Range range{Dotted(r.Start), Dotted(r.End), text, m.Areas ? r.Area : ""};
        if (!out.empty() && A(out.back().End.c_str()) + 1 == r.Start && out.back().Country == range.Country &&
            out.back().Area == range.Area)
            out.back().End = range.End;
        else
            out.push_back(range);
    }
    return out;
}

std::string Integer(std::uint32_t a) { return std::to_string(a); }

// The files, from the rows.
std::string Delegated() {
    // Besides the address rows there are a comment, a version line, summaries and a row of AS
    // numbers. The case expects one other row left out, so the header lines must not raise that
    // count.
    std::string t = "# delegated statistics of a registry\n"
                    "2|testnic|20240101|9|19830613|20231231|+0000\n"
                    "testnic|*|asn|*|1|summary\n"
                    "testnic|*|ipv4|*|6|summary\n"
                    "testnic|*|ipv6|*|1|summary\n"
                    "testnic|JP|asn|2497|1|20110101|allocated\n";
    for (const Row& r : Rows())
        t += std::string("testnic|") + (r.Code[0] ? r.Code : "ZZ") + "|ipv4|" + Dotted(r.Start) + "|" +
             std::to_string(std::uint64_t{r.End} - r.Start + 1) + "|20110101|" + (r.Code[0] ? "allocated" : "available") +
             (r.Code[0] ? "" : "|") + "\n";
    t += "testnic|JP|ipv6|2001:200::|35|19990813|allocated\n";
    return t;
}

std::string IntegerCsv() {
    // Lines end in \r\n and every field is quoted, so the reader must remove both; a carriage
    // return left over would stick to the city.
    std::string t = "# a comment line\r\n";
    for (const Row& r : Rows()) {
        t += "\"" + Integer(r.Start) + "\",\"" + Integer(r.End) + "\",\"" + (r.Code[0] ? r.Code : "-") + "\",\"" +
             (r.Code[0] ? r.Name : "-") + "\",\"" + (r.Code[0] ? r.Region : "-") + "\",\"" +
             (r.Code[0] ? r.City : "-") + "\"\r\n";
        // 281470681743359 is 2^48 - 2^32 - 1, the last address before the IPv4-mapped block, and
        // does not fit in 32 bits. Its country is "-", yet it has to count as an IPv6 row and not
        // as one of no country, since the case expects one of each.
        if (r.Start == A("1.0.4.0"))  // an IPv6 row of ::ffff:0:0/96's neighbours
            t += "\"281470681743359\",\"281470681743359\",\"-\",\"-\",\"-\",\"-\"\r\n";
    }
    return t;
}

// Two layouts in one: eight columns under a header with the city quoted, or three columns with no
// header, where the reader has the shape of the row alone to go by.
std::string RangeCsv(bool city) {
    std::string t = city ? "start,end,continent,country,region,city,latitude,longitude\n" : "# no header\n";
    for (const Row& r : Rows()) {
        t += Dotted(r.Start) + "," + Dotted(r.End) + ",";
        if (city)
            t += std::string("NA,") + (r.Code[0] ? r.Code : "ZZ") + "," + r.Region + ",\"" + r.City + "\",1.5,-2.25\n";
        else
            t += std::string(r.Code[0] ? r.Code : "ZZ") + "\n";
        // The IPv6 row stands between IPv4 rows, so the import must pass over it and go on.
        if (r.Start == A("1.0.0.0"))
            t += city ? "2001:db8::,2001:db8::ffff,NA,US,California,Mountain View,1,2\n" : "2001:db8::,2001:db8::ffff,US\n";
    }
    return t;
}

// Tabs separate the fields, and a range of no country says "None" with AS number 0. The
// description becomes the area, so "Not routed" must vanish with its row.
std::string AsnTable() {
    std::string t = "range_start\trange_end\tAS_number\tcountry_code\tAS_description\n";
    for (const Row& r : Rows()) {
        t += Dotted(r.Start) + "\t" + Dotted(r.End) + "\t" + (r.Code[0] ? "64500" : "0") + "\t" +
             (r.Code[0] ? r.Code : "None") + "\t" + r.Area + "\n";
        if (r.Start == A("1.0.0.0")) t += "2001:db8::\t2001:db8::ffff\t64501\tUS\tIPV6-NET\n";
    }
    return t;
}

class ImportFormatsTest : public ::testing::Test {
protected:
    // The name matters to a reader of failures, the content to the import; both kinds of test file
    // land in the same temporary directory.
    fs::path Text(const std::string& name, std::string_view content) {
        fs::path p = dir.Path() / name;
        test::WriteFile(p, content);
        return p;
    }
    // Uses a new Importer for each run, so no counts or ranges carry over from one case to the
    // next. Without a kind the importer has to recognise the format by itself.
    static ImportResult Run(const ImportOptions& options, const fs::path& source,
                            std::optional<SourceKind> kind = std::nullopt) {
        Importer importer(options);
        importer.AddSource(source.string(), kind);
        return importer.Finish();
    }
    test::TempDir dir;
};

TEST_F(ImportFormatsTest, EachPublicTextFormatAgainstTheModel) {
    struct Case {
        const char* name;
        std::string content;
        SourceKind kind;
        Model model;
        // How many rows must be left out for each reason; together with RangesRead they show that
        // no row disappears uncounted.
        std::uint64_t ipv6, noCountry, other;
    };
    // The models differ as the files do: the integer CSV gives names and places, the city CSV
    // places without country names, the AS table areas, and the other two codes alone.
    const Case cases[] = {
        {"delegated-testnic-latest", Delegated(), SourceKind::Delegated, {}, 1, 1, 1},
        {"IP2LOCATION-LITE-DB3.CSV", IntegerCsv(), SourceKind::IntegerCsv, {.FileNames = true, .Regions = true}, 1, 1, 0},
        {"dbip-city-lite.csv", RangeCsv(true), SourceKind::RangeCsv, {.Regions = true}, 1, 1, 0},
        {"dbip-country-lite.csv", RangeCsv(false), SourceKind::RangeCsv, {}, 1, 1, 0},
        {"ip2asn-v4.tsv", AsnTable(), SourceKind::AsnTable, {.Areas = true}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        fs::path p = Text(c.name, c.content);
        for (NameLevel level : {NameLevel::Auto, NameLevel::Subdivision, NameLevel::Country}) {
            ImportOptions o;
            o.Level = level;
            Model m = c.model;
            // These files are tiny, so Auto has no cause to go coarser and must give the same
            // ranges as City.
            m.Level = level == NameLevel::Auto ? NameLevel::City : level;
            ImportResult r = Run(o, p);
            EXPECT_EQ(Ranges(r.Image), Expected(m)) << c.name << " at level " << static_cast<int>(level);
            ASSERT_EQ(r.Sources.size(), 1u);
            EXPECT_EQ(r.Sources[0].Kind, c.kind) << c.name;
            // Five of the six rows: the one of no country is counted further down and not as a
            // range read.
            EXPECT_EQ(r.Sources[0].RangesRead, Rows().size() - 1) << c.name;
            EXPECT_EQ(r.Sources[0].Ipv6LeftOut, c.ipv6) << c.name;
            EXPECT_EQ(r.Sources[0].NoCountryLeftOut, c.noCountry) << c.name;
            EXPECT_EQ(r.Sources[0].OtherRowsLeftOut, c.other) << c.name;
        }
        // Named rather than told, and in other languages.
        ImportOptions o;
        // German first, then English, and the kind is passed in this time, so recognition plays no
        // part in the result.
        o.Languages = {"de", "en"};
        Model m = c.model;
        m.Languages = o.Languages;
        EXPECT_EQ(Ranges(Run(o, p, c.kind).Image), Expected(m)) << c.name;
    }
}

TEST_F(ImportFormatsTest, BadRowsAreNamedWithTheirLine) {
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {"count.txt", "2|testnic|1|1|1|1|+0\ntestnic|US|ipv4|1.0.0.0|0|2011|allocated\n", "line 2: the count"},
        {"past.txt", "testnic|US|ipv4|255.255.255.0|512|2011|allocated\n", "line 1: \"255.255.255.0|512\" reaches past"},
        {"type.txt", "testnic|US|ipv4|1.0.0.0|256|2011|allocated\ntestnic|US|ipx|1.0.0.0|256|2011|allocated\n",
         "line 2: unknown type \"ipx\""},
        {"backward.csv", "\"16777471\",\"16777216\",\"US\",\"United States\"\n", "line 1: \"16777471,16777216\" is a range"},
        {"fields.csv", "1.0.0.0,1.0.0.255,US\n1.0.1.0,1.0.1.255,US,extra\n", "line 2: more than 3 fields where the first row has 3"},
        {"short.csv", "1.0.0.0,1.0.0.255,NA,US,Region,City\n1.0.1.0,1.0.1.255,NA\n", "line 2: 3 fields where the first row has 6"},
        {"shape.csv", "1.0.0.0,1.0.0.255,US,extra\n", "line 1: a row of 4 fields is neither"},
        {"asn.tsv", "1.0.0.0\t1.0.0.255\t1\tUS\tX\n1.0.1.0\t1.0.1.255\t1\tUS\n", "line 2: 4 tab-separated fields"},
    };
    for (const Case& c : cases) {
        fs::path p = Text(c.name, c.content);
        try {
            Run({}, p);
            // ADD_FAILURE does not leave the test, so the remaining cases still run. An exception
            // of another type is not caught here and fails the test.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A flat layout of codes and cities (no names maps): --country-from reads
// it, a code becoming a name; the built-in rule finds nothing and says what
// the file holds.
TEST_F(ImportFormatsTest, AFlatLayoutThroughCountryFrom) {
    fs::path flat = dir.Path() / "flat.mmdb";
    test::WriteMmdb(flat, R"({"ip_version": 4, "database_type": "IP2Location-Flat", "networks": [
  ["1.0.0.0/24", {"country_code": "US", "state1": "California", "city": "Mountain View"}],
  ["1.0.1.0/24", {"country_code": "JP", "state1": "Tokyo", "city": "Tokyo"}],
  ["1.0.2.0/24", {"country_code": "XK", "state1": "", "city": "Pristina"}],
  ["1.0.3.0/24", {"state1": "Nowhere"}]]})");
    ImportOptions o;
    // Each entry is a path and whether its value is a code to turn into a name. The parts found
    // are joined in this order: the first record gives 美国, California, Mountain View.
    o.CountryFrom = {{{"country_code"}, true}, {{"state1"}, false}, {{"city"}, false}};
    ImportResult r = Run(o, flat);
    // The record with an empty state1 skips that part, Tokyo appears once, and the record without
    // a code is named by its state1 alone.
    EXPECT_EQ(Ranges(r.Image), (std::vector<Range>{{"1.0.0.0", "1.0.0.255", "美国 California Mountain View", ""},
                                                   {"1.0.1.0", "1.0.1.255", "日本 Tokyo", ""},
                                                   {"1.0.2.0", "1.0.2.255", "XK Pristina", ""},
                                                   {"1.0.3.0", "1.0.3.255", "Nowhere", ""}}));
    EXPECT_EQ(r.Sources[0].WithoutCountry, 0u);
    // With false the code stays as it is, "US". The fourth record has neither country_code nor
    // city, so it counts once as without country and once as without area.
    o.CountryFrom = {{{"country_code"}, false}};
    o.AreaField = {"city"};
    r = Run(o, flat);
    EXPECT_EQ(Ranges(r.Image)[0], (Range{"1.0.0.0", "1.0.0.255", "US", "Mountain View"}));
    EXPECT_EQ(r.Sources[0].WithoutCountry, 1u);
    EXPECT_EQ(r.Sources[0].WithoutArea, 1u);

    // Nothing named: no database, and what the file holds.
    try {
        // With default options the built-in rule finds a country in none of the four records. The
        // error must then carry what the user needs to choose a path: the paths held, in
        // alphabetical order, and the languages.
        Run({}, flat);
        FAIL() << "an empty import was written";
    } catch (const NoCountryError& e) {
        ASSERT_EQ(e.Sources().size(), 1u);
        EXPECT_EQ(e.Sources()[0].RecordPaths, (std::vector<std::string>{"city", "country_code", "state1"}));
        EXPECT_EQ(e.Sources()[0].Languages, (std::vector<std::string>{"en", "zh-CN"}));
        EXPECT_EQ(e.Sources()[0].WithoutCountry, 4u);
    }
    // A path that no record holds, of Country or of Area.
    for (bool country : {true, false}) {
        // One wrong path at a time, next to a right one for the country, so the error can be
        // traced to the option that caused it. OfCountry tells the two options apart and Path
        // joins the steps with dots.
        ImportOptions bad;
        bad.CountryFrom = {{{"country_code"}, true}};
        if (country)
            bad.CountryFrom.push_back({{"no", "such", "path"}, false});
        else
            bad.AreaField = {"no", "such", "path"};
        try {
            Run(bad, flat);
            FAIL() << "a path that no record holds was taken";
        } catch (const PathNotHeldError& e) {
            EXPECT_EQ(e.Path(), "no.such.path");
            EXPECT_EQ(e.OfCountry(), country);
            EXPECT_EQ(e.File(), flat.string());
            EXPECT_FALSE(e.Held().empty());
        }
    }
}

// A City file without names in the asked languages: the languages are
// warned of, and nothing named is an error; with names in one of them the
// import goes on with a warning for the others only when they were asked.
TEST_F(ImportFormatsTest, LanguagesAFileDoesNotList) {
    fs::path city = dir.Path() / "city.mmdb";
    test::WriteMmdb(city, R"({"ip_version": 4, "database_type": "GeoLite2-City", "networks": [
  ["1.0.0.0/24", {"country": {"iso_code": "CN", "names": {"en": "China", "zh-CN": "中国"}}}]]})");
    struct Case {
        std::vector<std::string> languages;
        // Whether the user asked for the languages or they are defaults, which decides if a partly
        // missing set is worth a warning.
        bool given;
        bool named;
        std::vector<std::string> warnings;
    };
    const std::string listed = "; it lists en, zh-CN";
    // With en found, a missing xx is warned of because it was asked for. In the last row xx was
    // not asked for, but no listed language is left to name anything, so the warning comes all the
    // same.
    const Case cases[] = {
        {{"zh-CN", "en"}, false, true, {}},
        {{"xx", "en"}, true, true, {city.string() + " lists no names in xx" + listed}},
        {{"xx", "yy"}, true, false, {city.string() + " lists no names in xx, yy" + listed}},
        {{"xx"}, false, false, {city.string() + " lists no names in xx" + listed}},
    };
    for (const Case& c : cases) {
        ImportOptions o;
        o.Languages = c.languages;
        o.LanguagesGiven = c.given;
        Importer importer(o);
        importer.AddSource(city.string());
        // Warnings are complete once the source is added; they are compared before Finish, which
        // throws in the cases where nothing gets a name.
        EXPECT_EQ(importer.Warnings(), c.warnings) << c.languages[0];
        if (c.named)
            EXPECT_NO_THROW(importer.Finish());
        else
            EXPECT_THROW(importer.Finish(), NoCountryError);
    }
    // The registered country's code as a name in the asked languages.
    ImportOptions o;
    o.Languages = {"de"};
    // The file has no German names, so the name has to come from the code CN by way of the country
    // table.
    o.CountryFrom = {{{"country", "iso_code"}, true}};
    EXPECT_EQ(Ranges(Run(o, city).Image)[0].Country, "China");  // iso-codes' German name
}

// A City file too large at city level for a lowered limit: auto takes the
// finest level that fits and says which did not; an explicit level that
// does not fit stays an error.
TEST_F(ImportFormatsTest, AutoFallsBackToTheFinestLevelThatFits) {
    fs::path city = dir.Path() / "city.mmdb";
    test::WriteMmdb(city, R"({"ip_version": 4, "database_type": "GeoLite2-City", "networks": [
  ["1.0.0.0/24", {"country": {"names": {"zh-CN": "中国"}}, "subdivisions": [{"names": {"zh-CN": "福建省"}}],
                  "city": {"names": {"zh-CN": "福州"}}}],
  ["1.0.1.0/24", {"country": {"names": {"zh-CN": "中国"}}, "subdivisions": [{"names": {"zh-CN": "福建省"}}],
                  "city": {"names": {"zh-CN": "厦门"}}}],
  ["1.0.2.0/24", {"country": {"names": {"zh-CN": "中国"}}, "subdivisions": [{"names": {"zh-CN": "浙江省"}}],
                  "city": {"names": {"zh-CN": "杭州"}}}]]})");
    // Finds the size that a level needs without knowing the file layout: a limit of 1 fits
    // nothing, and the error tells the last offset that would have been required.
    auto needed = [&](NameLevel level) {
        ImportOptions o;
        o.Level = level;
        o.OffsetLimit = 1;
        try {
            Run(o, city);
        } catch (const CapacityError& e) {
            EXPECT_EQ(e.Level(), level);
            return e.Needed().LastOffset;
        }
        // Reached when Run did not throw. FAIL cannot be used in a lambda that returns a value, so
        // the failure is added and a 0 of the same type returned.
        ADD_FAILURE() << "no CapacityError";
        return std::uint64_t{0};
    };
    const std::uint64_t atCity = needed(NameLevel::City), atSubdivision = needed(NameLevel::Subdivision),
                        atCountry = needed(NameLevel::Country);
    // The cases rest on this strict order: one less than what City needs must still be enough for
    // Subdivision, and likewise one step down.
    ASSERT_GT(atCity, atSubdivision);
    ASSERT_GT(atSubdivision, atCountry);

    struct Case {
        std::uint64_t limit;
        NameLevel used;
        std::vector<NameLevel> notFitting;
        std::vector<std::string> countries;
    };
    // A limit equal to the need fits, one less does not. Coarser names also join ranges: at
    // subdivision level the first two networks are both "中国 福建省" and become one, at country level
    // all three do.
    const Case cases[] = {
        {atCity, NameLevel::City, {}, {"中国 福建省 福州", "中国 福建省 厦门", "中国 浙江省 杭州"}},
        {atCity - 1, NameLevel::Subdivision, {NameLevel::City}, {"中国 福建省", "中国 浙江省"}},
        {atSubdivision - 1, NameLevel::Country, {NameLevel::City, NameLevel::Subdivision}, {"中国"}},
    };
    for (const Case& c : cases) {
        // The level is left at its default, and LevelsNotFitting must list the levels given up,
        // finest first.
        ImportOptions o;
        o.OffsetLimit = c.limit;
        ImportResult r = Run(o, city);
        EXPECT_EQ(r.Level, c.used);
        EXPECT_EQ(r.LevelsNotFitting, c.notFitting);
        std::vector<std::string> countries;
        for (const Range& range : Ranges(r.Image)) countries.push_back(range.Country);
        EXPECT_EQ(countries, c.countries);
    }
    ImportOptions o;
    // Too small even for the coarsest level: the error names Country, the last one tried, and must
    // not advise a coarser one.
    o.OffsetLimit = atCountry - 1;
    try {
        Run(o, city);
        FAIL() << "no CapacityError";
    } catch (const CapacityError& e) {
        EXPECT_EQ(e.Level(), NameLevel::Country);
        EXPECT_FALSE(e.CoarserLevelHelps());
    }
    // The limit that made Auto fall back to Subdivision: with City asked for by name the import
    // must fail instead of quietly changing the level, but the error may say that a coarser one
    // would help.
    o.Level = NameLevel::City;
    o.OffsetLimit = atCity - 1;
    try {
        Run(o, city);
        FAIL() << "no CapacityError";
    } catch (const CapacityError& e) {
        EXPECT_EQ(e.Level(), NameLevel::City);
        EXPECT_TRUE(e.CoarserLevelHelps());
    }
}

TEST_F(ImportFormatsTest, AnOldSourceDateIsMarked) {
    fs::path old = dir.Path() / "old.mmdb";
    // 1500000000 seconds after 1970 is 14 July 2017, the date that the database takes from this
    // source.
    test::WriteMmdb(old, R"({"ip_version": 4, "build_epoch": 1500000000, "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "China"}}}]]})");
    EXPECT_TRUE(Run({}, old).DateOverAYearOld);
    ImportOptions o;
    // The same day as the file's own, so the difference lies in who chose it: a date the user gave
    // is not marked, however old.
    o.Date = std::chrono::year{2017} / 7 / 14;  // asked for: no mark
    EXPECT_FALSE(Run(o, old).DateOverAYearOld);
    fs::path fresh = Text("fresh.csv", "network,country\n1.0.0.0/24,x\n");  // today's date
    EXPECT_FALSE(Run({}, fresh).DateOverAYearOld);
}

}  // namespace
}  // namespace jorvip::maintain
