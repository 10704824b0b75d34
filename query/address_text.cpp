/*
 * Reads textual address blocks into an inclusive range of host-order numbers. ParseBlock trims the
 * text and tries the forms in turn: a colon ends it as IPv6, a slash makes it a CIDR block, and,
 * when ranges are allowed, a hyphen makes it a range and anything else a single address whose end
 * equals its start. BlockProblem puts the resulting status into words.
 */
#include "query/address_text.h"

namespace jorvip {

std::string_view Trim(std::string_view text) {
    std::size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    std::size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

BlockStatus ParseBlock(std::string_view text, std::uint32_t& start, std::uint32_t& end, bool allowRange) {
    text = Trim(text);
    if (text.find(':') != std::string_view::npos) return BlockStatus::Ipv6;
    if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        std::string_view bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string_view::npos)
            return BlockStatus::Invalid;
        unsigned prefix = bits.size() == 1 ? bits[0] - '0' : (bits[0] - '0') * 10 + (bits[1] - '0');
        std::uint32_t address = 0;
        if (prefix > 32 || !ParseDotted(text.substr(0, slash), address)) return BlockStatus::Invalid;
        std::uint32_t host = prefix == 0 ? 0xFFFFFFFFu : prefix == 32 ? 0 : (1u << (32 - prefix)) - 1;
        if (address & host) return BlockStatus::HostBits;
        start = address;
        end = address | host;
        return BlockStatus::Ok;
    }
    if (!allowRange) return BlockStatus::Invalid;
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        // The start may already be overwritten when the second half fails, so both outputs count
        // only when the status is Ok.
        if (!ParseDotted(Trim(text.substr(0, dash)), start) || !ParseDotted(Trim(text.substr(dash + 1)), end))
            return BlockStatus::Invalid;
        return start <= end ? BlockStatus::Ok : BlockStatus::Backward;
    }
    if (!ParseDotted(text, start)) return BlockStatus::Invalid;
    end = start;
    return BlockStatus::Ok;
}

const char* BlockProblem(BlockStatus status) {
    switch (status) {
    case BlockStatus::Ok: return "no problem";
    case BlockStatus::Invalid: return "not an IPv4 address, CIDR block or START-END range";
    case BlockStatus::Ipv6: return "an IPv6 address";
    case BlockStatus::HostBits: return "a CIDR block with bits set behind its prefix";
    case BlockStatus::Backward: return "a range whose start lies above its end";
    }
    return "";
}

}  // namespace jorvip
