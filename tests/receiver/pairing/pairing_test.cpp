/*
 * Checks the pairing URI and the choice of the computer's address that goes into it. The URI tests
 * cover host parsing, the refusal of unreachable hosts and the encoding of values. The address
 * tests start from the rule for private addresses, go on to the choice among Wi-Fi interfaces,
 * which runs on canned answers, and end with the fallback to the routed address. That fallback
 * asks the real machine, so there the tests check the form of the result and not a fixed value.
 */
#include "receiver/pairing/pairing.hpp"

#include "common/errors.hpp"
#include "receiver/pairing/pairing_platform.hpp"
#include "receiver/pairing/wifi_discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::receiver;

namespace {

// This and the token hold only characters that form encoding leaves alone, so the expected URI can
// contain them unchanged.
const std::string FINGERPRINT = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string TOKEN = "Ab-_0123456789abcdefghijklmnopqrstuvwxyzABC";
// Compared in full, which keeps this refusal apart from the parser's own failure; both are
// InvalidInput.
constexpr const char* UNREACHABLE = "Phone pairing requires a reachable computer IPv4 address";

// Returns the message so that one comparison checks both that the action failed and why. No throw
// gives a marker text that matches no expected message, and any other exception type passes
// through and fails the test.
std::string failure_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const InvalidInput& failure) {
        return failure.what();
    }
    return "<no InvalidInput>";
}

TEST(PairingUri, HasTheFiveParametersInOrder) {
    EXPECT_EQ(pairing_uri("192.168.1.20", 48241, FINGERPRINT, TOKEN),
              "vantorel://pair?v=1&host=192.168.1.20&port=48241&fp=" + FINGERPRINT + "&token=" + TOKEN);
}

TEST(PairingUri, RefusesOnlyUnreachableHosts) {
    // Refused are loopback, the all-zero address, multicast from 224 to 239 and the limited
    // broadcast address.
    for (const char* host : {"127.0.0.1", "127.255.255.254", "0.0.0.0", "224.0.0.1", "239.255.255.255",
                             "255.255.255.255"}) {
        EXPECT_EQ(failure_text([host] { pairing_uri(host, 48241, FINGERPRINT, TOKEN); }), UNREACHABLE) << host;
    }
    for (const char* host : {"192.168.1.255", "0.1.2.3", "240.0.0.1", "255.255.255.254", "223.255.255.255",
                             "126.255.255.255", "128.0.0.0", "169.254.1.1", "8.8.8.8"}) {
        EXPECT_THAT(pairing_uri(host, 48241, FINGERPRINT, TOKEN),
                    ::testing::HasSubstr("&host=" + std::string(host) + "&port="))
            << host;
    }
}

TEST(PairingUri, HostsThatAreNoStrictIpv4FailWithTheParserText) {
    const char* const bad[] = {"receiver.local", "::1", "fe80::1", "", "192.168.001.020", "10.1", " 1.2.3.4",
                               "1.2.3.4 ", "1.2.3.4\n", "1.2.3.256", "1.2.3.1000", "+1.2.3.4", "1.-2.3.4",
                               "0x7f.0.0.1", "0177.0.0.1", "3232235796", "1.2.3.4.5", "1.2.3.", ".1.2.3.4",
                               "1..2.3", "1.2.3.4/24", "1.2.3.4:80", "\xD9\xA1.2.3.4"};
    for (const char* host : bad) {
        const std::string expected = "'" + std::string(host) + "' does not appear to be an IPv4 address";
        EXPECT_EQ(failure_text([host] { parse_ipv4(host); }), expected);
        // The URI builder passes on the parser's message unchanged, so the reader of the error
        // sees the exact host text that was given.
        EXPECT_EQ(failure_text([host] { pairing_uri(host, 48241, FINGERPRINT, TOKEN); }), expected);
    }
}

TEST(ParseIpv4, ReadsTheFourFields) {
    using Bytes = std::array<std::uint8_t, 4>;
    EXPECT_EQ(parse_ipv4("0.0.0.0"), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(parse_ipv4("255.255.255.255"), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(parse_ipv4("192.168.1.20"), (Bytes{192, 168, 1, 20}));
    EXPECT_EQ(parse_ipv4("10.0.100.9"), (Bytes{10, 0, 100, 9}));
}

// Escaping works byte by byte on the UTF-8 text with upper-case hex digits, so a two-byte letter
// becomes two escapes and the three-byte euro sign three.
TEST(FormEncoding, KeepsUnreservedWritesSpaceAsPlusAndEscapesEveryOtherByte) {
    EXPECT_EQ(form_encode("AZaz09_.-~"), "AZaz09_.-~");
    EXPECT_EQ(form_encode("a b&c=d/e"), "a+b%26c%3Dd%2Fe");
    EXPECT_EQ(form_encode("+%?#:@"), "%2B%25%3F%23%3A%40");
    EXPECT_EQ(form_encode("\xC3\xA9\xE2\x82\xAC"), "%C3%A9%E2%82%AC");
    // The length is given because the text begins with a null byte, at which a plain C string
    // would end.
    EXPECT_EQ(form_encode(std::string("\0\x7f\n", 3)), "%00%7F%0A");

    // Every value of the URI goes through it, the token above all.
    EXPECT_THAT(pairing_uri("10.0.0.2", 1, "f p", "tok en&x=y/\xC3\xA9"),
                ::testing::EndsWith("&port=1&fp=f+p&token=tok+en%26x%3Dy%2F%C3%A9"));
}

TEST(PrivateAddress, FollowsTheBlockTable) {
    const struct {
        const char* address;
        // No value means that the text is not an address at all, which is a different answer from
        // a public address.
        std::optional<bool> is_private;
    } cases[] = {
        {"0.255.255.255", true},   {"1.0.0.0", false},         {"10.0.0.1", true},
        {"11.0.0.0", false},       {"127.0.0.1", true},        {"169.254.3.4", true},
        {"169.255.0.0", false},    {"172.15.255.255", false},  {"172.16.0.0", true},
        {"172.31.255.255", true},  {"172.32.0.0", false},      {"192.0.0.8", true},
        {"192.0.0.9", false},      {"192.0.0.10", false},      {"192.0.0.11", true},
        {"192.0.0.170", true},     {"192.0.0.171", true},      {"192.0.1.1", false},
        {"192.0.2.1", true},       {"192.168.255.255", true},  {"192.169.0.0", false},
        {"198.17.255.255", false}, {"198.19.255.255", true},   {"198.20.0.0", false},
        {"198.51.100.7", true},    {"203.0.113.7", true},      {"203.0.114.0", false},
        {"100.64.0.1", false},     {"100.127.255.255", false}, {"224.0.0.1", false},
        {"240.0.0.1", true},       {"255.255.255.254", true},  {"255.255.255.255", true},
        {"8.8.8.8", false},        {"::1", true},              {"::", true},
        {"fc00::1", true},         {"fdff::1", true},          {"fe00::1", false},
        {"fe80::1", true},         {"febf::1", true},          {"fec0::1", false},
        {"2001:db8::1", true},     {"2001:db9::1", false},     {"100::1", true},
        {"100:0:0:1::1", false},   {"2001::1", true},          {"2001:1ff::1", true},
        {"2001:200::1", false},    {"2606:4700::1111", false}, {"::ffff:192.168.1.2", true},
        {"::ffff:8.8.8.8", false}, {"", std::nullopt},         {"192.168.1.2 ", std::nullopt},
        {"en0", std::nullopt},     {"fe80::1%en0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(is_private_address(c.address), c.is_private) << c.address;
}

// Canned answers; a missing one means the system cannot answer that question.
class FakeLookup : public WifiLookup {
public:
    std::optional<std::vector<std::string>> wifi;
    std::optional<std::vector<InterfaceAddress>> addresses;
    // Counts the requests for the address list, so a test can show that none was made.
    int address_lists = 0;

    std::vector<std::string> wifi_interfaces() override {
        // An unset list throws while an empty one is returned as a valid answer, so "cannot tell"
        // and "has none" can be tested apart.
        if (!wifi) throw IoFailure("no interface list");
        return *wifi;
    }
    std::vector<InterfaceAddress> ipv4_addresses() override {
        ++address_lists;
        if (!addresses) throw IoFailure("no address list");
        return *addresses;
    }
};

// Two Wi-Fi interfaces, en0 then en7, beside an Ethernet one (en1) whose address never counts.
TEST(WifiAddress, TheFirstWifiInterfaceWithAPrivateAddressGivesIt) {
    const std::vector<std::string> wifi = {"en0", "en7"};
    using Addresses = std::vector<InterfaceAddress>;
    const struct {
        const char* name;
        std::optional<std::vector<std::string>> wifi;
        std::optional<Addresses> addresses;
        std::optional<std::string> expected;
    } cases[] = {
        {"first private wins", wifi, Addresses{{"en1", "10.1.1.1"}, {"en7", "10.0.0.2"}, {"en0", "192.168.1.5"}},
         "192.168.1.5"},
        {"an interface's first address is its own", wifi,
         Addresses{{"en0", "8.8.4.4"}, {"en0", "192.168.1.5"}, {"en7", "10.0.0.2"}}, "10.0.0.2"},
        {"interface down", wifi, Addresses{{"en1", "10.1.1.1"}, {"en7", "10.0.0.2"}}, "10.0.0.2"},
        {"shared address space passed over", wifi, Addresses{{"en0", "100.64.1.2"}, {"en7", "10.0.0.2"}}, "10.0.0.2"},
        {"public address passed over", wifi, Addresses{{"en0", "8.8.4.4"}, {"en7", "172.20.1.1"}}, "172.20.1.1"},
        {"none qualifies", wifi, Addresses{{"en1", "10.1.1.1"}, {"en7", "8.8.8.8"}}, std::nullopt},
        {"no answer that is an address gives up", wifi, Addresses{{"en0", "en0"}, {"en7", "10.0.0.2"}}, std::nullopt},
        {"no address list", wifi, std::nullopt, std::nullopt},
        {"no interface list", std::nullopt, Addresses{{"en0", "10.0.0.2"}}, std::nullopt},
        {"no Wi-Fi interface", std::vector<std::string>{}, Addresses{{"en0", "10.0.0.2"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLookup lookup;
        lookup.wifi = c.wifi;
        lookup.addresses = c.addresses;
        // A lookup that throws must come out as no address and not as an exception.
        EXPECT_EQ(wifi_address(lookup), c.expected);
        // Without a Wi-Fi interface there is nothing to look up.
        EXPECT_EQ(lookup.address_lists, c.wifi && !c.wifi->empty() ? 1 : 0);
    }
}

TEST(LocalIp, TakesTheWifiAddressElseTheRoutedOne) {
    FakeLookup wifi;
    wifi.wifi = std::vector<std::string>{"en0"};
    wifi.addresses = std::vector<InterfaceAddress>{{"en0", "192.168.77.3"}};
    EXPECT_EQ(local_ip(&wifi), "192.168.77.3");

    // Both of its questions throw, and local_ip() has to go on to the routed address regardless.
    FakeLookup broken;  // the system answers nothing
    const std::string routed = local_ip(&broken);
    EXPECT_NO_THROW(parse_ipv4(routed)) << routed;
    // Without a lookup the Wi-Fi step drops out, so the result must be the same routed address as
    // with a broken one.
    EXPECT_EQ(local_ip(nullptr), routed);

    // Without an argument the result depends on the machine running the test, so just its form can
    // be checked.
    const std::string here = local_ip();
    EXPECT_NO_THROW(parse_ipv4(here)) << here;
}

TEST(DatagramAddress, GivesTheRoutedDottedAddressOrNothing) {
    using platform::datagram_local_ipv4;
    // Loopback is always routed, and only from itself.
    EXPECT_EQ(datagram_local_ipv4("127.0.0.1", 9), "127.0.0.1");
    // The documentation address needs a default route, which a machine may lack.
    if (const auto routed = datagram_local_ipv4("192.0.2.1", 9)) {
        EXPECT_NO_THROW(parse_ipv4(*routed)) << *routed;
    }
    // Text that is no address gives an empty result and not an exception, the same answer as for a
    // missing route.
    EXPECT_EQ(datagram_local_ipv4("not an address", 9), std::nullopt);
    EXPECT_EQ(datagram_local_ipv4("", 9), std::nullopt);
}

}  // namespace
