/*
 * Escapes text for JSON strings, replacing bytes that are not valid UTF-8 with U+FFFD.
 * AppendJsonContent does the work without the quotes, so that a long text can be fed to it in
 * pieces; the other two add the quotes around a whole text, the GBK one after converting it.
 */
#include "query/json_text.h"

#include "support/gbk.h"

namespace jorvip {

// Returns the number of bytes consumed. With `last` false this can be less than s.size(): a piece
// ending in E4 B8 stops before E4, and the caller must put those two bytes in front of the next
// piece.
std::size_t AppendJsonContent(std::string& out, std::string_view s, bool last) {
    static const char kHex[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceLength(s, i);
            if (n == 0) {
                // A sequence cut by the end of a piece may still be whole in the next.
                if (!last && s.size() - i < 4 && Utf8SequenceLength(std::string(s.substr(i)) + "\x80\x80\x80", 0) != 0)
                    return i;
                out += "\xEF\xBF\xBD";
                // Only one byte is skipped, so a valid character right behind a bad byte is kept.
                ++i;
            } else {
                out.append(s.data() + i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return i;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    AppendJsonContent(out, utf8, true);
    out += '"';
}

void AppendJsonGbk(std::string& out, std::string_view gbk) { AppendJsonString(out, GbkToUtf8(gbk)); }

}  // namespace jorvip
