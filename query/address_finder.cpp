/*
 * Finds the first free-standing dotted IPv4 address in a text by jumping from dot to dot instead
 * of testing every byte. At each dot FindAddress steps back over the digits before it, has
 * ReadDottedPrefix read an address from there, and accepts it when the bytes on both sides do not
 * continue it. The result is written on success alone.
 */
#include "query/address_finder.h"

#include <cstring>

#include "query/address_text.h"

namespace jorvip {
namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool IsWordByte(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Nothing before `at` continues the address to the left.
inline bool StandsApartBefore(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const char c = text[at - 1];
    if (IsWordByte(c)) return false;
    // A dot in front joins only with a word byte before it: 9.1.2.3.4 is refused at the 1, while
    // "..1.2.3.4" is not.
    return c != '.' || at < 2 || !IsWordByte(text[at - 2]);
}

// Nothing from `at` on continues it to the right.
inline bool StandsApartAfter(std::string_view text, std::size_t at) {
    if (at >= text.size()) return true;
    const char c = text[at];
    if (IsWordByte(c)) return false;
    return c != '.' || at + 1 >= text.size() || !IsWordByte(text[at + 1]);
}

}  // namespace

bool FindAddress(std::string_view text, FoundAddress& found) {
    const char* const base = text.data();
    const std::size_t size = text.size();
    // Every address holds a dot behind its first part: look only where dots are.
    std::size_t from = 0;
    while (from < size) {
        const void* hit = std::memchr(base + from, '.', size - from);
        if (!hit) return false;
        const std::size_t dot = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        std::size_t start = dot;
        while (start > 0 && dot - start < 4 && IsDigit(base[start - 1])) --start;
        // A count of 4 means too many digits, so 1234.5.6.7 is refused here rather than read as
        // 234.5.6.7.
        const std::size_t digits = dot - start;
        if (digits >= 1 && digits <= 3 && StandsApartBefore(text, start)) {
            std::uint32_t address = 0;
            const std::size_t length = ReadDottedPrefix(text.substr(start), address);
            if (length != 0 && StandsApartAfter(text, start + length)) {
                found = {start, length, address};
                return true;
            }
        }
        from = dot + 1;
    }
    return false;
}

}  // namespace jorvip
