// The socket layer: start and stop, byte order, address texts and name
// resolution. Addresses here are in network order unless a name says host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jorvip {

inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// Kept for symmetry with the window's life cycle; POSIX sockets need no start.
int StartSockets();
int StopSockets();

std::uint32_t NetworkToHostOrder(std::uint32_t networkAddress);
std::uint32_t HostToNetworkOrder(std::uint32_t hostAddress);

// Dotted-decimal text a.b.c.d of a network-order address.
std::string AddressToText(std::uint32_t networkAddress);

// Writes the dotted text of a host-order address into out (at least 16 bytes,
// not NUL-terminated) and returns its length (7 to 15).
std::size_t FormatDottedHost(std::uint32_t hostAddress, char* out);

// inet_addr first; then an IPv4 name look-up, first address; else INADDR_NONE.
std::uint32_t ResolveHostAddress(const char* text);

// The machine's own address: the last non-loopback IPv4 interface address;
// failing that, the last address of its own name; else INADDR_NONE.
std::uint32_t LocalHostAddress();

// The name look-up alone (gethostname, then the last IPv4 address of it).
std::uint32_t LocalHostNameAddress();

}  // namespace jorvip
