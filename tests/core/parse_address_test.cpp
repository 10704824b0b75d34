/*
 * Pins down how typed query text becomes an address: loosely, as a dotted address with odd parts,
 * or through a host name look-up. QueryHostName decides between the two by returning a name or
 * nothing. Three parsers must agree on one table of dotted texts, and the results are compared as
 * text so that a failure is easy to read. A separate test holds the strict parser to
 * ReadDottedPrefix and the formatter to snprintf.
 */
#include "query/parse_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "query/address_view.h"
#include "support/dotted_address.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

std::string Dotted(std::uint32_t networkAddress) { return AddressToText(networkAddress); }

// Digits are read up to the first other character, and the rest of the part is skipped to the next
// dot. Missing or empty parts are 0. A part wraps to a signed 32-bit value and is then capped at
// 255: 99999999999 wraps to 1215752191 and gives 255, while 4294967296 wraps to 0. A negative
// first part, such as 4294967290, which wraps to -6, makes the whole address all ones. A minus in
// a later part ends the reading and leaves the remaining parts 0.
TEST(ParseQueryAddress, DottedPath) {
    struct Case {
        const char* text;
        const char* address;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {" 1.2.3.4", "1.2.3.4"},
        {"+1.2.3.4", "1.2.3.4"},
        {"1.2.3.4abc", "1.2.3.4"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"1.2.3", "1.2.3.0"},
        {"10", "10.0.0.0"},
        {"1..3.4", "1.0.3.4"},
        {"300.1.2.3", "255.1.2.3"},
        {"1.2x.3.4", "1.2.3.4"},
        {"218.0.0.0-218.10.0.0", "218.0.0.0"},
        {"-5", "255.255.255.255"},
        {"-0", "0.0.0.0"},
        {"-5.1.2.3", "255.255.255.255"},
        {"1.-2", "1.0.0.0"},
        {"1.-2.3.4", "1.0.0.0"},
        {"4294967295", "255.255.255.255"},
        {"4294967295.1.2.3", "255.255.255.255"},  // wraps to -1: all ones, whatever follows
        {"2147483648.1.2.3", "255.255.255.255"},
        {"4294967290.1.2", "255.255.255.255"},
        {"99999999999", "255.0.0.0"},
        {"99999999999.1.2.3", "255.1.2.3"},
        {"4294967296.1", "0.1.0.0"},
        {"example.edu", "0.0.0.0"},
        {"localhost", "0.0.0.0"},
        {"abc", "0.0.0.0"},
        {"", "0.0.0.0"},
        {"   ", "0.0.0.0"},
        {"\t7.8.9.10", "7.8.9.10"},
        {"1.2.3.-4", "1.2.3.0"},
        {"\xD6\xD0\xB9\xFA", "0.0.0.0"},
    };
    // The window's parser and the view parser of the batch and the strict reading.
    for (const Case& c : cases) {
        // None of the texts above contains .com, .net, .org or .cn, so ParseQueryAddress stays on
        // the dotted path and needs no resolver.
        EXPECT_EQ(Dotted(ParseQueryAddress(c.text)), c.address) << '"' << c.text << '"';
        EXPECT_EQ(Dotted(ParseDottedQuery(c.text)), c.address) << '"' << c.text << '"';
        EXPECT_EQ(Dotted(ParseQueryAddressView(c.text)), c.address) << '"' << c.text << '"';
    }
}

// The name is cut right after the ending, even inside a longer label: "mail.comet.example.org" is
// cut within "comet" and gives "mail.com". Without a known ending there is no name.
TEST(ParseQueryAddress, HostNamesAreLoweredAndCut) {
    struct Case {
        const char* text;
        const char* name;  // nullptr: the dotted path
    } cases[] = {
        {"WWW.Example.COM", "www.example.com"},
        {"www.example.com/index.html", "www.example.com"},
        {"www.example.com.cn", "www.example.com"},
        {"mail.comet.example.org", "mail.com"},
        {"a.network.example", "a.net"},
        {"x.org.cn", "x.org"},
        {"x.cn", "x.cn"},
        {"x.cnnic.example", "x.cn"},
        {"1.2.3.4-www.example.com", "1.2.3.4-www.example.com"},
        {"www.example.edu", nullptr},
        {"www.example.jp", nullptr},
        {"1.2.3.4", nullptr},
    };
    for (const Case& c : cases) {
        auto name = QueryHostName(c.text);
        if (c.name) {
            ASSERT_TRUE(name.has_value()) << c.text;
            EXPECT_EQ(*name, c.name) << c.text;
        } else {
            EXPECT_FALSE(name.has_value()) << c.text;
        }
    }
}

TEST(ParseQueryAddress, HostNamePath) {
    // .invalid never resolves, so each of these shows which name reached the resolver.
    EXPECT_EQ(ParseQueryAddress("nothing.invalid.com"), kInaddrNone);
    EXPECT_EQ(ParseQueryAddress("1.2.3.4-www.example.com"), kInaddrNone);
    EXPECT_EQ(ParseQueryAddress("LOCALHOST.COM.invalid"), kInaddrNone);
}

}  // namespace
}  // namespace jorvip

namespace jorvip {
namespace {

// The strict reading of the batch loops against ReadDottedPrefix, which
// says what a dotted address is, and the writing of every part's value.
TEST(StrictDotted, ParseAgreesWithThePrefixReadingAndFormatWritesEveryValue) {
    const char* texts[] = {"1.2.3.4", "255.255.255.255", "0.0.0.0", "001.002.003.004", "1.2.3.0004", "1.2.3.256",
                           "1.2.3.4.", ".1.2.3.4", "1.2.3", "1..2.3", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4x", "999.1.1.1",
                           "12.34.56.789", "", "1.2.3.-4", "1.2.3.4/8", "00000.1.1.1", "1.2.3.\xff"};
    for (const std::string_view text : texts) {
        std::uint32_t expected = 0, got = 7;
        // ReadDottedPrefix returns how many characters it read; only a prefix as long as the text
        // counts. Empty text is ruled out first, since a length of 0 would match its size.
        const bool whole = !text.empty() && ReadDottedPrefix(text, expected) == text.size();
        EXPECT_EQ(ParseDotted(text, got), whole) << '"' << text << '"';
        if (whole) {
            EXPECT_EQ(got, expected) << '"' << text << '"';
        }
    }
    char out[16];
    for (std::uint32_t v = 0; v < 256; ++v) {
        // Each part takes all 256 values over the loop, the last one because 7 is odd: v = 200
        // gives 200.55.200.120.
        const std::uint32_t address = v << 24 | (255 - v) << 16 | v << 8 | (v * 7 & 255);
        char expected[16];
        const int n = std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", v, 255 - v, v, v * 7 & 255);
        ASSERT_EQ(std::string_view(out, FormatDottedHost(address, out)), std::string_view(expected, n));
    }
}

}  // namespace
}  // namespace jorvip
