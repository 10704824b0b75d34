/*
 * Checks the GBK converters in two ways: against byte strings written out by hand, and against the
 * system's iconv over whole ranges of input. ByIconv is the yardstick for the second part. It
 * turns iconv's stop at a bad sequence into one replacement text and goes on, so its output can be
 * compared directly with GbkToUtf8 and Utf8ToGbk. The last two tests sweep single characters first
 * and then long joined strings, where an error could shift the bytes that follow.
 */
#include "support/gbk.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace jorvip {
namespace {

TEST(Gbk, RoundTripsChineseAndAscii) {
    std::string gbk = Utf8ToGbk("记录总数：12条");
    // The literal is split because a hex escape takes in each hex digit that follows: unsplit,
    // \xBA12 would be read as one escape.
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
    // With a flag passed, one character GBK lacks empties the whole result instead of becoming a
    // question mark.
    EXPECT_EQ(Utf8ToGbk("a😀b", &ok), "");
    EXPECT_FALSE(ok);
    // The flag is still false from the call above, so this also shows that success sets it back to
    // true.
    EXPECT_EQ(Utf8ToGbk("中", &ok), "\xD6\xD0");
    EXPECT_TRUE(ok);
}

TEST(Gbk, ValidityOfGbkAndUtf8) {
    struct Case {
        const char* text;
        bool gbk;
        // Offset where the first bad character begins. For E4 B8 AD, the pair E4 B8 is a GBK
        // character and AD is left without a second byte, so it is 2.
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
        // 99 matches no expected offset, so a call that fails without setting the offset is
        // noticed.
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

// The system's iconv, character by character as the programs once used it:
// each sequence it refuses becomes one replacement.
std::string ByIconv(const char* to, const char* from, std::string_view in, std::string_view replacement,
                    bool wholeUtf8Sequence) {
    // Both descriptors are opened once and shared by later calls, as the sweeps below call this
    // for tens of thousands of inputs.
    static iconv_t decoder = iconv_open("UTF-8", "GBK");
    static iconv_t encoder = iconv_open("GBK", "UTF-8");
    iconv_t cd = std::string_view(to) == "GBK" ? encoder : decoder;
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
    // A call without input puts the shared descriptor back in its initial state, so nothing
    // carries over from an earlier string.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char buffer[64];
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
        // Appended before the result is looked at: iconv may have converted good characters ahead
        // of the one it refuses.
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        // A full buffer is no error. src and left have already moved on, so the next round
        // continues with the rest.
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        out += replacement;
        std::size_t skip = 1;
        // Continuation bytes go with the refused lead byte, four bytes at most. F0 9F 98 80 80 80
        // skips four and then two, which gives two replacements.
        while (wholeUtf8Sequence && skip < left && skip < 4 && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80)
            ++skip;
        src += skip;
        left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Every pair of bytes that begins with a high byte, alone and in company,
// decodes as the system's converter decodes it.
TEST(Gbk, DecodesEveryPairAsIconvDoes) {
    std::string all;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            ASSERT_EQ(GbkToUtf8(pair), ByIconv("UTF-8", "GBK", pair, "\xEF\xBF\xBD", false))
                << std::hex << lead << " " << trail;
            all += pair;
        }
        const std::string alone(1, static_cast<char>(lead));
        ASSERT_EQ(GbkToUtf8(alone), ByIconv("UTF-8", "GBK", alone, "\xEF\xBF\xBD", false)) << std::hex << lead;
    }
    EXPECT_EQ(GbkToUtf8(all), ByIconv("UTF-8", "GBK", all, "\xEF\xBF\xBD", false));
    // Only the first byte, 0x80, is exchanged, so the same run is decoded once more with an ASCII
    // start.
    EXPECT_EQ(GbkToUtf8("x" + all.substr(1)), ByIconv("UTF-8", "GBK", "x" + all.substr(1), "\xEF\xBF\xBD", false));
}

// Every character of the Basic Multilingual Plane, and broken UTF-8,
// encodes as the system's converter encodes it.
TEST(Gbk, EncodesEveryCharacterAsIconvDoes) {
    // Handles 0x80 to 0xFFFF only. U+4E2D takes the three-byte branch: E0|4, 80|38, 80|2D, giving
    // E4 B8 AD.
    auto utf8 = [](std::uint32_t c) {
        std::string s;
        if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        s += static_cast<char>(0x80 | (c & 0x3F));
        return s;
    };
    std::string all;
    for (std::uint32_t c = 0x80; c <= 0xFFFF; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form; one is tried in the broken
        // list below.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string one = utf8(c);
        ASSERT_EQ(Utf8ToGbk(one), ByIconv("GBK", "UTF-8", one, "?", true)) << std::hex << c;
        // The ASCII letter after each sampled character shows whether the converter finds its
        // place again after a replacement.
        if (c % 61 == 0) all += one + "a";
    }
    EXPECT_EQ(Utf8ToGbk(all), ByIconv("GBK", "UTF-8", all, "?", true));
    for (const std::string broken : {"a\xE4\xB8", "\xE4\x41\xE4\xB8\xAD", "\xC0\x80z", "\xED\xA0\x80\x80",
                                     "\xF4\x90\x80\x80", "\xF0\x9F\x98\x80\x80\x80", "\x80\xBF\xFE\xFF",
                                     "\xF8\x88\x80\x80\x80", "\xE2\x82"}) {
        EXPECT_EQ(Utf8ToGbk(broken), ByIconv("GBK", "UTF-8", broken, "?", true)) << broken;
        bool ok = true;
        EXPECT_EQ(Utf8ToGbk(broken, &ok), "");
        EXPECT_FALSE(ok);
    }
}

}  // namespace
}  // namespace jorvip
