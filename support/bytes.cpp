/*
 * Compares, searches and parses raw bytes. Both pointer forms of FindSubstring end in the view
 * form, so the rule that an empty needle finds nothing is kept in one place.
 */
#include "support/bytes.h"

#include <cstring>
#include <string.h>

namespace jorvip {

int ComparePrefix(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Through unsigned char, since a signed char would put bytes from 0x80 below ASCII.
        int x = static_cast<unsigned char>(a[i]);
        int y = static_cast<unsigned char>(b[i]);
        if (x != y) return x - y;
    }
    return 0;
}

std::size_t FindSubstring(std::string_view haystack, std::string_view needle) {
    if (needle.empty() || needle.size() > haystack.size()) return std::string_view::npos;
    const void* hit = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    if (!hit) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

const char* FindSubstring(const char* haystack, const char* needle) {
    if (!haystack || !needle) return nullptr;
    std::size_t at = FindSubstring(std::string_view(haystack), std::string_view(needle));
    return at == std::string_view::npos ? nullptr : haystack + at;
}

char* FindSubstring(char* haystack, const char* needle) {
    return const_cast<char*>(FindSubstring(static_cast<const char*>(haystack), needle));
}

std::int32_t ParseDecimal(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        negative = true;
        ++p;
    }
    while (*p == '0') ++p;
    std::uint32_t value = 0;
    // From 214748364 one more digit gives at most 2147483649, which still fits 32 unsigned bits.
    // 9999999999 stops after nine digits, at 999999999.
    while (value <= 214748364u && *p >= '0' && *p <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    // Negated while unsigned, so 2147483648 becomes the lowest int32 without signed overflow.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

}  // namespace jorvip
