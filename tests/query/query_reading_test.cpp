/*
 * Checks the reading of a query text on its own, with no database behind it: the kind, the address
 * and the host name taken from it. Hand-picked texts come first, then random ones compared with
 * ParseQueryAddressView. The last test covers the separate step that turns a host name into an
 * address.
 */
#include "query/query_reading.h"

#include <gtest/gtest.h>

#include <random>

#include "query/address_view.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

std::string Dotted(std::uint32_t host) { return AddressToText(HostToNetworkOrder(host)); }

TEST(QueryReading, TellsAddressesNamesIpv6AndTheRest) {
    using K = QueryKind;
    struct Case {
        std::string_view text;
        QueryKind kind;
        const char* address;  // the address, or the window's reading of an invalid text
        const char* name;
    } cases[] = {
        {"1.2.3.4", K::Address, "1.2.3.4", ""},
        {" 1.2.3.4\t\r", K::Address, "1.2.3.4", ""},
        {"001.002.003.255", K::Address, "1.2.3.255", ""},
        {"0.0.0.0", K::Address, "0.0.0.0", ""},
        {"255.255.255.255", K::Address, "255.255.255.255", ""},
        {"1.2.3", K::Invalid, "1.2.3.0", ""},
        {"1.2.3.4.5", K::Invalid, "1.2.3.4", ""},
        {"1.2.3.256", K::Invalid, "1.2.3.255", ""},
        {"1.2.3.0004", K::Invalid, "1.2.3.4", ""},
        {"+1.2.3.4", K::Invalid, "1.2.3.4", ""},
        {"1. 2.3.4", K::Invalid, "1.2.3.4", ""},
        {"1.2.3.4x", K::Invalid, "1.2.3.4", ""},
        {"4294967295.1.2.3", K::Invalid, "255.255.255.255", ""},
        {"1.2.3.4-5.6.7.8", K::Invalid, "1.2.3.4", ""},
        {"", K::Invalid, "0.0.0.0", ""},
        {"example.jp", K::Invalid, "0.0.0.0", ""},
        {"1:2", K::Invalid, "1.0.0.0", ""},
        {std::string_view("1.2.3.4\0.com", 12), K::Invalid, "1.2.3.4", ""},
        {"::1", K::Ipv6, "0.0.0.0", ""},
        {"[2001:db8::1]", K::Ipv6, "0.0.0.0", ""},
        {"fe80::1%eth0", K::Ipv6, "0.0.0.0", ""},
        {"::ffff:1.2.3.4", K::Ipv6, "0.2.3.4", ""},
        {"WWW.Example.COM/index.html", K::HostName, "0.0.0.0", "www.example.com"},
        {"1.2.3.4.com", K::HostName, "0.0.0.0", "1.2.3.4.com"},
        {"x.cnnic.example", K::HostName, "0.0.0.0", "x.cn"},
    };
    for (const Case& c : cases) {
        const QueryReading r = ReadQueryText(c.text);
        EXPECT_EQ(r.Kind, c.kind) << c.text;
        EXPECT_EQ(Dotted(r.Address), c.address) << c.text;
        EXPECT_EQ(r.HostName, c.name) << c.text;
        std::uint32_t address = 0;
        // The short form must agree with the full reading on what a complete address is; the value
        // itself is checked through r.Address above.
        EXPECT_EQ(ParseCompleteAddress(c.text, address), c.kind == K::Address) << c.text;
    }
}

// A complete address is what the window reads too, and an invalid text
// carries the window's reading: random texts of the bytes that matter.
TEST(QueryReading, AgreesWithTheWindowsReading) {
    const char alphabet[] = "0123456789012345678901234567890123456789....---+  \t:x\xff";
    // The fixed seed brings a failing text up again on the next run.
    std::mt19937 random(2024);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> length(0, 20);
    int complete = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        for (int k = length(random); k > 0; --k) t += alphabet[pick(random)];
        const QueryReading r = ReadQueryText(t);
        ASSERT_NE(r.Kind, QueryKind::HostName) << t;
        if (r.Kind == QueryKind::Address) ++complete;
        // Holds for texts read as IPv6 too, since colons are in the alphabet. ASSERT stops at the
        // first mismatch instead of reporting up to 200000.
        ASSERT_EQ(HostToNetworkOrder(r.Address), ParseQueryAddressView(t)) << '"' << t << '"';
    }
    EXPECT_GT(complete, 0);
}

TEST(QueryReading, ResolvingTellsAFailureApart) {
    // An empty optional cannot be mistaken for an address, as a reserved number could.
    EXPECT_EQ(ResolveQueryHostName("nothing.invalid.com"), std::nullopt);
    EXPECT_EQ(ResolveQueryHostName("127.0.0.1"), std::optional<std::uint32_t>(0x7F000001u));
}

}  // namespace
}  // namespace jorvip
