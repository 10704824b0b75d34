/*
 * Renders bytes as quoted text: printable ASCII and well-formed UTF-8 stay as they are, while
 * other bytes, quotes and backslashes become \x and two hex digits, so a newline reads \x0A.
 * Utf8Sequence tells Quoted how many bytes to copy at once, or 0 to escape a single byte and go on
 * behind it.
 */
#include "maintain/source_error.h"

namespace jorvip::maintain {
namespace {

// Length of the valid UTF-8 sequence of two or more bytes at the start of
// `rest`, or 0.
std::size_t Utf8Sequence(std::string_view rest) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    // rest must hold at least one byte. Leads 0xC0 and 0xC1 are left out below because they could
    // only start overlong forms.
    const unsigned char lead = at(0);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (n == 0 || rest.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((at(i) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && at(1) < 0xA0) || (lead == 0xED && at(1) > 0x9F) || (lead == 0xF0 && at(1) < 0x90) ||
        (lead == 0xF4 && at(1) > 0x8F))
        return 0;
    return n;
}

}  // namespace

std::string Quoted(std::string_view text, std::size_t most) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    std::size_t i = 0;
    // most counts input bytes and is tested before each character, so a sequence that starts below
    // it is copied whole: with most 4, a three-byte character at offset 3 takes i to 6.
    while (i < text.size() && i < most) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (std::size_t n = Utf8Sequence(text.substr(i)); n > 0) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
    }
    out += '"';
    if (i < text.size()) out += "...";
    return out;
}

}  // namespace jorvip::maintain
