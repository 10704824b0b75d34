/*
 * Turns strict a.b.c.d texts into host-order numbers and back. ParseCompleteAddress trims the
 * blanks and leaves the rest to ParseDotted, which takes the whole text or nothing.
 */
#include "support/dotted_address.h"

#include "support/sockets.h"

namespace jorvip {
namespace {

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool ParseDotted(std::string_view text, std::uint32_t& address) {
    // ReadDottedPrefix's reading unrolled, for the loops over millions of lines.
    const char* p = text.data();
    const char* const end = p + text.size();
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (p == end || *p++ != '.')) return false;
        unsigned digit;
        // The unsigned subtraction wraps characters below '0' to huge numbers, so one comparison
        // rejects both sides: '/' gives 4294967295.
        if (p == end || (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) > 9) return false;
        unsigned n = digit;
        ++p;
        if (p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9) {
            n = n * 10 + digit;
            ++p;
            if (p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9) {
                n = n * 10 + digit;
                ++p;
            }
        }
        if (n > 255) return false;
        value = value << 8 | n;
    }
    // A part stops after three digits, so 1.2.3.0045 reads 004 and fails here on the 5.
    if (p != end) return false;
    // Written only on success; a failed parse leaves the caller's value alone.
    address = value;
    return true;
}

std::string Dotted(std::uint32_t address) {
    char buffer[16];
    return std::string(buffer, FormatDottedHost(address, buffer));
}

bool ParseCompleteAddress(std::string_view text, std::uint32_t& hostAddress) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return ParseDotted(text, hostAddress);
}

}  // namespace jorvip
