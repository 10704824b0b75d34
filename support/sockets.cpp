/*
 * Formats IPv4 addresses and finds them by name or from the machine's interfaces. FormatDottedHost
 * builds the texts in host order from a constant table; AddressToText swaps the bytes first.
 * ResolveHostAddress and LocalHostNameAddress share LookUpIPv4 and differ in their visitor's
 * answer: false stops at the first address, true runs on to the last.
 */
#include "support/sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace jorvip {

int StartSockets() { return 0; }
int StopSockets() { return 0; }

std::uint32_t NetworkToHostOrder(std::uint32_t networkAddress) { return ntohl(networkAddress); }
std::uint32_t HostToNetworkOrder(std::uint32_t hostAddress) { return htonl(hostAddress); }

namespace {

// The decimal text of each byte value, padded to four bytes, and its length:
// an address is written with four copies of four bytes each.
struct ByteTexts {
    // No NUL ends a text: 7 is "7." and two zero bytes, while 255 and its dot fill all four.
    char Text[256][4];
    std::uint8_t Length[256];
    constexpr ByteTexts() : Text{}, Length{} {
        for (unsigned v = 0; v < 256; ++v) {
            unsigned n = 0;
            if (v >= 100) Text[v][n++] = static_cast<char>('0' + v / 100);
            // The tens digit is also written when it is 0 in a number from 100 up: 205 gives 2, 0,
            // 5.
            if (v >= 10) Text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            Text[v][n++] = static_cast<char>('0' + v % 10);
            Text[v][n] = '.';
            Length[v] = static_cast<std::uint8_t>(n);
        }
    }
};
// Computed at compile time, so it is ready even for code that runs during static initialisation.
constexpr ByteTexts kByteTexts;

}  // namespace

std::size_t FormatDottedHost(std::uint32_t host, char* out) {
    // Each copy writes the part and its dot; the next one overwrites what
    // lies beyond, and the last one's dot and padding lie in `out`'s 16 bytes.
    char* p = out;
    for (int shift = 24; shift > 0; shift -= 8) {
        const unsigned v = (host >> shift) & 0xFFu;
        std::memcpy(p, kByteTexts.Text[v], 4);
        p += kByteTexts.Length[v] + 1;
    }
    const unsigned v = host & 0xFFu;
    // Three parts with dots take at most 12 bytes, so this copy ends within 16.
    std::memcpy(p, kByteTexts.Text[v], 4);
    return static_cast<std::size_t>(p - out) + kByteTexts.Length[v];
}

std::string AddressToText(std::uint32_t networkAddress) {
    char buffer[16];
    return std::string(buffer, FormatDottedHost(ntohl(networkAddress), buffer));
}

namespace {

// Addresses of an IPv4 look-up of `name`, in the resolver's order.
template <typename Visit>
bool LookUpIPv4(const char* name, Visit visit) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type given, the resolver does not repeat each address for every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return false;
    bool any = false;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
        any = true;
        // s_addr stays in network order. A visitor's false only leaves the loop, so the list is
        // still freed.
        if (!visit(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr)) break;
    }
    freeaddrinfo(list);
    return any;
}

}  // namespace

std::uint32_t ResolveHostAddress(const char* text) {
    if (!text) return kInaddrNone;
    // inet_addr is laxer than ParseDotted: it also takes short forms such as 127.1.
    in_addr_t direct = inet_addr(text);
    if (direct != INADDR_NONE) return direct;
    std::uint32_t result = kInaddrNone;
    LookUpIPv4(text, [&](std::uint32_t a) {
        result = a;
        return false;
    });
    return result;
}

std::uint32_t LocalHostNameAddress() {
    char name[128];
    if (gethostname(name, sizeof name) != 0) return kInaddrNone;
    // A name that was cut short may come back without its NUL.
    name[sizeof name - 1] = '\0';
    std::uint32_t last = kInaddrNone;
    LookUpIPv4(name, [&](std::uint32_t a) {
        last = a;
        return true;
    });
    return last;
}

std::uint32_t LocalHostAddress() {
    std::uint32_t last = kInaddrNone;
    bool found = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
            // getifaddrs may list an interface without an address, so the pointer is tested before
            // the family.
            if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
            if (ifa->ifa_flags & IFF_LOOPBACK) continue;
            std::uint32_t a = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
            // Also drops 127.x.x.x addresses on interfaces that do not carry the loopback flag.
            if ((ntohl(a) >> 24) == 127) continue;
            last = a;
            found = true;
        }
        freeifaddrs(list);
    }
    // When getifaddrs fails, found is still false and the name look-up decides.
    if (found) return last;
    return LocalHostNameAddress();
}

}  // namespace jorvip
