/*
 * Converts between GBK and UTF-8 and checks either, through constant tables. DecodeAt serves both
 * GbkToUtf8 and IsValidGbk, so they agree on what is broken; Utf8SequenceLength does the same for
 * Utf8ToGbk and IsValidUtf8. The loops move on by at least one byte per step, on broken input too,
 * so they end.
 */
#include "support/gbk.h"

#include <cstdint>

#include "support/ascii.h"
#include "support/utf8.h"

namespace jorvip {
namespace {

#include "support/gbk_tables.inc"

// One past U+10FFFF, so no decoded character can equal it.
constexpr char32_t kNoCharacter = 0x110000;

// The character of the GBK sequence at gbk[i] and its length; kNoCharacter
// (length 1) where no character begins.
char32_t DecodeAt(std::string_view gbk, std::size_t i, std::size_t& length) {
    const unsigned char lead = static_cast<unsigned char>(gbk[i]);
    length = 1;
    if (lead < 0x80) return lead;
    const std::uint16_t high = kGbkHighByte[lead - 0x80];
    if (high == 0) return kNoCharacter;
    if (high != 1) return high;
    // A first byte at the very end of the text has no partner and counts as broken.
    if (i + 1 >= gbk.size()) return kNoCharacter;
    const std::uint16_t c = kGbkPair[(lead - 0x80) * 256 + static_cast<unsigned char>(gbk[i + 1])];
    // length is still 1 here, so only the first byte is given up and the next one is read afresh.
    if (c == 0) return kNoCharacter;
    length = 2;
    return c;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    std::string out;
    // A two-byte pair takes at most three bytes in UTF-8, hence half as much again. This is only a
    // reserve: a broken byte becomes three bytes, and the string grows if need be.
    out.reserve(gbk.size() + gbk.size() / 2);
    for (std::size_t i = 0; i < gbk.size();) {
        std::size_t length;
        const char32_t c = DecodeAt(gbk, i, length);
        AppendUtf8(out, c == kNoCharacter ? U'\uFFFD' : c);
        i += length;
    }
    return out;
}

bool IsValidGbk(std::string_view gbk, std::size_t* badAt) {
    for (std::size_t i = 0; i < gbk.size();) {
        std::size_t length;
        if (DecodeAt(gbk, i, length) == kNoCharacter) {
            if (badAt) *badAt = i;
            return false;
        }
        i += length;
    }
    return true;
}

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    const std::size_t left = s.size() - i;
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // yields 0.
    auto cont = [&](std::size_t k) { return k < left && (byte(i + k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const unsigned char c1 = byte(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned char c1 = byte(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

bool IsValidUtf8(std::string_view text, std::size_t* badAt) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            if (badAt) *badAt = i;
            return false;
        }
        i += n;
    }
    return true;
}

std::string Utf8ToGbk(std::string_view utf8, bool* ok) {
    if (ok) *ok = true;
    if (IsAscii(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(utf8, i);
        const char32_t c = length ? Utf8CodePoint(utf8, i, length) : 0;
        // The table ends at U+FFFF, so the bound also guards the index. 0 serves for a malformed
        // sequence, a character beyond the table and one without GBK bytes.
        const std::uint16_t gbk = c != 0 && c <= 0xFFFF ? kUnicodeToGbk[c] : 0;
        // Two bytes are packed high byte first: 0xB0A1 goes out as B0, A1.
        if (gbk > 0xFF) {
            out += static_cast<char>(gbk >> 8);
            out += static_cast<char>(gbk & 0xFF);
            i += length;
        } else if (gbk != 0) {
            out += static_cast<char>(gbk);
            i += length;
        } else {
            if (ok) {
                *ok = false;
                return {};
            }
            out += '?';
            // Skip the whole UTF-8 sequence, not just its lead byte.
            std::size_t n = 1;
            while (i + n < utf8.size() && n < 4 && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) ++n;
            // Only continuation bytes were skipped: E4 B8 41 gives one '?', and 41 is then read as
            // 'A'.
            i += n;
        }
    }
    return out;
}

}  // namespace jorvip
