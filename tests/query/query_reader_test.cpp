/*
 * Checks how a query text becomes an answer: which texts count as a complete address, a host name,
 * IPv6 or none of these, and which address is shown for each. Hand-picked cases run against a tiny
 * database built in memory, searched once directly and once through a lookup table, and both
 * searches must answer alike. A seeded random run then compares the shown address with what
 * ParseQueryAddressView makes of the same text. Answers hold addresses in host order, so they are
 * converted before printing or comparing.
 */
#include "query/query_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "database/writer.h"
#include "query/address_view.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

// AddressToText takes network order, so the host value 0x01020304 is converted first to come out
// as 1.2.3.4.
std::string Dotted(std::uint32_t host) { return AddressToText(HostToNetworkOrder(host)); }

// 1.0.0.0/8 and the version record.
std::shared_ptr<const IpDatabase> SmallImage() {
    const std::vector<std::uint8_t> bytes = BuildDatabase(
        {{0x01000000u, 0x01FFFFFFu, Utf8ToGbk("澳大利亚"), "", {}}},
        VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25)});
    return std::make_shared<IpDatabase>(bytes.data(), bytes.size());
}

TEST(QueryReader, TellsAddressesNamesIpv6AndTheRest) {
    using K = QueryKind;
    using S = AnswerStatus;
    // The searches below are built on *image, so this pointer has to stay in scope for as long as
    // they are used.
    const std::shared_ptr<const IpDatabase> image = SmallImage();
    const LookupTable table(image);
    const RecordSearch byImage(*image), byTable(table);
    struct Case {
        std::string_view text;
        QueryKind kind;
        AnswerStatus status;
        const char* shown;  // the address, or the window's reading of a text that is none
    } cases[] = {
        {"1.2.3.4", K::Address, S::Found, "1.2.3.4"},
        {" 1.2.3.4\t\r", K::Address, S::Found, "1.2.3.4"},
        {"001.002.003.255", K::Address, S::Found, "1.2.3.255"},
        {"0.0.0.0", K::Address, S::NotFound, "0.0.0.0"},
        // The version record holds it, but names no location.
        {"255.255.255.255", K::Address, S::NotFound, "255.255.255.255"},
        {"1.2.3", K::Invalid, S::Invalid, "1.2.3.0"},
        {"1.2.3.4.5", K::Invalid, S::Invalid, "1.2.3.4"},
        {"1.2.3.256", K::Invalid, S::Invalid, "1.2.3.255"},
        {"1.2.3.0004", K::Invalid, S::Invalid, "1.2.3.4"},
        {"+1.2.3.4", K::Invalid, S::Invalid, "1.2.3.4"},
        {"1. 2.3.4", K::Invalid, S::Invalid, "1.2.3.4"},
        {"1.2.3.4x", K::Invalid, S::Invalid, "1.2.3.4"},
        {"4294967295.1.2.3", K::Invalid, S::Invalid, "255.255.255.255"},
        {"1.2.3.4-5.6.7.8", K::Invalid, S::Invalid, "1.2.3.4"},
        {"", K::Invalid, S::Invalid, "0.0.0.0"},
        {"example.jp", K::Invalid, S::Invalid, "0.0.0.0"},
        {"1:2", K::Invalid, S::Invalid, "1.0.0.0"},
        {std::string_view("1.2.3.4\0.com", 12), K::Invalid, S::Invalid, "1.2.3.4"},
        {std::string_view("8.8.8.8\0junk", 12), K::Invalid, S::Invalid, "8.8.8.8"},
        {"::1", K::Ipv6, S::Invalid, "0.0.0.0"},
        {"[2001:db8::1]", K::Ipv6, S::Invalid, "0.0.0.0"},
        {"fe80::1%eth0", K::Ipv6, S::Invalid, "0.0.0.0"},
        {"::ffff:1.2.3.4", K::Ipv6, S::Invalid, "0.2.3.4"},
        // Names are not resolved unless the rules say so.
        {"WWW.Example.COM/index.html", K::HostName, S::Invalid, "0.0.0.0"},
        {"1.2.3.4.com", K::HostName, S::Invalid, "1.2.3.4"},
        {"澳大利亚", K::Invalid, S::Invalid, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        for (const RecordSearch* search : {&byImage, &byTable}) {
            const Answer a = AnswerQuery(*search, c.text, QueryRules{});
            EXPECT_EQ(a.Kind, c.kind) << c.text;
            EXPECT_EQ(a.Status, c.status) << c.text;
            EXPECT_EQ(Dotted(a.Shown), c.shown) << c.text;
            EXPECT_EQ(a.HasAddress(), c.kind == K::Address) << c.text;
            if (a.HasAddress()) {
                EXPECT_EQ(a.Address, a.Shown) << c.text;
            }
            EXPECT_EQ(a.InRecord, c.status == S::Found || c.text == "255.255.255.255") << c.text;
            std::uint32_t address = 0;
            // The quick check must accept exactly the texts that the full answer calls addresses.
            EXPECT_EQ(QuickAddress(c.text, address), c.kind == K::Address) << c.text;
        }
    }
}

TEST(QueryReader, ResolvesNamesOnlyWhereAllowed) {
    const std::shared_ptr<const IpDatabase> image = SmallImage();
    const RecordSearch search(*image);
    // Relies on this name failing to resolve where the test runs. The same text under the default
    // rules gives Invalid further down, so the two statuses tell a failed lookup from a forbidden
    // one.
    const Answer unresolved = AnswerQuery(search, "nothing.invalid.com", QueryRules{false, true});
    EXPECT_EQ(unresolved.Status, AnswerStatus::Unresolved);
    EXPECT_EQ(unresolved.Shown, 0xFFFFFFFFu);  // what the window shows
    EXPECT_STREQ(NoAddressReason(unresolved), "host name not resolved");
    EXPECT_EQ(AnswerQuery(search, "nothing.invalid.com", QueryRules{}).Status, AnswerStatus::Invalid);
    EXPECT_EQ(ResolveQueryHostName("127.0.0.1"), std::optional<std::uint32_t>(0x7F000001u));
}

// A complete address is what the window reads too, and any other text
// carries the window's reading: random texts of the bytes that matter.
TEST(QueryReader, AgreesWithTheWindowsReading) {
    const std::shared_ptr<const IpDatabase> image = SmallImage();
    const RecordSearch search(*image);
    // Digits appear four times over and dots four times, so that some texts come out as complete
    // addresses. The one letter is x, so no text can spell an ending such as com.
    const char alphabet[] = "0123456789012345678901234567890123456789....---+  \t:x\xff";
    std::mt19937 random(2024);
    // sizeof counts the closing NUL: 54 characters give 55, and 55 - 2 = 53 is the index of the
    // last real one.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> length(0, 20);
    int complete = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        for (int k = length(random); k > 0; --k) t += alphabet[pick(random)];
        const Answer a = AnswerQuery(search, t, QueryRules{true, false});
        ASSERT_NE(a.Kind, QueryKind::HostName) << t;
        if (a.Kind == QueryKind::Address) ++complete;
        ASSERT_EQ(HostToNetworkOrder(a.Shown), ParseQueryAddressView(t)) << '"' << t << '"';
    }
    // Without this the loop could pass having compared nothing but incomplete texts.
    EXPECT_GT(complete, 0);
}

TEST(QueryReader, StatusNamesAndReasons) {
    std::vector<std::string> names;
    // Comparing the whole list fixes the order of kAnswerStatuses as well as the names, so adding
    // or moving a status fails here.
    for (AnswerStatus s : kAnswerStatuses) names.push_back(StatusName(s));
    EXPECT_EQ(names, (std::vector<std::string>{"found", "not_found", "unresolved", "invalid"}));
    Answer a;
    a.Kind = QueryKind::Ipv6;
    EXPECT_STREQ(NoAddressReason(a), "IPv6 addresses are not in this database");
    a.Kind = QueryKind::Invalid;
    EXPECT_STREQ(NoAddressReason(a), "not a complete dotted address");
}

}  // namespace
}  // namespace jorvip
