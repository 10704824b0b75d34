/*
 * Tells a complete dotted address, an IPv6 address and a host name apart, and resolves a name when
 * asked to. ReadQueryText tries the strict dotted form first, then IPv6, then the host name test;
 * a text that passes none of them gets the lenient dotted reading as its Address. It makes no
 * look-up itself: a caller that gets HostName hands the name to ResolveQueryHostName.
 */
#include "query/query_reading.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "query/address_text.h"
#include "query/address_view.h"
#include "query/parse_address.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsIpv6(std::string_view text) {
    // The brackets of "[::1]" go first; the length test keeps a lone bracket from counting as both
    // ends.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // A zone ("%eth0") names an interface, not a different address.
    text = text.substr(0, text.find('%'));
    // The length limit leaves room in the buffer for the closing NUL, which inet_pton needs and a
    // string_view does not promise.
    if (text.find(':') == std::string_view::npos || text.size() >= INET6_ADDRSTRLEN) return false;
    char buffer[INET6_ADDRSTRLEN];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    in6_addr address;
    return inet_pton(AF_INET6, buffer, &address) == 1;
}

}  // namespace

bool ParseCompleteAddress(std::string_view text, std::uint32_t& hostAddress) {
    return ParseDotted(Trimmed(text), hostAddress);
}

QueryReading ReadQueryText(std::string_view text) {
    QueryReading reading;
    if (ParseCompleteAddress(text, reading.Address)) {
        reading.Kind = QueryKind::Address;
        return reading;
    }
    // The window reads the text up to its first NUL.
    std::string_view windowText = text.substr(0, text.find('\0'));
    if (IsIpv6(Trimmed(text))) {
        reading.Kind = QueryKind::Ipv6;
    } else if (HasHostNameEnding(windowText)) {
        const std::string copy(windowText);
        if (std::optional<std::string> name = QueryHostName(copy.c_str())) {
            reading.Kind = QueryKind::HostName;
            reading.HostName = std::move(*name);
            return reading;
        }
    }
    // Also reached, with Kind still Invalid, when the ending looked like a host name but
    // QueryHostName gave none.
    reading.Address = NetworkToHostOrder(ParseDottedView(windowText));
    return reading;
}

const char* NoAddressReason(QueryKind kind) {
    switch (kind) {
    case QueryKind::Address: return "";
    case QueryKind::HostName: return "host name not resolved";
    case QueryKind::Ipv6: return "IPv6 addresses are not in this database";
    case QueryKind::Invalid: return "not a complete dotted address";
    }
    return "";
}

std::optional<std::uint32_t> ResolveQueryHostName(const std::string& name) {
    // What the window's resolver tries first.
    const in_addr_t direct = inet_addr(name.c_str());
    if (direct != INADDR_NONE) return NetworkToHostOrder(direct);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the same address from being listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<std::uint32_t> result;
    for (addrinfo* ai = list; ai && !result; ai = ai->ai_next)
        if (ai->ai_family == AF_INET && ai->ai_addr)
            result = NetworkToHostOrder(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return result;
}

}  // namespace jorvip
