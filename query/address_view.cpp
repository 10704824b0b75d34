/*
 * Turns query text into an address straight from a view. ParseQueryAddressView cuts the text at
 * its first NUL and asks HasHostNameEnding which way to go: without such an ending ParseDottedView
 * reads the bytes in place, otherwise a copy is made for the C string functions that extract and
 * resolve a name. The dotted reading is lenient and reports no errors; odd input still yields some
 * address.
 */
#include "query/address_view.h"

#include <cstring>
#include <optional>
#include <string>

#include "query/parse_address.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// The conversion of one part: it starts at the part's first byte and may read
// past the part's end (a "-" there is a sign), up to the end of the text.
std::int32_t ConvertPart(const unsigned char* p, const unsigned char* end) {
    while (p < end && IsSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint32_t value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour: 4294967297 becomes 1,
        // and 4294967295 turns into -1 at the signed cast.
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::string_view UpToNul(std::string_view text) {
    // The empty test keeps a null data pointer away from memchr.
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
    if (!nul) return text;
    return text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
}

}  // namespace

// Looks behind each dot, not just at the end of the text, and does not check what follows the
// letters: "a.community" counts because of its "com".
bool HasHostNameEnding(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* dot = std::memchr(p, '.', static_cast<std::size_t>(end - p));
        if (!dot) return false;
        const unsigned char* d = static_cast<const unsigned char*>(dot);
        // Bytes left after the dot; the checks against it keep the two and three letter
        // comparisons inside the view.
        std::size_t left = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(end) - d) - 1;
        auto at = [&](std::size_t k) { return Lower(d[1 + k]); };
        if (left >= 2) {
            unsigned char a = at(0);
            unsigned char b = at(1);
            if (a == 'c' && b == 'n') return true;
            if (left >= 3) {
                unsigned char c = at(2);
                if ((a == 'c' && b == 'o' && c == 'm') || (a == 'n' && b == 'e' && c == 't') ||
                    (a == 'o' && b == 'r' && c == 'g'))
                    return true;
            }
        }
        p = reinterpret_cast<const char*>(d + 1);
    }
    return false;
}

std::uint32_t ParseDottedView(std::string_view text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    // -1 marks a part the text never reached. It ends up as 0, so "1.2" reads as 1.2.0.0.
    std::int32_t parts[4] = {-1, -1, -1, -1};
    const unsigned char* partStart = p;
    int count = 0;
    for (;; ++p) {
        unsigned char c = p < end ? *p : '\0';
        if (c != '.' && c != '-' && c != '\0') continue;
        parts[count++] = ConvertPart(partStart, end);
        // A hyphen stops the reading just as the end of the text does: "1.2-3.4" gives 1.2.0.0. A
        // fifth part is never looked at.
        if (count == 4 || c != '.') break;
        partStart = p + 1;
    }
    // A negative first part (a wrapped 4294967295, or a leading "-") leaves
    // the result all ones, whatever the other parts say.
    if (parts[0] < 0) return 0xFFFFFFFFu;
    // Large parts are capped, not refused: 300 becomes 255.
    for (std::int32_t& v : parts)
        if (v > 255) v = 255;
    unsigned char bytes[4] = {static_cast<unsigned char>(parts[0]), 0, 0, 0};
    for (int i = 1; i < 4; ++i)
        if (parts[i] >= 0) bytes[i] = static_cast<unsigned char>(parts[i]);
    std::uint32_t result;
    // Copied in memory order with the first part at the lowest address, so the result is in
    // network order whatever the machine's byte order.
    std::memcpy(&result, bytes, 4);
    return result;
}

std::uint32_t ParseQueryAddressView(std::string_view text) {
    text = UpToNul(text);
    if (!HasHostNameEnding(text)) return ParseDottedView(text);
    // The calls below take C strings, and a view need not be followed by a NUL.
    std::string copy(text);
    if (std::optional<std::string> name = QueryHostName(copy.c_str())) return ResolveHostAddress(name->c_str());
    return ParseDottedQuery(copy.c_str());
}

}  // namespace jorvip
