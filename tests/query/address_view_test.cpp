/*
 * Holds the string_view functions to the answers of their counterparts: ParseQueryAddressView to
 * ParseQueryAddress, HasHostNameEnding to QueryHostName, and ParseDottedView to ParseDottedQuery.
 * The counterpart supplies the expected value in each comparison, so these tests pin agreement,
 * not the addresses themselves. Fixed tables cover odd spellings, and a seeded random run covers
 * the dotted path.
 */
#include "query/address_view.h"

#include <gtest/gtest.h>

#include <random>

#include "query/parse_address.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

TEST(AddressView, SameAsTheParserOnItsTable) {
    const char* texts[] = {
        "1.2.3.4", " 1.2.3.4", "+1.2.3.4", "1.2.3.4abc", "1.2.3.4.5", "1.2.3", "10", "1..3.4", "300.1.2.3",
        "1.2x.3.4", "218.0.0.0-218.10.0.0", "-5", "-0", "-5.1.2.3", "1.-2", "1.-2.3.4", "4294967295",
        "99999999999", "4294967296.1", "example.edu", "localhost", "abc", "", "   ", "\t7.8.9.10", "1.2.3.-4",
        "\xD6\xD0\xB9\xFA", "1.2.3.", ".", "...", "1.2.3.4 ", "0x10.1.1.1", "1 .2.3.4", "1.+2.3.4", "1.2.3.4\r",
    };
    for (const char* t : texts) EXPECT_EQ(ParseQueryAddressView(t), ParseQueryAddress(t)) << '"' << t << '"';
}

TEST(AddressView, HostEndingsInAnyCase) {
    const char* texts[] = {"a.com", "A.COM", "x.Cn", "x.cnnic", "a.NeT", "a.org/x", "1.2.3.4-x.com", ".cn", ".co",
                           "a.c", "com", "a.comx", "1.2.3.4", "a..net", "a.or", ""};
    for (const char* t : texts)
        EXPECT_EQ(HasHostNameEnding(t), QueryHostName(t).has_value()) << '"' << t << '"';
}

TEST(AddressView, TextEndsAtItsFirstNul) {
    // The explicit lengths, 10 and 9, carry the view past the NUL, where a view made from the bare
    // literal would stop. Reading on would meet ".5" here and the host ending ".com" below.
    EXPECT_EQ(ParseQueryAddressView(std::string_view("1.2.3.4\0.5", 10)), ParseQueryAddress("1.2.3.4"));
    EXPECT_EQ(ParseQueryAddressView(std::string_view("1.2\0x.com", 9)), ParseQueryAddress("1.2"));
}

// Random texts from the bytes that steer the dotted path; none can form a
// host ending, so nothing is resolved.
TEST(AddressView, SameAsTheParserOnRandomDottedTexts) {
    // The literal is split after \x0b because the hex escape would otherwise take in the following
    // "a".
    const char alphabet[] = "0123456789012345678901234567890123456789....---+  \t\x0b" "ax\x80\xff";
    std::mt19937 random(12345);
    // sizeof counts the closing NUL and the upper bound is inclusive, so the last real byte is at
    // sizeof - 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> length(0, 24);
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        for (int k = length(random); k > 0; --k) t += alphabet[pick(random)];
        ASSERT_FALSE(HasHostNameEnding(t));
        ASSERT_EQ(ParseDottedView(t), ParseDottedQuery(t.c_str())) << '"' << t << '"';
    }
}

}  // namespace
}  // namespace jorvip
