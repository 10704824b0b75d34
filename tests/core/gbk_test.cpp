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

}  // namespace
}  // namespace jorvip
