/*
 * Checks the socket helpers against the system's own calls: byte order and text, host look-up, and
 * the choice of the local address. Addresses are in network order except where NetworkToHostOrder
 * has turned them.
 */
#include "support/sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

namespace jorvip {
namespace {

std::uint32_t Net(const char* dotted) { return inet_addr(dotted); }

TEST(Sockets, OrderAndText) {
    EXPECT_EQ(NetworkToHostOrder(Net("1.2.3.4")), 0x01020304u);
    EXPECT_EQ(AddressToText(Net("1.2.3.4")), "1.2.3.4");
    EXPECT_EQ(AddressToText(0), "0.0.0.0");
    EXPECT_EQ(AddressToText(kInaddrNone), "255.255.255.255");
    EXPECT_EQ(AddressToText(Net("10.100.9.255")), "10.100.9.255");
    EXPECT_EQ(StartSockets(), 0);
    EXPECT_EQ(StopSockets(), 0);
}

TEST(Sockets, ResolveHostAddress) {
    EXPECT_EQ(ResolveHostAddress("10.0.0.1"), Net("10.0.0.1"));
    EXPECT_EQ(ResolveHostAddress("localhost"), Net("127.0.0.1"));
    EXPECT_EQ(ResolveHostAddress("no-such-host.invalid"), kInaddrNone);
    // inet_addr refuses 255.255.255.255, so it goes to the look-up, which gives it back.
    EXPECT_EQ(ResolveHostAddress("255.255.255.255"), kInaddrNone);
}

// Repeats the expected choice by walking the interface list: a later match replaces an earlier
// one.
TEST(Sockets, LocalHostAddressIsTheLastInterfaceAddress) {
    std::uint32_t expected = kInaddrNone;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // An interface may have no address at all, so the null check must come before the family
        // is read.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
        std::uint32_t a = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
        // Skips 127.x.x.x addresses on interfaces that are not marked as loopback too.
        if (NetworkToHostOrder(a) >> 24 != 127) expected = a;
    }
    freeifaddrs(list);
    // With no usable interface the address must come from the host's own name.
    if (expected == kInaddrNone) {
        EXPECT_EQ(LocalHostAddress(), LocalHostNameAddress());
    } else {
        EXPECT_EQ(AddressToText(LocalHostAddress()), AddressToText(expected));
    }
}

}  // namespace
}  // namespace jorvip
