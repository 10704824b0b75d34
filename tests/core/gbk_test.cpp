#include "support/gbk.h"

#include <gtest/gtest.h>

namespace jorvip {
namespace {

TEST(Gbk, RoundTripsChineseAndAscii) {
    std::string gbk = Utf8ToGbk("记录总数：12条");
    EXPECT_EQ(gbk, "\xBC\xC7\xC2\xBC\xD7\xDC\xCA\xFD\xA3\xBA" "12\xCC\xF5");
    EXPECT_EQ(GbkToUtf8(gbk), "记录总数：12条");
    EXPECT_EQ(JORVIP_GBK("日"), "\xC8\xD5");
}

TEST(Gbk, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(GbkToUtf8("ab\xB0"), "ab\xEF\xBF\xBD");  // cut in the middle of a character
}

TEST(Gbk, UnencodableCharacters) {
    EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");
    bool ok = true;
    EXPECT_EQ(Utf8ToGbk("a😀b", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(Utf8ToGbk("中", &ok), "\xD6\xD0");
    EXPECT_TRUE(ok);
}

TEST(Gbk, ValidityOfGbkAndUtf8) {
    struct Case {
        const char* text;
        bool gbk;
        std::size_t gbkBad;
        bool utf8;
        std::size_t utf8Bad;
    } cases[] = {
        {"plain ascii", true, 0, true, 0},
        {"\xD6\xD0\xB9\xFA", true, 0, false, 0},           // 中国 in GBK
        {"\xE4\xB8\xAD", false, 2, true, 0},                // 中 in UTF-8
        {"ab\xFF", false, 2, false, 2},
        {"ab\xD6", false, 2, false, 2},                       // cut in the middle of a character
        {"\xC0\x80", true, 0, false, 0},                     // overlong UTF-8, yet a GBK character
        {"a\xED\xA0\x80", true, 0, false, 1},               // a UTF-8 surrogate
    };
    for (const Case& c : cases) {
        std::size_t bad = 99;
        EXPECT_EQ(IsValidGbk(c.text, &bad), c.gbk) << c.text;
        if (!c.gbk) {
            EXPECT_EQ(bad, c.gbkBad) << c.text;
        }
        bad = 99;
        EXPECT_EQ(IsValidUtf8(c.text, &bad), c.utf8) << c.text;
        if (!c.utf8) {
            EXPECT_EQ(bad, c.utf8Bad) << c.text;
        }
    }
}

}  // namespace
}  // namespace jorvip
