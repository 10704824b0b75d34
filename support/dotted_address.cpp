#include "support/dotted_address.h"

#include "support/sockets.h"

namespace jorvip {
namespace {

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool ParseDotted(std::string_view text, std::uint32_t& address) {
    std::uint32_t value = 0;
    if (text.empty() || ReadDottedPrefix(text, value) != text.size()) return false;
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
