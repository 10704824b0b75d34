// What a query text really is, for faces that must not answer with a guess:
// jorvip-cli and whatever else looks addresses up for programs. The window
// keeps its own lenient reading (parse_address.h); this one tells where that
// reading would have guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jorvip {

enum class QueryKind {
    Address,   // a complete dotted address: four decimal numbers 0-255
    HostName,  // a host name, to be resolved
    Ipv6,      // an IPv6 address: none is in the database
    Invalid,   // anything else
};

struct QueryReading {
    QueryKind Kind = QueryKind::Invalid;
    // Host order. Address: the address. Invalid and Ipv6: what the window's
    // dotted reading makes of the text. HostName: 0.
    std::uint32_t Address = 0;
    // HostName: the name the window hands to the resolver (lowered, cut
    // behind its first .com/.net/.org/.cn).
    std::string HostName;
};

// Reads a GBK query text strictly, without any name look-up. Blanks (tab to
// carriage return, space) around the text are ignored; a part may have
// leading zeros and is always decimal. A text is a host name exactly when
// the window would resolve it (it holds .com, .cn, .net or .org), so that
// both faces agree on which texts are names.
QueryReading ReadQueryText(std::string_view text);

// The Address case alone, cheap enough for loops over millions of lines:
// true, with the host-order address, for a complete dotted address.
bool ParseCompleteAddress(std::string_view text, std::uint32_t& hostAddress);

// Why a text of this kind gives no address, in a few English words:
// "not a complete dotted address" (Invalid), "IPv6 addresses are not in
// this database" (Ipv6), "host name not resolved" (a HostName that did not
// resolve); empty for Address.
const char* NoAddressReason(QueryKind kind);

// Resolves a host name as the window does (the first IPv4 address), but
// tells a failure apart: empty when the name does not resolve. Host order.
std::optional<std::uint32_t> ResolveQueryHostName(const std::string& name);

}  // namespace jorvip
