// The interface list the Wi-Fi step reads its addresses from, as this machine has it.
#include "receiver/pairing/pairing.hpp"
#include "receiver/pairing/pairing_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Every machine has its loopback interface up with 127.0.0.1; every entry is a
// dotted IPv4 address of a named interface.
TEST(InterfaceAddresses, ListsTheIpv4AddressesOfInterfacesThatAreUp) {
    const auto addresses = vantorel::receiver::platform::interface_ipv4_addresses();
    EXPECT_TRUE(std::ranges::any_of(addresses, [](const auto& entry) { return entry.address == "127.0.0.1"; }));
    for (const auto& entry : addresses) {
        EXPECT_FALSE(entry.interface.empty()) << entry.address;
        EXPECT_NO_THROW(vantorel::receiver::parse_ipv4(entry.address)) << entry.interface << ": " << entry.address;
    }
}

}  // namespace
