/*
 * Pins the edge cases of the byte helpers: substring search, prefix comparison, decimal parsing
 * and the ASCII check. FindSubstring is tested in two forms: with pointers it answers a pointer or
 * null, with string views an offset or npos. Texts are raw bytes throughout, so GBK characters get
 * no special treatment.
 */
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ascii.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

// An empty needle is never found, not even in an empty text, which differs from strstr.
TEST(FindSubstring, FollowsTheByteRules) {
    const char* abc = "abc";
    EXPECT_EQ(FindSubstring(abc, ""), nullptr);
    EXPECT_EQ(FindSubstring(abc, "abcd"), nullptr);
    EXPECT_EQ(FindSubstring(abc, "abc"), abc);
    EXPECT_EQ(FindSubstring(abc, "bc"), abc + 1);
    const char* aab = "aab";
    // The first 'a' matches but the next byte does not, so the search has to resume at offset 1
    // rather than behind the failed match.
    EXPECT_EQ(FindSubstring(aab, "ab"), aab + 1);
    EXPECT_EQ(FindSubstring(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(FindSubstring(abc, nullptr), nullptr);
    const char* range = "1.2.3.4-5.6.7.8";
    EXPECT_EQ(FindSubstring(range, "-"), range + 7);
    EXPECT_EQ(FindSubstring("", ""), nullptr);
}

TEST(FindSubstring, IgnoresCharacterBoundaries) {
    // 中 is D6 D0, 国 is B9 FA: the needle D0 B9 straddles the two characters.
    std::string text = test::G("中国");
    EXPECT_EQ(FindSubstring(std::string_view(text), std::string_view("\xD0\xB9")), 1u);
    // A Latin letter can be the second byte of a Chinese character: 丂 is 81 40.
    EXPECT_EQ(FindSubstring(std::string_view("\x81\x40"), std::string_view("@")), 1u);
    EXPECT_EQ(FindSubstring(std::string_view("ABC"), std::string_view("b")), std::string_view::npos);
}

TEST(ComparePrefix, ComparesUnsignedBytesPastNul) {
    EXPECT_EQ(ComparePrefix("abcd", "abce", 4), -1);
    EXPECT_EQ(ComparePrefix("abcd", "abce", 3), 0);
    // Both arrays hold a NUL at index 1; only a comparison that goes on past it, unlike strncmp,
    // sees 'x' against 'y'.
    const char a[] = {'a', '\0', 'x'};
    const char b[] = {'a', '\0', 'y'};
    EXPECT_EQ(ComparePrefix(a, b, 2), 0);
    EXPECT_NE(ComparePrefix(a, b, 3), 0);
    // The result is the byte difference, not just a sign: 0xB4 - 0x41 is 180 - 65 = 115. Signed
    // chars would give -141.
    EXPECT_EQ(ComparePrefix("\xB4", "\x41", 1), 115);
    EXPECT_EQ(ComparePrefix("\x41", "\xB4", 1), -115);
}

// Leading spaces are skipped but a tab is not, and a sign must touch its digits. Past the 32-bit
// range, 2147483648 wraps to INT32_MIN, while 9876543210 yields its first nine digits.
TEST(ParseDecimal, Table) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"  +0012", 12},
        {"-7abc", -7},
        {" - 7", 0},
        {"\t5", 0},
        {"00000000002147483647", 2147483647},
        {"", 0},
        {"2011\xC4\xEA", 2011},
        {"2147483647", 2147483647},
        {"9876543210", 987654321},
        {"2147483648", INT32_MIN},
        {"2147483649", INT32_MIN + 1},
        {"-2147483648", INT32_MIN},
        {"+", 0},
        {"12 34", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(IsAsciiTest, EveryByteBelow0x80) {
    EXPECT_TRUE(IsAscii(""));
    EXPECT_TRUE(IsAscii("8.8.8.8"));
    // The explicit length keeps the NUL and the 0x7F behind it in the view.
    EXPECT_TRUE(IsAscii(std::string_view("a\0\x7F", 3)));
    EXPECT_FALSE(IsAscii("\x80"));
    EXPECT_FALSE(IsAscii("abc\xFF"));
    EXPECT_FALSE(IsAscii("2011\xC4\xEA"));
}

}  // namespace
}  // namespace jorvip
